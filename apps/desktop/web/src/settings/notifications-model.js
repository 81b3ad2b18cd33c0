// The Notifications pane's preferences and texts, as pure functions.

/** @typedef {import("../base/records.js").NotificationPrefs} NotificationPrefs */

/** @type {Readonly<NotificationPrefs>} */
export const DEFAULT_PREFS = Object.freeze({
  quiet: false,
  cutoff: true,
  spotted: true,
  milestones: true,
  account: true,
  permission_prompted: false,
  last_milestone_notified: 0,
});

/** The four kinds, in the pane's order, with their switches. */
export const notificationKinds = Object.freeze(
  /** @type {const} */ ([
    {
      key: "cutoff",
      label: "Cutoff approaching",
      sub: "15 and 1 minute before your curfew.",
      id: "cutoffToggle",
    },
    { key: "spotted", label: "Spotted", sub: "When a fall is recorded.", id: "spottedToggle" },
    {
      key: "milestones",
      label: "Streak milestones",
      sub: "7, 30 and 100 nights.",
      id: "milestonesToggle",
    },
    { key: "account", label: "Account", sub: "If this computer is unlinked.", id: "accountToggle" },
  ]),
);

export const TEST_FAILED_FALLBACK = "Failed to send test notification";

/**
 * The preferences with every key of its own type: a key missing or of another type takes its
 * default.
 * @param {unknown} prefs
 * @returns {NotificationPrefs}
 */
export function withDefaults(prefs) {
  const given = /** @type {Record<string, unknown>} */ (
    prefs && typeof prefs === "object" ? prefs : {}
  );
  const flag = (/** @type {keyof NotificationPrefs} */ key) =>
    typeof given[key] === "boolean"
      ? /** @type {boolean} */ (given[key])
      : /** @type {boolean} */ (DEFAULT_PREFS[key]);
  const milestone = given.last_milestone_notified;
  return {
    quiet: flag("quiet"),
    cutoff: flag("cutoff"),
    spotted: flag("spotted"),
    milestones: flag("milestones"),
    account: flag("account"),
    permission_prompted: flag("permission_prompted"),
    last_milestone_notified:
      typeof milestone === "number" && Number.isInteger(milestone)
        ? milestone
        : DEFAULT_PREFS.last_milestone_notified,
  };
}

/**
 * @param {NotificationPrefs} prefs
 * @returns {string} "· 3 of 4 on": the kinds that are on; quiet does not enter it
 */
export function onCountText(prefs) {
  const on = notificationKinds.filter((kind) => prefs[kind.key]).length;
  return `· ${on} of 4 on`;
}

/**
 * @param {boolean} sent the answer of send_test_notification
 * @param {string} path where the desktop keeps its notification settings
 * @returns {string}
 */
export function testNotificationMessage(sent, path) {
  return sent
    ? `Test sent. If no banner appeared, allow Lumenwick under ${path}.`
    : `Notifications are off for Lumenwick in ${path}.`;
}
