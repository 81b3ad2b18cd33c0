// Markup pieces the reports tabs share. Every text from outside the page goes through
// escapeHtml before it enters markup.

import { escapeHtml } from "../base/escape.js";

export { escapeHtml };

/**
 * The header every view starts with.
 * @param {string} title
 * @returns {string}
 */
export function viewHeader(title) {
  return `<div class="row between" style="margin-bottom:14px"><p class="eyebrow">${escapeHtml(title)}</p></div>`;
}

/**
 * A stat tile: label, value and a plain sub-line or a change.
 * @param {string} label
 * @param {string} value
 * @param {{sub: string} | {delta: string, className: "up" | "down"}} foot
 * @returns {string}
 */
export function statTile(label, value, foot) {
  const last =
    "sub" in foot
      ? `<span class="stat-sub">${escapeHtml(foot.sub)}</span>`
      : `<span class="stat-delta ${foot.className}">${escapeHtml(foot.delta)}</span>`;
  return `<div class="stat-tile"><span class="stat-label">${escapeHtml(label)}</span><span class="stat-value">${escapeHtml(value)}</span>${last}</div>`;
}

/**
 * @param {string} id
 * @param {string} [style]
 * @returns {string} an empty chart slot
 */
export function chartSlot(id, style = "") {
  return `<div class="chart-slot" id="${id}"${style ? ` style="${style}"` : ""}></div>`;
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
