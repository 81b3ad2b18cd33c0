// The chart kit as drawn in chromium: the bar chart and the ring (their SVG geometry, texts,
// tooltips, entry animation and empty state), and the redraw machinery every chart shares.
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

const EASING = /^(transform|stroke-dashoffset|width|opacity) 0?\.25s cubic-bezier\(0\.22, 1, 0\.36, 1\)$|^(transform|stroke-dashoffset|width|opacity) 250ms cubic-bezier\(0\.22, 1, 0\.36, 1\)$/;

/** @param {import("playwright-core").Page} page @param {string} script */
const draw = (page, script) => page.evaluate(script);

describe("bar chart", () => {
  test("bars, grid and labels of a week, in the lamp colour, on a nice scale", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 600);
    const drawn = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.kit.barChart(w.slot, [{ x: "Mon", y: 3600 }, { x: "Tue" }, { x: "Wed", y: 1800, label: "Wed 5" }]);
      const svg = w.slot.querySelector("svg");
      const lamp = getComputedStyle(document.documentElement).getPropertyValue("--lamp").trim();
      return {
        viewBox: svg.getAttribute("viewBox"),
        style: svg.getAttribute("style"),
        grid: [...svg.querySelectorAll("line")].map((l) => [l.getAttribute("x1"), l.getAttribute("x2"), l.getAttribute("y1")]),
        bars: [...svg.querySelectorAll("path")].map((p) => [p.getAttribute("d"), p.getAttribute("fill") === lamp]),
        labels: [...svg.querySelectorAll("text")].map((t) => [t.textContent, t.getAttribute("x"), t.getAttribute("y"), t.getAttribute("font-size"), t.getAttribute("text-anchor")]),
        hovers: [...svg.querySelectorAll("rect")].map((r) => [r.getAttribute("x"), r.getAttribute("width"), r.getAttribute("fill")]),
        tooltips: w.slot.querySelectorAll(".lw-tooltip").length,
        position: w.slot.style.position,
      };
    });
    assert.equal(drawn.viewBox, "0 0 600 220");
    assert.equal(drawn.style, "width:100%;height:auto;display:block");
    assert.deepEqual(drawn.grid, [["24", "588", "198"], ["24", "588", "152.5"], ["24", "588", "107"], ["24", "588", "61.5"], ["24", "588", "16"]]);
    assert.equal(drawn.bars.length, 2, "the bar of 0 is not drawn");
    assert.ok(drawn.bars.every(([, lamp]) => lamp));
    assert.match(String(drawn.bars[0][0]), /^M106,198 L106,38\.\d+ Q106,34\.\d+ 110,34\.\d+ L126,34\.\d+ Q130,34\.\d+ 130,38\.\d+ L130,198 Z$/);
    assert.deepEqual(drawn.labels, [
      ["Mon", "118", "214", "9", "middle"],
      ["Tue", "306", "214", "9", "middle"],
      ["Wed 5", "494", "214", "9", "middle"],
    ]);
    assert.deepEqual(drawn.hovers, [["24", "188", "transparent"], ["212", "188", "transparent"], ["400", "188", "transparent"]]);
    assert.equal(drawn.tooltips, 1);
    assert.equal(drawn.position, "relative", "a static slot becomes relative");
    await context.close();
  });

  test("the tooltip shows the value and the label as text at the pointer, and hides on leaving", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 600);
    await draw(page, `kit.barChart(slot, [{ x: "<b>key</b>", y: 5400 }, { x: "b", y: 60, label: "<img src=x onerror=alert(1)>" }], { formatY: (v) => "<i>" + v + "</i>" })`);
    const hovers = page.locator(".chart-slot svg rect");
    await hovers.nth(0).hover();
    const first = await page.evaluate(() => {
      const tip = /** @type {HTMLElement} */ (document.querySelector(".lw-tooltip"));
      return { html: tip.innerHTML, visible: tip.classList.contains("is-visible") };
    });
    assert.equal(first.html, '<span class="tt-value">&lt;i&gt;5400&lt;/i&gt;</span><br><span class="tt-label">&lt;b&gt;key&lt;/b&gt;</span>');
    assert.equal(first.visible, true);
    await hovers.nth(1).hover();
    const box = await page.locator(".chart-slot").boundingBox();
    const hoverBox = await hovers.nth(1).boundingBox();
    const second = await page.evaluate(() => {
      const tip = /** @type {HTMLElement} */ (document.querySelector(".lw-tooltip"));
      return { text: tip.textContent, left: parseFloat(tip.style.left), top: parseFloat(tip.style.top), images: document.querySelectorAll("img").length };
    });
    assert.equal(second.text, "<i>60</i><img src=x onerror=alert(1)>");
    assert.equal(second.images, 0);
    assert.ok(box && hoverBox);
    assert.ok(Math.abs(second.left - (hoverBox.x + hoverBox.width / 2 - box.x)) < 1.5, "left edge at the pointer's x");
    assert.ok(Math.abs(second.top - (hoverBox.y + hoverBox.height / 2 - box.y - 10)) < 1.5, "10 px above the pointer");
    await page.mouse.move(5, 700);
    assert.equal(await page.evaluate(() => document.querySelector(".lw-tooltip")?.classList.contains("is-visible")), false);
    await context.close();
  });

  test("the default value text is formatSeconds", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 600);
    await draw(page, `kit.barChart(slot, [{ x: "a", y: 5400 }])`);
    await page.locator(".chart-slot svg rect").hover();
    assert.equal(await page.locator(".lw-tooltip .tt-value").textContent(), "1h 30m");
    await context.close();
  });

  for (const [name, width, expected] of /** @type {const} */ ([
    ["fitWidth in a 300 px slot draws 300 wide with labels of size 10", 300, "0 0 300 64"],
    ["fitWidth in a slot of 0 px falls back to 600", 0, "0 0 600 64"],
  ])) {
    test(name, async () => {
      const { page, context } = await openChartPage(browser);
      await newSlot(page, width);
      const result = await page.evaluate(() => {
        const w = /** @type {any} */ (window);
        w.kit.barChart(w.slot, [{ x: "M", y: 60 }, { x: "T", y: 120 }], { fitWidth: true, height: 64, color: "--clean" });
        const svg = w.slot.querySelector("svg");
        const clean = getComputedStyle(document.documentElement).getPropertyValue("--clean").trim();
        return {
          viewBox: svg.getAttribute("viewBox"),
          x1: svg.querySelector("line").getAttribute("x1"),
          size: svg.querySelector("text").getAttribute("font-size"),
          fill: svg.querySelector("path").getAttribute("fill") === clean,
        };
      });
      assert.deepEqual(result, { viewBox: expected, x1: "4", size: "10", fill: true });
      await context.close();
    });
  }

  test("labels are thinned to the slot's width, the last always written", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 300);
    const labels = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.kit.barChart(w.slot, Array.from({ length: 30 }, (_, i) => ({ x: `d${i}`, y: i })));
      return [...w.slot.querySelectorAll("text")].map((t) => t.textContent);
    });
    assert.deepEqual(labels, ["d0", "d3", "d6", "d9", "d12", "d15", "d18", "d21", "d24", "d29"]);
    await context.close();
  });

  test("no points: a 600 × height drawing reading No data in --ink-3", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 600);
    const empty = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.kit.barChart(w.slot, [], { height: 180 });
      const svg = w.slot.querySelector("svg");
      const text = svg.querySelector("text");
      const ink3 = getComputedStyle(document.documentElement).getPropertyValue("--ink-3").trim();
      return [svg.getAttribute("viewBox"), text.textContent, text.getAttribute("x"), text.getAttribute("y"), text.getAttribute("font-size"), text.getAttribute("text-anchor"), text.getAttribute("fill") === ink3, w.slot.children.length];
    });
    assert.deepEqual(empty, ["0 0 600 180", "No data", "300", "90", "13", "middle", true, 1]);
    await context.close();
  });

  test("the bars grow up from their bottom edge over 250 ms, starting two frames after drawing", async () => {
    const { page, context } = await openChartPage(browser, { clock: true });
    await newSlot(page, 600);
    await draw(page, `kit.barChart(slot, [{ x: "a", y: 10 }, { x: "b", y: 20 }])`);
    const state = () =>
      page.evaluate(() => [...document.querySelectorAll(".chart-slot path")].map((p) => {
        const s = /** @type {SVGElement} */ (p).style;
        return { transform: s.transform, transition: s.transition, origin: s.transformOrigin, box: s.transformBox };
      }));
    for (const bar of await state()) assert.deepEqual(bar, { transform: "scaleY(0.001)", transition: "", origin: "50% 100%", box: "fill-box" });
    await page.clock.runFor(16);
    for (const bar of await state()) assert.equal(bar.transform, "scaleY(0.001)", "one frame later: still the starting state");
    await page.clock.runFor(16);
    for (const bar of await state()) {
      assert.equal(bar.transform, "scaleY(1)");
      assert.match(bar.transition, EASING);
    }
    await context.close();
  });
});

describe("ring", () => {
  /**
   * @param {import("playwright-core").Page} page
   */
  const ring = (page) =>
    page.evaluate(() => {
      const w = /** @type {any} */ (window);
      const svg = w.slot.querySelector("svg");
      const [track, arc] = svg.querySelectorAll("circle");
      const texts = [...svg.querySelectorAll("text")];
      const root = getComputedStyle(document.documentElement);
      const tok = (/** @type {string} */ n) => root.getPropertyValue(n).trim();
      return {
        viewBox: svg.getAttribute("viewBox"),
        track: [track.getAttribute("r"), track.getAttribute("stroke") === tok("--card-hi"), track.getAttribute("stroke-width"), track.getAttribute("fill")],
        arc: [arc.getAttribute("r"), arc.getAttribute("stroke-linecap"), arc.getAttribute("transform"), Number(arc.getAttribute("stroke-dasharray"))],
        arcColor: arc.getAttribute("stroke"),
        // Read back from the style, which keeps six significant digits.
        offset: parseFloat(arc.style.strokeDashoffset),
        transition: arc.style.transition,
        texts: texts.map((t) => [t.textContent, t.getAttribute("y"), t.getAttribute("font-size"), t.getAttribute("fill") === tok(t === texts[0] ? "--ink" : "--ink-3")]),
        tokens: { lamp: tok("--lamp"), grace: tok("--grace") },
      };
    });

  test("geometry, colours and texts; the arc eases from empty to the value two frames after drawing", async () => {
    const { page, context } = await openChartPage(browser, { clock: true });
    await newSlot(page, 120);
    await draw(page, `kit.ringChart(slot, 0.25, { color: "--grace", centerText: "3m", label: "grace left", height: 120 })`);
    const c = 2 * Math.PI * 52;
    let drawn = await ring(page);
    assert.equal(drawn.viewBox, "0 0 120 120");
    assert.deepEqual(drawn.track, ["52", true, "12", "none"]);
    assert.deepEqual(drawn.arc.slice(0, 3), ["52", "round", "rotate(-90 60 60)"]);
    assert.ok(Math.abs(drawn.arc[3] - c) < 1e-6);
    assert.equal(drawn.arcColor, drawn.tokens.grace);
    assert.deepEqual(drawn.texts.map((t) => t.slice(0, 2)), [["3m", "58"], ["grace left", String(60 + 0.14 * 120)]]);
    assert.ok(drawn.texts.every((t) => t[3]), "centre text in --ink, label in --ink-3");
    assert.ok(Math.abs(drawn.offset - c) < 0.01, "starts empty");
    await page.clock.runFor(16);
    assert.ok(Math.abs((await ring(page)).offset - c) < 0.01, "still empty after one frame");
    await page.clock.runFor(16);
    drawn = await ring(page);
    assert.ok(Math.abs(drawn.offset - c * 0.75) < 0.01);
    assert.match(drawn.transition, EASING);
    await context.close();
  });

  test("drawn again with a new value, it glides from the value it showed before", async () => {
    const { page, context } = await openChartPage(browser, { clock: true });
    await newSlot(page, 140);
    await draw(page, `kit.ringChart(slot, 0.8)`);
    await page.clock.runFor(40);
    await draw(page, `kit.ringChart(slot, 0.5)`);
    const c = 2 * Math.PI * 62;
    const drawn = await ring(page);
    assert.ok(Math.abs(drawn.offset - c * 0.2) < 0.01, `from 0.8: ${drawn.offset}`);
    assert.equal(drawn.transition, "");
    await page.clock.runFor(32);
    assert.ok(Math.abs((await ring(page)).offset - c * 0.5) < 0.01);
    assert.equal(drawn.arcColor, drawn.tokens.lamp, "lamp by default");
    await context.close();
  });

  for (const [value, text] of /** @type {const} */ ([[-0.3, "0%"], [1.7, "100%"], [0.456, "46%"]])) {
    test(`a value of ${value} draws as ${text}, the centre text 6 below the centre without a label`, async () => {
      const { page, context } = await openChartPage(browser, { clock: true });
      await newSlot(page, 140);
      await draw(page, `kit.ringChart(slot, ${value})`);
      await page.clock.runFor(40);
      const drawn = await ring(page);
      assert.deepEqual(drawn.texts.map((t) => t.slice(0, 3)), [[text, "76", String(0.19 * 140)]]);
      const c = 2 * Math.PI * 62;
      const clamped = Math.min(1, Math.max(0, value));
      assert.ok(Math.abs(drawn.offset - c * (1 - clamped)) < 0.01);
      await context.close();
    });
  }
});
