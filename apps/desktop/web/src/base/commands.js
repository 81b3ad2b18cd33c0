// One wrapper per native command and one subscription per native event. They add nothing: a
// wrapper answers and fails exactly as the native side does, and a subscription lives as long as
// its page.

import { invokeCommand, listenEvent } from "./shell.js";

/** @typedef {import("./records.js").StatusPayload} StatusPayload */
/** @typedef {import("./records.js").ConfigPayload} ConfigPayload */
/** @typedef {import("./records.js").ConfigChange} ConfigChange */
/** @typedef {import("./records.js").Catalog} Catalog */
/** @typedef {import("./records.js").WallSettingsPayload} WallSettingsPayload */
/** @typedef {import("./records.js").SettingsSyncPayload} SettingsSyncPayload */
/** @typedef {import("./records.js").UsageSummary} UsageSummary */
/** @typedef {import("./records.js").ReportsData} ReportsData */
/** @typedef {import("./records.js").PauseResult} PauseResult */
/** @typedef {import("./records.js").SyncCatalogNowResponse} SyncCatalogNowResponse */
/** @typedef {import("./records.js").NotificationPrefs} NotificationPrefs */
/** @typedef {import("./records.js").Appearance} Appearance */
/** @typedef {() => Promise<void>} Unsubscribe */

/** @returns {Promise<StatusPayload>} */
export const getStatus = () => invokeCommand("get_status", {});
/** @returns {Promise<ConfigPayload>} */
export const getConfig = () => invokeCommand("get_config", {});
/** @returns {Promise<Catalog>} */
export const getCatalog = () => invokeCommand("get_catalog", {});
/** @returns {Promise<WallSettingsPayload>} */
export const getWallSettings = () => invokeCommand("get_wall_settings", {});
/** @returns {Promise<SettingsSyncPayload>} */
export const getSettingsSyncStatus = () => invokeCommand("get_settings_sync_status", {});
/** @param {number} days @returns {Promise<UsageSummary>} */
export const getLocalUsageSummary = (days) => invokeCommand("get_local_usage_summary", { days });
/** @param {number} days @returns {Promise<ReportsData>} */
export const getReportsData = (days) => invokeCommand("get_reports_data", { days });
/** @returns {Promise<null>} */
export const openReports = () => invokeCommand("open_reports", {});
/**
 * Sends the caller's object as it is: a missing key is the shell's argument error.
 * @param {ConfigChange} change
 * @returns {Promise<null>}
 */
export const setConfig = (change) => invokeCommand("set_config", change);
/** @returns {Promise<PauseResult>} */
export const requestPauseToday = () => invokeCommand("request_pause_today", {});
/** @returns {Promise<null>} */
export const requestOverride = () => invokeCommand("request_override", {});
/** The application ends before it could answer, so this never settles. @returns {Promise<never>} */
export const quitApp = () => invokeCommand("quit_app", {});
/** @param {string} url @returns {Promise<null>} */
export const openWallUrl = (url) => invokeCommand("open_wall_url", { url });
/** @returns {Promise<null>} */
export const signOut = () => invokeCommand("sign_out", {});
/** @returns {Promise<{pair_url: string}>} */
export const startPairing = () => invokeCommand("start_pairing", {});
/** @returns {Promise<null>} */
export const openPairingUrlAgain = () => invokeCommand("open_pairing_url_again", {});
/** @returns {Promise<null>} */
export const cancelPairing = () => invokeCommand("cancel_pairing", {});
/** @returns {Promise<SyncCatalogNowResponse>} */
export const syncCatalogNow = () => invokeCommand("sync_catalog_now", {});
/** @returns {Promise<null>} */
export const repositionPopover = () => invokeCommand("reposition_popover", {});
/** @returns {Promise<boolean>} */
export const getLaunchAtLogin = () => invokeCommand("get_launch_at_login", {});
/** @param {boolean} enabled @returns {Promise<boolean>} whether it is enabled afterwards */
export const setLaunchAtLogin = (enabled) => invokeCommand("set_launch_at_login", { enabled });
/** @param {boolean} enabled @returns {Promise<null>} */
export const setUsageTracking = (enabled) => invokeCommand("set_usage_tracking", { enabled });
/** @param {number} seconds @returns {Promise<null>} */
export const setIdleThresholdSecs = (seconds) =>
  invokeCommand("set_idle_threshold_secs", { seconds });
/** @returns {Promise<NotificationPrefs>} */
export const getNotificationPrefs = () => invokeCommand("get_notification_prefs", {});
/** @param {NotificationPrefs} prefs @returns {Promise<NotificationPrefs>} */
export const setNotificationPrefs = (prefs) => invokeCommand("set_notification_prefs", { prefs });
/** @returns {Promise<boolean>} */
export const sendTestNotification = () => invokeCommand("send_test_notification", {});
/** @returns {Promise<string>} */
export const getDistribution = () => invokeCommand("get_distribution", {});
/** @returns {Promise<Appearance>} */
export const getAppearance = () => invokeCommand("get_appearance", {});
/** @param {Appearance} appearance @returns {Promise<Appearance>} */
export const setAppearance = (appearance) => invokeCommand("set_appearance", { appearance });
/** @returns {Promise<null>} */
export const showAccountSettings = () => invokeCommand("show_account_settings", {});

/**
 * @template T
 * @param {string} event
 * @param {(payload: T) => void} handler
 * @returns {Promise<Unsubscribe>}
 */
const onData = (event, handler) =>
  listenEvent(event, (/** @type {{payload: T}} */ envelope) => handler(envelope.payload));

/**
 * @param {string} event
 * @param {() => void} handler
 * @returns {Promise<Unsubscribe>}
 */
const onSignal = (event, handler) => listenEvent(event, () => handler());

/** @param {(status: StatusPayload) => void} handler */
export const onStatusChanged = (handler) => onData("status-changed", handler);
/** @param {() => void} handler */
export const onSessionConnected = (handler) => onSignal("session-connected", handler);
/** @param {(sync: SettingsSyncPayload) => void} handler */
export const onSettingsSyncChanged = (handler) => onData("settings-sync-changed", handler);
/** @param {() => void} handler */
export const onPairingExpired = (handler) => onSignal("pairing-expired", handler);
/** @param {() => void} handler */
export const onUnlinked = (handler) => onSignal("unlinked", handler);
/** @param {(appearance: Appearance) => void} handler */
export const onAppearanceChanged = (handler) => onData("lw:appearance-changed", handler);
/** @param {() => void} handler */
export const onShowAccountSettings = (handler) => onSignal("lw:show-account-settings", handler);
