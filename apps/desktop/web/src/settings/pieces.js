// What the settings panes share: the texts of a failed change, and the markup of a switch row
// and an error line, with the error line's writer.

import { html } from "../base/index.js";

/** @typedef {import("../base/html.js").Markup} Markup */

export const UPDATE_FAILED_FALLBACK = "Failed to update setting";

/**
 * The message under a control whose change failed: the error when it is a text, else the
 * fallback.
 * @param {unknown} err
 * @param {string} [fallback]
 * @returns {string}
 */
export function textOrFallback(err, fallback = UPDATE_FAILED_FALLBACK) {
  return typeof err === "string" && err !== "" ? err : fallback;
}

/**
 * The same, for controls that show any failure: the error converted to text, else the fallback
 * when that is empty.
 * @param {unknown} err
 * @param {string} [fallback]
 * @returns {string}
 */
export function asTextOrFallback(err, fallback = UPDATE_FAILED_FALLBACK) {
  const text = typeof err === "string" ? err : err instanceof Error ? err.message : String(err);
  return text === "" ? fallback : text;
}

/**
 * A row with a label for its switch, an optional sub-line and the switch.
 * @param {{id: string, label: string, sub?: string, subHtml?: Markup, checked: boolean}} row
 * @returns {Markup}
 */
export function switchRow({ id, label, sub, subHtml, checked }) {
  const subLine =
    subHtml !== undefined
      ? subHtml
      : sub !== undefined
        ? html`<div class="settings-row-sub">${sub}</div>`
        : "";
  return html`<div class="settings-row"><div class="settings-row-text"><label class="settings-row-label" for="${id}">${label}</label>${subLine}</div><input type="checkbox" role="switch" class="toggle-checkbox" id="${id}"${checked ? html` checked` : ""}></div>`;
}

/** @param {string} id @returns {Markup} an empty error line, which takes no room */
export function errorRow(id) {
  return html`<div class="settings-row-error" id="${id}"></div>`;
}

/**
 * Writes an error line as text; the empty text clears it.
 * @param {string} id
 * @param {string} text
 */
export function showRowError(id, text) {
  const el = document.getElementById(id);
  if (!el) return;
  el.textContent = text;
  el.classList.toggle("visible", text !== "");
}

/**
 * @param {string} id
 * @returns {HTMLInputElement | null}
 */
export function inputById(id) {
  const el = document.getElementById(id);
  return el instanceof HTMLInputElement ? el : null;
}

/**
 * @param {string} name a radio group's name
 * @returns {HTMLInputElement[]} its radios on the page, in order
 */
export function radiosNamed(name) {
  return /** @type {HTMLInputElement[]} */ ([
    ...document.querySelectorAll(`input[type="radio"][name="${name}"]`),
  ]);
}

/**
 * Checks the radio of `value` in a group and clears the others.
 * @param {string} name
 * @param {string} value
 */
export function selectRadio(name, value) {
  for (const radio of radiosNamed(name)) radio.checked = radio.value === value;
}
