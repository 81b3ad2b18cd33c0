// Scales and axis labels, shared by every chart. Pure: nothing here touches the page.

/** Below this width (and above 0) a slot counts as narrow and its charts draw more tightly. */
export const NARROW_WIDTH = 420;

/**
 * @typedef {object} NiceScale
 * @property {number} max the top of the scale
 * @property {number} step the distance between two grid lines
 * @property {number} steps how many steps lie between 0 and the top
 */

/**
 * A scale from 0 whose step is 1, 2, 5 or 10 times a power of ten.
 * @param {number} value the largest value to show
 * @param {number} count the number of steps aimed at
 * @returns {NiceScale}
 */
export function niceScale(value, count) {
  if (!(value > 0)) return { max: count, step: 1, steps: count };
  const raw = value / count;
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  const n = raw / magnitude;
  const step = (n <= 1 ? 1 : n <= 2 ? 2 : n <= 5 ? 5 : 10) * magnitude;
  const max = Math.ceil(value / step) * step;
  return { max, step, steps: Math.round(max / step) };
}

/** @param {number} width a slot's width in px @returns {boolean} */
export function isNarrowWidth(width) {
  return width > 0 && width < NARROW_WIDTH;
}

/**
 * Which of n labels along an axis are written, so that they keep a minimum spacing (30 px in a
 * narrow slot, else 42). The last label is always written; another one when its index is a
 * multiple of the stride and it stands at least a stride before the last.
 * @param {number} count how many labels there are
 * @param {number} slotWidth the slot's width in px (0: not laid out yet, counted as 600)
 * @returns {boolean[]} per label, whether it is written
 */
export function thinnedLabels(count, slotWidth) {
  const spacing = isNarrowWidth(slotWidth) ? 30 : 42;
  const width = slotWidth > 0 ? slotWidth : 600;
  const room = Math.max(1, Math.floor(width / spacing));
  const stride = Math.max(1, Math.ceil(count / room));
  const last = count - 1;
  return Array.from(
    { length: count },
    (_, i) => i === last || (i % stride === 0 && last - i >= stride),
  );
}

/**
 * A number as the charts read it: a finite number, else 0.
 * @param {unknown} value
 * @returns {number}
 */
export function numberOr0(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}
