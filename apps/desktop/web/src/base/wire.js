// Wiring a drawn screen by its elements' ids. An id the markup does not hold is a fault of the
// screen (a renamed id would wire nothing and say nothing): under the page rig, which sets
// `__lumenwick_strict_wiring`, it throws; in the product it logs one fixed line and wires
// nothing. A part that a screen draws only at times is passed with `{ optional: true }`.

/** @typedef {{optional?: boolean}} WireOptions */

/** @param {string} id */
function missingElement(id) {
  const text = `wiring: no element #${id}`;
  if (/** @type {any} */ (globalThis).__lumenwick_strict_wiring === true) throw new Error(text);
  console.error(text);
}

/**
 * The element with that id; null, after the report above, when there is none.
 * @param {string} id
 * @param {WireOptions} [options]
 * @returns {HTMLElement | null}
 */
export function byId(id, options = {}) {
  const element = document.getElementById(id);
  if (!element && options.optional !== true) missingElement(id);
  return element;
}

/**
 * Attaches a listener to the element with that id.
 * @template {keyof HTMLElementEventMap} K
 * @param {string} id
 * @param {K} type
 * @param {(event: HTMLElementEventMap[K]) => unknown} listener
 * @param {WireOptions} [options]
 * @returns {HTMLElement | null} the element, or null when there is none
 */
export function wire(id, type, listener, options = {}) {
  const element = byId(id, options);
  element?.addEventListener(type, listener);
  return element;
}
