// What the main screen shows, as pure functions of the status, the configuration and the week's
// usage: the status line, the streak counter's roll and milestones, the week card and the pause
// flow's texts.

import { WEEKDAY_LABELS } from "../base/index.js";
import { formatTime12, nightsText } from "./format.js";

/** @typedef {import("../base/records.js").StatusPayload} StatusPayload */
/** @typedef {import("../base/records.js").ConfigPayload} ConfigPayload */
/** @typedef {import("../base/records.js").UsageSummary} UsageSummary */
/** @typedef {import("../base/records.js").PauseResult} PauseResult */

/** The height of one digit cell of the streak counter, in pixels. */
export const ROLL_DIGIT_HEIGHT = 40;
/** Streaks that earn a caption, largest first. */
export const MILESTONES = Object.freeze([100, 30, 7]);
/** The monthly pause allowance the texts name. */
export const PAUSES_PER_MONTH = 4;
export const WEEK_SUMMARY_FRESH_MS = 60_000;
export const MILESTONE_CAPTION_MS = 10_000;
export const PAUSE_FEEDBACK_MS = 4_000;
export const FLASH_MS = 900;

/** The line under a fall that the service pardoned. */
export const PARDONED_STATUS_TEXT = "Pardoned · this fall was covered";

/**
 * "45s", "5 min" (halves rounded up), "—" when there is no number.
 * @param {number | null | undefined} seconds
 * @returns {string}
 */
export function graceShortText(seconds) {
  if (seconds === null || seconds === undefined) return "—";
  if (seconds < 60) return `${seconds}s`;
  return `${Math.round(seconds / 60)} min`;
}

/**
 * The status line: a dot class and a text.
 * @param {string} state the state to describe
 * @param {StatusPayload | null | undefined} status
 * @param {ConfigPayload | null | undefined} config
 * @returns {{dot: "dot-green" | "dot-amber" | "dot-red", text: string}}
 */
export function statusLine(state, status, config) {
  if (state === "grace") return { dot: "dot-amber", text: "Duzudi active · you are being watched" };
  if (state === "violation") {
    if (status?.last_fall_pardoned === true)
      return { dot: "dot-green", text: PARDONED_STATUS_TEXT };
    return { dot: "dot-red", text: "Lumenwick · posted to the blotter" };
  }
  if (state === "overridden") {
    const app = status?.overridden_app ? `${status.overridden_app} ` : "";
    const minutes = Math.ceil((status?.override_remaining_seconds ?? 0) / 60);
    return { dot: "dot-green", text: `Override active · ${app}clear for ${minutes} more min` };
  }
  if (status?.current_window) {
    return {
      dot: "dot-green",
      text: `Duzudi · watching you (${graceShortText(config?.grace_seconds)} grace)`,
    };
  }
  return {
    dot: "dot-green",
    text: `Resting · curfew at ${formatTime12(config?.downtime_start) || "—"}`,
  };
}

/**
 * The screen's effective state: a paused countdown reads as an open window.
 * @param {StatusPayload | null | undefined} status
 * @returns {string}
 */
export function effectiveState(status) {
  if (!status) return "idle";
  if (status.state === "grace" && status.grace_paused) return "monitoring";
  return status.state;
}

/**
 * @typedef {object} RollPlan
 * @property {string} from the text the counter starts from, as wide as `to`
 * @property {string} to
 * @property {boolean[]} rolls one flag per column: whether it rolls
 */

/**
 * @param {number | null} previous
 * @param {number} next
 * @returns {RollPlan}
 */
export function streakRollPlan(previous, next) {
  const to = String(next);
  if (previous === null || previous === next) {
    return { from: to, to, rolls: [...to].map(() => false) };
  }
  const from = String(previous);
  const width = Math.max(from.length, to.length);
  const paddedFrom = from.padStart(width, " ");
  const paddedTo = to.padStart(width, " ");
  return {
    from: paddedFrom,
    to: paddedTo,
    rolls: [...paddedTo].map((ch, i) => ch !== paddedFrom[i]),
  };
}

/**
 * A fall the service pardoned brings the streak back without a roll.
 * @param {number | null} previous
 * @param {number} next
 * @param {boolean} pardoned
 */
export function isStreakRestored(previous, next, pardoned) {
  return previous === 0 && next > 0 && pardoned === true;
}

/**
 * @typedef {object} StreakPlan
 * @property {RollPlan} plan
 * @property {"up" | "none"} flash
 * @property {number | null} milestone 7, 30, 100 or none
 * @property {number | null} prevStreak what the counter remembers after this drawing
 */

/**
 * How the counter moves from what it drew last to the streak now.
 * @param {{placeholder: boolean, prevStreak: number | null, streak: number, pardoned: boolean}} input
 * @returns {StreakPlan}
 */
export function planStreak({ placeholder, prevStreak, streak, pardoned }) {
  if (placeholder) {
    return { plan: streakRollPlan(streak, streak), flash: "none", milestone: null, prevStreak };
  }
  if (isStreakRestored(prevStreak, streak, pardoned)) {
    return {
      plan: streakRollPlan(streak, streak),
      flash: "none",
      milestone: null,
      prevStreak: streak,
    };
  }
  const grew = prevStreak !== null && streak > prevStreak;
  const milestone = grew
    ? (MILESTONES.find((m) => m > /** @type {number} */ (prevStreak) && m <= streak) ?? null)
    : null;
  return {
    plan: streakRollPlan(prevStreak, streak),
    flash: grew ? "up" : "none",
    milestone,
    prevStreak: streak,
  };
}

/** @param {number} milestone @returns {string} */
export function milestoneCaptionText(milestone) {
  if (milestone === 7) return "7 nights. A week of receipts.";
  if (milestone === 30) return "30 nights. Most people quit by night nine.";
  if (milestone === 100) return "100 nights. Frame it.";
  return "";
}

/**
 * What the screen says aloud after drawing the counter, or nothing.
 * @param {number | null} previous the streak drawn before
 * @param {number} streak
 * @param {boolean} pardoned
 * @param {"up" | "none"} flash
 * @returns {string | null}
 */
export function streakAnnouncement(previous, streak, pardoned, flash) {
  if (isStreakRestored(previous, streak, pardoned))
    return `Streak restored. ${nightsText(streak)}.`;
  if (flash === "up") return `${streak} night streak`;
  if (previous !== null && previous > 0 && streak < previous)
    return `Streak reset. ${nightsText(streak)}.`;
  return null;
}

/**
 * The cell of a digit strip that shows a character: 0 for a blank, d + 1 for the digit d.
 * @param {string | undefined} ch
 * @returns {number}
 */
export function stripIndex(ch) {
  return ch !== undefined && /^[0-9]$/.test(ch) ? Number(ch) + 1 : 0;
}

/**
 * "0m", "1m" (30 seconds round up), "1h", "1h 30m".
 * @param {number} seconds
 * @returns {string}
 */
export function formatActiveTime(seconds) {
  const minutes = Math.round(seconds / 60);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours === 0) return `${rest}m`;
  if (rest === 0) return `${hours}h`;
  return `${hours}h ${rest}m`;
}

/**
 * Which "This week" card shows.
 * @param {ConfigPayload | null | undefined} config
 * @param {UsageSummary | null | undefined} summary
 * @returns {"off" | "none" | "empty" | "full"}
 */
export function weekCardKind(config, summary) {
  if (config && config.usage_tracking_enabled === false) return "off";
  if (!summary) return "none";
  if (summary.total_active_seconds === 0) return "empty";
  return "full";
}

/** @param {UsageSummary} summary @returns {number} the week's seconds after the curfew began */
export function lateSeconds(summary) {
  return summary.days.reduce((sum, day) => sum + (day.late_night_seconds ?? 0), 0);
}

/**
 * The widths of the top applications' bars, in per cent of the largest: at least 4, or 0 when
 * the largest is 0.
 * @param {readonly number[]} seconds
 * @returns {number[]}
 */
export function appBarWidths(seconds) {
  const largest = Math.max(0, ...seconds);
  if (largest === 0) return seconds.map(() => 0);
  return seconds.map((s) => Math.max(4, Math.round((s / largest) * 100)));
}

/**
 * One bar per day, labelled with the weekday of its calendar date (read at noon UTC, so no time
 * zone moves it to the day next to it).
 * @param {UsageSummary["days"]} days
 * @returns {{x: number, y: number, label: string}[]}
 */
export function weekChartPoints(days) {
  return days.map((day, index) => {
    const [year, month, date] = day.local_date.split("-").map(Number);
    const weekday = new Date(Date.UTC(year, month - 1, date, 12)).getUTCDay();
    return { x: index, y: Math.round(day.active_seconds / 60), label: WEEKDAY_LABELS[weekday] };
  });
}

/**
 * The pause confirmation's text.
 * @param {ConfigPayload | null | undefined} config
 * @param {number} pausesLeft
 * @returns {string}
 */
export function pauseConfirmText(config, pausesLeft) {
  const window = `${formatTime12(config?.downtime_start)} – ${formatTime12(config?.downtime_end)}`;
  const left =
    pausesLeft > 0
      ? `You have ${pausesLeft} of ${PAUSES_PER_MONTH} pauses left this month.`
      : "No pauses left this month.";
  return `Detection won't run during tonight's curfew (${window}). ${left}`;
}

/**
 * The line shown after the native side answered a pause request.
 * @param {PauseResult} answer
 * @param {StatusPayload | null | undefined} statusAfter the status read again after the answer
 * @returns {{applied: boolean, message: string}}
 */
export function pauseFeedbackFor(answer, statusAfter) {
  if (answer.applied === true) {
    return {
      applied: true,
      message: `Paused — detection is off for tonight · ${answer.pauses_remaining} of ${PAUSES_PER_MONTH} left`,
    };
  }
  if (statusAfter?.paused_today === true)
    return { applied: false, message: "Already paused for tonight" };
  return { applied: false, message: "No pauses left this month" };
}

/** The line shown when the pause request itself failed. */
export const PAUSE_FAILED_FEEDBACK = Object.freeze({
  applied: false,
  message: "Pause failed — please try again",
});
