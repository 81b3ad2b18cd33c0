// The General pane's options and texts, as pure functions.

import { nearestChoice } from "../popover/format.js";

/** @typedef {import("../base/records.js").ConfigPayload} ConfigPayload */

/** @type {readonly {value: string, label: string}[]} */
export const appearanceOptions = Object.freeze([
  { value: "auto", label: "Auto" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
]);

/** @type {readonly {value: string, label: string}[]} */
export const idleOptions = Object.freeze([
  { value: "60", label: "1 min" },
  { value: "180", label: "3 min" },
  { value: "300", label: "5 min" },
  { value: "600", label: "10 min" },
]);

export const IDLE_CHOICES = Object.freeze([60, 180, 300, 600]);
export const DEFAULT_IDLE_SECONDS = 180;

export const USAGE_NOTE_SHORT = 'Powers "This week" on the main page.';
export const USAGE_NOTE_LONG =
  'Counts how long each app is in use, per hour, for the "This week" summary.';

/** @param {boolean} expanded @returns {string} */
export const usageNote = (expanded) => (expanded ? USAGE_NOTE_LONG : USAGE_NOTE_SHORT);

/**
 * @param {ConfigPayload | null | undefined} config
 * @returns {boolean} whether active time is counted (on when the configuration does not say)
 */
export function usageTrackingOn(config) {
  return config?.usage_tracking_enabled !== false;
}

/**
 * @param {ConfigPayload | null | undefined} config
 * @returns {string} the idle option that stands for the stored threshold
 */
export function idleOption(config) {
  const seconds =
    typeof config?.idle_threshold_secs === "number"
      ? config.idle_threshold_secs
      : DEFAULT_IDLE_SECONDS;
  return String(nearestChoice(seconds, IDLE_CHOICES));
}

/** @param {string} place where the status icon lives @returns {string} */
export function launchAtLoginSub(place) {
  return `Starts Lumenwick in the ${place} when you log in.`;
}
