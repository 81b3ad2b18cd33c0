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

const EASING =
  /^(transform|stroke-dashoffset|width|opacity) 0?\.25s cubic-bezier\(0\.22, 1, 0\.36, 1\)$|^(transform|stroke-dashoffset|width|opacity) 250ms cubic-bezier\(0\.22, 1, 0\.36, 1\)$/;

/** @param {import("playwright-core").Page} page @param {string} script */
const draw = (page, script) => page.evaluate(script);

describe("bar chart", () => {
  test("bars, grid and labels of a week, in the lamp colour for marks, on a nice scale", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 600);
    const drawn = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.kit.barChart(w.slot, [
        { x: "Mon", y: 3600 },
        { x: "Tue" },
        { x: "Wed", y: 1800, label: "Wed 5" },
      ]);
      const svg = w.slot.querySelector("svg");
      const lamp = getComputedStyle(document.documentElement)
        .getPropertyValue("--lamp-mark")
        .trim();
      return {
        viewBox: svg.getAttribute("viewBox"),
        style: svg.getAttribute("style"),
        grid: [...svg.querySelectorAll("line")].map((l) => [
          l.getAttribute("x1"),
          l.getAttribute("x2"),
          l.getAttribute("y1"),
        ]),
        bars: [...svg.querySelectorAll("path")].map((p) => [
          p.getAttribute("d"),
          p.getAttribute("fill") === lamp,
        ]),
        labels: [...svg.querySelectorAll("text")].map((t) => [
          t.textContent,
          t.getAttribute("x"),
          t.getAttribute("y"),
          t.getAttribute("font-size"),
          t.getAttribute("text-anchor"),
        ]),
        hovers: [...svg.querySelectorAll("rect")].map((r) => [
          r.getAttribute("x"),
          r.getAttribute("width"),
          r.getAttribute("fill"),
        ]),
        tooltips: w.slot.querySelectorAll(".lw-tooltip").length,
        position: w.slot.style.position,
      };
    });
    assert.equal(drawn.viewBox, "0 0 600 220");
    assert.equal(drawn.style, "width:100%;height:auto;display:block");
    assert.deepEqual(drawn.grid, [
      ["24", "588", "198"],
      ["24", "588", "152.5"],
      ["24", "588", "107"],
      ["24", "588", "61.5"],
      ["24", "588", "16"],
    ]);
    assert.equal(drawn.bars.length, 2, "the bar of 0 is not drawn");
    assert.ok(drawn.bars.every(([, lamp]) => lamp));
    assert.match(
      String(drawn.bars[0][0]),
      /^M106,198 L106,38\.\d+ Q106,34\.\d+ 110,34\.\d+ L126,34\.\d+ Q130,34\.\d+ 130,38\.\d+ L130,198 Z$/,
    );
    assert.deepEqual(drawn.labels, [
      ["Mon", "118", "214", "9", "middle"],
      ["Tue", "306", "214", "9", "middle"],
      ["Wed 5", "494", "214", "9", "middle"],
    ]);
    assert.deepEqual(drawn.hovers, [
      ["24", "188", "transparent"],
      ["212", "188", "transparent"],
      ["400", "188", "transparent"],
    ]);
    assert.equal(drawn.tooltips, 1);
    assert.equal(drawn.position, "relative", "a static slot becomes relative");
    await context.close();
  });

  test("the tooltip shows the value and the label as text at the pointer, and hides on leaving", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 600);
    await draw(
      page,
      `kit.barChart(slot, [{ x: "<b>key</b>", y: 5400 }, { x: "b", y: 60, label: "<img src=x onerror=alert(1)>" }], { formatY: (v) => "<i>" + v + "</i>" })`,
    );
    const hovers = page.locator(".chart-slot svg rect");
    await hovers.nth(0).hover();
    const first = await page.evaluate(() => {
      const tip = /** @type {HTMLElement} */ (document.querySelector(".lw-tooltip"));
      return { html: tip.innerHTML, visible: tip.classList.contains("is-visible") };
    });
    assert.equal(
      first.html,
      '<span class="tt-value">&lt;i&gt;5400&lt;/i&gt;</span><br><span class="tt-label">&lt;b&gt;key&lt;/b&gt;</span>',
    );
    assert.equal(first.visible, true);
    await hovers.nth(1).hover();
    const box = await page.locator(".chart-slot").boundingBox();
    const hoverBox = await hovers.nth(1).boundingBox();
    const second = await page.evaluate(() => {
      const tip = /** @type {HTMLElement} */ (document.querySelector(".lw-tooltip"));
      return {
        text: tip.textContent,
        left: parseFloat(tip.style.left),
        top: parseFloat(tip.style.top),
        images: document.querySelectorAll("img").length,
      };
    });
    assert.equal(second.text, "<i>60</i><img src=x onerror=alert(1)>");
    assert.equal(second.images, 0);
    assert.ok(box && hoverBox);
    assert.ok(
      Math.abs(second.left - (hoverBox.x + hoverBox.width / 2 - box.x)) < 1.5,
      "left edge at the pointer's x",
    );
    assert.ok(
      Math.abs(second.top - (hoverBox.y + hoverBox.height / 2 - box.y - 10)) < 1.5,
      "10 px above the pointer",
    );
    await page.mouse.move(5, 700);
    assert.equal(
      await page.evaluate(() =>
        document.querySelector(".lw-tooltip")?.classList.contains("is-visible"),
      ),
      false,
    );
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
        w.kit.barChart(
          w.slot,
          [
            { x: "M", y: 60 },
            { x: "T", y: 120 },
          ],
          { fitWidth: true, height: 64, color: "--clean" },
        );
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
      w.kit.barChart(
        w.slot,
        Array.from({ length: 30 }, (_, i) => ({ x: `d${i}`, y: i })),
      );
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
      return [
        svg.getAttribute("viewBox"),
        text.textContent,
        text.getAttribute("x"),
        text.getAttribute("y"),
        text.getAttribute("font-size"),
        text.getAttribute("text-anchor"),
        text.getAttribute("fill") === ink3,
        w.slot.children.length,
      ];
    });
    assert.deepEqual(empty, ["0 0 600 180", "No data", "300", "90", "13", "middle", true, 1]);
    await context.close();
  });

  test("the bars grow up from their bottom edge over 250 ms, starting two frames after drawing", async () => {
    const { page, context } = await openChartPage(browser, { clock: true });
    await newSlot(page, 600);
    await draw(page, `kit.barChart(slot, [{ x: "a", y: 10 }, { x: "b", y: 20 }])`);
    const state = () =>
      page.evaluate(() =>
        [...document.querySelectorAll(".chart-slot path")].map((p) => {
          const s = /** @type {SVGElement} */ (p).style;
          return {
            transform: s.transform,
            transition: s.transition,
            origin: s.transformOrigin,
            box: s.transformBox,
          };
        }),
      );
    for (const bar of await state())
      assert.deepEqual(bar, {
        transform: "scaleY(0.001)",
        transition: "",
        origin: "50% 100%",
        box: "fill-box",
      });
    await page.clock.runFor(16);
    for (const bar of await state())
      assert.equal(bar.transform, "scaleY(0.001)", "one frame later: still the starting state");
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
        track: [
          track.getAttribute("r"),
          track.getAttribute("stroke") === tok("--card-hi"),
          track.getAttribute("stroke-width"),
          track.getAttribute("fill"),
        ],
        arc: [
          arc.getAttribute("r"),
          arc.getAttribute("stroke-linecap"),
          arc.getAttribute("transform"),
          Number(arc.getAttribute("stroke-dasharray")),
        ],
        arcColor: arc.getAttribute("stroke"),
        // Read back from the style, which keeps six significant digits.
        offset: parseFloat(arc.style.strokeDashoffset),
        transition: arc.style.transition,
        texts: texts.map((t) => [
          t.textContent,
          t.getAttribute("y"),
          t.getAttribute("font-size"),
          t.getAttribute("fill") === tok(t === texts[0] ? "--ink" : "--ink-3"),
        ]),
        tokens: { lamp: tok("--lamp-mark"), grace: tok("--grace") },
      };
    });

  test("geometry, colours and texts; the arc eases from empty to the value two frames after drawing", async () => {
    const { page, context } = await openChartPage(browser, { clock: true });
    await newSlot(page, 120);
    await draw(
      page,
      `kit.ringChart(slot, 0.25, { color: "--grace", centerText: "3m", label: "grace left", height: 120 })`,
    );
    const c = 2 * Math.PI * 52;
    let drawn = await ring(page);
    assert.equal(drawn.viewBox, "0 0 120 120");
    assert.deepEqual(drawn.track, ["52", true, "12", "none"]);
    assert.deepEqual(drawn.arc.slice(0, 3), ["52", "round", "rotate(-90 60 60)"]);
    assert.ok(Math.abs(drawn.arc[3] - c) < 1e-6);
    assert.equal(drawn.arcColor, drawn.tokens.grace);
    assert.deepEqual(
      drawn.texts.map((t) => t.slice(0, 2)),
      [
        ["3m", "58"],
        ["grace left", String(60 + 0.14 * 120)],
      ],
    );
    assert.ok(
      drawn.texts.every((t) => t[3]),
      "centre text in --ink, label in --ink-3",
    );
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
    assert.equal(drawn.arcColor, drawn.tokens.lamp, "the lamp for marks by default");
    await context.close();
  });

  for (const [value, text] of /** @type {const} */ ([
    [-0.3, "0%"],
    [1.7, "100%"],
    [0.456, "46%"],
  ])) {
    test(`a value of ${value} draws as ${text}, the centre text 6 below the centre without a label`, async () => {
      const { page, context } = await openChartPage(browser, { clock: true });
      await newSlot(page, 140);
      await draw(page, `kit.ringChart(slot, ${value})`);
      await page.clock.runFor(40);
      const drawn = await ring(page);
      assert.deepEqual(
        drawn.texts.map((t) => t.slice(0, 3)),
        [[text, "76", String(0.19 * 140)]],
      );
      const c = 2 * Math.PI * 62;
      const clamped = Math.min(1, Math.max(0, value));
      assert.ok(Math.abs(drawn.offset - c * (1 - clamped)) < 0.01);
      await context.close();
    });
  }
});

describe("area chart", () => {
  test("an hourly curve with the curfew shaded, grid texts, gradient ids, end dot and hover guide", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 600);
    const drawn = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      const points = Array.from({ length: 24 }, (_, h) => ({
        x: h,
        y: h === 22 ? 30 : 0,
        label: `${h}h`,
      }));
      w.kit.areaChart(w.slot, points, {
        color: "--c-editor",
        height: 160,
        curve: "smooth",
        maxY: 60,
        formatY: (/** @type {number} */ v) => `${Math.round(v)}m`,
        shadeFromIndex: 21,
        shadeLabel: "curfew",
      });
      w.kit.areaChart(w.slot, points, {
        color: "--c-editor",
        height: 160,
        curve: "smooth",
        maxY: 60,
        formatY: (/** @type {number} */ v) => `${Math.round(v)}m`,
        shadeFromIndex: 21,
      });
      const svg = w.slot.querySelector("svg");
      const root = getComputedStyle(document.documentElement);
      const gradients = [...svg.querySelectorAll("linearGradient")].map((g) => g.id);
      const [area, line] = svg.querySelectorAll("path");
      const texts = [...svg.querySelectorAll("text")].map((t) => [
        t.textContent,
        t.getAttribute("x"),
        t.getAttribute("text-anchor"),
        t.getAttribute("font-size"),
      ]);
      const shade = svg.querySelector("rect");
      const circles = [...svg.querySelectorAll("circle")];
      return {
        gradients,
        areaFill: area.getAttribute("fill"),
        line: [
          line.getAttribute("stroke") === root.getPropertyValue("--c-editor").trim(),
          line.getAttribute("stroke-width"),
          line.getAttribute("stroke-linecap"),
          line.getAttribute("fill"),
          /C/.test(line.getAttribute("d") ?? ""),
        ],
        shade: [
          Number(shade.getAttribute("x")).toFixed(3),
          Number(shade.getAttribute("width")).toFixed(3),
          shade.getAttribute("y"),
          shade.getAttribute("height"),
          shade.getAttribute("fill"),
        ],
        shadeStops: [...svg.querySelectorAll(`#${gradients[1]} stop`)].map((s) => [
          s.getAttribute("stop-color") === root.getPropertyValue("--night").trim(),
          s.getAttribute("stop-opacity"),
        ]),
        texts,
        endDot: [
          circles[0].getAttribute("cx"),
          circles[0].getAttribute("r"),
          circles[0].getAttribute("stroke") === root.getPropertyValue("--surface").trim(),
          circles[0].getAttribute("stroke-width"),
        ],
      };
    });
    assert.equal(drawn.gradients.length, 2);
    assert.match(drawn.gradients[0], /^al-grad-\d+$/);
    assert.match(drawn.gradients[1], /^al-shade-\d+$/);
    assert.equal(drawn.areaFill, `url(#${drawn.gradients[0]})`);
    assert.deepEqual(drawn.line, [true, "1.75", "round", "none", true]);
    assert.deepEqual(drawn.shade, [
      (40 + (21 / 23) * 548).toFixed(3),
      (548 - (21 / 23) * 548).toFixed(3),
      "16",
      "122",
      `url(#${drawn.gradients[1]})`,
    ]);
    assert.deepEqual(drawn.shadeStops, [
      [true, "0.9"],
      [true, "0.78"],
    ]);
    assert.deepEqual(drawn.texts, [
      ["curfew", String(40 + (21 / 23) * 548 + 6), "start", "9"],
      ["0m", "34", "end", "9"],
      ["20m", "34", "end", "9"],
      ["40m", "34", "end", "9"],
      ["60m", "34", "end", "9"],
    ]);
    assert.deepEqual(drawn.endDot, ["588", "4", true, "2"]);

    // Ids are unique across the page: a second chart gets the next numbers.
    const again = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.kit.areaChart(w.slot, [{ x: 1, y: 1 }], { shadeFromIndex: 0 });
      return [...w.slot.querySelectorAll("linearGradient")].map((g) => g.id);
    });
    assert.equal(new Set([...drawn.gradients, ...again]).size, 4);

    // Hovering the 23rd hour moves the guide and the dot there and shows its value and label.
    const svgBox = await page.locator(".chart-slot svg").boundingBox();
    assert.ok(svgBox);
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      const points = Array.from({ length: 24 }, (_, h) => ({
        x: h,
        y: h === 22 ? 30 : 0,
        label: `${h}h`,
      }));
      w.kit.areaChart(w.slot, points, {
        height: 160,
        maxY: 60,
        formatY: (/** @type {number} */ v) => `${Math.round(v)}m`,
      });
    });
    const x22 = svgBox.x + ((40 + (22 / 23) * 548) / 600) * svgBox.width;
    await page.mouse.move(x22 + 2, svgBox.y + svgBox.height / 2);
    const hovered = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      const svg = w.slot.querySelector("svg");
      const guide = [...svg.querySelectorAll("line")].pop();
      const dot = svg.querySelectorAll("circle")[1];
      return {
        guide: [guide.getAttribute("x1"), guide.getAttribute("visibility")],
        dot: [dot.getAttribute("cx"), dot.getAttribute("visibility")],
        tip: w.slot.querySelector(".lw-tooltip").textContent,
      };
    });
    assert.deepEqual(hovered, {
      guide: [String(40 + (22 / 23) * 548), "visible"],
      dot: [String(40 + (22 / 23) * 548), "visible"],
      tip: "30m22h",
    });
    await page.mouse.move(svgBox.x + 2, svgBox.y + svgBox.height + 50);
    const left = await page.evaluate(
      () =>
        [.../** @type {any} */ (window).slot.querySelectorAll("svg line, svg circle")].filter(
          (el) => el.getAttribute("visibility") === "visible",
        ).length,
    );
    assert.equal(left, 0);
    await context.close();
  });

  test("the area fades in and the line draws in, two frames after drawing", async () => {
    const { page, context } = await openChartPage(browser, { clock: true });
    await newSlot(page, 600);
    await draw(
      page,
      `kit.areaChart(slot, [{ x: 0, y: 1 }, { x: 1, y: 5 }, { x: 2, y: 2 }], { curve: "smooth" })`,
    );
    const state = () =>
      page.evaluate(() => {
        const [area, line] = /** @type {NodeListOf<SVGPathElement>} */ (
          document.querySelectorAll(".chart-slot path")
        );
        return {
          opacity: area.style.opacity,
          areaTransition: area.style.transition,
          dash: parseFloat(line.style.strokeDasharray),
          offset: parseFloat(line.style.strokeDashoffset),
          lineTransition: line.style.transition,
          length: line.getTotalLength(),
        };
      });
    const start = await state();
    assert.equal(start.opacity, "0");
    assert.ok(
      Math.abs(start.dash - start.length) < 0.01 && Math.abs(start.offset - start.length) < 0.01,
    );
    await page.clock.runFor(16);
    assert.equal((await state()).opacity, "0");
    await page.clock.runFor(16);
    const end = await state();
    assert.equal(end.opacity, "1");
    assert.equal(end.offset, 0);
    assert.match(end.areaTransition, EASING);
    assert.match(end.lineTransition, EASING);
    await context.close();
  });

  test("a single point draws no line to draw in, and no data draws the empty state at 600 × height", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 600);
    const single = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.kit.areaChart(w.slot, [{ x: "a", y: 3 }], { maxY: 60 });
      const [, line] = w.slot.querySelectorAll("path");
      return [
        line.getAttribute("d"),
        line.style.strokeDasharray,
        w.slot.querySelector("circle").getAttribute("cx"),
      ];
    });
    assert.deepEqual(single, ["M314,188.9", "", "314"]);
    const empty = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.kit.areaChart(w.slot, [], { height: 200 });
      return [w.slot.querySelector("svg").getAttribute("viewBox"), w.slot.textContent];
    });
    assert.deepEqual(empty, ["0 0 600 200", "No data"]);
    await context.close();
  });
});

describe("stacked bar chart", () => {
  const WEEK = `[
    { x: "2025-03-01", label: "Sat 1", segments: [
      { key: "editor", value: 3600, color: "--c-editor", label: "Editors & IDEs" },
      { key: "term", value: 1800, color: "--c-term", label: "<b>Terminals</b>" } ] },
    { x: "2025-03-02", label: "Sun 2", segments: [] },
    { x: "2025-03-03", label: "Mon 3", segments: [{ key: "editor", value: 7200, color: "--c-editor", label: "Editors & IDEs" }] },
  ]`;

  test("segments stacked in their colours, boundaries in --surface, hour texts above 0, a legend of the keys", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 600);
    const drawn = await page.evaluate((week) => {
      const w = /** @type {any} */ (window);
      w.kit.stackedBarChart(w.slot, (0, eval)(week), { height: 200 });
      const svg = w.slot.querySelector("svg");
      const root = getComputedStyle(document.documentElement);
      const tok = (/** @type {string} */ n) => root.getPropertyValue(n).trim();
      const groups = [...svg.querySelectorAll("g")];
      return {
        viewBox: svg.getAttribute("viewBox"),
        axis: [...svg.querySelectorAll("text")].map((t) => t.textContent),
        groups: groups.map((g) =>
          [...g.children].map(
            (el) =>
              `${el.tagName}:${el.getAttribute("fill") ?? ""}${el.getAttribute("stroke") ?? ""}`,
          ),
        ),
        tokens: { editor: tok("--c-editor"), term: tok("--c-term"), surface: tok("--surface") },
        legend: [...w.slot.querySelectorAll(".lw-legend > span")].map((s) => s.textContent),
        legendHtml: w.slot.querySelector(".lw-legend").innerHTML.includes("<b>"),
      };
    }, WEEK);
    assert.equal(drawn.viewBox, "0 0 600 200");
    // A scale of 2 h in steps of 0.5 h: whole hours, rounded.
    assert.deepEqual(drawn.axis, ["1h", "1h", "2h", "2h", "Sat 1", "Sun 2", "Mon 3"]);
    assert.deepEqual(drawn.groups, [
      [`rect:${drawn.tokens.editor}`, `path:${drawn.tokens.term}`, `line:${drawn.tokens.surface}`],
      [`path:${drawn.tokens.editor}`],
    ]);
    assert.deepEqual(drawn.legend, ["Editors & IDEs", "<b>Terminals</b>"]);
    assert.equal(drawn.legendHtml, false, "labels are text");
    await context.close();
  });

  test("the tooltip titles the day and lists each segment with its dot, label and hours", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 600);
    await page.evaluate((week) => {
      const w = /** @type {any} */ (window);
      w.kit.stackedBarChart(w.slot, (0, eval)(week), { height: 200 });
    }, WEEK);
    await page.locator(".chart-slot svg > rect").first().hover();
    const tip = await page.evaluate(() => {
      const el = /** @type {HTMLElement} */ (document.querySelector(".lw-tooltip"));
      return {
        title: el.querySelector(".tt-value")?.textContent,
        rows: [...el.querySelectorAll(".tt-label")].map((r) => r.textContent),
        dots: [...el.querySelectorAll(":scope > div > span:first-child")].map(
          (d) => /** @type {HTMLElement} */ (d).style.width,
        ),
        bold: el.querySelectorAll("b").length,
      };
    });
    assert.deepEqual(tip, {
      title: "Sat 1",
      rows: ["Editors & IDEs: 1h", "<b>Terminals</b>: 1h"],
      dots: ["7px", "7px"],
      bold: 0,
    });
    await context.close();
  });

  test("bars grow up as groups; no bars is the empty state", async () => {
    const { page, context } = await openChartPage(browser, { clock: true });
    await newSlot(page, 600);
    await page.evaluate((week) => {
      const w = /** @type {any} */ (window);
      w.kit.stackedBarChart(w.slot, (0, eval)(week));
    }, WEEK);
    const transforms = () =>
      page.evaluate(() =>
        [...document.querySelectorAll(".chart-slot g")].map(
          (g) => /** @type {SVGElement} */ (g).style.transform,
        ),
      );
    assert.deepEqual(await transforms(), ["scaleY(0.001)", "scaleY(0.001)"]);
    await page.clock.runFor(32);
    assert.deepEqual(await transforms(), ["scaleY(1)", "scaleY(1)"]);
    const empty = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.kit.stackedBarChart(w.slot, []);
      return [w.slot.querySelector("svg").getAttribute("viewBox"), w.slot.textContent];
    });
    assert.deepEqual(empty, ["0 0 600 220", "No data"]);
    await context.close();
  });
});

describe("sparkline", () => {
  test("a line in the colour with a faint area, and nothing at all without values", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 100);
    const drawn = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.kit.sparkline(w.slot, [1, 3, 2]);
      const svg = w.slot.querySelector("svg");
      const [area, line] = svg.querySelectorAll("path");
      const ink2 = getComputedStyle(document.documentElement).getPropertyValue("--ink-2").trim();
      const result = {
        viewBox: svg.getAttribute("viewBox"),
        area: [area.getAttribute("fill") === ink2, area.getAttribute("fill-opacity")],
        line: [line.getAttribute("d"), line.getAttribute("stroke-width")],
      };
      w.kit.sparkline(w.slot, []);
      return { ...result, emptyChildren: w.slot.children.length };
    });
    assert.deepEqual(drawn, {
      viewBox: "0 0 100 28",
      area: [true, "0.1"],
      line: ["M2,18 L50,2 L98,10", "1.5"],
      emptyChildren: 0,
    });
    await context.close();
  });
});

describe("app bars", () => {
  const APPS = `[
    { name: "Visual Studio Code", category: "editor", initial: "V", seconds: 5400, share: 0.6, sparkline: [0, 0, 10, 10] },
    { name: "<img src=x onerror=alert(1)>", category: "games", initial: "<", seconds: 3600, share: 0.3, sparkline: [10, 10, 0, 0] },
    { name: "Terminal", category: "term", initial: "T", seconds: 60, share: 0.1, sparkline: [1, 1] },
  ]`;

  test("rows with chip, name, category, bar, value, trend and sparkline; outside texts as text", async () => {
    const { page, context } = await openChartPage(browser, { clock: true });
    await newSlot(page, 700);
    await page.evaluate((apps) => {
      const w = /** @type {any} */ (window);
      w.kit.appBars(w.slot, (0, eval)(apps), { categories: w.kit.reportCategories });
    }, APPS);
    const rows = () =>
      page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        return [...document.querySelectorAll(".chart-slot .lw-appbars-row")].map((row) => {
          const chip = /** @type {HTMLElement} */ (row.querySelector(".app-chip"));
          const fill = /** @type {HTMLElement} */ (row.querySelector(".lw-appbars-fill"));
          const trend = /** @type {HTMLElement} */ (row.querySelector("[title]"));
          return {
            chip: [chip.textContent, chip.style.background],
            name: row.querySelector(".lw-appbars-name")?.textContent,
            category: row.querySelector(".lw-appbars-category")?.textContent,
            fill: [fill.style.width, fill.style.transition],
            value: row.querySelector(".mono")?.textContent,
            trend: [
              trend.title,
              trend.querySelector("polygon, rect")?.tagName,
              trend.querySelector("polygon")?.getAttribute("points"),
            ],
            spark: [
              row.querySelector(".lw-appbars-spark svg")?.getAttribute("viewBox"),
              /** @type {HTMLElement} */ (row.querySelector(".lw-appbars-spark")).style.display,
            ],
            tokens: {
              editor: root.getPropertyValue("--c-editor").trim(),
              other: root.getPropertyValue("--c-other").trim(),
              term: root.getPropertyValue("--c-term").trim(),
            },
          };
        });
      });
    let drawn = await rows();
    const rgb = (/** @type {string} */ hex) =>
      `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ")})`;
    assert.deepEqual(
      drawn.map((r) => r.chip),
      [
        ["V", rgb(drawn[0].tokens.editor)],
        ["<", rgb(drawn[0].tokens.other)],
        ["T", rgb(drawn[0].tokens.term)],
      ],
    );
    assert.deepEqual(
      drawn.map((r) => [r.name, r.category, r.value]),
      [
        ["Visual Studio Code", "Editors & IDEs", "1h 30m"],
        ["<img src=x onerror=alert(1)>", "games", "1h"],
        ["Terminal", "Terminals", "1m"],
      ],
    );
    assert.equal(await page.evaluate(() => document.querySelectorAll("img").length), 0);
    assert.deepEqual(
      drawn.map((r) => r.trend.slice(0, 2)),
      [
        ["Trend over the last 14 nights", "polygon"],
        ["Trend over the last 14 nights", "polygon"],
        ["Trend over the last 14 nights", "rect"],
      ],
    );
    assert.notEqual(drawn[0].trend[2], drawn[1].trend[2], "up and down point different ways");
    assert.deepEqual(
      drawn.map((r) => r.spark),
      [
        ["0 0 56 24", ""],
        ["0 0 56 24", ""],
        ["0 0 56 24", ""],
      ],
    );
    assert.deepEqual(
      drawn.map((r) => r.fill),
      [
        ["0%", ""],
        ["0%", ""],
        ["0%", ""],
      ],
    );
    await page.clock.runFor(32);
    drawn = await rows();
    const widths = drawn.map((r) => parseFloat(r.fill[0]));
    [100, 50, (0.1 / 0.6) * 100].forEach((expected, i) =>
      assert.ok(Math.abs(widths[i] - expected) < 0.01, `${widths[i]} ≈ ${expected}`),
    );
    assert.ok(drawn.every((r) => r.fill[0].endsWith("%")));
    for (const r of drawn) assert.match(r.fill[1], EASING);
    await context.close();
  });

  test("narrower than 420 px the sparklines hide, without a redraw; wider they show again", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 700);
    await page.evaluate((apps) => {
      const w = /** @type {any} */ (window);
      w.kit.appBars(w.slot, (0, eval)(apps), { categories: w.kit.reportCategories });
      w.slot.firstElementChild.dataset.first = "1";
    }, APPS);
    const shown = () =>
      page.evaluate(() =>
        [...document.querySelectorAll(".lw-appbars-spark")].map(
          (s) => /** @type {HTMLElement} */ (s).style.display,
        ),
      );
    await page.evaluate(() => {
      /** @type {any} */ (window).slot.style.width = "380px";
    });
    await page.waitForFunction(() =>
      [...document.querySelectorAll(".lw-appbars-spark")].every(
        (s) => /** @type {HTMLElement} */ (s).style.display === "none",
      ),
    );
    assert.equal(
      await page.evaluate(() => /** @type {any} */ (window).slot.firstElementChild.dataset.first),
      "1",
      "the same rows",
    );
    await page.evaluate(() => {
      /** @type {any} */ (window).slot.style.width = "700px";
    });
    await page.waitForFunction(() =>
      [...document.querySelectorAll(".lw-appbars-spark")].every(
        (s) => /** @type {HTMLElement} */ (s).style.display === "",
      ),
    );
    assert.deepEqual(await shown(), ["", "", ""]);
    await context.close();
  });

  test("no apps: a No data note", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 700);
    const note = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.kit.appBars(w.slot, []);
      return [w.slot.children.length, w.slot.firstElementChild.className, w.slot.textContent];
    });
    assert.deepEqual(note, [1, "skeleton-note", "No data"]);
    await context.close();
  });
});
