// The Nights tab: nights kept of tracked, the night log, the minutes past the cutoff and the
// calendar of the last 90 nights.

import { curfewRangeText } from "../base/dates.js";
import { html, unwrapMarkup } from "../base/html.js";
import { nightCalendar } from "../charts/night-calendar.js";
import { nightLog } from "../charts/night-log.js";
import { pastCutoffChart } from "../charts/past-cutoff.js";
import { nightsFigures } from "./figures.js";
import { chartSlot, slotOf, viewHeader } from "./markup.js";
import { nightsListOf, nightWindowOf } from "./source.js";

/** @typedef {import("./source.js").ReportsModel} ReportsModel */
/** @typedef {import("./source.js").ReportsSource} ReportsSource */
/** @typedef {Pick<ReportsModel, "user" | "nightsList" | "nightWindow">} NightsModel */

/**
 * @param {ReportsSource} source
 * @returns {NightsModel}
 */
export function nightsModel(source) {
  return {
    user: source.user,
    nightsList: nightsListOf(source),
    nightWindow: nightWindowOf(source),
  };
}

/**
 * @param {HTMLElement} view
 * @param {NightsModel} model
 */
export function drawNights(view, model) {
  const f = nightsFigures(model);
  const grace = model.user.graceSeconds ?? undefined;
  view.className = "view-nights";
  view.innerHTML = unwrapMarkup(html`${viewHeader("Nights")}
<div class="card" style="margin-bottom:16px">
  <p class="hero-num" style="font-size:40px">${f.kept}<span class="body ink-3" style="font-weight:500"> / ${f.tracked}</span></p>
  <p class="micro ink-3" style="margin-top:2px">${f.caption}</p>
</div>
<div class="card" style="margin-bottom:16px">
  <p class="micro ink-3" style="margin-bottom:2px">Night log</p>
  <p class="body ink-2" style="margin-bottom:10px">${`Duzudi only, ${curfewRangeText(model.user.downtimeStart, model.user.downtimeEnd)} — nothing during the day counts.`}</p>
  ${chartSlot("nt-ribbon")}
</div>
<div class="card" style="margin-bottom:16px">
  <p class="micro ink-3">Minutes past cutoff</p>
  <p class="body ink-2" style="margin-bottom:10px">${f.trendText}</p>
  ${chartSlot("nt-trend")}
</div>
<div class="card">
  <p class="micro ink-3" style="margin-bottom:10px">Last 90 nights</p>
  ${chartSlot("nt-cal")}
</div>`);
  nightLog(slotOf(view, "nt-ribbon"), f.ribbon, {
    rowHeight: 30,
    getWindow: (date) => model.nightWindow(date),
    legend: true,
    curfewStart: model.user.downtimeStart,
    curfewEnd: model.user.downtimeEnd,
    graceSeconds: grace,
  });
  pastCutoffChart(slotOf(view, "nt-trend"), f.trend, { height: 190, graceSeconds: grace });
  // Cells wide enough for a 10 px day number beside its glyph.
  nightCalendar(slotOf(view, "nt-cal"), f.calendar, { cellSize: 26 });
}
