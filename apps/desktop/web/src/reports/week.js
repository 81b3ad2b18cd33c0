// The Week tab: this week's active time, late-night time against last week, active days, and
// the time by category of the last 7 days.

import { categoryKeyOf, reportCategories } from "../base/categories.js";
import { addDays, formatDateShort, formatWeekdayDate } from "../base/dates.js";
import { html, unwrapMarkup } from "../base/html.js";
import { stackedBarChart } from "../charts/stacked-bar.js";
import { weekFigures } from "./figures.js";
import { chartSlot, slotOf, statTile, viewHeader } from "./markup.js";
import { dayList, inCurfew, num } from "./source.js";

/** @typedef {import("./source.js").ReportsModel} ReportsModel */
/** @typedef {import("./source.js").ReportsSource} ReportsSource */
/** @typedef {import("./source.js").WeekStats} WeekStats */
/** @typedef {import("./source.js").DayTotals} DayTotals */
/** @typedef {Pick<ReportsModel, "categories" | "weekCompare" | "dailyTotalsByCategory">} WeekModel */

/**
 * This week against the last: the active time, the part of it in the curfew, the active days;
 * and the time by category day by day.
 * @param {ReportsSource} source
 * @returns {WeekModel}
 */
export function weekModel(source) {
  const { today, start, end } = source;
  /** @param {string[]} dates @returns {WeekStats} */
  const weekStats = (dates) => {
    let total = 0;
    let lateNight = 0;
    let activeDays = 0;
    for (const date of dates) {
      let day = 0;
      for (const row of source.rowsOf(date)) {
        const seconds = num(row.active_seconds);
        day += seconds;
        if (inCurfew(row.local_hour, start, end)) lateNight += seconds;
      }
      total += day;
      if (day > 0) activeDays += 1;
    }
    return { total, lateNight, activeDays };
  };
  return {
    categories: reportCategories,
    weekCompare: {
      thisWeek: weekStats(dayList(today, 7)),
      lastWeek: weekStats(dayList(addDays(today, -7), 7)),
    },
    dailyTotalsByCategory: (days = 30) =>
      dayList(today, days).map((date) => {
        /** @type {DayTotals} */
        const totals = {
          date,
          label: formatDateShort(date),
          weekdayLabel: formatWeekdayDate(date),
        };
        for (const category of reportCategories) totals[category.key] = 0;
        for (const row of source.rowsOf(date)) {
          const key = categoryKeyOf(row.category);
          totals[key] = /** @type {number} */ (totals[key]) + num(row.active_seconds);
        }
        return totals;
      }),
  };
}

/**
 * @param {HTMLElement} view
 * @param {WeekModel} model
 */
export function drawWeek(view, model) {
  const f = weekFigures(model);
  view.className = "view-week";
  view.innerHTML = unwrapMarkup(html`${viewHeader("This week")}
<div class="grid grid-3" style="margin-bottom:18px">
  ${statTile("Active time", f.total, { sub: "this week" })}
  ${statTile("Late-night", f.lateNight, { delta: f.delta.text, className: f.delta.className })}
  ${statTile("Active days", f.activeDays, { sub: "this week" })}
</div>
<div class="card">
  <p class="micro ink-3" style="margin-bottom:10px">By category, last 7 nights</p>
  ${chartSlot("wk-stacked")}
</div>`);
  stackedBarChart(slotOf(view, "wk-stacked"), f.bars, { height: 200 });
}
