// The settings view in the page rig: the popover page opened at the settings window's size, the
// panel opened through the footer's Settings button, and the few reads the settings suites share.
import { openPage, shellCalls } from "./browser.js";

/** A fixed start for the page clock: Wednesday 5 March 2025, 14:00 UTC. */
export const CLOCK_START = Date.UTC(2025, 2, 5, 14, 0, 0);

/**
 * @typedef {import("./browser.js").PageOptions & {pane?: string}} SettingsOptions
 */

/**
 * Opens the popover page and its settings panel on `pane` ("curfew" unless given).
 * @param {import("playwright-core").Browser} browser
 * @param {SettingsOptions} [options]
 * @returns {Promise<import("./browser.js").OpenedPage>}
 */
export async function openSettingsPage(browser, options = {}) {
  const opened = await openPage(browser, { viewport: { width: 680, height: 520 }, ...options });
  const { page } = opened;
  await page.waitForSelector("#settingsBtn");
  await page.click("#settingsBtn");
  await page.waitForSelector(".settings-panel .settings-pane-title");
  if (options.pane && options.pane !== "curfew") await showPane(page, options.pane);
  return opened;
}

/**
 * Clicks a sidebar entry and waits until its pane is drawn.
 * @param {import("playwright-core").Page} page
 * @param {string} pane
 */
export async function showPane(page, pane) {
  await page.click(`.settings-nav-item[data-pane="${pane}"]`);
  await page.waitForFunction(
    (key) =>
      document.querySelector(".settings-nav-item.is-active")?.getAttribute("data-pane") === key,
    pane,
  );
}

/**
 * @param {import("playwright-core").Page} page
 * @param {string} cmd
 * @returns {Promise<any[]>} the arguments of every call of `cmd`, in order
 */
export async function callsOf(page, cmd) {
  return (await shellCalls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);
}

/**
 * Waits until `cmd` was called at least `count` times.
 * @param {import("playwright-core").Page} page
 * @param {string} cmd
 * @param {number} count
 */
export function waitForCalls(page, cmd, count) {
  return page.waitForFunction(
    ([c, n]) =>
      /** @type {any} */ (window).__lumenwick_shell.calls.filter(
        (/** @type {any} */ x) => x.cmd === c,
      ).length >= n,
    /** @type {const} */ ([cmd, count]),
  );
}

/**
 * @param {import("playwright-core").Page} page
 * @param {string} selector
 * @returns {Promise<string>} the element's text as shown
 */
export function textOf(page, selector) {
  return page.$eval(selector, (el) => /** @type {HTMLElement} */ (el).innerText.trim());
}

/**
 * Lets the page's pending promise work run (the fake shell answers on the microtask queue), with
 * the page clock paused.
 * @param {import("playwright-core").Page} page
 */
export function settleMicrotasks(page) {
  return page.evaluate(
    () => new Promise((resolve) => queueMicrotask(() => queueMicrotask(() => resolve(null)))),
  );
}
