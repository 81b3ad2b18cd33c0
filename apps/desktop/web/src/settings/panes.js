// The settings sidebar's six panes, in order, with their icons: white line drawings on a 24 x 24
// grid (the moon alone is filled), each on its pane's colour.

import { html } from "../base/html.js";

/** @typedef {import("../base/html.js").Markup} Markup */

/**
 * @param {Markup} body
 * @returns {Markup}
 */
function navIcon(body) {
  return html`<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${body}</svg>`;
}

const moon = html`<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path fill="currentColor" stroke="none" d="M20.5 14.6A8.6 8.6 0 0 1 9.4 3.5a8.6 8.6 0 1 0 11.1 11.1Z"/></svg>`;

/**
 * @typedef {object} SettingsPane
 * @property {"curfew" | "apps" | "general" | "notifications" | "account" | "about"} key
 * @property {string} label
 * @property {string} iconBackground
 * @property {Markup} icon
 */

/** @type {readonly SettingsPane[]} */
export const settingsPanes = Object.freeze([
  { key: "curfew", label: "Duzudi", iconBackground: "var(--night-2)", icon: moon },
  {
    key: "apps",
    label: "Watched apps",
    iconBackground: "#2A78D6",
    icon: navIcon(
      html`<rect x="3.5" y="3.5" width="7" height="7" rx="2"/><rect x="13.5" y="3.5" width="7" height="7" rx="2"/><rect x="3.5" y="13.5" width="7" height="7" rx="2"/><rect x="13.5" y="13.5" width="7" height="7" rx="2"/>`,
    ),
  },
  {
    key: "general",
    label: "General",
    iconBackground: "#8a8f9c",
    icon: navIcon(
      html`<circle cx="12" cy="12" r="3"/><path d="M12 2.8v2.6M12 18.6v2.6M2.8 12h2.6M18.6 12h2.6M5.5 5.5l1.8 1.8M16.7 16.7l1.8 1.8M5.5 18.5l1.8-1.8M16.7 7.3l1.8-1.8"/><circle cx="12" cy="12" r="6.6"/>`,
    ),
  },
  {
    key: "notifications",
    label: "Notifications",
    iconBackground: "#E0352B",
    icon: navIcon(
      html`<path d="M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 1.5h-15Z"/><path d="M10 20.5a2.2 2.2 0 0 0 4 0"/>`,
    ),
  },
  {
    key: "account",
    label: "Account & sync",
    iconBackground: "#7A5AF8",
    icon: navIcon(html`<circle cx="12" cy="8.5" r="3.8"/><path d="M4.5 20.5a7.5 7.5 0 0 1 15 0"/>`),
  },
  {
    key: "about",
    label: "About",
    iconBackground: "#EDA100",
    icon: navIcon(
      html`<circle cx="12" cy="12" r="9"/><path d="M12 11v5.5"/><path d="M12 7.6v.1"/>`,
    ),
  },
]);
