// What the grace and fall screens show, as pure functions of the status and the configuration:
// the countdown's numbers and texts, and the fall's share link.

import { appDisplayName } from "./format.js";
import { shareComposerUrl, siteUrl } from "./site.js";

/** @typedef {import("../base/records.js").StatusPayload} StatusPayload */
/** @typedef {import("../base/records.js").ConfigPayload} ConfigPayload */
/** @typedef {import("../base/records.js").CatalogApp} CatalogApp */

/** At this many seconds left, or fewer, the ring turns to the fall colour. */
export const RED_THRESHOLD_SECONDS = 30;
export const GRACE_TICK_MS = 1000;
export const RING_SIZE = 108;
export const RING_THICKNESS = 9;
/** The grace measured against when neither the status nor the configuration gives one. */
export const FALLBACK_GRACE_SECONDS = 300;

export const SHARE_TEXT =
  "I got lumenwick past my curfew. Night 0 again. The wall never forgets. 🌙";

/**
 * @typedef {object} GraceValues
 * @property {number} remaining seconds left, 0 when the status has none
 * @property {number} total the whole of the ring
 * @property {string} appName
 * @property {number} streak
 * @property {number} overrides
 */

/**
 * @param {StatusPayload | null | undefined} status
 * @param {ConfigPayload | null | undefined} config
 * @param {readonly CatalogApp[]} catalog
 * @returns {GraceValues}
 */
export function graceValues(status, config, catalog) {
  const app = status?.watched_app_in_grace;
  return {
    remaining: status?.grace_remaining_seconds ?? 0,
    total: graceTotal(status, config),
    appName: app ? appDisplayName(app, catalog) : "That app",
    streak: status?.streak ?? 0,
    overrides: status?.overrides_remaining ?? 0,
  };
}

/**
 * The status's grace when it has one above 0, else the configured one above 0, else 300.
 * @param {StatusPayload | null | undefined} status
 * @param {ConfigPayload | null | undefined} config
 * @returns {number}
 */
export function graceTotal(status, config) {
  if (status?.grace_total_seconds) return status.grace_total_seconds;
  if (config?.grace_seconds) return config.grace_seconds;
  return FALLBACK_GRACE_SECONDS;
}

/** @param {number} remaining @returns {boolean} */
export const isRingRed = (remaining) => remaining <= RED_THRESHOLD_SECONDS;

/** @param {number} remaining @param {number} total @returns {number} the share of the ring left */
export const ringFraction = (remaining, total) => (total === 0 ? 0 : remaining / total);

/** @param {number} remaining seconds @returns {string} "2:05", "0:30", "0:00" */
export function ringCenterText(remaining) {
  const seconds = Math.max(0, Math.floor(remaining));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

/**
 * The countdown as it is read aloud: "2 minutes 5 seconds left", "1 minute left", "0 seconds left".
 * @param {number} seconds
 * @returns {string}
 */
export function graceTimeLeftText(seconds) {
  const n = Math.max(0, Math.floor(seconds));
  const m = Math.floor(n / 60);
  const s = n % 60;
  const minutes = m > 0 ? `${m} ${m === 1 ? "minute" : "minutes"}` : "";
  const secs = s > 0 ? `${s} ${s === 1 ? "second" : "seconds"}` : "";
  if (minutes && secs) return `${minutes} ${secs} left`;
  if (minutes) return `${minutes} left`;
  return `${secs || "0 seconds"} left`;
}

/**
 * The post composer's address with the share text and the user's page on the site (its root
 * when there is no handle).
 * @param {string | null | undefined} handle
 * @returns {string}
 */
export function shareIntentUrl(handle) {
  const page = handle ? siteUrl(`/u/${encodeURIComponent(handle)}`) : siteUrl("/");
  const query = new URLSearchParams([
    ["text", SHARE_TEXT],
    ["url", page],
  ]);
  return `${shareComposerUrl}?${query.toString()}`;
}
