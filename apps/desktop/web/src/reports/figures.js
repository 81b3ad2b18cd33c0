// The numbers and texts of each reports tab, taken from the tab's model. Pure, so the tabs
// only write markup around them.

import { formatClockTime, formatSeconds } from "../base/dates.js";
import { isKeptNight, isTrackedNight, untrackedSummary } from "../base/nights.js";

/** @typedef {import("./source.js").NightRecord} NightRecord */

/** The range every tab is drawn with, in days. */
export const RANGE_DAYS = 30;

/** @param {NightRecord[]} nights */
function counts(nights) {
  return {
    kept: nights.filter(isKeptNight).length,
    tracked: nights.filter(isTrackedNight).length,
    falls: nights.filter((night) => night.status === "fall").length,
    closedInGrace: nights.filter((night) => night.closedWithinGrace).length,
  };
}

/** @param {number} falls @returns {string} "All clean.", "1 fall.", "3 falls." */
export function fallsText(falls) {
  if (falls === 0) return "All clean.";
  if (falls === 1) return "1 fall.";
  return `${falls} falls.`;
}

/** @param {number} falls @returns {string} "1 fall", "2 falls" */
function fallWord(falls) {
  return `${falls} fall${falls === 1 ? "" : "s"}`;
}

/** @param {import("./overview.js").OverviewModel} model */
export function overviewFigures(model) {
  const today = model.today;
  const nights30 = model.nightsList(RANGE_DAYS);
  const { kept, tracked } = counts(nights30);
  const late = model.lateNightMinutesSeries(RANGE_DAYS);
  const lateAverage = Math.round(
    late.reduce((sum, point) => sum + point.minutes, 0) / Math.max(1, late.length),
  );
  const recent = model.nightsList(9);
  return {
    todayTotal: formatSeconds(today.totalActiveSeconds),
    firstActive: today.firstActiveLabel ?? "—",
    lastActive: today.lastActiveLabel ?? "—",
    hourlyPoints: today.hourly.map((seconds, hour) => ({
      x: hour,
      y: seconds / 60,
      label: /** @type {string} */ (formatClockTime(hour, 0)),
    })),
    shadeFromIndex: today.downtimeStartHour,
    streakValue: `${model.user.streak} nights`,
    streakSub: `best ${model.user.bestStreak}`,
    keptValue: `${kept} / ${tracked}`,
    keptSub: `tracked, last ${RANGE_DAYS} days`,
    lateValue: `${lateAverage}m`,
    restValue: `${Math.round(model.restRatio(RANGE_DAYS).ratio * 100)}%`,
    recentNights: recent,
    recentText: fallsText(counts(recent).falls),
    topApps: model.appTotals(RANGE_DAYS).slice(0, 4),
  };
}

/** The chip of each state of tonight: its text and class. */
export const TONIGHT_STATES = Object.freeze({
  upcoming: { text: "Duzudi starts tonight", chip: "chip-unverified" },
  monitoring: { text: "Monitoring — clean so far", chip: "chip-clean" },
  grace: { text: "Grace running", chip: "chip-grace" },
  violation: { text: "Fall recorded", chip: "chip-fall" },
});

/** @param {import("./tonight.js").TonightModel} model */
export function tonightFigures(model) {
  const tonight = model.tonight;
  const remaining = tonight.graceRemainingSeconds;
  const total = tonight.graceTotalSeconds;
  const ring =
    tonight.state === "grace" && remaining !== null && total !== null && total !== 0
      ? { value: remaining / total, centerText: `${Math.ceil(remaining / 60)}m` }
      : null;
  return {
    streak: tonight.currentStreak ?? model.user.streak,
    state: TONIGHT_STATES[tonight.state],
    isGrace: tonight.state === "grace",
    currentApp: tonight.currentApp,
    ring,
    window: `Duzudi ${tonight.downtimeStart} → ${tonight.downtimeEnd}`,
    timeline: tonight.timeline,
  };
}

/** @param {import("./week.js").WeekModel} model */
export function weekFigures(model) {
  const { thisWeek, lastWeek } = model.weekCompare;
  const delta = thisWeek.lateNight - lastWeek.lateNight;
  const rest = `${formatSeconds(Math.abs(delta))} vs last week`;
  return {
    total: formatSeconds(thisWeek.total),
    lateNight: formatSeconds(thisWeek.lateNight),
    activeDays: `${thisWeek.activeDays} / 7`,
    delta: /** @type {{className: "up" | "down", text: string}} */ (
      delta <= 0 ? { className: "up", text: `↓ ${rest}` } : { className: "down", text: `↑ ${rest}` }
    ),
    bars: model.dailyTotalsByCategory(7).map((day) => ({
      x: day.date,
      label: day.weekdayLabel,
      segments: model.categories
        .filter((category) => /** @type {number} */ (day[category.key]) > 0)
        .map((category) => ({
          key: category.key,
          value: /** @type {number} */ (day[category.key]),
          color: category.varName,
          label: category.label,
        })),
    })),
  };
}

/** @param {import("./apps.js").AppsModel} model */
export function appsFigures(model) {
  const apps = model.appTotals(RANGE_DAYS).filter((app) => app.seconds > 0);
  const total = apps.reduce((sum, app) => sum + app.seconds, 0);
  return {
    total: formatSeconds(total),
    caption: `across ${apps.length} apps · last ${RANGE_DAYS} days`,
    apps,
  };
}

/** @param {import("./nights.js").NightsModel} model */
export function nightsFigures(model) {
  const nights90 = model.nightsList(90);
  const season = counts(nights90);
  const summary = untrackedSummary(nights90);
  const span = nights90.length < 90 ? `${nights90.length} since you started` : "90";
  const nights30 = model.nightsList(RANGE_DAYS);
  const month = counts(nights30);
  return {
    kept: season.kept,
    tracked: season.tracked,
    caption: `nights kept of ${season.tracked} tracked, last ${span}${summary ? ` · ${summary}` : ""}`,
    ribbon: model.nightsList(10),
    trendText: `${fallWord(month.falls)} out of ${month.tracked} tracked nights, last ${nights30.length} days.`,
    trend: nights30,
    calendar: nights90,
  };
}

/** @param {import("./streak.js").StreakModel} model */
export function streakFigures(model) {
  const { streak, bestStreak } = model.user;
  return {
    streak,
    best: bestStreak,
    ring: streak / Math.max(1, bestStreak),
    history: model.streakHistory.map((point) => ({
      x: point.date,
      y: point.streak,
      label: point.label,
    })),
  };
}

/** @param {import("./rest.js").RestModel} model */
export function restFigures(model) {
  const nights30 = model.nightsList(RANGE_DAYS);
  const { falls, closedInGrace } = counts(nights30);
  return {
    ratio: model.restRatio(RANGE_DAYS).ratio,
    caption: `of your curfew window stayed kept, last ${RANGE_DAYS} days.`,
    trendText: `${closedInGrace} closed in grace, ${fallWord(falls)}.`,
    trend: nights30,
  };
}
