// What every tab's model is made of: the records, the answer read once into a source (its rows
// by date and hour, its nights by date, the display names), and the parts several tabs draw (the
// nights list, the app totals, the rest ratio, the night window). Each tab builds its own model
// from the source beside the view that draws it; none keeps anything between renders, fetches
// anything or makes up data, so with empty data every figure is zero or empty.
//
// Dates are the local YYYY-MM-DD texts the native side delivers; the model moves between them
// only through the calendar helpers, so the page's own time zone never enters.

import { categoryKeyOf, reportAppName } from "../base/categories.js";
import { addDays, formatDateShort, formatWeekdayDate } from "../base/dates.js";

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
 * The record of every tab's figures at once, as buildReportsModel composes it; each tab's own
 * model is the part of it that the tab draws.
 * @typedef {object} ReportsModel
 * @property {UserRecord} user
 * @property {typeof import("../base/categories.js").reportCategories} categories
 * @property {typeof import("../base/dates.js").dateUtil} util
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

/** @param {unknown} value @returns {number} the value when it is a finite number, else 0 */
export const num = (value) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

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
 * The answer as every tab's model reads it: its parts checked once, the curfew's hours, and
 * lookups by date. The usage rows are indexed on the first lookup, so a tab that shows none of
 * them costs none of it.
 * @typedef {object} ReportsSource
 * @property {Partial<ReportsData>} data
 * @property {StatusPayload | null} live
 * @property {string} today
 * @property {number} start the curfew's first hour
 * @property {number} end the curfew's end hour
 * @property {UserRecord} user
 * @property {(date: string) => LocalUsageHour[]} rowsOf the usage rows of a date
 * @property {(date: string, hour: number) => number} secondsAt active seconds in one hour
 * @property {(date: string) => NightReport | undefined} nightOn the night of a date
 * @property {(count: number) => NightReport[]} lastNights the last count nights, oldest first
 * @property {(appId: string) => string} displayName
 */

/**
 * @param {ReportsData | null | undefined} data the get_reports_data answer
 * @param {{live?: StatusPayload | null}} [options] live: the last status the page holds
 * @returns {ReportsSource}
 */
export function reportsSource(data, options = {}) {
  const d = /** @type {Partial<ReportsData>} */ (data ?? {});
  const usage = Array.isArray(d.usage_hours) ? d.usage_hours : [];
  const nights = Array.isArray(d.nights) ? d.nights : [];
  const appNames = d.app_names && typeof d.app_names === "object" ? d.app_names : {};

  /** @type {{byDate: Map<string, LocalUsageHour[]>, byHour: Map<string, LocalUsageHour[]>} | null} */
  let rows = null;
  const indexed = () => {
    if (rows) return rows;
    rows = { byDate: new Map(), byHour: new Map() };
    for (const row of usage) {
      if (!row || typeof row !== "object") continue;
      const byDate = rows.byDate.get(row.local_date);
      if (byDate) byDate.push(row);
      else rows.byDate.set(row.local_date, [row]);
      const key = `${row.local_date} ${row.local_hour}`;
      const byHour = rows.byHour.get(key);
      if (byHour) byHour.push(row);
      else rows.byHour.set(key, [row]);
    }
    return rows;
  };

  /** @type {Map<string, NightReport>} later entries win */
  const nightByDate = new Map();
  for (const night of nights)
    if (night && typeof night === "object") nightByDate.set(night.date, night);

  /** @type {Map<string, string>} */
  const names = new Map();

  return {
    data: d,
    live: options.live ?? null,
    today: typeof d.today === "string" ? d.today : "1970-01-01",
    start: hourOf(d.downtime_start),
    end: hourOf(d.downtime_end),
    user: {
      streak: num(d.streak_current_days),
      bestStreak: num(d.streak_longest_days),
      downtimeStart: /** @type {string} */ (d.downtime_start),
      downtimeEnd: /** @type {string} */ (d.downtime_end),
      graceSeconds:
        d.strict_mode === true ? 0 : typeof d.grace_seconds === "number" ? d.grace_seconds : null,
    },
    rowsOf: (date) => indexed().byDate.get(date) ?? [],
    secondsAt: (date, hour) =>
      (indexed().byHour.get(`${date} ${hour}`) ?? []).reduce(
        (sum, row) => sum + num(row.active_seconds),
        0,
      ),
    nightOn: (date) => nightByDate.get(date),
    lastNights: (count) => {
      const n = Math.floor(num(count));
      return n > 0 ? nights.slice(-n).filter((night) => night && typeof night === "object") : [];
    },
    displayName: (appId) => {
      let name = names.get(appId);
      if (name === undefined) {
        name = reportAppName(String(appId), appNames);
        names.set(appId, name);
      }
      return name;
    },
  };
}

/** @param {unknown} value @returns {boolean} */
const presentText = (value) => value !== null && value !== undefined;

/**
 * The last nights of the answer as the night lists show them (30 by default).
 * @param {ReportsSource} source
 * @returns {ReportsModel["nightsList"]}
 */
export function nightsListOf(source) {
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
          ? source.displayName(/** @type {string} */ (night.late_app))
          : null,
  });
  return (count = 30) => source.lastNights(count).map(nightRecord);
}

/**
 * Every application's active time over the last days (30 by default), the largest first.
 * @param {ReportsSource} source
 * @returns {ReportsModel["appTotals"]}
 */
export function appTotalsOf(source) {
  return (days = 30) => {
    const dates = dayList(source.today, days);
    /** @type {Map<string, AppTotalRecord>} in the order first seen */
    const entries = new Map();
    dates.forEach((date, dayIndex) => {
      for (const row of source.rowsOf(date)) {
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
      entry.name = source.displayName(entry.id);
      entry.initial = initialOf(entry.name);
    }
    // Array.prototype.sort is stable: equal totals keep their first-seen order.
    return list.sort((a, b) => b.seconds - a.seconds);
  };
}

/**
 * How much of the curfew the nights of the last days (30 by default) kept; a night counts at
 * most its curfew's length past the cutoff.
 * @param {ReportsSource} source
 * @returns {ReportsModel["restRatio"]}
 */
export function restRatioOf(source) {
  const curfewSeconds = curfewMinutes(source.start, source.end) * 60;
  return (days = 30) => {
    let found = 0;
    let past = 0;
    for (const date of dayList(source.today, days)) {
      const night = source.nightOn(date);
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
  };
}

/**
 * The hours of one night, 18:00 of its date to 12:00 of the next, with its outcome.
 * @param {ReportsSource} source
 * @returns {ReportsModel["nightWindow"]}
 */
export function nightWindowOf(source) {
  return (date) => {
    const next = addDays(date, 1);
    const hours = [
      ...[18, 19, 20, 21, 22, 23].map((hour) => ({ hour, seconds: source.secondsAt(date, hour) })),
      ...Array.from({ length: 12 }, (_, hour) => ({ hour, seconds: source.secondsAt(next, hour) })),
    ];
    const night = source.nightOn(date);
    return {
      date,
      hours,
      status: night ? night.status : "unverified",
      pastCutoffSeconds: num(night?.past_cutoff_seconds),
      closedWithinGrace: night?.closed_within_grace === true,
      lateAppName: presentText(night?.late_app_name)
        ? /** @type {string} */ (night?.late_app_name)
        : presentText(night?.late_app)
          ? source.displayName(/** @type {string} */ (night?.late_app))
          : null,
    };
  };
}
