// The popover's one state record, which every screen reads and writes, and the placeholder
// status shown before any status could be read. Nothing here touches the page.

/** @typedef {import("../base/records.js").StatusPayload} StatusPayload */
/** @typedef {import("../base/records.js").ConfigPayload} ConfigPayload */
/** @typedef {import("../base/records.js").WallSettingsPayload} WallSettingsPayload */
/** @typedef {import("../base/records.js").SettingsSyncPayload} SettingsSyncPayload */
/** @typedef {import("../base/records.js").NotificationPrefs} NotificationPrefs */
/** @typedef {import("../base/records.js").CatalogApp} CatalogApp */
/** @typedef {import("../base/records.js").UsageSummary} UsageSummary */
/** @typedef {import("../base/records.js").Appearance} Appearance */

/**
 * A downloaded update that waits to be installed: the shell's handles of the pending update and
 * of its downloaded package.
 * @typedef {object} PendingUpdate
 * @property {number} updateRid
 * @property {number} bytesRid
 * @property {string} version
 */

/**
 * @typedef {object} PopoverState
 * @property {StatusPayload | null} currentStatus
 * @property {ConfigPayload | null} currentConfig
 * @property {WallSettingsPayload | null} currentWallSettings
 * @property {"main" | "settings"} currentView
 * @property {string} appVersion
 * @property {string} settingError
 * @property {"idle" | "saving" | "saved" | "error"} settingsSaveState
 * @property {boolean} autoSaveQueued
 * @property {SettingsSyncPayload | null} currentSyncStatus
 * @property {boolean} usageTrackingNoteExpanded
 * @property {boolean} launchAtLoginEnabled
 * @property {NotificationPrefs | null} notificationPrefs
 * @property {Appearance} currentAppearance
 * @property {string | null} disconnectError
 * @property {string | null} updateError
 * @property {CatalogApp[]} currentCatalog
 * @property {number} lastCatalogFetchAt
 * @property {{version: string, notes?: string | null} | null} updateAvailable
 * @property {PendingUpdate | null} pendingUpdate
 * @property {{version: string} | null} upToDateMessage
 * @property {boolean} checkingUpdates
 * @property {"idle" | "success" | "error"} checkUpdatesResultState
 * @property {boolean} pauseConfirmOpen
 * @property {{applied: boolean, message: string} | null} pauseFeedback
 * @property {boolean} syncNowLoading
 * @property {{ok: boolean, message: string} | null} syncNowFeedback
 * @property {number | null} prevStreak
 * @property {{text: string, until: number} | null} milestoneCaption
 * @property {HTMLElement | null} liveRegionEl
 * @property {UsageSummary | null} weekSummary
 * @property {number} weekSummaryFetchedAt
 * @property {boolean} weekSummaryFetching
 * @property {"idle" | "waiting" | "expired"} pairingUiState
 * @property {string | null} pairingError
 * @property {string | null} pairingUrl
 * @property {"curfew" | "apps" | "general" | "notifications" | "account" | "about"} currentSettingsPane
 * @property {string | null} updateBannerDismissed
 * @property {string} distribution
 */

/** @returns {PopoverState} a record with every field at its start value */
export function initialPopoverState() {
  return {
    currentStatus: null,
    currentConfig: null,
    currentWallSettings: null,
    currentView: "main",
    appVersion: "0.1.0",
    settingError: "",
    settingsSaveState: "idle",
    autoSaveQueued: false,
    currentSyncStatus: null,
    usageTrackingNoteExpanded: false,
    launchAtLoginEnabled: false,
    notificationPrefs: null,
    currentAppearance: "auto",
    disconnectError: null,
    updateError: null,
    currentCatalog: [],
    lastCatalogFetchAt: 0,
    updateAvailable: null,
    pendingUpdate: null,
    upToDateMessage: null,
    checkingUpdates: false,
    checkUpdatesResultState: "idle",
    pauseConfirmOpen: false,
    pauseFeedback: null,
    syncNowLoading: false,
    syncNowFeedback: null,
    prevStreak: null,
    milestoneCaption: null,
    liveRegionEl: null,
    weekSummary: null,
    weekSummaryFetchedAt: 0,
    weekSummaryFetching: false,
    pairingUiState: "idle",
    pairingError: null,
    pairingUrl: null,
    currentSettingsPane: "curfew",
    updateBannerDismissed: null,
    distribution: "direct",
  };
}

/** The module's state record: made once, never replaced. */
export const popoverState = initialPopoverState();

/**
 * The status shown when none could be read. One fixed record: `currentStatus` holds this very
 * object until a real status replaces it, so a screen can tell the placeholder from a status.
 * @type {Readonly<StatusPayload>}
 */
export const defaultStatus = Object.freeze({
  state: "idle",
  streak: 0,
  grace_remaining_seconds: null,
  grace_total_seconds: null,
  watched_app_in_grace: null,
  grace_paused: false,
  override_remaining_seconds: null,
  overridden_app: null,
  overrides_remaining: 0,
  pauses_remaining: 0,
  current_window: null,
  paused_today: false,
  last_fall_pardoned: false,
});

/** @param {PopoverState} state @returns {boolean} */
export const isPlaceholderStatus = (state) => state.currentStatus === defaultStatus;

/** @param {PopoverState} state @returns {boolean} whether this computer has an account session */
export const hasSession = (state) => state.currentWallSettings?.has_session === true;

/**
 * Which screen the status calls for while the popover view is up; nothing before any status.
 * @param {PopoverState} state
 * @returns {"none" | "sign-in" | "grace" | "fall" | "main"}
 */
export function screenFor(state) {
  if (!state.currentStatus || state.currentView !== "main") return "none";
  if (!hasSession(state)) return "sign-in";
  if (state.currentStatus.state === "grace" && !state.currentStatus.grace_paused) return "grace";
  if (state.currentStatus.state === "violation") return "fall";
  return "main";
}

/**
 * A session began or ended ("session-connected", "unlinked"): the sign-in screen starts over, the
 * popover view comes back, and the streak counter forgets what it drew.
 * @param {PopoverState} state
 */
export function resetForSessionChange(state) {
  state.pairingUiState = "idle";
  state.pairingError = null;
  state.currentView = "main";
  state.prevStreak = null;
  state.milestoneCaption = null;
}
