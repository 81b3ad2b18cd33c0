// What every chart does after its first draw: it draws again on "lw:themechange" with the
// other palette, charts of the first kind draw again when their slot crosses 420 px (and only
// then), and a chart whose slot is replaced leaves no listener, no size observer and no heap
// behind, however often it is replaced.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser } from "../rig/browser.js";
import { newSlot, openChartPage } from "../rig/chart-page.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

// The seam: theme listeners on the window and size observers still observing, counted.
const COUNTERS = `
  window.__themeListeners = 0;
  window.__observers = 0;
  {
    const add = window.addEventListener.bind(window);
    const remove = window.removeEventListener.bind(window);
    const held = new Set();
    window.addEventListener = (type, fn, opts) => {
      if (type === "lw:themechange" && !held.has(fn)) { held.add(fn); window.__themeListeners = held.size; }
      return add(type, fn, opts);
    };
    window.removeEventListener = (type, fn, opts) => {
      if (type === "lw:themechange" && held.delete(fn)) window.__themeListeners = held.size;
      return remove(type, fn, opts);
    };
    const Native = window.ResizeObserver;
    window.ResizeObserver = class extends Native {
      #on = false;
      observe(target, options) { if (!this.#on) { this.#on = true; window.__observers += 1; } return super.observe(target, options); }
      disconnect() { if (this.#on) { this.#on = false; window.__observers -= 1; } return super.disconnect(); }
    };
  }`;

/**
 * Every chart kind, drawn into `slot` with some data; `followsSize` says whether it draws again when the width crosses 420 px, `observesWidth` that it
 * watches the width without drawing again.
 * @type {{name: string, draw: string, followsSize: boolean, observesWidth?: boolean}[]}
 */
export const CHART_KINDS = [
  {
    name: "barChart",
    followsSize: true,
    draw: `kit.barChart(slot, Array.from({ length: 7 }, (_, i) => ({ x: "d" + i, y: i * 600 })))`,
  },
  { name: "ringChart", followsSize: false, draw: `kit.ringChart(slot, 0.4, { label: "of best" })` },
  {
    name: "areaChart",
    followsSize: true,
    draw: `kit.areaChart(slot, Array.from({ length: 24 }, (_, h) => ({ x: h, y: (h * 7) % 50 })), { curve: "smooth", shadeFromIndex: 21, color: "--c-editor" })`,
  },
  {
    name: "stackedBarChart",
    followsSize: true,
    draw: `kit.stackedBarChart(slot, Array.from({ length: 7 }, (_, i) => ({ x: "d" + i, segments: [{ key: "editor", value: 3600 + i * 60, color: "--c-editor", label: "Editors" }, { key: "term", value: 1200, color: "--c-term", label: "Terminals" }] })))`,
  },
  {
    name: "nightLog",
    followsSize: true,
    draw: `kit.nightLog(slot, Array.from({ length: 16 }, (_, i) => ({ date: "2025-02-" + String(i + 1).padStart(2, "0"), status: ["clean", "fall", "paused", "pardoned"][i % 4], pastCutoffSeconds: i * 60, hours: [{ hour: 20, seconds: 600 }] })), { curfewStart: "21:00", curfewEnd: "06:00", graceSeconds: 300 })`,
  },
  {
    name: "pastCutoffChart",
    followsSize: true,
    draw: `kit.pastCutoffChart(slot, Array.from({ length: 30 }, (_, i) => ({ date: "d" + i, status: ["clean", "fall", "unverified"][i % 3], pastCutoffSeconds: (i % 5) * 240 })), { graceSeconds: 300 })`,
  },
  {
    name: "nightCalendar",
    followsSize: true,
    draw: `kit.nightCalendar(slot, Array.from({ length: 60 }, (_, i) => ({ date: new Date(Date.UTC(2025, 0, 1 + i)).toISOString().slice(0, 10), status: ["clean", "fall", "paused", "unverified", "pardoned"][i % 5] })), { cellSize: 18 })`,
  },
  {
    name: "sparkline",
    followsSize: false,
    draw: `kit.sparkline(slot, [1, 4, 2, 8], { color: "--clean" })`,
  },
  {
    name: "appBars",
    followsSize: false,
    observesWidth: true,
    draw: `kit.appBars(slot, [{ name: "Code", category: "editor", initial: "C", seconds: 600, share: 0.7, sparkline: [1, 2, 3, 4] }, { name: "Term", category: "term", initial: "T", seconds: 300, share: 0.3, sparkline: [4, 3, 2, 1] }], { categories: kit.reportCategories })`,
  },
];

/** @param {import("playwright-core").Page} page */
const counters = (page) =>
  page.evaluate(() => {
    const w = /** @type {any} */ (window);
    return { listeners: w.__themeListeners, observers: w.__observers };
  });

describe("a chart drawn again", () => {
  for (const kind of CHART_KINDS) {
    test(`${kind.name}: one listener per slot however often it draws, and a redraw on lw:themechange with the dark palette`, async () => {
      const { page, context } = await openChartPage(browser, { initScripts: [COUNTERS] });
      const before = await counters(page);
      await newSlot(page, 600);
      for (let i = 0; i < 3; i++) await page.evaluate(kind.draw);
      assert.deepEqual(await counters(page), {
        listeners: before.listeners + 1,
        observers: before.observers + (kind.followsSize || kind.observesWidth ? 1 : 0),
      });
      const colours = () =>
        page.evaluate(() => {
          const w = /** @type {any} */ (window);
          const svg = w.slot.querySelector("svg");
          svg.dataset.old = "1";
          return [...w.slot.querySelectorAll("[stroke], [fill]")]
            .map((el) => `${el.getAttribute("stroke")}|${el.getAttribute("fill")}`)
            .join(" ");
        });
      const light = await colours();
      await page.evaluate(() => /** @type {any} */ (window).kit.applyAppearance("dark"));
      const redrawn = await page.evaluate(
        () => !(/** @type {any} */ (window).slot.querySelector("svg").dataset.old),
      );
      assert.ok(redrawn, "a new drawing");
      const dark = await colours();
      assert.notEqual(dark, light, "the colours are read again from the dark tokens");
      assert.deepEqual(await counters(page), {
        listeners: before.listeners + 1,
        observers: before.observers + (kind.followsSize || kind.observesWidth ? 1 : 0),
      });
      await context.close();
    });
  }

  test("a chart of the first kind draws again when its slot crosses 420 px, and only then", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 500);
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.kit.barChart(
        w.slot,
        Array.from({ length: 13 }, (_, i) => ({ x: `d${i}`, y: i })),
      );
      w.slot.querySelector("svg").dataset.first = "1";
    });
    const labels = () =>
      page.evaluate(() => [.../** @type {any} */ (window).slot.querySelectorAll("text")].length);
    const classes = () => page.evaluate(() => /** @type {any} */ (window).slot.className);
    const same = () =>
      page.evaluate(
        () => /** @type {any} */ (window).slot.querySelector("svg").dataset.first === "1",
      );
    assert.equal(await labels(), 7, "42 px apart at 500 px");
    assert.match(await classes(), /\blw-chart-lg\b/);
    await page.evaluate(() => {
      /** @type {any} */ (window).slot.style.width = "450px";
    });
    // A resize is observed in the rendering of the next frame; two frames on, it has been.
    await page.evaluate(
      () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
    );
    assert.equal(await same(), true, "a resize on the same side of 420 px draws nothing");
    await page.evaluate(() => {
      /** @type {any} */ (window).slot.style.width = "410px";
    });
    await page.waitForFunction(
      () => /** @type {any} */ (window).slot.querySelector("svg").dataset.first !== "1",
    );
    assert.equal(await labels(), 13, "30 px apart in a narrow slot");
    assert.match(await classes(), /\blw-chart-sm\b/);
    assert.doesNotMatch(await classes(), /\blw-chart-lg\b/);
    await context.close();
  });
});

describe("a chart that leaves the page", () => {
  /**
   * Draws n charts of a kind, each in a new slot that replaces the last; `keep` holds on to the
   * replaced slots.
   * @param {import("playwright-core").Page} page
   * @param {string} draw
   * @param {number} n
   * @param {boolean} keep
   */
  const replace = (page, draw, n, keep) =>
    page.evaluate(async ([draw, n, keep]) => {
      const w = /** @type {any} */ (window);
      w.kept ??= [];
      const stage =
        document.getElementById("stage") ??
        document.body.appendChild(Object.assign(document.createElement("div"), { id: "stage" }));
      for (let i = 0; i < n; i++) {
        const slot = document.createElement("div");
        slot.style.width = "600px";
        stage.replaceChildren(slot);
        w.slot = slot;
        (0, eval)(draw);
        if (keep) w.kept.push(slot);
      }
      await new Promise((resolve) => setTimeout(resolve, 0));
    }, /** @type {const} */ ([draw, n, keep]));

  for (const kind of CHART_KINDS) {
    test(`${kind.name} replaced 50 times: only the chart in the page still listens`, async () => {
      const { page, context } = await openChartPage(browser, { initScripts: [COUNTERS] });
      const before = await counters(page);
      await replace(page, kind.draw, 50, false);
      assert.deepEqual(await counters(page), {
        listeners: before.listeners + 1,
        observers: before.observers + (kind.followsSize || kind.observesWidth ? 1 : 0),
      });
      // A slot removed without a new chart after it lets go as well.
      await page.evaluate(() => document.getElementById("stage")?.replaceChildren());
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      assert.deepEqual(await counters(page), before);
      await context.close();
    });
  }

  // The popover's two charts: the ring is drawn again every second of a grace countdown.
  for (const kind of CHART_KINDS.filter((k) => ["barChart", "ringChart"].includes(k.name))) {
    test(`${kind.name} replaced 1,000 times: no heap growth and no DOM left beyond noise`, async () => {
      const { page, context } = await openChartPage(browser, { initScripts: [COUNTERS] });
      const cdp = await context.newCDPSession(page);
      /** The heap in use and the page's DOM nodes, after a full collection. */
      const measure = async () => {
        await cdp.send("HeapProfiler.collectGarbage");
        await cdp.send("HeapProfiler.collectGarbage");
        const { usedSize } = await cdp.send("Runtime.getHeapUsage");
        const { nodes } = await cdp.send("Memory.getDOMCounters");
        return { heap: usedSize, nodes };
      };
      const before = await counters(page);
      // Warmed up first, so that compiled code and caches are not counted as growth.
      await replace(page, kind.draw, 300, false);
      const base = await measure();
      await replace(page, kind.draw, 1000, false);
      const after = await measure();
      const replaced = { heap: after.heap - base.heap, nodes: after.nodes - base.nodes };
      assert.deepEqual(await counters(page), {
        listeners: before.listeners + 1,
        observers: before.observers + (kind.followsSize || kind.observesWidth ? 1 : 0),
      });

      // The floor, measured in the same run: what 1,000 such charts weigh when something
      // holds on to them.
      const start = await measure();
      await replace(page, kind.draw, 1000, true);
      const end = await measure();
      const held = { heap: end.heap - start.heap, nodes: end.nodes - start.nodes };
      assert.ok(
        held.heap > 0 && held.nodes >= 1000,
        `held charts weigh something (${JSON.stringify(held)})`,
      );
      // A leak keeps about what holding them does; what is left is noise well below half of it.
      assert.ok(
        replaced.heap < held.heap / 2,
        `replaced charts left ${replaced.heap} bytes; 1,000 held ones weigh ${held.heap}`,
      );
      assert.ok(
        replaced.nodes <= held.nodes / 100,
        `replaced charts left ${replaced.nodes} nodes; 1,000 held ones hold ${held.nodes}`,
      );
      await context.close();
    });
  }
});
