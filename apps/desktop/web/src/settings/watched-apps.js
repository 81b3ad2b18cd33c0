// The Watched apps pane: the catalog in collapsible categories, Sync Now with its result, and the
// link for suggesting a missing application. The pane edits nothing itself.

import { html, openWallUrl, syncCatalogNow, unwrapMarkup, wire } from "../base/index.js";
import { loadCatalog, loadConfig } from "../popover/frame.js";
import { siteHostName, siteUrl } from "../popover/site.js";
import { fitWindowToContent } from "../popover/sizing.js";
import { popoverState } from "../popover/state.js";
import {
  SYNC_FEEDBACK_MS,
  catalogAfterSync,
  catalogNeedsFetch,
  categoryDotVar,
  groupByCategory,
  syncButtonState,
  syncFailureMessage,
  syncSuccessMessage,
} from "./watched-apps-model.js";

/** The categories the user has opened; they stay open for the page's life. */
const openCategories = new Set();
/** @type {ReturnType<typeof setTimeout> | null} */
let feedbackTimer = null;

/** @returns {import("../base/html.js").Markup} the pane's markup from the state record */
export function renderWatchedAppsPane() {
  const catalog = popoverState.currentCatalog;
  const count =
    catalog.length > 0 ? html` <span class="setting-count">${catalog.length}</span>` : "";
  const state = syncButtonState(popoverState.syncNowLoading, popoverState.syncNowFeedback);
  const list =
    catalog.length === 0
      ? html`<div class="setting-note" style="margin: 0; padding: 10px 12px">Couldn't load the app catalog.</div>`
      : groupByCategory(catalog).map(
          ({ name, apps }) =>
            html`<details class="app-category" data-category="${name}"${openCategories.has(name) ? html` open` : ""}><summary class="app-category-label"><span><span class="app-category-dot" style="--dot: var(${categoryDotVar(name)});"></span>${name}</span><span class="app-category-count">${apps.length}</span></summary>${apps.map((app) => html`<div class="app-row">${app.name}</div>`)}</details>`,
        );
  const feedback = popoverState.syncNowFeedback;
  const feedbackLine = feedback
    ? html`<div class="setting-note" style="color: ${feedback.ok ? "var(--clean)" : "var(--fall-ink)"}">${feedback.message}</div>`
    : "";
  // A bare button: the shared sheets give sync-now-link its colours only.
  const disabled = popoverState.syncNowLoading ? html` disabled` : "";
  return html`<div class="settings-pane-title">Watched apps</div><div class="settings-pane-sub">This is the full list Lumenwick watches. Open any of them after curfew and the countdown starts. Missing one? Suggest it on <button type="button" class="link-btn" id="suggestAppLink">${`${siteHostName()}/watched-apps`}</button>.</div><div class="catalog-head"><span>Catalog${count}</span><button type="button" class="sync-now-link" id="syncNowBtn" style="background: none; border: 0; padding: 0"${disabled}><span class="progress-stack" data-state="${state}"><span class="progress-label idle">Sync Now</span><span class="progress-label pending">Syncing…</span><span class="progress-label success">Synced</span><span class="progress-label error">Couldn't sync</span></span></button></div><div class="settings-group"><div class="watched-apps-scroll" id="watchedAppsList">${list}</div></div>${feedbackLine}`;
}

/** Attaches the pane's handlers. */
export function wireWatchedAppsPane() {
  for (const section of document.querySelectorAll("#watchedAppsList details.app-category")) {
    const details = /** @type {HTMLDetailsElement} */ (section);
    details.addEventListener("toggle", () => {
      const name = details.dataset.category ?? "";
      if (details.open) openCategories.add(name);
      else openCategories.delete(name);
      fitWindowToContent();
    });
  }
  wire("syncNowBtn", "click", () => void runSyncNow());
  wire("suggestAppLink", "click", () => {
    openWallUrl(siteUrl("/watched-apps")).catch((err) =>
      console.error("Failed to open watched apps page:", err),
    );
  });
}

/** Draws the pane again when it is the one shown. */
export function redrawWatchedAppsPane() {
  const pane = document.getElementById("settingsPane");
  if (popoverState.currentSettingsPane !== "apps" || !pane) return;
  pane.innerHTML = unwrapMarkup(renderWatchedAppsPane());
  wireWatchedAppsPane();
  fitWindowToContent();
}

/**
 * Opening the pane: drawn at once from the catalog in memory, which is read again when it is
 * empty or older than a minute.
 * @param {HTMLElement} pane
 */
export function openWatchedAppsPane(pane) {
  pane.innerHTML = unwrapMarkup(renderWatchedAppsPane());
  wireWatchedAppsPane();
  if (!catalogNeedsFetch(popoverState.currentCatalog, popoverState.lastCatalogFetchAt, Date.now()))
    return;
  void loadCatalog().then((apps) => {
    if (apps.length === 0) return;
    popoverState.currentCatalog = apps;
    redrawWatchedAppsPane();
  });
}

/** Sync Now: the native side fetches the catalog and replaces the watched list with it. */
export async function runSyncNow() {
  if (feedbackTimer !== null) clearTimeout(feedbackTimer);
  feedbackTimer = null;
  popoverState.syncNowLoading = true;
  popoverState.syncNowFeedback = null;
  redrawWatchedAppsPane();
  try {
    const answer = await syncCatalogNow();
    await loadConfig();
    popoverState.currentCatalog = [
      ...catalogAfterSync(popoverState.currentCatalog, await loadCatalog()),
    ];
    popoverState.syncNowFeedback = { ok: true, message: syncSuccessMessage(answer.total_apps) };
  } catch (err) {
    console.error("Failed to sync catalog:", err);
    popoverState.syncNowFeedback = { ok: false, message: syncFailureMessage(err) };
  }
  popoverState.syncNowLoading = false;
  redrawWatchedAppsPane();
  feedbackTimer = setTimeout(() => {
    feedbackTimer = null;
    popoverState.syncNowFeedback = null;
    redrawWatchedAppsPane();
  }, SYNC_FEEDBACK_MS);
}
