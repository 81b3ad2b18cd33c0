// How the pages count a night: "clean" and "pardoned" are kept; kept nights and "fall" are
// tracked (a verdict); "unverified" and "paused" count neither way.

/** @typedef {{status: string}} NightLike */

/** @param {NightLike} night */
export function isKeptNight(night) {
  return night.status === "clean" || night.status === "pardoned";
}

/** @param {NightLike} night */
export function isTrackedNight(night) {
  return isKeptNight(night) || night.status === "fall";
}

/**
 * "2 not tracked · 1 paused"; the empty text when no night is unverified or paused. Counts are
 * not pluralised.
 * @param {NightLike[]} nights
 * @returns {string}
 */
export function untrackedSummary(nights) {
  const unverified = nights.filter((night) => night.status === "unverified").length;
  const paused = nights.filter((night) => night.status === "paused").length;
  const parts = [];
  if (unverified !== 0) parts.push(`${unverified} not tracked`);
  if (paused !== 0) parts.push(`${paused} paused`);
  return parts.join(" · ");
}
