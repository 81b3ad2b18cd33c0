// The popover page's frame: the loaders that fill the state record, the dispatcher that draws
// the screen the status calls for, the switch to the settings view, the live region, the global
// keys, the footer's actions and the start-up that ties them to the native side's events.

import {
  getCatalog,
  getConfig,
  getDistribution,
  getSettingsSyncStatus,
  getStatus,
  getWallSettings,
  initAppearance,
  invokeCommand,
  offerPageToShell,
  onPairingExpired,
  onSessionConnected,
  onSettingsSyncChanged,
  onShowAccountSettings,
  onStatusChanged,
  onUnlinked,
  openReports,
  openWallUrl,
  quitApp,
} from "../base/index.js";
import {
  closeDisconnectConfirm,
  refreshCurfewInputs,
  renderSettings,
  showSaveStatus,
} from "../settings/settings.js";
import { needsConfigReload } from "./format.js";
import { renderFall, renderGrace, stopGraceTick } from "./grace-and-fall.js";
import { loadWeekSummary, renderMain } from "./main-screen.js";
import {
  handlePairingExpired,
  handleSessionConnected,
  handleUnlinked,
  renderSignIn,
} from "./sign-in.js";
import { siteUrl, wallUrl } from "./site.js";
import { afterLayout, whenDrawn } from "./sizing.js";
import { defaultStatus, hasSession, popoverState, screenFor } from "./state.js";
import { checkForUpdates } from "./update.js";
import { UPDATE_CHECK_PERIOD_MS, errorText } from "./update-model.js";

export { escapeHtml } from "../base/index.js";
export { brandMark, popoverFooter, popoverHeader, segmentedRadios } from "./chrome.js";
export { fitWindowToContent } from "./sizing.js";
export { siteUrl } from "./site.js";
export { isWindows, quitShortcut, trayPlaceName, platformTag } from "./platform.js";

/** @returns {HTMLElement} the page's container, into which every screen is drawn */
export function appContainer() {
  return /** @type {HTMLElement} */ (document.getElementById("app"));
}

/** The screen drawn last ("none" before the first). */
let drawnScreen = "none";
/** Whether a status that changed only that screen's numbers came while the page was hidden. */
let redrawWhenShown = false;

/** Draws the screen that fits the current state; nothing while the settings view is open. */
export function renderPopover() {
  const container = appContainer();
  const screen = screenFor(popoverState);
  drawnScreen = screen;
  redrawWhenShown = false;
  if (screen === "none") return;
  if (screen === "grace") {
    renderGrace(container);
    return;
  }
  stopGraceTick();
  if (screen === "sign-in") renderSignIn(container);
  else if (screen === "fall") renderFall(container);
  else renderMain(container);
}

/** Reads the status again, then draws. */
export async function refreshStatus() {
  try {
    popoverState.currentStatus = await getStatus();
  } catch (err) {
    console.error("Failed to load status:", err);
    if (!popoverState.currentStatus) popoverState.currentStatus = defaultStatus;
  }
  renderPopover();
}

export async function loadConfig() {
  try {
    popoverState.currentConfig = await getConfig();
  } catch (err) {
    console.error("Failed to load config:", err);
  }
}

export async function loadWallSettings() {
  try {
    popoverState.currentWallSettings = await getWallSettings();
  } catch (err) {
    console.error("Failed to load wall settings:", err);
  }
}

export async function loadSyncStatus() {
  try {
    popoverState.currentSyncStatus = await getSettingsSyncStatus();
  } catch (err) {
    console.error("Failed to load settings sync status:", err);
  }
}

export async function loadDistribution() {
  try {
    popoverState.distribution = await getDistribution();
  } catch (err) {
    console.error("Failed to load distribution:", err);
  }
}

/** @returns {Promise<import("../base/records.js").CatalogApp[]>} the catalog's applications, or none */
export async function loadCatalog() {
  try {
    const catalog = await getCatalog();
    popoverState.lastCatalogFetchAt = Date.now();
    return catalog.apps;
  } catch (err) {
    console.error("Failed to load watched-apps catalog:", err);
    return [];
  }
}

/** Opens the settings view; without a session the sign-in screen is drawn instead. */
export async function openSettings() {
  const container = appContainer();
  stopGraceTick();
  if (!hasSession(popoverState)) {
    renderSignIn(container);
    return;
  }
  popoverState.currentView = "settings";
  await renderSettings(container);
}

/**
 * Says a text through the polite live region; a repeated text is said again.
 * @param {string} text
 */
export function announce(text) {
  const region = popoverState.liveRegionEl;
  if (!region) return;
  region.textContent = "";
  afterLayout(() => {
    region.textContent = text;
  });
}

/** @returns {boolean} */
export function prefersReducedMotion() {
  return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export async function openWall() {
  try {
    await openWallUrl(wallUrl());
  } catch (err) {
    console.error("Failed to open wall:", err);
  }
}

export async function openWebsite() {
  try {
    await openWallUrl(siteUrl("/"));
  } catch (err) {
    console.error("Failed to open website:", err);
  }
}

export async function requestQuit() {
  try {
    await quitApp();
  } catch (err) {
    console.error("Failed to quit:", err);
  }
}

function openReportsWindow() {
  openReports().catch((err) => console.error("Failed to open reports:", err));
}

/** Attaches the footer's buttons once the screen's markup is in place. */
export function wireFooter() {
  document.getElementById("footerReportsBtn")?.addEventListener("click", openReportsWindow);
  document.getElementById("settingsBtn")?.addEventListener("click", () => void openSettings());
  document.getElementById("quitBtn")?.addEventListener("click", () => void requestQuit());
}

let keysInstalled = false;

/** Command or Control with "q" quits and with "r" opens the reports, on every platform. */
function installGlobalKeys() {
  if (keysInstalled) return;
  keysInstalled = true;
  document.addEventListener("keydown", (event) => {
    if (!(event.metaKey || event.ctrlKey)) return;
    if (event.key === "q") {
      event.preventDefault();
      void requestQuit();
    } else if (event.key === "r") {
      event.preventDefault();
      openReportsWindow();
    }
  });
}

let configReloadRunning = false;

/** @param {import("../base/records.js").StatusPayload} status */
function onStatus(status) {
  if (!popoverState.currentConfig && !configReloadRunning) {
    configReloadRunning = true;
    Promise.all([loadConfig(), loadWallSettings()])
      .then(() => renderPopover())
      .finally(() => {
        configReloadRunning = false;
      });
  }
  if (JSON.stringify(status) === JSON.stringify(popoverState.currentStatus)) return;
  popoverState.currentStatus = status;
  // A hidden popover that stays on the same screen is brought up to date when it is shown: no
  // one sees it meanwhile, and a countdown redrawn every second costs the battery. A change of
  // screen is drawn at once, so that the window has its new size before it shows.
  if (document.visibilityState === "hidden" && screenFor(popoverState) === drawnScreen) {
    redrawWhenShown = true;
    return;
  }
  renderPopover();
}

function onVisibilityChange() {
  if (document.visibilityState === "hidden") {
    stopGraceTick();
    return;
  }
  // The countdown's tick stopped while hidden: the grace screen is drawn again to start it.
  if (redrawWhenShown || drawnScreen === "grace") renderPopover();
}

/** @param {import("../base/records.js").SettingsSyncPayload} sync */
function onSettingsSync(sync) {
  popoverState.currentSyncStatus = sync;
  if (popoverState.currentView === "settings") showSaveStatus();
  if (needsConfigReload(sync?.status)) {
    void loadConfig().then(() => refreshCurfewInputs());
  }
}

function onShowAccount() {
  popoverState.currentSettingsPane = "account";
  void openSettings();
}

/** Subscribes to the native side's events, each on its own so that one refusal loses no other. */
async function subscribeToEvents() {
  /** @type {(() => Promise<unknown>)[]} */
  const subscriptions = [
    () => onStatusChanged(onStatus),
    () => onSessionConnected(handleSessionConnected),
    () => onSettingsSyncChanged(onSettingsSync),
    () => onPairingExpired(handlePairingExpired),
    () => onShowAccountSettings(onShowAccount),
    () => onUnlinked(handleUnlinked),
  ];
  for (const subscribe of subscriptions) {
    try {
      await subscribe();
    } catch (err) {
      console.error("Failed to register event listeners:", err);
    }
  }
}

async function readVersion() {
  try {
    popoverState.appVersion = String(await invokeCommand("plugin:app|version"));
  } catch (err) {
    console.error("Failed to get app version:", err);
  }
}

function runTimedUpdateCheck() {
  checkForUpdates(false).catch((err) => console.error("Failed to check updates:", err));
}

async function startUp() {
  // First, so that a show asked for while the first screen loads waits for it to be drawn.
  offerPageToShell({ whenDrawn });
  void initAppearance();

  const region = document.createElement("div");
  region.className = "sr-only";
  region.setAttribute("aria-live", "polite");
  region.setAttribute("role", "status");
  document.body.appendChild(region);
  popoverState.liveRegionEl = region;

  window.addEventListener("blur", () => {
    if (popoverState.milestoneCaption) {
      popoverState.milestoneCaption = null;
      renderPopover();
    }
    closeDisconnectConfirm();
  });
  window.addEventListener("focus", () => {
    popoverState.weekSummaryFetchedAt = 0;
    void loadWeekSummary();
  });

  await readVersion();
  await loadDistribution();
  await loadConfig();
  await loadWallSettings();
  await refreshStatus();
  renderPopover();

  getCatalog()
    .then((catalog) => {
      if (catalog.apps.length === 0) return;
      popoverState.currentCatalog = catalog.apps;
      if (!document.querySelector(".settings-panel")) renderPopover();
    })
    .catch(() => {});

  document.addEventListener("visibilitychange", onVisibilityChange);
  await subscribeToEvents();
  installGlobalKeys();

  runTimedUpdateCheck();
  setInterval(runTimedUpdateCheck, UPDATE_CHECK_PERIOD_MS);
}

/** The popover module's start-up; runs once, when the module has loaded. */
export async function init() {
  try {
    await startUp();
  } catch (err) {
    console.error("init failed:", err);
    const container = appContainer();
    if (container && container.innerHTML.trim() === "") {
      const box = document.createElement("div");
      box.style.cssText = "padding: 16px; font: 13px/1.5 system-ui, sans-serif; color: #b00;";
      const title = document.createElement("strong");
      title.textContent = "Startup error";
      box.append(title, document.createElement("br"), document.createTextNode(errorText(err)));
      container.appendChild(box);
    }
  }
}
