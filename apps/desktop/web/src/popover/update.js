// The update flow, driven by the page through the shell's updater: check, download at once,
// install and restart unless a countdown or an override runs. The main screen shows its card;
// the About pane shows its section (`renderUpdateSection`, `wireUpdateSection`).

import { Channel, Resource, html, invokeCommand, unwrapMarkup, wire } from "../base/index.js";
import { errorText } from "./format.js";
import { renderPopover } from "./frame.js";
import { fitWindowToContent } from "./sizing.js";
import { popoverState } from "./state.js";
import {
  CHECK_ERROR_SHOWN_MS,
  INSTALL_HELD_TEXT,
  UP_TO_DATE_SHOWN_MS,
  checkButtonState,
  installHeld,
  installsAtOnce,
  updateCardShown,
  updateStatusLine,
} from "./update-model.js";

/** @typedef {import("./state.js").PendingUpdate} PendingUpdate */

/**
 * The updater's record of a newer release.
 * @typedef {object} UpdateRecord
 * @property {number} rid the pending update, as a resource
 * @property {string} currentVersion
 * @property {string} version
 * @property {string | null} date
 * @property {string | null} body
 * @property {unknown} rawJson
 */

/** An install is running; it ends in a restart, or in a failure that can be tried again. */
let installing = false;

/** @param {number} rid */
function release(rid) {
  new Resource(rid).close().catch((err) => console.error("Failed to release update:", err));
}

/** @param {PendingUpdate} update */
function releasePending(update) {
  release(update.updateRid);
  release(update.bytesRid);
}

/**
 * Makes `next` the pending update; the one it replaces is released.
 * @param {PendingUpdate | null} next
 */
function replacePending(next) {
  const previous = popoverState.pendingUpdate;
  popoverState.pendingUpdate = next;
  if (previous && previous !== next) releasePending(previous);
}

/**
 * Asks the updater for a newer release and downloads what it finds; when the download fails, the
 * release found is let go and the failure passes on.
 * @returns {Promise<{found: UpdateRecord | null, bytesRid: number}>} the release (none: up to
 *   date) and its downloaded bytes, as a resource
 */
async function findAndDownload() {
  /** @type {UpdateRecord | null} */
  const found = await invokeCommand("plugin:updater|check", {});
  if (!found) return { found: null, bytesRid: 0 };
  const progress = new Channel();
  try {
    /** @type {number} */
    const bytesRid = await invokeCommand("plugin:updater|download", {
      onEvent: progress.id,
      rid: found.rid,
    });
    return { found, bytesRid };
  } catch (err) {
    release(found.rid);
    throw err;
  }
}

/**
 * Shows a check's outcome on the check button for a while, then puts the button back to idle
 * unless a newer outcome took its place.
 * @param {"success" | "error"} result
 * @param {number} shownMs
 */
function showCheckResult(result, shownMs) {
  popoverState.checkUpdatesResultState = result;
  renderPopover();
  refreshUpdateSection();
  setTimeout(() => {
    if (popoverState.checkUpdatesResultState !== result) return;
    popoverState.checkUpdatesResultState = "idle";
    refreshUpdateSection();
  }, shownMs);
}

/**
 * A failed check: a check by hand says why, a timed one only ends its "Checking…".
 * @param {unknown} err
 * @param {boolean} manual
 */
function checkFailed(err, manual) {
  console.error("Failed to check updates:", err);
  popoverState.checkingUpdates = false;
  if (!manual) {
    refreshUpdateSection();
    return;
  }
  popoverState.updateError = `Update check failed: ${errorText(err)}`;
  showCheckResult("error", CHECK_ERROR_SHOWN_MS);
}

/**
 * No newer release: whatever was pending goes; a check by hand says the version is up to date.
 * @param {boolean} manual
 */
function upToDate(manual) {
  replacePending(null);
  popoverState.updateAvailable = null;
  popoverState.checkingUpdates = false;
  if (!manual) {
    refreshUpdateSection();
    return;
  }
  popoverState.upToDateMessage = { version: popoverState.appVersion };
  showCheckResult("success", UP_TO_DATE_SHOWN_MS);
}

/**
 * A newer release, downloaded: it becomes the pending update that the card and the About pane
 * offer.
 * @param {UpdateRecord} found
 * @param {number} bytesRid
 */
function offerUpdate(found, bytesRid) {
  replacePending({ updateRid: found.rid, bytesRid, version: found.version });
  popoverState.updateAvailable = { version: found.version, notes: found.body ?? null };
  popoverState.upToDateMessage = null;
  popoverState.checkingUpdates = false;
  popoverState.checkUpdatesResultState = "idle";
  renderPopover();
  refreshUpdateSection();
}

/**
 * Asks the updater for a newer release and downloads what it finds. A timed check installs it at
 * once unless a countdown or an override runs; a check by hand leaves the choice to the user.
 * @param {boolean} manual
 * @returns {Promise<void>}
 */
export async function checkForUpdates(manual) {
  // The installation is being replaced and the application restarts: nothing to look for.
  if (installing) return;
  popoverState.updateError = null;
  popoverState.checkingUpdates = true;
  refreshUpdateSection();
  let outcome;
  try {
    outcome = await findAndDownload();
  } catch (err) {
    checkFailed(err, manual);
    return;
  }
  const { found, bytesRid } = outcome;
  if (installing) {
    // An install began while this check ran: its update stays as it is.
    if (found) releasePending({ updateRid: found.rid, bytesRid, version: found.version });
    popoverState.checkingUpdates = false;
    refreshUpdateSection();
    return;
  }
  if (!found) {
    upToDate(manual);
    return;
  }
  offerUpdate(found, bytesRid);
  if (installsAtOnce(manual, popoverState.currentStatus?.state)) await installPendingUpdate();
}

/** Installs the pending update and restarts, unless a countdown or an override runs. */
export async function installPendingUpdate() {
  const pending = popoverState.pendingUpdate;
  if (!pending || installing) return;
  if (installHeld(popoverState.currentStatus?.state)) {
    popoverState.updateError = INSTALL_HELD_TEXT;
    renderPopover();
    refreshUpdateSection();
    return;
  }
  installing = true;
  try {
    await invokeCommand("plugin:updater|install", {
      updateRid: pending.updateRid,
      bytesRid: pending.bytesRid,
    });
    await invokeCommand("plugin:process|restart", {});
  } catch (err) {
    console.error("Failed to install update:", err);
    installing = false;
    popoverState.updateError = `Update install failed: ${errorText(err)}`;
    renderPopover();
    refreshUpdateSection();
  }
}

/** @returns {import("../base/html.js").Markup} the main screen's update card, or nothing */
export function updateBannerMarkup() {
  const available = popoverState.updateAvailable;
  if (!available || !updateCardShown(popoverState)) return html``;
  return html`<div class="pv-card" id="updateBanner"><div class="pv-row between" style="margin-bottom: 4px"><span style="font-weight: 600">v${available.version} is ready</span></div><div class="micro" style="color: var(--ink-3); margin-bottom: 10px">Installs the next time you quit, or right now.</div><div class="pv-btnrow"><button type="button" class="btn btn-primary btn-sm" id="updateNowBtn">Update &amp; relaunch</button><button type="button" class="btn btn-secondary btn-sm" id="updateLaterBtn">Later</button></div></div>`;
}

/** Wires the update card's two buttons, when the card is on the page. */
export function wireUpdateBanner() {
  const options = { optional: !(popoverState.updateAvailable && updateCardShown(popoverState)) };
  wire("updateNowBtn", "click", () => void installPendingUpdate(), options);
  wire(
    "updateLaterBtn",
    "click",
    () => {
      popoverState.updateBannerDismissed = popoverState.updateAvailable?.version ?? null;
      renderPopover();
    },
    options,
  );
}

/** @returns {import("../base/html.js").Markup} the About pane's update section: version, buttons and status line */
export function renderUpdateSection() {
  const state = checkButtonState(popoverState);
  const line = updateStatusLine(popoverState);
  const restart = popoverState.updateAvailable
    ? html`<button type="button" class="btn btn-primary btn-sm" id="restartUpdateBtn">Restart &amp; update</button>`
    : "";
  let status;
  if (line.kind === "error")
    status = html`<div class="about-status"><div class="pairing-error">${line.text}</div></div>`;
  else if (line.kind === "update")
    status = html`<div class="about-status is-update">${line.text}</div>`;
  else status = html`<div class="about-status">${line.text}</div>`;
  const disabled = popoverState.checkingUpdates ? html` disabled` : "";
  return html`<div class="about-version">Version ${popoverState.appVersion}</div><div class="about-actions">${restart}<button type="button" class="btn btn-secondary btn-sm" id="checkUpdatesBtn"${disabled}><span class="progress-stack" id="checkUpdatesStack" data-state="${state}"><span class="progress-label idle">Check for updates</span><span class="progress-label pending">Checking…</span><span class="progress-label success">Up to date</span><span class="progress-label error">Couldn't check</span></span></button></div>${status}`;
}

/** Wires the section's buttons inside `root` (the About pane's `aboutUpdateSection`). */
export function wireUpdateSection(/** @type {ParentNode} */ root = document) {
  root
    .querySelector("#checkUpdatesBtn")
    ?.addEventListener("click", () => void checkForUpdates(true));
  root
    .querySelector("#restartUpdateBtn")
    ?.addEventListener("click", () => void installPendingUpdate());
}

/** Redraws the About pane's update section when it is on the page. */
export function refreshUpdateSection() {
  const section = document.getElementById("aboutUpdateSection");
  if (!section) return;
  section.innerHTML = unwrapMarkup(renderUpdateSection());
  wireUpdateSection(section);
  fitWindowToContent();
}
