// The settings view of the popover: the panel with its sidebar of six panes and Back, the switch
// between panes, and the drawing of the pane shown.

import { byId, html, unwrapMarkup, wire } from "../base/index.js";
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

/** @typedef {import("../popover/state.js").PopoverState["currentSettingsPane"]} PaneKey */

/** @returns {import("../base/html.js").Markup} the sidebar: Back, then one button per pane */
function sidebarMarkup() {
  const items = settingsPanes.map(
    (pane) =>
      html`<button type="button" class="settings-nav-item${pane.key === popoverState.currentSettingsPane ? " is-active" : ""}" data-pane="${pane.key}"><span class="settings-nav-icon" style="background: ${pane.iconBackground}">${pane.icon}</span><span class="settings-nav-label">${pane.label}</span></button>`,
  );
  return html`<nav class="settings-sidebar"><div class="settings-sidebar-head"><button type="button" class="settings-back" id="settingsBackBtn">← Back</button></div>${items}</nav>`;
}

/**
 * Draws the settings panel into the container, wires it and draws the current pane.
 * @param {HTMLElement} container
 * @returns {Promise<void>}
 */
export async function renderSettings(container) {
  container.innerHTML = unwrapMarkup(
    html`<div class="settings-panel">${sidebarMarkup()}<div class="settings-pane" id="settingsPane"></div></div>`,
  );
  wire("settingsBackBtn", "click", () => void goBack());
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
  // Absent once the settings view has been left while a pane was being drawn.
  const pane = byId("settingsPane", { optional: true });
  if (!pane) return;
  switch (popoverState.currentSettingsPane) {
    case "curfew":
      pane.innerHTML = unwrapMarkup(renderCurfewPane());
      wireCurfewPane();
      break;
    case "apps":
      openWatchedAppsPane(pane);
      break;
    case "general":
      pane.innerHTML = unwrapMarkup(renderGeneralPane());
      await wireGeneralPane();
      break;
    case "notifications":
      pane.innerHTML = unwrapMarkup(renderNotificationsPane());
      await wireNotificationsPane();
      break;
    case "account":
      pane.innerHTML = unwrapMarkup(renderAccountPane());
      wireAccountPane();
      break;
    case "about":
      pane.innerHTML = unwrapMarkup(renderAboutPane());
      wireAboutPane();
      break;
  }
  fitWindowToContent();
}
