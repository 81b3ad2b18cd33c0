// The Duzudi pane's rules, as pure functions: the window's bounds, the band on the day track, the
// grace options and what one save of the pane sends.

import { graceChoice } from "../popover/format.js";

/** @typedef {import("../base/records.js").ConfigPayload} ConfigPayload */
/** @typedef {import("../base/records.js").ConfigChange} ConfigChange */

/** How long the time fields wait after the last keystroke before they save. */
export const CURFEW_DEBOUNCE_MS = 600;
/** How long "Saved" stands before the line goes back to the sync state. */
export const SAVED_SHOWN_MS = 1500;

export const DEFAULT_START = "21:00";
export const DEFAULT_END = "06:00";
export const DEFAULT_GRACE_SECONDS = 300;

export const START_RULE_TEXT = "Duzudi must start between 8:00 PM and 10:00 PM";
export const END_RULE_TEXT = "Duzudi must end by 6:00 AM";
export const LENGTH_RULE_TEXT = "Duzudi window must be at least 7 hours";
export const LOCKED_SAVE_TEXT = "Duzudi is active -- settings are locked until the window ends.";
export const SAVE_FAILED_FALLBACK = "Failed to save settings";

/** @type {readonly {value: string, label: string}[]} */
export const graceOptions = Object.freeze([
  { value: "none", label: "None" },
  { value: "60", label: "1 min" },
  { value: "120", label: "2 min" },
  { value: "180", label: "3 min" },
  { value: "300", label: "5 min" },
]);

/**
 * Minutes of the day of a 24-hour time ("21:30" gives 1290); null for a text that holds no time.
 * Seconds, which a time field writes only when its step is below a minute, are ignored.
 * @param {unknown} text
 * @returns {number | null}
 */
export function minutesOfDay(text) {
  if (typeof text !== "string") return null;
  const match = /^(\d{1,2}):(\d{2})(?::\d{2}(?:\.\d+)?)?$/.exec(text);
  if (!match) return null;
  const hour = Number(match[1]);
  const minute = Number(match[2]);
  if (hour > 23 || minute > 59) return null;
  return hour * 60 + minute;
}

/**
 * The first rule the window breaks, or the empty text. A field that holds no time breaks none.
 * @param {unknown} start
 * @param {unknown} end
 * @returns {string}
 */
export function curfewWindowError(start, end) {
  const s = minutesOfDay(start);
  const e = minutesOfDay(end);
  if (s === null || e === null) return "";
  if (s < 20 * 60 || s > 22 * 60) return START_RULE_TEXT;
  if (e > 6 * 60) return END_RULE_TEXT;
  const length = e >= s ? e - s : 1440 - s + e;
  if (length < 7 * 60) return LENGTH_RULE_TEXT;
  return "";
}

/**
 * The band's inline style on the noon-to-noon day track: "left: 37.50%; width: 37.50%;" for 21:00
 * to 06:00. An end at or before the start on the track runs the band to the right edge; a time
 * that cannot be read hides the band.
 * @param {unknown} start
 * @param {unknown} end
 * @returns {string}
 */
export function curfewBandStyle(start, end) {
  const s = minutesOfDay(start);
  const e = minutesOfDay(end);
  if (s === null || e === null) return "display: none;";
  const position = (/** @type {number} */ m) => ((((m - 720) % 1440) + 1440) % 1440) / 1440;
  const left = position(s);
  let right = position(e);
  if (right <= left) right = 1;
  return `left: ${(100 * left).toFixed(2)}%; width: ${(100 * (right - left)).toFixed(2)}%;`;
}

/**
 * The grace option that stands for the configuration ("Public" and 300 for what it lacks).
 * @param {ConfigPayload | null | undefined} config
 * @returns {string} "none", "60", "120", "180" or "300"
 */
export function configGraceOption(config) {
  const mode = config?.current_mode ?? "Public";
  const seconds =
    typeof config?.grace_seconds === "number" ? config.grace_seconds : DEFAULT_GRACE_SECONDS;
  return String(graceChoice(mode, seconds));
}

/**
 * The mode and grace seconds one save sends. An option the user picked is sent as chosen. While
 * the selection only stands for the configuration, the configuration's own grace seconds go out
 * unchanged, so that a save of the times never turns a grace the pane does not offer (90 s) into
 * one it does.
 * @param {string | null} selected the checked option's value, null when none is checked
 * @param {boolean} chosenByUser whether the user picked that option since the pane was filled
 * @param {ConfigPayload | null | undefined} config
 * @returns {{mode: "Public" | "Hardcore", graceSeconds: number}}
 */
export function graceToSend(selected, chosenByUser, config) {
  const configured =
    typeof config?.grace_seconds === "number" ? config.grace_seconds : DEFAULT_GRACE_SECONDS;
  const option = selected ?? "none";
  if (option === "none") return { mode: "Hardcore", graceSeconds: configured };
  if (!chosenByUser && option === configGraceOption(config))
    return { mode: "Public", graceSeconds: configured };
  return { mode: "Public", graceSeconds: Number.parseInt(option, 10) };
}

/**
 * @typedef {object} SaveInputs
 * @property {string} saveState the pane's save state
 * @property {string} view the popover's current view
 * @property {boolean} windowRunning a downtime window is open
 * @property {string | null} start the start field's value, null when the field is gone
 * @property {string | null} end
 * @property {string | null} selectedGrace
 * @property {boolean} graceChosenByUser
 * @property {ConfigPayload | null | undefined} config
 */

/**
 * @typedef {{action: "queue"} | {action: "stop"} | {action: "locked", message: string}
 *   | {action: "invalid", message: string} | {action: "send", change: ConfigChange}} SaveDecision
 */

/**
 * What a request to save the pane does, before anything is sent: wait behind the running save,
 * do nothing, refuse while a window runs, refuse an invalid window, or send the change.
 * @param {SaveInputs} inputs
 * @returns {SaveDecision}
 */
export function decideSave(inputs) {
  if (inputs.saveState === "saving") return { action: "queue" };
  if (inputs.view !== "settings") return { action: "stop" };
  if (inputs.windowRunning) return { action: "locked", message: LOCKED_SAVE_TEXT };
  if (!inputs.start || !inputs.end) return { action: "stop" };
  const { mode, graceSeconds } = graceToSend(
    inputs.selectedGrace,
    inputs.graceChosenByUser,
    inputs.config,
  );
  const message = curfewWindowError(inputs.start, inputs.end);
  if (message !== "") return { action: "invalid", message };
  return {
    action: "send",
    change: { downtimeStart: inputs.start, downtimeEnd: inputs.end, graceSeconds, mode },
  };
}

/**
 * The error line's text for a refused save: the native text as it came, else the failure as
 * text, else the fallback.
 * @param {unknown} err
 * @returns {string}
 */
export function saveFailureText(err) {
  const text = typeof err === "string" ? err : err instanceof Error ? err.message : String(err);
  return text === "" ? SAVE_FAILED_FALLBACK : text;
}
