// The reports model: one get_reports_data answer and the live status turned into every figure,
// list and series the reports tabs show. A pure function of its two inputs: it keeps nothing
// between renders, fetches nothing and never makes up data, so with empty data every figure
// is zero or empty.
//
// Dates are the local YYYY-MM-DD texts the native side delivers; the model moves between them
// only through the calendar helpers, so the page's own time zone never enters.

import { categoryKeyOf, reportAppName, reportCategories } from "../base/categories.js";
import {
  addDays,
  dateUtil,
  formatClockTime,
  formatDateShort,
  formatWeekdayDate,
} from "../base/dates.js";

/** @typedef {import("../base/records.js").ReportsData} ReportsData */
/** @typedef {import("../base/records.js").StatusPayload} StatusPayload */
/** @typedef {import("../base/records.js").LocalUsageHour} LocalUsageHour */
/** @typedef {import("../base/records.js").NightReport} NightReport */

/**
 * @typedef {object} UserRecord
 * @property {number} streak
 * @property {number} bestStreak
 * @property {string} downtimeStart
 * @property {string} downtimeEnd
 * @property {number | null} graceSeconds 0 in strict mode
 */

/** @typedef {{date: string, label: string, weekdayLabel: string} & Record<string, number | string>} DayTotals */

/**
 * @typedef {object} AppTotalRecord
 * @property {string} id
 * @property {string} name
 * @property {string} category a display-category key
 * @property {string} initial
 * @property {number} seconds
 * @property {number} share 0-1
 * @property {number[]} sparkline minutes per day, oldest day first
 */

/** @typedef {{date: string, label: string, minutes: number}} LateNightPoint */
/** @typedef {{ratio: number, keptSeconds: number, totalSeconds: number}} RestRatio */

/**
 * @typedef {object} NightRecord
 * @property {string} date
 * @property {string} label
 * @property {string} weekdayLabel
 * @property {string} status
 * @property {number} pastCutoffSeconds
 * @property {boolean} closedWithinGrace
 * @property {string | null} lateAppName
 */

/**
 * @typedef {object} NightWindow
 * @property {string} date
 * @property {{hour: number, seconds: number}[]} hours 18 cells: 18-23 of the date, 0-11 of the next
 * @property {string} status
 * @property {number} pastCutoffSeconds
 * @property {boolean} closedWithinGrace
 * @property {string | null} lateAppName
 */

/** @typedef {{total: number, lateNight: number, activeDays: number}} WeekStats */
/** @typedef {{date: string, label: string, streak: number}} StreakPoint */

/**
 * @typedef {object} TonightRecord
 * @property {"upcoming" | "monitoring" | "grace" | "violation"} state
 * @property {string} downtimeStart
 * @property {string} downtimeEnd
 * @property {number | null} graceTotalSeconds
 * @property {number | null} graceRemainingSeconds
 * @property {string | null} currentApp
 * @property {number} currentStreak
 * @property {{time: string, label: string}[]} timeline
 */

/**
 * @typedef {object} TodayRecord
 * @property {number} totalActiveSeconds
 * @property {number[]} hourly 24 totals of seconds, index = local hour
 * @property {string | null} firstActiveLabel
 * @property {string | null} lastActiveLabel
 * @property {number} downtimeStartHour
 */

/**
 * @typedef {object} ReportsModel
 * @property {UserRecord} user
 * @property {typeof reportCategories} categories
 * @property {typeof dateUtil} util
 * @property {(days?: number) => DayTotals[]} dailyTotalsByCategory
 * @property {(days?: number) => AppTotalRecord[]} appTotals
 * @property {(days?: number) => LateNightPoint[]} lateNightMinutesSeries
 * @property {(days?: number) => RestRatio} restRatio
 * @property {(count?: number) => NightRecord[]} nightsList
 * @property {StreakPoint[]} streakHistory
 * @property {{thisWeek: WeekStats, lastWeek: WeekStats}} weekCompare
 * @property {(date: string) => NightWindow} nightWindow
 * @property {TonightRecord} tonight
 * @property {TodayRecord} today
 */

/** @param {unknown} value @returns {number} */
const num = (value) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/**
 * The hour of an HH:MM text: the part before its first ":" read as a decimal integer, 0 when
 * that is not a number. Minutes are ignored.
 * @param {unknown} text
 * @returns {number}
 */
export function hourOf(text) {
  if (typeof text !== "string") return 0;
  const hour = Number.parseInt(text.split(":")[0], 10);
  return Number.isNaN(hour) ? 0 : hour;
}

/**
 * Whether a local hour lies in the curfew from hour S to hour E (every hour when they are
 * equal; across midnight when S is the later one).
 * @param {number} hour
 * @param {number} start
 * @param {number} end
 * @returns {boolean}
 */
export function inCurfew(hour, start, end) {
  if (start === end) return true;
  if (start < end) return hour >= start && hour < end;
  return hour >= start || hour < end;
}

/**
 * The curfew's length in minutes, whole hours from S to E; a full day when they are equal.
 * @param {number} start
 * @param {number} end
 * @returns {number}
 */
export function curfewMinutes(start, end) {
  const minutes = (((end * 60 - start * 60) % 1440) + 1440) % 1440;
  return minutes === 0 ? 1440 : minutes;
}

/**
 * The dates of the n days ending at a date, oldest first; n below 1 counts as 1.
 * @param {string} end
 * @param {number} n
 * @returns {string[]}
 */
export function dayList(end, n) {
  const count = Math.max(1, Math.floor(num(n)) || 1);
  return Array.from({ length: count }, (_, i) => addDays(end, i - (count - 1)));
}

/**
 * The initial of a display name: its first character upper-cased, "?" for a blank name.
 * @param {string} name
 * @returns {string}
 */
export function initialOf(name) {
  const trimmed = String(name ?? "").trim();
  if (trimmed === "") return "?";
  return [...trimmed][0].toUpperCase();
}

/**
 * @param {ReportsData | null | undefined} data the get_reports_data answer
 * @param {{live?: StatusPayload | null}} [options] live: the last status the page holds
 * @returns {ReportsModel}
 */
export function buildReportsModel(data, options = {}) {
  const d = /** @type {Partial<ReportsData>} */ (data ?? {});
  const live = options.live ?? null;
  const usage = Array.isArray(d.usage_hours) ? d.usage_hours : [];
  const nights = Array.isArray(d.nights) ? d.nights : [];
  const appNames = d.app_names && typeof d.app_names === "object" ? d.app_names : {};
  const today = typeof d.today === "string" ? d.today : "1970-01-01";
  const start = hourOf(d.downtime_start);
  const end = hourOf(d.downtime_end);
  const curfewSeconds = curfewMinutes(start, end) * 60;

  /** @type {Map<string, LocalUsageHour[]>} */
  const rowsByDate = new Map();
  /** @type {Map<string, LocalUsageHour[]>} */
  const rowsByHour = new Map();
  for (const row of usage) {
    if (!row || typeof row !== "object") continue;
    const byDate = rowsByDate.get(row.local_date);
    if (byDate) byDate.push(row);
    else rowsByDate.set(row.local_date, [row]);
    const key = `${row.local_date} ${row.local_hour}`;
    const byHour = rowsByHour.get(key);
    if (byHour) byHour.push(row);
    else rowsByHour.set(key, [row]);
  }
  const rowsOf = (/** @type {string} */ date) => rowsByDate.get(date) ?? [];
  const secondsAt = (/** @type {string} */ date, /** @type {number} */ hour) =>
    (rowsByHour.get(`${date} ${hour}`) ?? []).reduce(
      (sum, row) => sum + num(row.active_seconds),
      0,
    );

  /** @type {Map<string, NightReport>} later entries win */
  const nightByDate = new Map();
  for (const night of nights)
    if (night && typeof night === "object") nightByDate.set(night.date, night);

  /** @type {Map<string, string>} */
  const names = new Map();
  const displayName = (/** @type {string} */ appId) => {
    let name = names.get(appId);
    if (name === undefined) {
      name = reportAppName(String(appId), appNames);
      names.set(appId, name);
    }
    return name;
  };
  const presentText = (/** @type {unknown} */ value) => value !== null && value !== undefined;

  /** @param {NightReport} night @returns {NightRecord} */
  const nightRecord = (night) => ({
    date: night.date,
    label: formatDateShort(night.date),
    weekdayLabel: formatWeekdayDate(night.date),
    status: night.status,
    pastCutoffSeconds: num(night.past_cutoff_seconds),
    closedWithinGrace: night.closed_within_grace === true,
    lateAppName:
      typeof night.late_app_name === "string" && night.late_app_name !== ""
        ? night.late_app_name
        : presentText(night.late_app)
          ? displayName(/** @type {string} */ (night.late_app))
          : null,
  });

  /** @param {string[]} dates @returns {WeekStats} */
  const weekStats = (dates) => {
    let total = 0;
    let lateNight = 0;
    let activeDays = 0;
    for (const date of dates) {
      let day = 0;
      for (const row of rowsOf(date)) {
        const seconds = num(row.active_seconds);
        day += seconds;
        if (inCurfew(row.local_hour, start, end)) lateNight += seconds;
      }
      total += day;
      if (day > 0) activeDays += 1;
    }
    return { total, lateNight, activeDays };
  };

  /** @param {number} count */
  const lastNights = (count) => {
    const n = Math.floor(num(count));
    return n > 0 ? nights.slice(-n).filter((night) => night && typeof night === "object") : [];
  };

  const user = {
    streak: num(d.streak_current_days),
    bestStreak: num(d.streak_longest_days),
    downtimeStart: /** @type {string} */ (d.downtime_start),
    downtimeEnd: /** @type {string} */ (d.downtime_end),
    graceSeconds:
      d.strict_mode === true ? 0 : typeof d.grace_seconds === "number" ? d.grace_seconds : null,
  };

  /** @type {TonightRecord["state"]} */
  const state =
    live?.state === "grace"
      ? "grace"
      : live?.state === "violation"
        ? "violation"
        : live?.state === "monitoring" || live?.state === "overridden"
          ? "monitoring"
          : "upcoming";
  const watched = live?.watched_app_in_grace;
  const currentApp = typeof watched === "string" && watched !== "" ? displayName(watched) : null;
  const timeline = [
    { time: /** @type {string} */ (formatClockTime(start, 0)), label: "Duzudi starts" },
  ];
  const nowText = /** @type {string} */ (
    formatClockTime(num(d.now_local_hour), num(d.now_local_minute))
  );
  if (state === "grace" && currentApp !== null)
    timeline.push({ time: nowText, label: "Grace started" });
  else if (state === "violation") timeline.push({ time: nowText, label: "Fall recorded" });
  const numberOrNull = (/** @type {unknown} */ v) => (typeof v === "number" ? v : null);

  const hourly = Array.from({ length: 24 }, () => 0);
  for (const row of rowsOf(today)) {
    if (Number.isInteger(row.local_hour) && row.local_hour >= 0 && row.local_hour < 24) {
      hourly[row.local_hour] += num(row.active_seconds);
    }
  }
  const activeHours = hourly.flatMap((seconds, hour) => (seconds > 0 ? [hour] : []));

  return {
    user,
    categories: reportCategories,
    util: dateUtil,

    dailyTotalsByCategory(days = 30) {
      return dayList(today, days).map((date) => {
        /** @type {DayTotals} */
        const totals = {
          date,
          label: formatDateShort(date),
          weekdayLabel: formatWeekdayDate(date),
        };
        for (const category of reportCategories) totals[category.key] = 0;
        for (const row of rowsOf(date)) {
          const key = categoryKeyOf(row.category);
          totals[key] = /** @type {number} */ (totals[key]) + num(row.active_seconds);
        }
        return totals;
      });
    },

    appTotals(days = 30) {
      const dates = dayList(today, days);
      /** @type {Map<string, AppTotalRecord>} in the order first seen */
      const entries = new Map();
      dates.forEach((date, dayIndex) => {
        for (const row of rowsOf(date)) {
          let entry = entries.get(row.app_id);
          if (!entry) {
            entry = {
              id: row.app_id,
              name: "",
              category: categoryKeyOf(row.category),
              initial: "",
              seconds: 0,
              share: 0,
              sparkline: dates.map(() => 0),
            };
            entries.set(row.app_id, entry);
          }
          const seconds = num(row.active_seconds);
          entry.seconds += seconds;
          entry.sparkline[dayIndex] += seconds / 60;
        }
      });
      const list = [...entries.values()];
      const denominator = list.reduce((sum, entry) => sum + entry.seconds, 0) || 1;
      for (const entry of list) {
        entry.share = entry.seconds / denominator;
        entry.name = displayName(entry.id);
        entry.initial = initialOf(entry.name);
      }
      // Array.prototype.sort is stable: equal totals keep their first-seen order.
      return list.sort((a, b) => b.seconds - a.seconds);
    },

    lateNightMinutesSeries(days = 30) {
      return dayList(today, days).map((date) => ({
        date,
        label: formatDateShort(date),
        minutes:
          rowsOf(date)
            .filter((row) => inCurfew(row.local_hour, start, end))
            .reduce((sum, row) => sum + num(row.active_seconds), 0) / 60,
      }));
    },

    restRatio(days = 30) {
      let found = 0;
      let past = 0;
      for (const date of dayList(today, days)) {
        const night = nightByDate.get(date);
        if (!night) continue;
        found += 1;
        past += Math.min(num(night.past_cutoff_seconds), curfewSeconds);
      }
      const totalSeconds = curfewSeconds * found;
      const keptSeconds = Math.max(0, totalSeconds - past);
      return {
        ratio: totalSeconds === 0 ? 1 : keptSeconds / totalSeconds,
        keptSeconds,
        totalSeconds,
      };
    },

    nightsList(count = 30) {
      return lastNights(count).map(nightRecord);
    },

    streakHistory: lastNights(120).map((night) => ({
      date: night.date,
      label: formatDateShort(night.date),
      streak: num(night.streak_at_night),
    })),

    weekCompare: {
      thisWeek: weekStats(dayList(today, 7)),
      lastWeek: weekStats(dayList(addDays(today, -7), 7)),
    },

    nightWindow(date) {
      const next = addDays(date, 1);
      const hours = [
        ...[18, 19, 20, 21, 22, 23].map((hour) => ({ hour, seconds: secondsAt(date, hour) })),
        ...Array.from({ length: 12 }, (_, hour) => ({ hour, seconds: secondsAt(next, hour) })),
      ];
      const night = nightByDate.get(date);
      return {
        date,
        hours,
        status: night ? night.status : "unverified",
        pastCutoffSeconds: num(night?.past_cutoff_seconds),
        closedWithinGrace: night?.closed_within_grace === true,
        lateAppName: presentText(night?.late_app_name)
          ? /** @type {string} */ (night?.late_app_name)
          : presentText(night?.late_app)
            ? displayName(/** @type {string} */ (night?.late_app))
            : null,
      };
    },

    tonight: {
      state,
      downtimeStart: /** @type {string} */ (d.downtime_start),
      downtimeEnd: /** @type {string} */ (d.downtime_end),
      graceTotalSeconds: numberOrNull(live?.grace_total_seconds),
      graceRemainingSeconds: numberOrNull(live?.grace_remaining_seconds),
      currentApp,
      currentStreak: typeof live?.streak === "number" ? live.streak : num(d.streak_current_days),
      timeline,
    },

    today: {
      totalActiveSeconds: hourly.reduce((a, b) => a + b, 0),
      hourly,
      firstActiveLabel: activeHours.length > 0 ? formatClockTime(activeHours[0], 0) : null,
      lastActiveLabel:
        activeHours.length > 0 ? formatClockTime(activeHours[activeHours.length - 1], 0) : null,
      downtimeStartHour: start,
    },
  };
}
