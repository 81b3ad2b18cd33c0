// A page for drawing charts by hand: the built reports page with the fake shell, whose own
// start-up is held (its reports data never answer), and a stage block of a chosen width in
// which a test draws with the shared module's chart kit.
import { openPage, sharedModulePath } from "./browser.js";

/**
 * @typedef {object} ChartPageOptions
 * @property {"light" | "dark"} [colorScheme]
 * @property {string[]} [initScripts]
 * @property {boolean} [clock] the page clock installed before the load (animation frames run
 *   only as the test advances it)
 */

/**
 * @param {import("playwright-core").Browser} browser
 * @param {ChartPageOptions} [options]
 * @returns {Promise<import("./browser.js").OpenedPage & {kit: string}>} kit: the shared module's path
 */
export async function openChartPage(browser, options = {}) {
  const opened = await openPage(browser, {
    file: "reports.html",
    colorScheme: options.colorScheme,
    shell: { answers: { get_reports_data: { defer: true }, get_status: { defer: true } } },
    initScripts: options.initScripts,
    clock: options.clock,
  });
  // Held still from here on: an animation frame runs every 16 ms of the test's own stepping.
  if (options.clock) await opened.page.clock.pauseAt(100_000);
  const kit = await sharedModulePath(opened.page);
  await opened.page.evaluate(async (path) => {
    const w = /** @type {any} */ (window);
    w.kit = await import(path);
    const app = document.getElementById("app");
    if (app) app.style.display = "none";
  }, kit);
  return { ...opened, kit };
}

/**
 * Puts a new, empty slot of the given width in the page (replacing the stage's earlier one) and
 * answers nothing; in the page, `window.slot` is the slot.
 * @param {import("playwright-core").Page} page
 * @param {number} width px
 */
export function newSlot(page, width = 600) {
  return page.evaluate((w) => {
    let stage = document.getElementById("stage");
    if (!stage) {
      stage = document.createElement("div");
      stage.id = "stage";
      stage.style.cssText = "padding:20px;background:var(--bg)";
      document.body.appendChild(stage);
    }
    const slot = document.createElement("div");
    slot.className = "chart-slot";
    slot.style.width = `${w}px`;
    stage.replaceChildren(slot);
    /** @type {any} */ (window).slot = slot;
  }, width);
}
