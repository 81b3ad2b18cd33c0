// Markup pieces the reports tabs share, built by the html tag (which writes every text from
// outside the page as text).

import { html } from "../base/html.js";

/** @typedef {import("../base/html.js").Markup} Markup */

/**
 * The header every view starts with.
 * @param {string} title
 * @returns {Markup}
 */
export function viewHeader(title) {
  return html`<div class="row between" style="margin-bottom:14px"><p class="eyebrow">${title}</p></div>`;
}

/**
 * A stat tile: label, value and a plain sub-line or a change.
 * @param {string} label
 * @param {string} value
 * @param {{sub: string} | {delta: string, className: "up" | "down"}} foot
 * @returns {Markup}
 */
export function statTile(label, value, foot) {
  const last =
    "sub" in foot
      ? html`<span class="stat-sub">${foot.sub}</span>`
      : html`<span class="stat-delta ${foot.className}">${foot.delta}</span>`;
  return html`<div class="stat-tile"><span class="stat-label">${label}</span><span class="stat-value">${value}</span>${last}</div>`;
}

/**
 * @param {string} id
 * @param {string} [style]
 * @returns {Markup} an empty chart slot
 */
export function chartSlot(id, style = "") {
  return html`<div class="chart-slot" id="${id}"${style ? html` style="${style}"` : ""}></div>`;
}

/**
 * The chart slot of that id in a view; a view whose markup lacks it is a programming error.
 * @param {HTMLElement} view
 * @param {string} id
 * @returns {HTMLElement}
 */
export function slotOf(view, id) {
  const slot = /** @type {HTMLElement | null} */ (view.querySelector(`#${id}`));
  if (!slot) throw new Error(`Reports: missing chart slot #${id}`);
  return slot;
}
