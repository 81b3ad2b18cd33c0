// The markup every popover screen shares: the header, the footer with its three buttons, the
// brand mark, the line icons and the settings' segmented radios.

import { html } from "../base/index.js";
import { reportsShortcut } from "./platform.js";

/** @typedef {import("../base/html.js").Markup} Markup */

/** @returns {Markup} the crescent moon on its night-blue square, hidden from assistive technology */
export function brandMark() {
  return html`<svg viewBox="0 0 32 32" width="100%" height="100%" aria-hidden="true" focusable="false"><rect class="mark-ground" x="1" y="1" width="30" height="30" rx="9" fill="var(--night)"/><path fill="var(--lamp)" fill-rule="evenodd" d="M9.5 16.1a7.5 7.5 0 1 0 15 0a7.5 7.5 0 1 0 -15 0ZM14.7 13a5.6 5.6 0 1 0 11.2 0a5.6 5.6 0 1 0 -11.2 0Z"/></svg>`;
}

/**
 * A 16 x 16 line icon in the current text colour.
 * @param {Markup} body the drawing's elements on a 24 x 24 grid
 * @returns {Markup}
 */
function lineIcon(body) {
  return html`<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${body}</svg>`;
}

export const icons = Object.freeze({
  reports: lineIcon(html`<path d="M6 20V11M12 20V4M18 20v-6"/>`),
  gear: lineIcon(
    html`<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1Z"/>`,
  ),
  quit: lineIcon(html`<rect x="4" y="4" width="16" height="16" rx="4"/><path d="M10 9v6M14 9v6"/>`),
  pause: lineIcon(
    html`<rect x="7" y="5" width="3.2" height="14" rx="1.6"/><rect x="13.8" y="5" width="3.2" height="14" rx="1.6"/>`,
  ),
  globe: lineIcon(
    html`<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18"/>`,
  ),
  external: html`<svg class="ext-icon" viewBox="0 0 24 24" width="10" height="10" fill="none" stroke="currentColor" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"><path d="M7 17 17 7M8 7h9v9"/></svg>`,
});

/**
 * The header row: the brand mark, the title over the caller's subtitle (written as text), a
 * spacer, and the caller's right-hand markup.
 * @param {{subtitle: string, rightHtml?: Markup}} parts
 * @returns {Markup}
 */
export function popoverHeader({ subtitle, rightHtml }) {
  return html`<div class="pv-header"><div class="pv-mark">${brandMark()}</div><div><div class="pv-title">Lumenwick</div><div class="pv-subtitle">${subtitle}</div></div><div class="spacer"></div>${rightHtml ?? ""}</div>`;
}

/** @returns {Markup} the footer row: Reports, Settings, Quit */
export function popoverFooter() {
  return html`<div class="pv-footer"><button type="button" id="footerReportsBtn" title="${`Open Reports · ${reportsShortcut}`}">${icons.reports}<span>Reports</span></button><button type="button" id="settingsBtn">${icons.gear}<span>Settings</span></button><button type="button" id="quitBtn">${icons.quit}<span>Quit</span></button></div>`;
}

/**
 * The radio inputs and labels of a segmented control; the caller puts them inside an element of
 * classes `segmented` and `seg`.
 * @param {string} name
 * @param {readonly {value: string, label: string}[]} options
 * @param {string} current
 * @param {boolean} disabled
 * @returns {Markup[]}
 */
export function segmentedRadios(name, options, current, disabled) {
  return options.map(({ value, label }) => {
    const id = `${name}-${value}`;
    return html`<input type="radio" name="${name}" id="${id}" class="seg-radio" value="${value}"${value === current ? html` checked` : ""}${disabled ? html` disabled` : ""}><label for="${id}" class="segmented-item">${label}</label>`;
  });
}
