// The settings view of the popover: the panel with its sidebar and the pane shown in it.

import { refreshStatus, renderPopover } from "../popover/frame.js";
import { fitWindowToContent } from "../popover/sizing.js";
import { popoverState } from "../popover/state.js";

// FIXME: the settings panel (sidebar, the six panes, their save-and-sync line and the account
// pane's disconnect confirmation) is not built yet; this draws an empty panel with its Back button.

/**
 * Draws the settings panel into the container and wires it.
 * @param {HTMLElement} container
 * @returns {Promise<void>}
 */
export async function renderSettings(container) {
  container.innerHTML =
    '<div class="settings-panel"><nav class="settings-sidebar"><div class="settings-sidebar-head">' +
    '<button type="button" class="settings-back" id="settingsBackBtn">← Back</button></div></nav>' +
    '<div class="settings-pane" id="settingsPane"></div></div>';
  document.getElementById("settingsBackBtn")?.addEventListener("click", async () => {
    popoverState.settingError = "";
    popoverState.currentView = "main";
    await refreshStatus();
    renderPopover();
  });
  renderSettingsPane();
}

/** Draws the current pane into `settingsPane`. */
export function renderSettingsPane() {
  if (!document.getElementById("settingsPane")) return;
  fitWindowToContent();
}

/** Writes the Duzudi pane's save-and-sync line. */
export function showSaveStatus() {}

/** Refills the Duzudi pane's time fields from the configuration. */
export function refreshCurfewInputs() {}

/** Closes the account pane's disconnect confirmation when it is open. */
export function closeDisconnectConfirm() {}
