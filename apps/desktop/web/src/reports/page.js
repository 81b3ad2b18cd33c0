// The reports page: a bar of seven tabs over one tab at a time, all drawn from one
// get_reports_data answer read at start (and the live status for Tonight). Switching tabs
// builds the shown tab's model from the data already held and draws it; nothing is fetched
// again.

import { initAppearance } from "../base/appearance.js";
import { getReportsData, getStatus, onStatusChanged } from "../base/commands.js";
import { html, unwrapMarkup } from "../base/html.js";
import { closeWindow } from "../base/shell.js";
import { appsModel, drawApps } from "./apps.js";
import { drawNights, nightsModel } from "./nights.js";
import { drawOverview, overviewModel } from "./overview.js";
import { drawRest, restModel } from "./rest.js";
import { reportsSource } from "./source.js";
import { drawStreak, streakModel } from "./streak.js";
import { drawTonight, tonightModel } from "./tonight.js";
import { drawWeek, weekModel } from "./week.js";

/** @typedef {import("../base/records.js").ReportsData} ReportsData */
/** @typedef {import("../base/records.js").StatusPayload} StatusPayload */
/** @typedef {import("./source.js").ReportsSource} ReportsSource */

/**
 * @typedef {object} Tab
 * @property {string} key
 * @property {string} label
 * @property {(source: ReportsSource) => object} model
 * @property {(view: HTMLElement, model: any) => void} draw draws what model builds
 */

/**
 * A tab whose view takes what its model builder returns.
 * @template {object} M
 * @param {string} key
 * @param {string} label
 * @param {(source: ReportsSource) => M} model
 * @param {(view: HTMLElement, model: M) => void} draw
 * @returns {Tab}
 */
const tab = (key, label, model, draw) => ({ key, label, model, draw });

/** The tabs in display order: each with its label, the model it draws from and its view. */
export const TABS = Object.freeze([
  tab("overview", "Overview", overviewModel, drawOverview),
  tab("tonight", "Tonight", tonightModel, drawTonight),
  tab("week", "Week", weekModel, drawWeek),
  tab("apps", "Apps", appsModel, drawApps),
  tab("nights", "Nights", nightsModel, drawNights),
  tab("streak", "Streak", streakModel, drawStreak),
  tab("rest", "Rest", restModel, drawRest),
]);

/** The page asks for this many days of data. */
export const REPORT_DAYS = 120;

export const LOADING_TEXT = "Loading…";
export const LOAD_ERROR_TEXT = "Couldn’t load local usage data.";

/**
 * @typedef {object} PageState
 * @property {string} tab
 * @property {ReportsData | null} data
 * @property {StatusPayload | null} live
 * @property {string | null} loadError
 */

/** @param {unknown} err @returns {string} */
const errorText = (err) =>
  typeof err === "string" ? err : err instanceof Error ? err.message : String(err);

/** @param {string} text @returns {HTMLParagraphElement} the body's line while there is no data */
function message(text) {
  const p = document.createElement("p");
  p.className = "reports-loading";
  p.textContent = text;
  return p;
}

/**
 * The page's header with the bar of tabs, and its empty body, in place of what the container
 * held.
 * @param {HTMLElement} app
 * @param {(key: string) => void} pick called with a tab's key when its button is clicked
 * @returns {{body: HTMLElement, buttons: Map<string, HTMLButtonElement>}}
 */
function buildShell(app, pick) {
  app.replaceChildren();
  const header = document.createElement("div");
  header.className = "reports-header";
  const bar = document.createElement("div");
  bar.className = "segmented";
  bar.setAttribute("role", "tablist");
  /** @type {Map<string, HTMLButtonElement>} */
  const buttons = new Map();
  for (const tab of TABS) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "segmented-item";
    button.setAttribute("role", "tab");
    button.dataset.tab = tab.key;
    button.textContent = tab.label;
    button.addEventListener("click", () => pick(tab.key));
    buttons.set(tab.key, button);
    bar.appendChild(button);
  }
  header.appendChild(bar);
  const body = document.createElement("div");
  body.className = "reports-body";
  app.append(header, body);
  return { body, buttons };
}

/**
 * Draws what the state calls for into the body: the failure, "Loading…", or the current tab.
 * @param {PageState} state
 * @param {HTMLElement} body
 */
function drawBody(state, body) {
  body.replaceChildren();
  if (state.loadError !== null) {
    body.appendChild(message(LOAD_ERROR_TEXT));
    return;
  }
  if (state.data === null) {
    body.appendChild(message(LOADING_TEXT));
    return;
  }
  const view = document.createElement("div");
  body.appendChild(view);
  const tab = TABS.find((t) => t.key === state.tab) ?? TABS[0];
  // Only the shown tab's model: the others' figures are built when their tab is shown.
  tab.draw(view, tab.model(reportsSource(state.data, { live: state.live })));
}

/** Ctrl+W (Cmd+W) closes the window. */
function installCloseKey() {
  document.addEventListener("keydown", (event) => {
    if (event.key.toLowerCase() !== "w" || !(event.metaKey || event.ctrlKey)) return;
    event.preventDefault();
    closeWindow().catch((err) => console.error("Reports: failed to close window", err));
  });
}

/**
 * Loads the live status and the reports data into the state; a failure of either is kept as
 * the state's answer, never thrown.
 * @param {PageState} state
 */
async function loadState(state) {
  try {
    state.live = await getStatus();
  } catch (err) {
    console.error("Reports: failed to load status", err);
    state.live = null;
  }
  try {
    state.data = await getReportsData(REPORT_DAYS);
    state.loadError = null;
  } catch (err) {
    console.error("Reports: failed to load reports data", err);
    state.data = null;
    state.loadError = errorText(err);
  }
}

/**
 * Keeps the state's live status current; the Tonight tab, which shows it, is drawn again when
 * it changes.
 * @param {PageState} state
 * @param {() => void} render
 */
async function followLiveStatus(state, render) {
  let lastLive = state.live === null ? null : JSON.stringify(state.live);
  try {
    await onStatusChanged((status) => {
      state.live = status;
      if (state.tab !== "tonight") return;
      const text = JSON.stringify(status);
      if (text === lastLive) return;
      lastLive = text;
      render();
    });
  } catch (err) {
    console.warn("Reports: status-changed listener unavailable", err);
  }
}

/**
 * Starts the page in its document: appearance, the first render ("Loading…"), the two loads,
 * the render of the data, the live status and the close key.
 * @returns {Promise<void>} settles once the page has loaded and subscribed
 */
export async function startReportsPage() {
  /** @type {PageState} */
  const state = { tab: "overview", data: null, live: null, loadError: null };
  /** @type {{body: HTMLElement, buttons: Map<string, HTMLButtonElement>} | null} */
  let shell = null;
  const app = document.getElementById("app");

  /** @param {string} key */
  const pick = (key) => {
    if (key === state.tab) return;
    state.tab = key;
    render();
  };

  function render() {
    if (!app) return;
    if (!shell) shell = buildShell(app, pick);
    for (const [key, button] of shell.buttons) {
      const current = key === state.tab;
      button.classList.toggle("is-active", current);
      button.setAttribute("aria-selected", String(current));
    }
    drawBody(state, shell.body);
  }

  try {
    initAppearance();
    // From the start, also while the data are still loading.
    installCloseKey();
    render();
    await loadState(state);
    render();
    await followLiveStatus(state, render);
  } catch (err) {
    console.error("Reports init failed:", err);
    if (app) {
      app.innerHTML = unwrapMarkup(
        html`<div style="padding:24px;font:13px/1.5 -apple-system, BlinkMacSystemFont, system-ui, sans-serif;color:#b00"><b>Startup error</b><br>${errorText(err)}</div>`,
      );
    }
  }
}
