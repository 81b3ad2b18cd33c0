// The reports tabs in display order: each with its label, the model it draws from and the view
// that draws it, so that the page builds only the shown tab's model. Above the tab modules:
// buildReportsModel, every tab's model at once.

import { dateUtil } from "../base/dates.js";
import { appsModel, drawApps } from "./apps.js";
import { reportsSource } from "./model.js";
import { drawNights, nightsModel } from "./nights.js";
import { drawOverview, overviewModel } from "./overview.js";
import { drawRest, restModel } from "./rest.js";
import { drawStreak, streakModel } from "./streak.js";
import { drawTonight, tonightModel } from "./tonight.js";
import { drawWeek, weekModel } from "./week.js";

/** @typedef {import("../base/records.js").ReportsData} ReportsData */
/** @typedef {import("../base/records.js").StatusPayload} StatusPayload */
/** @typedef {import("./model.js").ReportsModel} ReportsModel */
/** @typedef {import("./model.js").ReportsSource} ReportsSource */

/**
 * @typedef {object} Tab
 * @property {string} key
 * @property {string} label
 * @property {(source: ReportsSource) => object} model
 * @property {(view: HTMLElement, model: any) => void} draw draws what model builds
 */

/**
 * A tab whose view takes what its model builder returns.
 * @template {object} M
 * @param {string} key
 * @param {string} label
 * @param {(source: ReportsSource) => M} model
 * @param {(view: HTMLElement, model: M) => void} draw
 * @returns {Tab}
 */
const tab = (key, label, model, draw) => ({ key, label, model, draw });

export const TABS = Object.freeze([
  tab("overview", "Overview", overviewModel, drawOverview),
  tab("tonight", "Tonight", tonightModel, drawTonight),
  tab("week", "Week", weekModel, drawWeek),
  tab("apps", "Apps", appsModel, drawApps),
  tab("nights", "Nights", nightsModel, drawNights),
  tab("streak", "Streak", streakModel, drawStreak),
  tab("rest", "Rest", restModel, drawRest),
]);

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
