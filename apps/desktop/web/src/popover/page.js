// The popover page's start-up: it installs the screens into the frame, offers the page to the
// shell, loads the first state and draws it, subscribes to the native side's events, and runs
// the global keys and the timed update check. main.js calls its init; no module imports it.

import {
  getCatalog,
  initAppearance,
  invokeCommand,
  offerPageToShell,
  onPairingExpired,
  onSessionConnected,
  onSettingsSyncChanged,
  onShowAccountSettings,
  onStatusChanged,
  onUnlinked,
} from "../base/index.js";
import { closeDisconnectConfirm } from "../settings/account.js";
import { refreshCurfewInputs, showSaveStatus } from "../settings/curfew.js";
import { renderSettings } from "../settings/settings.js";
import { errorText, needsConfigReload } from "./format.js";
import {
  appContainer,
  installScreens,
  loadConfig,
  loadDistribution,
  loadWallSettings,
  openReportsWindow,
  openSettings,
  pageVisibilityChanged,
  receiveStatus,
  refreshStatus,
  renderPopover,
  requestQuit,
} from "./frame.js";
import { renderFall, renderGrace, stopGraceTick } from "./grace-and-fall.js";
import { loadWeekSummary, renderMain } from "./main-screen.js";
import {
  handlePairingExpired,
  handleSessionConnected,
  handleUnlinked,
  renderSignIn,
} from "./sign-in.js";
import { whenDrawn } from "./sizing.js";
import { popoverState } from "./state.js";
import { checkForUpdates } from "./update.js";
import { UPDATE_CHECK_PERIOD_MS } from "./update-model.js";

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
    () => onStatusChanged(receiveStatus),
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
  installScreens({
    main: renderMain,
    grace: renderGrace,
    fall: renderFall,
    signIn: renderSignIn,
    settings: renderSettings,
    stopGraceTick,
  });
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

  document.addEventListener("visibilitychange", pageVisibilityChanged);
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
