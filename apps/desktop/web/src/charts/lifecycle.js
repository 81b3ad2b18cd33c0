// What a chart keeps on its slot between draws, and when it draws again: on "lw:themechange"
// (every chart) and, for charts of the first kind, when the slot's width crosses 420 px.
//
// A slot holds one theme listener and at most one size observer; each draw replaces the
// earlier ones. A chart whose slot has left the page (a screen or tab drawn anew) drops both,
// so replaced charts leave nothing behind on the window.

import { THEME_CHANGE_EVENT } from "../base/appearance.js";
import { NARROW_WIDTH, isNarrowWidth } from "./scale.js";

export const SMALL_CLASS = "lw-chart-sm";
export const LARGE_CLASS = "lw-chart-lg";

/**
 * @typedef {object} SlotState
 * @property {(() => void) | null} themeListener
 * @property {ResizeObserver | null} sizeObserver
 * @property {boolean} seen whether the slot has stood in the page since it was last drawn
 * @property {number | undefined} ringValue the value the ring showed last
 * @property {boolean} expanded the night log's "Show all" state
 */

/** @typedef {HTMLElement & {lwChart?: SlotState}} ChartSlot */

/** @param {HTMLElement} slot @returns {SlotState} */
export function slotState(slot) {
  const chartSlot = /** @type {ChartSlot} */ (slot);
  chartSlot.lwChart ??= {
    themeListener: null,
    sizeObserver: null,
    seen: false,
    ringValue: undefined,
    expanded: false,
  };
  return chartSlot.lwChart;
}

/** @param {HTMLElement} slot @returns {number} its width in px, 0 before layout */
export function slotWidth(slot) {
  return slot.getBoundingClientRect().width;
}

/** @param {HTMLElement} slot @returns {boolean} */
export function isNarrowSlot(slot) {
  return isNarrowWidth(slotWidth(slot));
}

/**
 * Empties the slot for a new drawing; a slot that is statically positioned becomes relative,
 * so that the tooltip lines up with the pointer.
 * @param {HTMLElement} slot
 */
export function prepareSlot(slot) {
  slot.replaceChildren();
  if (getComputedStyle(slot).position === "static") slot.style.position = "relative";
}

/** Slots with a live chart. @type {Set<HTMLElement>} */
const live = new Set();
/** @type {MutationObserver | null} */
let removals = null;

/** @param {HTMLElement} slot */
function release(slot) {
  const state = slotState(slot);
  if (state.themeListener) window.removeEventListener(THEME_CHANGE_EVENT, state.themeListener);
  state.themeListener = null;
  state.sizeObserver?.disconnect();
  state.sizeObserver = null;
  live.delete(slot);
  if (live.size === 0 && removals) {
    removals.disconnect();
    removals = null;
  }
}

/** Drops the charts whose slot stood in the page and has left it. */
function sweep() {
  for (const slot of [...live]) {
    const state = slotState(slot);
    if (slot.isConnected) state.seen = true;
    else if (state.seen) release(slot);
  }
}

/**
 * Arranges a chart's redraws, replacing the slot's earlier listener and observer.
 * @param {HTMLElement} slot
 * @param {() => void} redraw draws the same chart again into the same slot
 * @param {{followSize: boolean}} kind charts of the first kind follow the slot's width too
 */
export function trackChart(slot, redraw, kind) {
  release(slot);
  const state = slotState(slot);
  state.seen = slot.isConnected;
  state.themeListener = () => {
    if (!slot.isConnected && state.seen) {
      release(slot);
      return;
    }
    redraw();
  };
  window.addEventListener(THEME_CHANGE_EVENT, state.themeListener);

  if (kind.followSize && typeof ResizeObserver === "function") {
    // A slot keeps its class across its own redraws, so a redraw never bounces it back.
    if (!slot.classList.contains(SMALL_CLASS) && !slot.classList.contains(LARGE_CLASS)) {
      slot.classList.add(isNarrowSlot(slot) ? SMALL_CLASS : LARGE_CLASS);
    }
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (!entry) return;
      const small = entry.contentRect.width < NARROW_WIDTH;
      if (slot.classList.contains(small ? SMALL_CLASS : LARGE_CLASS)) return;
      slot.classList.toggle(SMALL_CLASS, small);
      slot.classList.toggle(LARGE_CLASS, !small);
      redraw();
    });
    observer.observe(slot);
    state.sizeObserver = observer;
  }

  live.add(slot);
  if (!removals && typeof MutationObserver === "function") {
    removals = new MutationObserver(sweep);
    removals.observe(document.documentElement, { childList: true, subtree: true });
  }
}

/**
 * Replaces the slot's size observer by one of the caller's (the app bars hide their
 * sparklines in place rather than redraw).
 * @param {HTMLElement} slot
 * @param {(narrow: boolean) => void} onWidth called with whether the slot is below 420 px
 */
export function observeWidth(slot, onWidth) {
  const state = slotState(slot);
  state.sizeObserver?.disconnect();
  state.sizeObserver = null;
  if (typeof ResizeObserver !== "function") return;
  const observer = new ResizeObserver((entries) => {
    const entry = entries[entries.length - 1];
    if (entry) onWidth(entry.contentRect.width < NARROW_WIDTH);
  });
  observer.observe(slot);
  state.sizeObserver = observer;
}

/** @returns {number} slots whose chart still follows the theme (for tests and diagnostics) */
export function liveChartCount() {
  return live.size;
}
