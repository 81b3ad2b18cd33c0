// The settings view of the popover: the panel with its sidebar of six panes and Back, the switch
// between panes, and the drawing of the pane shown.

import { escapeHtml } from "../base/index.js";
import { refreshStatus, renderPopover } from "../popover/frame.js";
import { fitWindowToContent } from "../popover/sizing.js";
import { popoverState } from "../popover/state.js";
import { renderAboutPane, wireAboutPane } from "./about.js";
import { leaveAccountPane, renderAccountPane, wireAccountPane } from "./account.js";
import { renderCurfewPane, wireCurfewPane } from "./curfew.js";
import { renderGeneralPane, wireGeneralPane } from "./general.js";
import { renderNotificationsPane, wireNotificationsPane } from "./notifications.js";
import { settingsPanes } from "./panes.js";
import { openWatchedAppsPane } from "./watched-apps.js";

export { closeDisconnectConfirm } from "./account.js";
export { refreshCurfewInputs, showSaveStatus } from "./curfew.js";

/** @typedef {import("../popover/state.js").PopoverState["currentSettingsPane"]} PaneKey */

/** @returns {string} the sidebar: Back, then one button per pane */
function sidebarMarkup() {
  const items = settingsPanes
    .map(
      (pane) =>
        `<button type="button" class="settings-nav-item${pane.key === popoverState.currentSettingsPane ? " is-active" : ""}" data-pane="${pane.key}">` +
        `<span class="settings-nav-icon" style="background: ${pane.iconBackground}">${pane.icon}</span>` +
        `<span class="settings-nav-label">${escapeHtml(pane.label)}</span></button>`,
    )
    .join("");
  return (
    '<nav class="settings-sidebar"><div class="settings-sidebar-head">' +
    '<button type="button" class="settings-back" id="settingsBackBtn">← Back</button></div>' +
    `${items}</nav>`
  );
}

/**
 * Draws the settings panel into the container, wires it and draws the current pane.
 * @param {HTMLElement} container
 * @returns {Promise<void>}
 */
export async function renderSettings(container) {
  container.innerHTML = `<div class="settings-panel">${sidebarMarkup()}<div class="settings-pane" id="settingsPane"></div></div>`;
  document.getElementById("settingsBackBtn")?.addEventListener("click", () => void goBack());
  for (const button of container.querySelectorAll(".settings-nav-item")) {
    button.addEventListener("click", () => {
      const key = /** @type {PaneKey} */ (/** @type {HTMLElement} */ (button).dataset.pane);
      if (key === popoverState.currentSettingsPane) return;
      if (popoverState.currentSettingsPane === "account") leaveAccountPane();
      popoverState.currentSettingsPane = key;
      for (const other of container.querySelectorAll(".settings-nav-item")) {
        other.classList.toggle("is-active", other === button);
      }
      void renderSettingsPane();
    });
  }
  await renderSettingsPane();
}

async function goBack() {
  popoverState.settingError = "";
  if (popoverState.currentSettingsPane === "account") leaveAccountPane();
  popoverState.currentView = "main";
  await refreshStatus();
  renderPopover();
}

/** Draws and wires the current pane into `settingsPane`, then fits the window. */
export async function renderSettingsPane() {
  const pane = document.getElementById("settingsPane");
  if (!pane) return;
  switch (popoverState.currentSettingsPane) {
    case "curfew":
      pane.innerHTML = renderCurfewPane();
      wireCurfewPane();
      break;
    case "apps":
      openWatchedAppsPane(pane);
      break;
    case "general":
      pane.innerHTML = renderGeneralPane();
      await wireGeneralPane();
      break;
    case "notifications":
      pane.innerHTML = renderNotificationsPane();
      await wireNotificationsPane();
      break;
    case "account":
      pane.innerHTML = renderAccountPane();
      wireAccountPane();
      break;
    case "about":
      pane.innerHTML = renderAboutPane();
      wireAboutPane();
      break;
  }
  fitWindowToContent();
}
