// The vocabulary the three night charts share: each status's glyph and colour, the text of a
// night, the grace allowance and the night log's time axis. Pure.

import { formatClockTime } from "../base/dates.js";
import { numberOr0 } from "./scale.js";

/**
 * @typedef {object} NightLike
 * @property {string} [date]
 * @property {string} [label]
 * @property {string} [weekdayLabel]
 * @property {string} status
 * @property {number} [pastCutoffSeconds]
 * @property {boolean} [closedWithinGrace]
 * @property {string | null} [lateAppName]
 * @property {{hour: number, seconds: number}[]} [hours]
 */

/** Glyph and colour token of each status; a paused night has no colour: it is drawn hatched. */
export const NIGHT_STATUSES = Object.freeze({
  clean: { glyph: "✓", color: "--clean" },
  pardoned: { glyph: "↺", color: "--clean" },
  fall: { glyph: "✕", color: "--fall" },
  unverified: { glyph: "?", color: "--unverified" },
  paused: { glyph: "‖", color: null },
});

export const MONTH_NAMES = Object.freeze([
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
export const WEEKDAY_INITIALS = Object.freeze(["S", "M", "T", "W", "T", "F", "S"]);

/**
 * @param {string} status
 * @returns {{glyph: string, color: string | null} | undefined}
 */
export function statusLook(status) {
  return Object.hasOwn(NIGHT_STATUSES, status)
    ? NIGHT_STATUSES[/** @type {keyof typeof NIGHT_STATUSES} */ (status)]
    : undefined;
}

/**
 * What a night reads as: "Fall · 12m in Code", "Closed in 3m · Code", "Pardoned", "Clean"...
 * A fall closed within grace still reads as a fall.
 * @param {NightLike} night
 * @returns {string}
 */
export function nightStatusText(night) {
  const m = Math.round(numberOr0(night.pastCutoffSeconds) / 60);
  const M = Math.max(1, m);
  const app =
    typeof night.lateAppName === "string" && night.lateAppName !== "" ? night.lateAppName : null;
  if (night.status === "fall") return `Fall · ${M}m${app ? ` in ${app}` : ""}`;
  if (night.status === "paused") return "Paused";
  if (night.status === "unverified") return "Unverified";
  if (night.status === "pardoned")
    return m > 0 ? `Pardoned · ${m}m${app ? ` in ${app}` : ""}` : "Pardoned";
  if (night.closedWithinGrace === true) return `Closed in ${M}m${app ? ` · ${app}` : ""}`;
  return "Clean";
}

/**
 * The date text a night chart writes for a night: its weekday label, else its label, else its date.
 * @param {NightLike} night
 * @returns {string}
 */
export function nightDateText(night) {
  return String(night.weekdayLabel || night.label || night.date || "");
}

/**
 * @param {unknown} seconds
 * @returns {number} the grace seconds as given when a finite number of at least 0, else 300
 */
export function graceSecondsOf(seconds) {
  return typeof seconds === "number" && Number.isFinite(seconds) && seconds >= 0 ? seconds : 300;
}

/**
 * @param {unknown} text
 * @param {number} fallback
 * @returns {number} the minutes of the day of an "H:MM" or "HH:MM" text, else the fallback
 */
export function clockMinutes(text, fallback) {
  const match = typeof text === "string" ? /^(\d{1,2}):(\d{2})$/.exec(text) : null;
  if (!match) return fallback;
  const hour = Number(match[1]);
  const minute = Number(match[2]);
  if (hour > 23 || minute > 59) return fallback;
  return hour * 60 + minute;
}

/** @param {number} minutes a whole hour of the day @returns {string} "8p", "12a" */
export function shortHour(minutes) {
  const hour = Math.floor(minutes / 60) % 24;
  return `${hour % 12 || 12}${hour < 12 ? "a" : "p"}`;
}

/**
 * @typedef {object} NightAxis
 * @property {number} start A: the axis begins an hour before the cutoff's hour (minutes of the day)
 * @property {number} end Z: the curfew's end, rounded up to the hour
 * @property {number} span minutes from A to Z
 * @property {number} cutoff C: minutes from A to the cutoff
 * @property {number} startHour the hour of A
 * @property {{offset: number, text: string, cutoff: boolean}[]} ticks
 */

/**
 * The night log's time axis from the curfew's start and end.
 * @param {unknown} curfewStart
 * @param {unknown} curfewEnd
 * @returns {NightAxis}
 */
export function nightAxis(curfewStart, curfewEnd) {
  const T = clockMinutes(curfewStart, 1260);
  const U = clockMinutes(curfewEnd, 360);
  const A = (Math.floor(T / 60) * 60 - 60 + 1440) % 1440;
  const Z = (Math.ceil(U / 60) * 60) % 1440;
  const span = (Z - A + 1440) % 1440 || 1440;
  const C = (T - A + 1440) % 1440;
  const ticks = [
    { offset: 0, text: shortHour(A), cutoff: false },
    { offset: C, text: `${formatClockTime(Math.floor(T / 60), T % 60)} cutoff`, cutoff: true },
  ];
  for (const hour of [0, 3]) {
    const offset = (hour * 60 - A + 1440) % 1440;
    if (offset > C + 100 && offset < span - 50)
      ticks.push({ offset, text: shortHour(hour * 60), cutoff: false });
  }
  ticks.push({ offset: span, text: shortHour(Z), cutoff: false });
  return { start: A, end: Z, span, cutoff: C, startHour: A / 60, ticks };
}
