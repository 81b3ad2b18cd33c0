// The Rest tab: how much of the curfew window stayed kept, and the minutes past the cutoff
// night by night.

import { html, unwrapMarkup } from "../base/html.js";
import { pastCutoffChart } from "../charts/past-cutoff.js";
import { ringChart } from "../charts/ring.js";
import { restFigures } from "./figures.js";
import { chartSlot, slotOf, viewHeader } from "./markup.js";
import { nightsListOf, restRatioOf } from "./source.js";

/** @typedef {import("./source.js").ReportsModel} ReportsModel */
/** @typedef {import("./source.js").ReportsSource} ReportsSource */
/** @typedef {Pick<ReportsModel, "user" | "nightsList" | "restRatio">} RestModel */

/**
 * @param {ReportsSource} source
 * @returns {RestModel}
 */
export function restModel(source) {
  return {
    user: source.user,
    nightsList: nightsListOf(source),
    restRatio: restRatioOf(source),
  };
}

/**
 * @param {HTMLElement} view
 * @param {RestModel} model
 */
export function drawRest(view, model) {
  const f = restFigures(model);
  view.className = "view-rest";
  view.innerHTML = unwrapMarkup(html`${viewHeader("Rest ratio")}
<div class="row gap-24" style="align-items:center;flex-wrap:wrap;margin-bottom:18px">
  ${chartSlot("rs-ring", "width:104px")}
  <p class="body ink-2">${f.caption}</p>
</div>
<div class="card">
  <p class="micro ink-3" style="margin-bottom:2px">Minutes past cutoff, per night</p>
  <p class="body ink-2" style="margin-bottom:10px">${f.trendText}</p>
  ${chartSlot("rs-trend")}
</div>`);
  ringChart(slotOf(view, "rs-ring"), f.ratio, { color: "--clean", label: "rest ratio" });
  pastCutoffChart(slotOf(view, "rs-trend"), f.trend, {
    height: 190,
    graceSeconds: model.user.graceSeconds ?? undefined,
  });
}
