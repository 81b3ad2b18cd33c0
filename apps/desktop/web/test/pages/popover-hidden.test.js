// The popover while its window is hidden: a status that only moves the numbers of the screen on
// the page waits until the window is shown, and the countdown's tick does not run meanwhile; a
// status that calls for another screen is drawn at once, so the window has its size before it
// shows. The page's visibility is the document's own (chromium's pages here are always shown, so
// the test sets what WebKitGTK reports for a hidden window).
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { emit, launchBrowser } from "../rig/browser.js";
import {
  callsOf,
  graceStatus,
  openPopover,
  settled,
  status,
  textOf,
  waitForScreen,
} from "../cases/popover.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const START = new Date("2025-03-04T22:10:00Z");

/** Lets the test hide and show the page as a window manager would, from document start. */
const VISIBILITY = `
  window.__setShown = (shown) => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (shown ? "visible" : "hidden") });
    Object.defineProperty(document, "hidden", { configurable: true, get: () => !shown });
    document.dispatchEvent(new Event("visibilitychange"));
  };`;

/**
 * Keeps count of the page's running intervals that come round within a minute (the countdown's
 * tick; the update check's six hours are not among them).
 */
const SHORT_INTERVALS = `
  (() => {
    const running = new Map();
    const start = window.setInterval.bind(window);
    const stop = window.clearInterval.bind(window);
    window.setInterval = (fn, ms, ...rest) => {
      const id = start(fn, ms, ...rest);
      if ((ms ?? 0) <= 60000) running.set(id, ms);
      return id;
    };
    window.clearInterval = (id) => {
      running.delete(id);
      stop(id);
    };
    window.__shortIntervals = () => running.size;
  })();`;

/** @param {import("playwright-core").Page} page @returns {Promise<number>} */
const shortIntervals = (page) =>
  page.evaluate(() => /** @type {any} */ (window).__shortIntervals());

/** @param {import("playwright-core").Page} page @param {boolean} shown */
const setShown = (page, shown) =>
  page.evaluate((s) => /** @type {any} */ (window).__setShown(s), shown);

/** @param {import("playwright-core").Page} page the ring's value as assistive technology reads it */
const ringNow = (page) =>
  page.evaluate(() => document.getElementById("graceRing")?.getAttribute("aria-valuenow") ?? null);

/** @param {import("playwright-core").Page} page what the grace screen says of the watched application */
const warning = (page) => textOf(page, ".warnbar .wt");

describe("the popover while its window is hidden", () => {
  test("a countdown's new numbers wait for the window to show, then all of the latest appear at once", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_status: { value: graceStatus({ grace_remaining_seconds: 125 }) } },
      initScripts: [VISIBILITY],
    });
    await setShown(page, false);
    for (const left of [124, 123, 122]) {
      await emit(
        page,
        "status-changed",
        graceStatus({ grace_remaining_seconds: left, watched_app_in_grace: "Cursor" }),
      );
    }
    await settled(page);
    assert.equal(await ringNow(page), "125");
    assert.equal(await warning(page), "Visual Studio Code is open — past your curfew.");

    await setShown(page, true);
    assert.equal(await ringNow(page), "122");
    assert.equal(await warning(page), "Cursor is open — past your curfew.");
    // Shown, each status is drawn as it comes.
    await emit(
      page,
      "status-changed",
      graceStatus({ grace_remaining_seconds: 121, watched_app_in_grace: "Cursor" }),
    );
    assert.equal(await ringNow(page), "121");
    await context.close();
  });

  // the status that arrives while hidden, the screen it calls for
  /** @type {[string, any, string][]} */
  const changes = [
    ["a countdown begins", graceStatus(), "grace"],
    ["the countdown runs out", status({ state: "violation", streak: 0 }), "fall"],
  ];
  for (const [name, next, screen] of changes) {
    test(`${name}: the ${screen} screen is drawn and sized while hidden`, async () => {
      const first = screen === "grace" ? status() : graceStatus();
      const { page, context } = await openPopover(browser, {
        answers: { get_status: { value: first } },
        initScripts: [VISIBILITY],
      });
      await setShown(page, false);
      const sized = (await callsOf(page, "plugin:window|set_size")).length;
      await emit(page, "status-changed", next);
      await waitForScreen(page, screen);
      // The size follows after layout (without an animation frame in a hidden window, a moment later).
      await page.waitForFunction(
        (n) =>
          /** @type {any} */ (window).__lumenwick_shell.calls.filter(
            (c) => c.cmd === "plugin:window|set_size",
          ).length > n,
        sized,
      );
      await context.close();
    });
  }

  // what is on the page when the window hides, and what comes while it is hidden
  /** @type {[string, any, any][]} */
  const hiddenCountdowns = [
    ["a countdown on the page", graceStatus(), graceStatus({ grace_remaining_seconds: 119 })],
    [
      "a countdown that begins while hidden",
      status(),
      graceStatus({ grace_remaining_seconds: 119 }),
    ],
  ];
  for (const [name, first, next] of hiddenCountdowns) {
    test(`${name}: no tick runs while hidden, and showing draws the latest ring and ticks again`, async () => {
      const { page, context } = await openPopover(browser, {
        answers: { get_status: { value: first } },
        initScripts: [VISIBILITY, SHORT_INTERVALS],
      });
      await setShown(page, false);
      await emit(page, "status-changed", next);
      await waitForScreen(page, "grace");
      await settled(page);
      assert.equal(await shortIntervals(page), 0);

      await setShown(page, true);
      assert.equal(await ringNow(page), "119");
      assert.equal(await shortIntervals(page), 1);
      // Hidden again, the tick stops again; shown, the one tick comes back.
      await setShown(page, false);
      assert.equal(await shortIntervals(page), 0);
      await setShown(page, true);
      assert.equal(await shortIntervals(page), 1);
      await context.close();
    });
  }

  test("the countdown's tick draws nothing while hidden and the ring is drawn again when shown", async () => {
    const { page, context } = await openPopover(browser, {
      clock: START,
      answers: { get_status: { value: graceStatus() } },
      initScripts: [VISIBILITY],
    });
    await setShown(page, false);
    await page.evaluate(() =>
      document.getElementById("graceRing")?.setAttribute("aria-valuenow", "untouched"),
    );
    await page.clock.runFor(3000);
    assert.equal(await ringNow(page), "untouched");
    await emit(page, "status-changed", graceStatus({ grace_remaining_seconds: 120 }));
    await setShown(page, true);
    assert.equal(await ringNow(page), "120");
    await page.clock.runFor(1000);
    assert.equal(await ringNow(page), "120");
    await context.close();
  });
});
