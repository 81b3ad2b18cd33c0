// Calendar dates (YYYY-MM-DD texts, already local on the native side) and short English texts for
// dates, durations and clock times. Dates are computed through the UTC calendar only, so no
// answer depends on the machine's time zone or a daylight-saving change.

const DAY_MS = 24 * 60 * 60 * 1000;

/** Index 0 is Sunday. */
export const WEEKDAY_LABELS = Object.freeze(["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"]);
/** Index 0 is January. */
export const MONTH_LABELS = Object.freeze([
  "Jan",
  "Feb",
  "Mar",
  "Apr",
  "May",
  "Jun",
  "Jul",
  "Aug",
  "Sep",
  "Oct",
  "Nov",
  "Dec",
]);

/** @param {number} n */
const pad2 = (n) => String(n).padStart(2, "0");

/**
 * The calendar day at 00:00 UTC. Not validated: a day or month out of range rolls over
 * (2025-02-30 is 2025-03-02).
 * @param {string} date YYYY-MM-DD
 * @returns {Date}
 */
export function parseLocalDate(date) {
  const [year, month, day] = date.split("-").map(Number);
  return new Date(Date.UTC(year, month - 1, day));
}

/**
 * @param {Date} instant
 * @returns {string} YYYY-MM-DD from the instant's UTC calendar fields
 */
export function formatLocalDate(instant) {
  return `${instant.getUTCFullYear()}-${pad2(instant.getUTCMonth() + 1)}-${pad2(instant.getUTCDate())}`;
}

/**
 * @param {string} date YYYY-MM-DD
 * @param {number} days whole days, negative or zero too
 * @returns {string}
 */
export function addDays(date, days) {
  return formatLocalDate(new Date(parseLocalDate(date).getTime() + days * DAY_MS));
}

/** @param {string} date @returns {number} 0 (Sunday) to 6 (Saturday) */
export function weekdayOf(date) {
  return parseLocalDate(date).getUTCDay();
}

/** @param {string} date @returns {string} "Mar 5" */
export function formatDateShort(date) {
  const day = parseLocalDate(date);
  return `${MONTH_LABELS[day.getUTCMonth()]} ${day.getUTCDate()}`;
}

/** @param {string} date @returns {string} "Wed 5" */
export function formatWeekdayDate(date) {
  const day = parseLocalDate(date);
  return `${WEEKDAY_LABELS[day.getUTCDay()]} ${day.getUTCDate()}`;
}

/**
 * Rounded to whole minutes first, so the minutes part is always below 60: "45m", "2h", "2h 5m".
 * @param {number} minutes fractions allowed
 * @returns {string}
 */
export function formatMinutes(minutes) {
  const total = Math.round(minutes);
  const hours = Math.floor(total / 60);
  const rest = total - hours * 60;
  if (hours <= 0) return `${rest}m`;
  return rest === 0 ? `${hours}h` : `${hours}h ${rest}m`;
}

/** @param {number} seconds @returns {string} */
export function formatSeconds(seconds) {
  return formatMinutes(seconds / 60);
}

/**
 * "9:05 PM"; null when there is no hour. An absent minute counts as 0.
 * @param {number | null | undefined} hour 0..23
 * @param {number | null} [minute]
 * @returns {string | null}
 */
export function formatClockTime(hour, minute) {
  if (hour === null || hour === undefined) return null;
  const suffix = hour < 12 ? "AM" : "PM";
  return `${hour % 12 || 12}:${pad2(minute ?? 0)} ${suffix}`;
}

/**
 * @param {string | null | undefined} text HH:MM
 * @param {string} fallback
 * @returns {string} "9PM", "9:30PM"
 */
function curfewPart(text, fallback) {
  const match = typeof text === "string" ? /^(\d{1,2}):(\d{2})/.exec(text) : null;
  if (!match) return fallback;
  const hour = Number(match[1]);
  const minute = Number(match[2]);
  const clock = minute === 0 ? `${hour % 12 || 12}` : `${hour % 12 || 12}:${match[2]}`;
  return `${clock}${hour < 12 ? "AM" : "PM"}`;
}

/**
 * The curfew window from two HH:MM texts: "9PM to 6AM", "9:30PM to 5:45AM". The hour is read as
 * written, so "9:05" is morning.
 * @param {string | null | undefined} start
 * @param {string | null | undefined} end
 * @returns {string}
 */
export function curfewRangeText(start, end) {
  return `${curfewPart(start, "9PM")} to ${curfewPart(end, "6AM")}`;
}

/** The date and format helpers as one object, as the reports model hands them to its views. */
export const dateUtil = Object.freeze({
  addDays,
  weekdayOf,
  formatDateShort,
  formatWeekdayDate,
  formatClockTime,
  formatMinutes,
  formatSeconds,
  WEEKDAY_LABELS,
});
