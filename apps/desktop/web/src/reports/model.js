// The reports model: every tab's figures at once, composed from the builders that stand beside
// each tab's view over one reading of the answer (source.js). The page itself builds only the
// shown tab's part; this whole record is what the tabs' parts are cut from.

import { dateUtil } from "../base/dates.js";
import { appsModel } from "./apps.js";
import { nightsModel } from "./nights.js";
import { overviewModel } from "./overview.js";
import { restModel } from "./rest.js";
import { reportsSource } from "./source.js";
import { streakModel } from "./streak.js";
import { tonightModel } from "./tonight.js";
import { weekModel } from "./week.js";

// The calendar and curfew helpers callers take from the model.
export { curfewMinutes, dayList, hourOf, inCurfew, initialOf } from "./source.js";

/** @typedef {import("../base/records.js").ReportsData} ReportsData */
/** @typedef {import("../base/records.js").StatusPayload} StatusPayload */
/** @typedef {import("./source.js").ReportsModel} ReportsModel */

/**
 * Every tab's model from one reading of the answer.
 * @param {ReportsData | null | undefined} data the get_reports_data answer
 * @param {{live?: StatusPayload | null}} [options] live: the last status the page holds
 * @returns {ReportsModel}
 */
export function buildReportsModel(data, options = {}) {
  const source = reportsSource(data, options);
  const overview = overviewModel(source);
  const week = weekModel(source);
  return {
    user: source.user,
    categories: overview.categories,
    util: dateUtil,
    dailyTotalsByCategory: week.dailyTotalsByCategory,
    appTotals: appsModel(source).appTotals,
    lateNightMinutesSeries: overview.lateNightMinutesSeries,
    restRatio: restModel(source).restRatio,
    nightsList: nightsModel(source).nightsList,
    streakHistory: streakModel(source).streakHistory,
    weekCompare: week.weekCompare,
    nightWindow: overview.nightWindow,
    tonight: tonightModel(source).tonight,
    today: overview.today,
  };
}
