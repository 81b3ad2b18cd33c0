// The Account & sync pane: which account this computer is signed in to, links to its pages on
// the web site, and disconnecting the computer behind a confirmation.

import { byId, html, openWallUrl, signOut, unwrapMarkup, wire } from "../base/index.js";

/** @typedef {import("../base/html.js").Markup} Markup */
import { loadWallSettings, openSettings } from "../popover/frame.js";
import { siteHostName, siteUrl } from "../popover/site.js";
import { popoverState } from "../popover/state.js";
import { errorText } from "../popover/format.js";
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
 * A group of one row: its label and sub-line, written as text, and its control.
 * @param {string} label
 * @param {string} sub
 * @param {Markup} control
 * @returns {Markup}
 */
function group(label, sub, control) {
  return html`<div class="settings-group"><div class="settings-row"><div class="settings-row-text"><div class="settings-row-label">${label}</div><div class="settings-row-sub">${sub}</div></div>${control}</div></div>`;
}

/** @returns {Markup} the pane's markup from the wall settings and the status */
export function renderAccountPane() {
  const texts = accountTexts(popoverState.currentWallSettings, popoverState.currentStatus?.streak);
  const host = siteHostName();
  const emailLink = (/** @type {string} */ email) =>
    html`<button type="button" class="link-btn" id="accountEmailLink">${email}</button>`;
  const label = texts.label.kind === "email" ? emailLink(texts.label.text) : texts.label.text;
  const sub = texts.sub.kind === "email" ? emailLink(texts.sub.text) : texts.sub.text;
  const control = disconnectConfirmOpen
    ? html`<div class="confirm-row" id="disconnectConfirmRow"><span class="confirm-row-label">Disconnect this computer?</span><div class="confirm-row-actions"><button type="button" class="btn btn-secondary btn-sm" id="disconnectCancelBtn">Cancel</button><button type="button" class="btn btn-danger btn-sm" id="disconnectConfirmBtn">Yes, disconnect</button></div></div>`
    : html`<button type="button" class="btn btn-secondary btn-sm btn-danger-text" id="disconnectBtn" aria-label="${DISCONNECT_LABEL}">Disconnect</button>`;
  const error = popoverState.disconnectError
    ? html`<div class="pairing-error">${popoverState.disconnectError}</div>`
    : "";
  return html`<div class="settings-pane-title">Account &amp; sync</div><div class="settings-pane-sub">${texts.subtitle}</div><div class="settings-group"><div class="settings-row"><div class="account-avatar" aria-hidden="true">${texts.avatarLetter}</div><div class="settings-row-text"><div class="settings-row-label">${label}</div><div class="settings-row-sub">${sub}</div></div></div></div>${group(
    "Dashboard",
    `Your streak, usage and Rest Report Card on ${host}.`,
    html`<button type="button" class="btn btn-secondary btn-sm" id="accountDashboardBtn">Open</button>`,
  )}${group(
    `Connected to ${host}`,
    "Settings and streak sync across every device you're signed in on.",
    html`<span class="chip chip-clean">Connected</span>`,
  )}${control}<div class="setting-note">${DISCONNECT_NOTE}</div>${error}${group(
    "Delete account",
    `Permanently deletes your account, profile and Wall history. Opens ${host}.`,
    html`<button type="button" class="btn btn-secondary btn-sm btn-danger-text" id="deleteAccountBtn">Delete…</button>`,
  )}`;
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
  // The e-mail is a link only where the account has one; the confirmation's two buttons take
  // the place of Disconnect while it is open.
  const confirming = disconnectConfirmOpen;
  const on = (
    /** @type {string} */ id,
    /** @type {() => void} */ action,
    /** @type {import("../base/wire.js").WireOptions} */ options = {},
  ) => wire(id, "click", action, options);
  on("accountEmailLink", () => openSitePage("/account", "Failed to open account page:"), {
    optional: true,
  });
  on("accountDashboardBtn", () => openSitePage("/dashboard", "Failed to open dashboard:"));
  on("deleteAccountBtn", () =>
    openSitePage("/account#privacy", "Failed to open account deletion:"),
  );
  on(
    "disconnectBtn",
    () => {
      disconnectConfirmOpen = true;
      redrawAccountPane();
    },
    { optional: confirming },
  );
  on(
    "disconnectCancelBtn",
    () => {
      disconnectConfirmOpen = false;
      redrawAccountPane();
    },
    { optional: !confirming },
  );
  on(
    "disconnectConfirmBtn",
    () => {
      disconnectConfirmOpen = false;
      void disconnectComputer();
    },
    { optional: !confirming },
  );

  if (escapeHandler) escapeHandler.pane.removeEventListener("keydown", escapeHandler.handler);
  escapeHandler = null;
  const pane = byId("settingsPane");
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
  pane.innerHTML = unwrapMarkup(renderAccountPane());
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
