// The Apps tab: the total active time of the range and every application's share of it.

import { reportCategories } from "../base/categories.js";
import { formatSeconds } from "../base/dates.js";
import { html, unwrapMarkup } from "../base/html.js";
import { appBars } from "../charts/app-bars.js";
import { appsFigures } from "./figures.js";
import { chartSlot, slotOf, viewHeader } from "./markup.js";
import { appTotalsOf } from "./source.js";

/** @typedef {import("./source.js").ReportsModel} ReportsModel */
/** @typedef {import("./source.js").ReportsSource} ReportsSource */
/** @typedef {Pick<ReportsModel, "categories" | "appTotals">} AppsModel */

/**
 * @param {ReportsSource} source
 * @returns {AppsModel}
 */
export function appsModel(source) {
  return { categories: reportCategories, appTotals: appTotalsOf(source) };
}

/**
 * @param {HTMLElement} view
 * @param {AppsModel} model
 */
export function drawApps(view, model) {
  const f = appsFigures(model);
  view.className = "view-apps";
  view.innerHTML = unwrapMarkup(html`${viewHeader("Apps")}
<div class="card" style="margin-bottom:16px">
  <p class="hero-num" style="font-size:40px">${f.total}</p>
  <p class="micro ink-3" style="margin-top:2px">${f.caption}</p>
</div>
<div class="card">${chartSlot("ap-list")}</div>`);
  appBars(slotOf(view, "ap-list"), f.apps, {
    formatValue: formatSeconds,
    categories: model.categories,
  });
}
