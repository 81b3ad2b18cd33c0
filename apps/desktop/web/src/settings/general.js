// The General pane: the appearance, launch at login, whether active time is counted, and after
// how long an idle user stops being counted. Each control takes effect at once; a failed change
// puts the control back and says why under it.

import {
  applyAppearance,
  byId,
  getAppearance,
  getLaunchAtLogin,
  html,
  setAppearance,
  setIdleThresholdSecs,
  setLaunchAtLogin,
  setUsageTracking,
  wire,
} from "../base/index.js";
import { segmentedRadios } from "../popover/chrome.js";
import { loadConfig } from "../popover/frame.js";
import { trayPlaceName } from "../popover/platform.js";
import { popoverState } from "../popover/state.js";
import {
  appearanceOptions,
  idleOption,
  idleOptions,
  launchAtLoginSub,
  usageNote,
  usageTrackingOn,
} from "./general-model.js";
import {
  asTextOrFallback,
  errorRow,
  radiosNamed,
  selectRadio,
  showRowError,
  switchRow,
  textOrFallback,
} from "./pieces.js";

/** @typedef {import("../base/records.js").Appearance} Appearance */

/** @returns {import("../base/html.js").Markup} the pane's markup from the state record */
export function renderGeneralPane() {
  const config = popoverState.currentConfig;
  const counting = usageTrackingOn(config);
  const expanded = popoverState.usageTrackingNoteExpanded;
  const appearance = segmentedRadios(
    "appearance",
    appearanceOptions,
    popoverState.currentAppearance,
    false,
  );
  const launchAtLogin = switchRow({
    id: "launchAtLoginToggle",
    label: "Launch at login",
    sub: launchAtLoginSub(trayPlaceName),
    checked: false,
  });
  const usageTracking = switchRow({
    id: "usageTrackingToggle",
    label: "Count active time",
    subHtml: html`<div class="note-row settings-row-sub"><span id="usageTrackingNote">${usageNote(expanded)}</span><button type="button" class="disclosure" id="usageTrackingDisclosure" aria-expanded="${expanded}" aria-label="More about Count active time">?</button></div>`,
    checked: counting,
  });
  const idle = segmentedRadios("idle", idleOptions, idleOption(config), !counting);
  return html`<div class="settings-pane-title">General</div><div class="settings-pane-sub">How Lumenwick runs on this computer.</div><div class="settings-group"><div class="settings-row"><div class="settings-row-text"><div class="settings-row-label" id="appearanceLabel">Appearance</div><div class="settings-row-sub">Auto follows your system setting.</div></div><div class="segmented seg" role="radiogroup" aria-labelledby="appearanceLabel">${appearance}</div></div>${errorRow("appearanceError")}</div><div class="settings-group">${launchAtLogin}${errorRow("launchAtLoginError")}</div><div class="settings-group">${usageTracking}${errorRow("usageTrackingError")}<div class="settings-row"><div class="settings-row-text"><div class="settings-row-label" id="idleLabel">Idle after</div><div class="settings-row-sub">Stops counting once you step away.</div></div><div class="segmented seg" role="radiogroup" aria-labelledby="idleLabel">${idle}</div></div>${errorRow("idleThresholdError")}</div>`;
}

/** Idle choices follow the configuration: disabled while counting is off, the stored one checked. */
export function syncIdleChoices() {
  const config = popoverState.currentConfig;
  const selected = idleOption(config);
  const off = !usageTrackingOn(config);
  for (const radio of radiosNamed("idle")) {
    radio.disabled = off;
    radio.checked = radio.value === selected;
  }
}

async function wireAppearance() {
  // The choices are live from the moment the pane is drawn; the stored appearance read below
  // is shown only while the user has not chosen meanwhile.
  let chosenMeanwhile = false;
  for (const radio of radiosNamed("appearance")) {
    radio.addEventListener("change", async () => {
      if (!radio.checked) return;
      chosenMeanwhile = true;
      const previous = popoverState.currentAppearance;
      const chosen = /** @type {Appearance} */ (radio.value);
      applyAppearance(chosen);
      try {
        popoverState.currentAppearance = await setAppearance(chosen);
        showRowError("appearanceError", "");
      } catch (err) {
        console.error("Failed to set appearance:", err);
        showRowError("appearanceError", textOrFallback(err));
        popoverState.currentAppearance = previous;
        applyAppearance(previous);
        selectRadio("appearance", previous);
      }
    });
  }
  let stored;
  try {
    stored = await getAppearance();
  } catch (err) {
    console.error("Failed to load appearance setting:", err);
    return;
  }
  if (chosenMeanwhile) return;
  popoverState.currentAppearance = stored;
  selectRadio("appearance", stored);
}

function wireDisclosure() {
  const button = wire("usageTrackingDisclosure", "click", () => {
    popoverState.usageTrackingNoteExpanded = !popoverState.usageTrackingNoteExpanded;
    const note = document.getElementById("usageTrackingNote");
    if (note) note.textContent = usageNote(popoverState.usageTrackingNoteExpanded);
    button?.setAttribute("aria-expanded", String(popoverState.usageTrackingNoteExpanded));
  });
}

async function wireLaunchAtLogin() {
  const toggle = /** @type {HTMLInputElement | null} */ (byId("launchAtLoginToggle"));
  try {
    popoverState.launchAtLoginEnabled = await getLaunchAtLogin();
  } catch (err) {
    console.error("Failed to load launch at login setting:", err);
    popoverState.launchAtLoginEnabled = false;
  }
  if (!toggle) return;
  toggle.checked = popoverState.launchAtLoginEnabled;
  toggle.addEventListener("change", async () => {
    try {
      const enabled = await setLaunchAtLogin(toggle.checked);
      popoverState.launchAtLoginEnabled = enabled;
      toggle.checked = enabled;
      showRowError("launchAtLoginError", "");
    } catch (err) {
      console.error("Failed to set launch at login:", err);
      showRowError("launchAtLoginError", asTextOrFallback(err));
      toggle.checked = popoverState.launchAtLoginEnabled;
    }
  });
}

function wireUsageTracking() {
  const toggle = /** @type {HTMLInputElement | null} */ (byId("usageTrackingToggle"));
  toggle?.addEventListener("change", async () => {
    const enabled = toggle.checked;
    try {
      await setUsageTracking(enabled);
      await loadConfig();
      popoverState.weekSummaryFetchedAt = 0;
      showRowError("usageTrackingError", "");
      syncIdleChoices();
    } catch (err) {
      console.error("Failed to set usage tracking:", err);
      showRowError("usageTrackingError", textOrFallback(err));
      toggle.checked = !enabled;
    }
  });
  for (const radio of radiosNamed("idle")) {
    radio.addEventListener("change", async () => {
      if (!radio.checked) return;
      try {
        await setIdleThresholdSecs(Number.parseInt(radio.value, 10));
        await loadConfig();
        syncIdleChoices();
        showRowError("idleThresholdError", "");
      } catch (err) {
        console.error("Failed to set idle threshold:", err);
        showRowError("idleThresholdError", textOrFallback(err));
        syncIdleChoices();
      }
    });
  }
}

/** Loads the pane's native state into its controls and attaches their handlers, in order. */
export async function wireGeneralPane() {
  await wireAppearance();
  wireDisclosure();
  await wireLaunchAtLogin();
  wireUsageTracking();
}
