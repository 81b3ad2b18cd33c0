// The Overview tab: today's active time by hour, the four headline tiles, the recent nights
// and the top apps.

import { formatSeconds } from "../base/dates.js";
import { html, unwrapMarkup } from "../base/html.js";
import { appBars } from "../charts/app-bars.js";
import { areaChart } from "../charts/area.js";
import { nightLog } from "../charts/night-log.js";
import { RANGE_DAYS, overviewFigures } from "./figures.js";
import { chartSlot, slotOf, statTile, viewHeader } from "./markup.js";

/**
 * @param {HTMLElement} view
 * @param {import("./model.js").ReportsModel} model
 */
export function drawOverview(view, model) {
  const f = overviewFigures(model);
  view.className = "view-overview";
  view.innerHTML = unwrapMarkup(html`${viewHeader("Overview")}
<div class="card" style="margin-bottom:16px">
  <div class="hero-today-grid">
    <div class="hero-today-left">
      <p class="micro ink-3">Today</p>
      <p class="hero-num" style="font-size:40px;margin-top:4px">${f.todayTotal}</p>
      <div class="hero-today-rows">
        <div class="hero-today-row"><span class="k">First active</span><span class="v">${f.firstActive}</span></div>
        <div class="hero-today-row"><span class="k">Last active</span><span class="v">${f.lastActive}</span></div>
      </div>
    </div>
    <div class="hero-today-right">${chartSlot("ov-today")}</div>
  </div>
</div>
<div class="grid grid-4" style="margin-bottom:18px">
  ${statTile("Current streak", f.streakValue, { sub: f.streakSub })}
  ${statTile("Nights kept", f.keptValue, { sub: f.keptSub })}
  ${statTile("Late-night avg", f.lateValue, { sub: "per night" })}
  ${statTile("Rest ratio", f.restValue, { sub: "of curfew kept" })}
</div>
<div class="card" style="margin-bottom:18px">
  <div class="row between" style="margin-bottom:10px"><p class="micro ink-3">Recent nights</p><p class="micro ink-3">${f.recentText}</p></div>
  ${chartSlot("ov-ribbon")}
</div>
<div class="card">
  <p class="micro ink-3" style="margin-bottom:6px">Top apps &middot; ${RANGE_DAYS}d</p>
  ${chartSlot("ov-apps")}
</div>`);

  areaChart(slotOf(view, "ov-today"), f.hourlyPoints, {
    color: "--c-editor",
    height: 160,
    curve: "smooth",
    maxY: 60,
    formatY: (value) => `${Math.round(value)}m`,
    shadeFromIndex: f.shadeFromIndex,
    shadeLabel: "curfew",
  });
  nightLog(slotOf(view, "ov-ribbon"), f.recentNights, {
    rowHeight: 28,
    getWindow: (date) => model.nightWindow(date),
    legend: false,
    curfewStart: model.user.downtimeStart,
    curfewEnd: model.user.downtimeEnd,
    graceSeconds: model.user.graceSeconds ?? undefined,
  });
  appBars(slotOf(view, "ov-apps"), f.topApps, {
    formatValue: formatSeconds,
    categories: model.categories,
  });
}
