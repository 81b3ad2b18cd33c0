// The sign-in screen's rules as pure functions: what a failed start shows, and which content the
// box holds.

import { errorText } from "./format.js";

/** The native side's prefix for a start that failed; the screen writes it once itself. */
export const START_FAILED_PREFIX = "Couldn't start sign-in: ";
export const REOPEN_FAILED_PREFIX = "Couldn't reopen sign-in page: ";
export const COPIED_LABEL_MS = 1400;

/**
 * The reason of a failed start, without the native prefix that the screen adds again.
 * @param {unknown} err
 * @returns {string}
 */
export function startFailureReason(err) {
  const text = errorText(err);
  return text.startsWith(START_FAILED_PREFIX) ? text.slice(START_FAILED_PREFIX.length) : text;
}
