// The Overview tab: today's active time by hour, the four headline tiles, the recent nights
// and the top apps.

import { reportCategories } from "../base/categories.js";
import { formatClockTime, formatDateShort, formatSeconds } from "../base/dates.js";
import { html, unwrapMarkup } from "../base/html.js";
import { appBars } from "../charts/app-bars.js";
import { areaChart } from "../charts/area.js";
import { nightLog } from "../charts/night-log.js";
import { RANGE_DAYS, overviewFigures } from "./figures.js";
import { chartSlot, slotOf, statTile, viewHeader } from "./markup.js";
import {
  appTotalsOf,
  dayList,
  inCurfew,
  nightsListOf,
  nightWindowOf,
  num,
  restRatioOf,
} from "./source.js";

/** @typedef {import("./source.js").ReportsModel} ReportsModel */
/** @typedef {import("./source.js").ReportsSource} ReportsSource */
/**
 * @typedef {Pick<ReportsModel, "user" | "categories" | "today" | "nightsList" |
 *   "lateNightMinutesSeries" | "restRatio" | "appTotals" | "nightWindow">} OverviewModel
 */

/**
 * Today's active time hour by hour, with its first and last active hours.
 * @param {ReportsSource} source
 * @returns {ReportsModel["today"]}
 */
function todayRecord(source) {
  const hourly = Array.from({ length: 24 }, () => 0);
  for (const row of source.rowsOf(source.today)) {
    if (Number.isInteger(row.local_hour) && row.local_hour >= 0 && row.local_hour < 24) {
      hourly[row.local_hour] += num(row.active_seconds);
    }
  }
  const activeHours = hourly.flatMap((seconds, hour) => (seconds > 0 ? [hour] : []));
  return {
    totalActiveSeconds: hourly.reduce((a, b) => a + b, 0),
    hourly,
    firstActiveLabel: activeHours.length > 0 ? formatClockTime(activeHours[0], 0) : null,
    lastActiveLabel:
      activeHours.length > 0 ? formatClockTime(activeHours[activeHours.length - 1], 0) : null,
    downtimeStartHour: source.start,
  };
}

/**
 * @param {ReportsSource} source
 * @returns {OverviewModel}
 */
export function overviewModel(source) {
  const { today, start, end } = source;
  return {
    user: source.user,
    categories: reportCategories,
    today: todayRecord(source),
    nightsList: nightsListOf(source),
    lateNightMinutesSeries: (days = 30) =>
      dayList(today, days).map((date) => ({
        date,
        label: formatDateShort(date),
        minutes:
          source
            .rowsOf(date)
            .filter((row) => inCurfew(row.local_hour, start, end))
            .reduce((sum, row) => sum + num(row.active_seconds), 0) / 60,
      })),
    restRatio: restRatioOf(source),
    appTotals: appTotalsOf(source),
    nightWindow: nightWindowOf(source),
  };
}

/**
 * @param {HTMLElement} view
 * @param {OverviewModel} model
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
