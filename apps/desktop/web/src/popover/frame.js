// The popover page's frame: the loaders that fill the state record, the dispatcher that draws
// the screen the status calls for, the switch to the settings view, the live region and the
// footer's actions. It imports no screen: it draws through the table of screens that the page's
// start-up installs (popover/page.js), so that every screen may import it.

import {
  getCatalog,
  getConfig,
  getDistribution,
  getSettingsSyncStatus,
  getStatus,
  getWallSettings,
  openReports,
  openWallUrl,
  quitApp,
  wire,
} from "../base/index.js";
import { siteUrl, wallUrl } from "./site.js";
import { afterLayout } from "./sizing.js";
import { defaultStatus, hasSession, popoverState, screenFor } from "./state.js";

/**
 * The screens the frame draws, each into the page's container.
 * @typedef {object} Screens
 * @property {(container: HTMLElement) => void} main
 * @property {(container: HTMLElement) => void} grace
 * @property {(container: HTMLElement) => void} fall
 * @property {(container: HTMLElement) => void} signIn
 * @property {(container: HTMLElement) => Promise<void>} settings the settings view
 * @property {() => void} stopGraceTick stops the grace screen's countdown
 */

/** @type {Screens | null} */
let screens = null;

/**
 * Installs the screens the frame draws; the page's start-up does so before its first draw.
 * @param {Screens} table
 */
export function installScreens(table) {
  screens = table;
}

/** @returns {Screens} */
function installedScreens() {
  if (!screens) throw new Error("the popover's screens are not installed");
  return screens;
}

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
  const { main, grace, fall, signIn, stopGraceTick } = installedScreens();
  const container = appContainer();
  const screen = screenFor(popoverState);
  drawnScreen = screen;
  redrawWhenShown = false;
  if (screen === "none") return;
  if (screen === "grace") {
    grace(container);
    return;
  }
  stopGraceTick();
  if (screen === "sign-in") signIn(container);
  else if (screen === "fall") fall(container);
  else main(container);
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
  const { signIn, settings, stopGraceTick } = installedScreens();
  const container = appContainer();
  stopGraceTick();
  if (!hasSession(popoverState)) {
    signIn(container);
    return;
  }
  popoverState.currentView = "settings";
  await settings(container);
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

/** Opens the reports window; a failure is logged. */
export function openReportsWindow() {
  openReports().catch((err) => console.error("Failed to open reports:", err));
}

/** Attaches the footer's buttons once the screen's markup is in place. */
export function wireFooter() {
  wire("footerReportsBtn", "click", openReportsWindow);
  wire("settingsBtn", "click", () => void openSettings());
  wire("quitBtn", "click", () => void requestQuit());
}

let configReloadRunning = false;

/**
 * Takes a status from the native side's event and draws it.
 * @param {import("../base/records.js").StatusPayload} status
 */
export function receiveStatus(status) {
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

/** Stops the countdown while the page is hidden, and brings the screen up to date when shown. */
export function pageVisibilityChanged() {
  if (document.visibilityState === "hidden") {
    installedScreens().stopGraceTick();
    return;
  }
  // The countdown's tick stopped while hidden: the grace screen is drawn again to start it.
  if (redrawWhenShown || drawnScreen === "grace") renderPopover();
}
