// The popover window follows its content: 320 logical pixels wide and 200 to 800 high for a
// popover screen, 680 x 520 for the settings view. The window is resized, and put back under the
// status icon, only when the size differs from the one applied last.

import { logicalSize, repositionPopover, setWindowSize } from "../base/index.js";

export const POPOVER_WIDTH = 320;
export const POPOVER_MIN_HEIGHT = 200;
export const POPOVER_MAX_HEIGHT = 800;
export const SETTINGS_SIZE = Object.freeze({ width: 680, height: 520 });

/**
 * @param {"popover" | "settings"} surface
 * @param {number} renderedHeight the popover's height in CSS pixels (ignored for the settings)
 * @returns {{width: number, height: number}}
 */
export function fitSize(surface, renderedHeight) {
  if (surface === "settings") return { ...SETTINGS_SIZE };
  const height = Math.min(
    POPOVER_MAX_HEIGHT,
    Math.max(POPOVER_MIN_HEIGHT, Math.ceil(renderedHeight)),
  );
  return { width: POPOVER_WIDTH, height };
}

/** The size this page asked for last; 0 x 0 before the first. */
const lastApplied = { width: 0, height: 0 };

/**
 * Whether the page is drawn and its window fitted: a surface has been measured, and no
 * measurement or resize is scheduled or on its way. Those waiting for that are told when it
 * comes about.
 */
const drawn = {
  measured: false,
  pendingFits: 0,
  /** @type {(() => void)[]} */
  waiting: [],
};

function settleDrawn() {
  if (!drawn.measured || drawn.pendingFits > 0) return;
  for (const tell of drawn.waiting.splice(0)) tell();
}

/**
 * Resolves once the page shows a drawn screen and its window has the size fitted to it; at once
 * when it already does. The shell asks this before it shows the page's window.
 * @returns {Promise<void>}
 */
export function whenDrawn() {
  return new Promise((resolve) => {
    drawn.waiting.push(resolve);
    settleDrawn();
  });
}

/** Measures the drawn surface and applies its size (after layout, on an animation frame). */
async function applyFit() {
  const surface = document.querySelector(".popover, .settings-panel");
  if (!surface) return;
  drawn.measured = true;
  const size = surface.classList.contains("settings-panel")
    ? fitSize("settings", 0)
    : fitSize("popover", surface.getBoundingClientRect().height);
  if (size.width === lastApplied.width && size.height === lastApplied.height) return;
  // Remembered before the call: a size the shell refused is not asked for again.
  lastApplied.width = size.width;
  lastApplied.height = size.height;
  try {
    await setWindowSize(logicalSize(size.width, size.height));
    await repositionPopover();
  } catch (err) {
    console.error("Failed to resize window:", err);
  }
}

/** How long to wait for an animation frame before running without one. */
export const FRAME_WAIT_MS = 100;

/**
 * Runs `work` once, after layout: on the next animation frame, or after FRAME_WAIT_MS when no
 * frame comes. WebKitGTK runs no animation frames while the popover window is hidden, and the
 * popover is drawn (and sized) while hidden before it is first shown.
 * @param {() => void} work
 */
export function afterLayout(work) {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    work();
  };
  requestAnimationFrame(run);
  setTimeout(run, FRAME_WAIT_MS);
}

/** Schedules one measurement and resize of the popover window after the next layout. */
export function fitWindowToContent() {
  drawn.pendingFits += 1;
  afterLayout(() => {
    void applyFit().finally(() => {
      drawn.pendingFits -= 1;
      settleDrawn();
    });
  });
}
