// The sign-in screen: pairing this computer with an account through the web site. The native
// side asks the service for a pairing link, opens it in the browser and polls until the user
// approves; the page starts, reopens, copies and cancels, and follows the outcome events.

import {
  cancelPairing,
  escapeHtml,
  openPairingUrlAgain,
  showWindow,
  startPairing,
} from "../base/index.js";
import { icons, popoverHeader } from "./chrome.js";
import {
  loadConfig,
  loadWallSettings,
  refreshStatus,
  renderPopover,
  requestQuit,
} from "./frame.js";
import { quitShortcut } from "./platform.js";
import {
  COPIED_LABEL_MS,
  REOPEN_FAILED_PREFIX,
  START_FAILED_PREFIX,
  startFailureReason,
} from "./sign-in-model.js";
import { siteHostName } from "./site.js";
import { fitWindowToContent } from "./sizing.js";
import { popoverState, resetForSessionChange } from "./state.js";
import { errorText } from "./update-model.js";

const SIGN_IN_BUTTON =
  '<button type="button" class="btn btn-primary btn-sm btn-block" id="signInBtn">Sign in or create account</button>';

/** @returns {string} the box's content for the pairing state */
function boxContent() {
  const error = popoverState.pairingError;
  if (popoverState.pairingUiState === "waiting") {
    let html = "";
    if (popoverState.pairingUrl) {
      html +=
        '<div class="sign-in-prompt" style="margin-bottom: 4px">Approve at ' +
        `<button type="button" class="pairing-link" id="pvPairLinkBtn">${escapeHtml(`${siteHostName()}/pair`)}${icons.external}</button></div>`;
    }
    html +=
      '<div class="sign-in-prompt shimmer-text">Waiting for you to approve in the browser…</div>' +
      '<button type="button" class="btn btn-secondary btn-sm btn-block" id="pvCopyCodeBtn" style="margin-bottom: 8px">Copy code</button>' +
      '<div class="pv-btnrow">' +
      '<button type="button" class="btn btn-secondary btn-sm" id="openAgainBtn">Open the page again</button>' +
      '<button type="button" class="btn btn-secondary btn-sm" id="cancelPairingBtn">Cancel</button>' +
      "</div>";
    if (error)
      html += `<div class="pairing-error">${escapeHtml(REOPEN_FAILED_PREFIX + error)}</div>`;
    return html;
  }
  if (popoverState.pairingUiState === "expired") {
    return `<div class="sign-in-prompt" style="color: var(--fall-ink)">Link expired — try again</div>${SIGN_IN_BUTTON}`;
  }
  let html = `<div class="sign-in-prompt">Sign in required</div>${SIGN_IN_BUTTON}`;
  if (error) html += `<div class="pairing-error">${escapeHtml(START_FAILED_PREFIX + error)}</div>`;
  return html;
}

/**
 * Draws the sign-in screen into the container and wires it.
 * @param {HTMLElement} container
 */
export function renderSignIn(container) {
  container.innerHTML =
    '<div class="popover" data-screen="sign-in">' +
    popoverHeader({ subtitle: "Not signed in" }) +
    `<div class="pv-body"><div class="sign-in-box">${boxContent()}</div>` +
    '<div class="menu-list"><button type="button" class="menu-row" id="quitBtn">' +
    `<span class="menu-icon">${icons.quit}</span><span class="menu-label">Quit</span>` +
    `<span class="menu-shortcut">${escapeHtml(quitShortcut)}</span></button></div>` +
    "</div></div>";
  document.getElementById("signInBtn")?.addEventListener("click", () => void startSignIn());
  document.getElementById("openAgainBtn")?.addEventListener("click", () => void reopenSignInPage());
  document
    .getElementById("pvPairLinkBtn")
    ?.addEventListener("click", () => void reopenSignInPage());
  document.getElementById("cancelPairingBtn")?.addEventListener("click", () => void cancelSignIn());
  wireCopyCode();
  document.getElementById("quitBtn")?.addEventListener("click", () => void requestQuit());
  fitWindowToContent();
}

/** A start that has not answered yet: a second click meanwhile starts nothing. */
let startInFlight = false;

export async function startSignIn() {
  if (startInFlight) return;
  startInFlight = true;
  popoverState.pairingError = null;
  try {
    const answer = await startPairing();
    popoverState.pairingUrl = answer.pair_url;
    popoverState.pairingUiState = "waiting";
    popoverState.pairingError = null;
  } catch (err) {
    console.error("Failed to start pairing:", err);
    popoverState.pairingError = startFailureReason(err);
    popoverState.pairingUiState = "idle";
  } finally {
    startInFlight = false;
  }
  renderPopover();
}

export async function reopenSignInPage() {
  try {
    await openPairingUrlAgain();
    popoverState.pairingError = null;
  } catch (err) {
    console.error("Failed to reopen pairing URL:", err);
    popoverState.pairingError = errorText(err);
  }
  renderPopover();
}

export async function cancelSignIn() {
  try {
    await cancelPairing();
  } catch (err) {
    console.error("Failed to cancel pairing:", err);
  }
  popoverState.pairingUiState = "idle";
  popoverState.pairingError = null;
  popoverState.pairingUrl = null;
  renderPopover();
}

/** "Copy code" puts the whole pairing link on the clipboard and says for a moment how it went. */
export function wireCopyCode() {
  const button = document.getElementById("pvCopyCodeBtn");
  const url = popoverState.pairingUrl;
  if (!button || !url) return;
  const label = button.textContent ?? "";
  button.addEventListener("click", async () => {
    const clipboard = navigator.clipboard;
    if (!clipboard) return;
    try {
      await clipboard.writeText(url);
      button.textContent = "Copied";
    } catch {
      button.textContent = "Copy failed";
    }
    setTimeout(() => {
      button.textContent = label;
    }, COPIED_LABEL_MS);
  });
}

export function handlePairingExpired() {
  popoverState.pairingUiState = "expired";
  renderPopover();
}

export async function handleSessionConnected() {
  resetForSessionChange(popoverState);
  try {
    showWindow().catch(() => {});
    // Read again here: before the pairing no configuration could be read, and the main screen
    // would show its times as "—" until the next status arrived.
    await loadConfig();
    await loadWallSettings();
    await refreshStatus();
    renderPopover();
  } catch (err) {
    console.error("Failed to refresh UI after session connected:", err);
    renderPopover();
  }
}

export async function handleUnlinked() {
  resetForSessionChange(popoverState);
  await loadWallSettings();
  await refreshStatus();
  renderPopover();
}
