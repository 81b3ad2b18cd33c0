// The sign-in screen: pairing this computer with an account through the web site. The native
// side asks the service for a pairing link, opens it in the browser and polls until the user
// approves; the page starts, reopens, copies and cancels, and follows the outcome events.

import {
  byId,
  cancelPairing,
  html,
  openPairingUrlAgain,
  showWindow,
  startPairing,
  unwrapMarkup,
  wire,
} from "../base/index.js";
import { icons, popoverHeader } from "./chrome.js";
import { errorText } from "./format.js";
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

const SIGN_IN_BUTTON = html`<button type="button" class="btn btn-primary btn-sm btn-block" id="signInBtn">Sign in or create account</button>`;

/** @returns {import("../base/html.js").Markup} the box's content for the pairing state */
function boxContent() {
  const error = popoverState.pairingError;
  if (popoverState.pairingUiState === "waiting") {
    const link = popoverState.pairingUrl
      ? html`<div class="sign-in-prompt" style="margin-bottom: 4px">Approve at <button type="button" class="pairing-link" id="pvPairLinkBtn">${`${siteHostName()}/pair`}${icons.external}</button></div>`
      : "";
    const failure = error
      ? html`<div class="pairing-error">${REOPEN_FAILED_PREFIX + error}</div>`
      : "";
    return html`${link}<div class="sign-in-prompt shimmer-text">Waiting for you to approve in the browser…</div><button type="button" class="btn btn-secondary btn-sm btn-block" id="pvCopyCodeBtn" style="margin-bottom: 8px">Copy code</button><div class="pv-btnrow"><button type="button" class="btn btn-secondary btn-sm" id="openAgainBtn">Open the page again</button><button type="button" class="btn btn-secondary btn-sm" id="cancelPairingBtn">Cancel</button></div>${failure}`;
  }
  if (popoverState.pairingUiState === "expired") {
    return html`<div class="sign-in-prompt" style="color: var(--fall-ink)">Link expired — try again</div>${SIGN_IN_BUTTON}`;
  }
  const failure = error
    ? html`<div class="pairing-error">${START_FAILED_PREFIX + error}</div>`
    : "";
  return html`<div class="sign-in-prompt">Sign in required</div>${SIGN_IN_BUTTON}${failure}`;
}

/**
 * Draws the sign-in screen into the container and wires it.
 * @param {HTMLElement} container
 */
export function renderSignIn(container) {
  container.innerHTML = unwrapMarkup(
    html`<div class="popover" data-screen="sign-in">${popoverHeader({ subtitle: "Not signed in" })}<div class="pv-body"><div class="sign-in-box">${boxContent()}</div><div class="menu-list"><button type="button" class="menu-row" id="quitBtn"><span class="menu-icon">${icons.quit}</span><span class="menu-label">Quit</span><span class="menu-shortcut">${quitShortcut}</span></button></div></div></div>`,
  );
  // The box holds either the sign-in button or, while waiting, the pairing's controls (the
  // link only once the pairing has one).
  const waiting = popoverState.pairingUiState === "waiting";
  wire("signInBtn", "click", () => void startSignIn(), { optional: waiting });
  wire("openAgainBtn", "click", () => void reopenSignInPage(), { optional: !waiting });
  wire("pvPairLinkBtn", "click", () => void reopenSignInPage(), { optional: true });
  wire("cancelPairingBtn", "click", () => void cancelSignIn(), { optional: !waiting });
  wireCopyCode();
  wire("quitBtn", "click", () => void requestQuit());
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
  const button = byId("pvCopyCodeBtn", { optional: popoverState.pairingUiState !== "waiting" });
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
