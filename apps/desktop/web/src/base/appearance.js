// The page's theme. The native setting is the truth; browser storage keeps the last value a page
// applied so that the next load paints in the right colours before any command answers (the
// inline script in each page's head reads it).

import { getAppearance, onAppearanceChanged } from "./commands.js";

export const APPEARANCE_STORAGE_KEY = "lw-appearance";
export const THEME_ATTRIBUTE = "data-theme";
export const THEME_CHANGE_EVENT = "lw:themechange";

/**
 * The one way a page changes its theme: the root element's attribute (absent for "auto"), then
 * the page event that drawings redraw on, then the cached copy.
 * @param {import("./records.js").Appearance} appearance
 */
export function applyAppearance(appearance) {
  const root = document.documentElement;
  if (appearance === "auto") root.removeAttribute(THEME_ATTRIBUTE);
  else root.setAttribute(THEME_ATTRIBUTE, appearance);
  window.dispatchEvent(new Event(THEME_CHANGE_EVENT));
  try {
    localStorage.setItem(APPEARANCE_STORAGE_KEY, appearance);
  } catch {
    // The cache is only a head start for the next load; the page is already themed.
  }
}

/**
 * A page's appearance start-up: apply the stored appearance, and only then follow changes made
 * in any window. Never rejects, so a page may start it without waiting.
 * @returns {Promise<void>}
 */
export async function initAppearance() {
  try {
    applyAppearance(await getAppearance());
  } catch (err) {
    console.error("Failed to load appearance setting:", err);
  }
  try {
    await onAppearanceChanged((appearance) => applyAppearance(appearance));
  } catch (err) {
    console.error("Failed to register appearance listener:", err);
  }
}
