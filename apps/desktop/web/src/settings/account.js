// The Account & sync pane: which account this computer is signed in to, links to its pages on
// the web site, and disconnecting the computer behind a confirmation.

import { escapeHtml, openWallUrl, signOut } from "../base/index.js";
import { loadWallSettings, openSettings } from "../popover/frame.js";
import { siteHostName, siteUrl } from "../popover/site.js";
import { popoverState } from "../popover/state.js";
import { errorText } from "../popover/update-model.js";
import { DISCONNECT_FAILED_PREFIX, accountTexts } from "./account-model.js";

const DISCONNECT_LABEL =
  "Disconnect this computer. It stops reporting to the Wall and is removed from your linked devices. You can pair it again any time.";
const DISCONNECT_NOTE =
  "Disconnecting stops sync on this computer and removes it from your linked devices. Your streak and history stay on your account, and you can pair it again any time.";

/** The pane shows the confirmation row in place of the Disconnect button. */
let disconnectConfirmOpen = false;
/** A sign-out is running; a second confirmation meanwhile starts nothing. */
let disconnectRunning = false;
/** @type {{pane: HTMLElement, handler: (event: KeyboardEvent) => void} | null} */
let escapeHandler = null;

/**
 * @param {string} label
 * @param {string} subHtml
 * @param {string} controlHtml
 * @returns {string}
 */
function group(label, subHtml, controlHtml) {
  return (
    '<div class="settings-group"><div class="settings-row"><div class="settings-row-text">' +
    `<div class="settings-row-label">${label}</div><div class="settings-row-sub">${subHtml}</div></div>` +
    `${controlHtml}</div></div>`
  );
}

/** @returns {string} the pane's markup from the wall settings and the status */
export function renderAccountPane() {
  const texts = accountTexts(popoverState.currentWallSettings, popoverState.currentStatus?.streak);
  const host = escapeHtml(siteHostName());
  const emailLink = (/** @type {string} */ email) =>
    `<button type="button" class="link-btn" id="accountEmailLink">${escapeHtml(email)}</button>`;
  const label =
    texts.label.kind === "email" ? emailLink(texts.label.text) : escapeHtml(texts.label.text);
  const sub = texts.sub.kind === "email" ? emailLink(texts.sub.text) : escapeHtml(texts.sub.text);
  const control = disconnectConfirmOpen
    ? '<div class="confirm-row" id="disconnectConfirmRow"><span class="confirm-row-label">Disconnect this computer?</span>' +
      '<div class="confirm-row-actions">' +
      '<button type="button" class="btn btn-secondary btn-sm" id="disconnectCancelBtn">Cancel</button>' +
      '<button type="button" class="btn btn-danger btn-sm" id="disconnectConfirmBtn">Yes, disconnect</button>' +
      "</div></div>"
    : `<button type="button" class="btn btn-secondary btn-sm btn-danger-text" id="disconnectBtn" aria-label="${escapeHtml(DISCONNECT_LABEL)}">Disconnect</button>`;
  const error = popoverState.disconnectError
    ? `<div class="pairing-error">${escapeHtml(popoverState.disconnectError)}</div>`
    : "";
  return (
    '<div class="settings-pane-title">Account &amp; sync</div>' +
    `<div class="settings-pane-sub">${escapeHtml(texts.subtitle)}</div>` +
    '<div class="settings-group"><div class="settings-row">' +
    `<div class="account-avatar" aria-hidden="true">${escapeHtml(texts.avatarLetter)}</div>` +
    `<div class="settings-row-text"><div class="settings-row-label">${label}</div><div class="settings-row-sub">${sub}</div></div>` +
    "</div></div>" +
    group(
      "Dashboard",
      `Your streak, usage and Rest Report Card on ${host}.`,
      '<button type="button" class="btn btn-secondary btn-sm" id="accountDashboardBtn">Open</button>',
    ) +
    group(
      `Connected to ${host}`,
      "Settings and streak sync across every device you&#39;re signed in on.",
      '<span class="chip chip-clean">Connected</span>',
    ) +
    control +
    `<div class="setting-note">${escapeHtml(DISCONNECT_NOTE)}</div>` +
    error +
    group(
      "Delete account",
      `Permanently deletes your account, profile and Wall history. Opens ${host}.`,
      '<button type="button" class="btn btn-secondary btn-sm btn-danger-text" id="deleteAccountBtn">Delete…</button>',
    )
  );
}

/**
 * @param {string} path
 * @param {string} failure the console's text when the page cannot be opened
 */
function openSitePage(path, failure) {
  openWallUrl(siteUrl(path)).catch((err) => console.error(failure, err));
}

/** Attaches the pane's handlers; one Escape handler on the pane at a time. */
export function wireAccountPane() {
  const on = (/** @type {string} */ id, /** @type {() => void} */ action) =>
    document.getElementById(id)?.addEventListener("click", action);
  on("accountEmailLink", () => openSitePage("/account", "Failed to open account page:"));
  on("accountDashboardBtn", () => openSitePage("/dashboard", "Failed to open dashboard:"));
  on("deleteAccountBtn", () =>
    openSitePage("/account#privacy", "Failed to open account deletion:"),
  );
  on("disconnectBtn", () => {
    disconnectConfirmOpen = true;
    redrawAccountPane();
  });
  on("disconnectCancelBtn", () => {
    disconnectConfirmOpen = false;
    redrawAccountPane();
  });
  on("disconnectConfirmBtn", () => {
    disconnectConfirmOpen = false;
    void disconnectComputer();
  });

  if (escapeHandler) escapeHandler.pane.removeEventListener("keydown", escapeHandler.handler);
  escapeHandler = null;
  const pane = document.getElementById("settingsPane");
  if (!pane) return;
  const handler = (/** @type {KeyboardEvent} */ event) => {
    if (event.key !== "Escape" || !disconnectConfirmOpen) return;
    disconnectConfirmOpen = false;
    redrawAccountPane();
  };
  pane.addEventListener("keydown", handler);
  escapeHandler = { pane, handler };
}

/** Draws the pane again when it is the one shown. */
export function redrawAccountPane() {
  const pane = document.getElementById("settingsPane");
  if (!pane || popoverState.currentSettingsPane !== "account") return;
  pane.innerHTML = renderAccountPane();
  wireAccountPane();
}

/** The pane is being left: its confirmation closes. */
export function leaveAccountPane() {
  disconnectConfirmOpen = false;
}

/** The popover lost the focus: an open confirmation closes. */
export function closeDisconnectConfirm() {
  if (!disconnectConfirmOpen) return;
  disconnectConfirmOpen = false;
  redrawAccountPane();
}

/** Signs this computer out; the sign-in screen follows, or the pane shows why it failed. */
export async function disconnectComputer() {
  if (disconnectRunning) return;
  disconnectRunning = true;
  popoverState.disconnectError = null;
  try {
    await signOut();
  } catch (err) {
    console.error("Failed to sign out:", err);
    popoverState.disconnectError = DISCONNECT_FAILED_PREFIX + errorText(err);
    disconnectRunning = false;
    await openSettings();
    return;
  }
  disconnectRunning = false;
  await loadWallSettings();
  popoverState.currentView = "main";
  await openSettings();
}
