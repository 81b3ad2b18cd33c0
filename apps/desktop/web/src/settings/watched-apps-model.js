// The Watched apps pane's rules, as pure functions: the catalog grouped by category, the
// categories' colours, when the catalog is read again, and the texts of Sync Now.

import { categoryKeyOf, reportCategories } from "../base/index.js";

/** @typedef {import("../base/records.js").CatalogApp} CatalogApp */

/** A catalog younger than this is drawn without asking the native side again. */
export const CATALOG_MAX_AGE_MS = 60_000;
/** How long the Sync Now feedback stands. */
export const SYNC_FEEDBACK_MS = 4000;

/**
 * The catalog's categories in the order each first occurs, each with its applications in
 * catalog order. Nothing is sorted.
 * @param {readonly CatalogApp[]} catalog
 * @returns {{name: string, apps: CatalogApp[]}[]}
 */
export function groupByCategory(catalog) {
  /** @type {Map<string, CatalogApp[]>} */
  const groups = new Map();
  for (const app of catalog) {
    const apps = groups.get(app.category);
    if (apps) apps.push(app);
    else groups.set(app.category, [app]);
  }
  return [...groups].map(([name, apps]) => ({ name, apps }));
}

/**
 * @param {string} category a native category name
 * @returns {string} the name of its colour variable ("--c-editor"), "--c-other" for the rest
 */
export function categoryDotVar(category) {
  const key = categoryKeyOf(category);
  return reportCategories.find((row) => row.key === key)?.varName ?? "--c-other";
}

/**
 * @param {readonly CatalogApp[]} catalog
 * @param {number} lastFetchAt milliseconds since the epoch, 0 when never
 * @param {number} now
 * @returns {boolean} whether opening the pane reads the catalog again
 */
export function catalogNeedsFetch(catalog, lastFetchAt, now) {
  return catalog.length === 0 || now - lastFetchAt > CATALOG_MAX_AGE_MS;
}

/** @param {number} totalApps @returns {string} */
export function syncSuccessMessage(totalApps) {
  return `Synced ✓ · ${totalApps} apps up to date`;
}

/**
 * @param {unknown} err the rejection of sync_catalog_now
 * @returns {string}
 */
export function syncFailureMessage(err) {
  const text = typeof err === "string" ? err.trim() : "";
  return `Sync failed — ${text === "" ? "check your connection" : text}`;
}

/**
 * @param {boolean} loading
 * @param {{ok: boolean} | null} feedback
 * @returns {"idle" | "pending" | "success" | "error"} the Sync Now button's label
 */
export function syncButtonState(loading, feedback) {
  if (loading) return "pending";
  if (feedback) return feedback.ok ? "success" : "error";
  return "idle";
}

/**
 * The list after a successful sync: the catalog read again, unless that read gave nothing,
 * in which case the list already shown stays (the sync itself reported success).
 * @param {readonly CatalogApp[]} shown
 * @param {readonly CatalogApp[]} reread
 * @returns {readonly CatalogApp[]}
 */
export function catalogAfterSync(shown, reread) {
  return reread.length > 0 ? reread : shown;
}
