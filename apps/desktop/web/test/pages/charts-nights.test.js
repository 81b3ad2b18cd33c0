// The night charts as drawn in chromium: the night log's rows, axis, marks and its Show all
// button that survives a theme change; the past-cutoff chart's bars, dots and grace marker;
// the calendar's months, squares, legend and hatching.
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

/** n nights from 2025-02-01 on, cycling through the given statuses. */
const NIGHTS = `(n, statuses = ["clean"]) => Array.from({ length: n }, (_, i) => {
  const date = new Date(Date.UTC(2025, 1, 1 + i)).toISOString().slice(0, 10);
  return { date, label: "L" + i, weekdayLabel: "W" + i, status: statuses[i % statuses.length], pastCutoffSeconds: 0, closedWithinGrace: false, lateAppName: null };
})`;

/** @param {import("playwright-core").Page} page */
const defineNights = (page) => page.evaluate(`window.nights = ${NIGHTS}`);

describe("night log", () => {
  test("15 nights: 14 rows and Show all 15; a click shows all and Show fewer; a theme change keeps it; a new slot starts collapsed", async () => {
    const { page, context } = await openChartPage(browser);
    await defineNights(page);
    await newSlot(page, 800);
    await page.evaluate(
      `kit.nightLog(slot, nights(15), { curfewStart: "21:00", curfewEnd: "06:00", graceSeconds: 300 })`,
    );
    const state = () =>
      page.evaluate(() => ({
        rows: [...document.querySelectorAll(".chart-slot .lw-nightlog-date")].map(
          (d) => d.textContent,
        ),
        button: document.querySelector(".chart-slot button")?.textContent,
      }));
    let drawn = await state();
    assert.equal(drawn.rows.length, 14);
    assert.equal(drawn.rows[0], "W1", "the last 14");
    assert.equal(drawn.button, "Show all 15");
    await page.getByRole("button", { name: "Show all 15" }).click();
    drawn = await state();
    assert.deepEqual([drawn.rows.length, drawn.rows[0], drawn.button], [15, "W0", "Show fewer"]);
    await page.evaluate(() => /** @type {any} */ (window).kit.applyAppearance("dark"));
    drawn = await state();
    assert.deepEqual(
      [drawn.rows.length, drawn.button],
      [15, "Show fewer"],
      "the expanded flag lives on the slot",
    );
    await page.getByRole("button", { name: "Show fewer" }).click();
    assert.equal((await state()).rows.length, 14);
    await page.getByRole("button", { name: "Show all 15" }).click();
    await newSlot(page, 800);
    await page.evaluate(`kit.nightLog(slot, nights(15), {})`);
    assert.equal((await state()).rows.length, 14, "a new slot starts collapsed");
    await context.close();
  });

  test("the axis of a 21:00 to 06:00 curfew, and only its ends and the cutoff in a narrow slot", async () => {
    const { page, context } = await openChartPage(browser);
    await defineNights(page);
    const ticks = () =>
      page.evaluate(() =>
        [...document.querySelectorAll(".chart-slot .lw-nightlog-tick")].map((t) => t.textContent),
      );
    await newSlot(page, 800);
    await page.evaluate(
      `kit.nightLog(slot, nights(3), { curfewStart: "21:00", curfewEnd: "06:00" })`,
    );
    assert.deepEqual(await ticks(), ["8p", "9:00 PM cutoff", "12a", "3a", "6a"]);
    const cutoff = await page.evaluate(() => {
      const el = /** @type {HTMLElement} */ (document.querySelector(".lw-nightlog-tick.is-cutoff"));
      const root = getComputedStyle(document.documentElement);
      const rgb = (/** @type {string} */ hex) =>
        `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ")})`;
      return [
        el.style.fontWeight,
        el.style.fontSize,
        getComputedStyle(el).backgroundColor === rgb(root.getPropertyValue("--lamp").trim()),
        el.style.left,
      ];
    });
    assert.deepEqual(cutoff, ["700", "9.5px", true, "10%"]);
    await newSlot(page, 380);
    await page.evaluate(
      `kit.nightLog(slot, nights(3), { curfewStart: "21:00", curfewEnd: "06:00" })`,
    );
    assert.deepEqual(await ticks(), ["8p", "9:00 PM cutoff", "6a"]);
    const widths = await page.evaluate(() => [
      /** @type {HTMLElement} */ (document.querySelector(".lw-nightlog-date")).style.width,
      /** @type {HTMLElement} */ (document.querySelector(".lw-nightlog-status")).style.width,
    ]);
    assert.deepEqual(widths, ["40px", "104px"]);
    await context.close();
  });

  test("marks, glyphs and texts: a fall, a night closed in grace, a pardoned night without minutes, a paused night", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 800);
    const rows = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.kit.nightLog(
        w.slot,
        [
          {
            date: "2025-03-01",
            weekdayLabel: "Sat 1",
            status: "fall",
            pastCutoffSeconds: 1200,
            lateAppName: "Code",
            hours: [{ hour: 20, seconds: 1800 }],
          },
          {
            date: "2025-03-02",
            weekdayLabel: "Sun 2",
            status: "clean",
            pastCutoffSeconds: 120,
            closedWithinGrace: true,
            lateAppName: "Zed",
          },
          { date: "2025-03-03", weekdayLabel: "Mon 3", status: "pardoned", pastCutoffSeconds: 0 },
          { date: "2025-03-04", weekdayLabel: "Tue 4", status: "paused" },
        ],
        { curfewStart: "21:00", curfewEnd: "06:00" },
      );
      const root = getComputedStyle(document.documentElement);
      const tok = (/** @type {string} */ n) => root.getPropertyValue(n).trim();
      return [...w.slot.querySelectorAll(".lw-nightlog-row")].map((row) => ({
        kinds: [...row.querySelectorAll("rect")].map((r) => r.getAttribute("data-kind")),
        glyph: row.querySelector(".lw-nightlog-glyph")?.textContent ?? null,
        text: row.querySelector(".lw-nightlog-status")?.textContent,
        colour: Object.entries({
          fall: "--fall",
          grace: "--grace",
          clean: "--clean",
          ink3: "--ink-3",
        }).find(([, t]) => {
          const hex = tok(t);
          return (
            getComputedStyle(/** @type {Element} */ (row.querySelector(".lw-nightlog-status")))
              .color ===
            `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ")})`
          );
        })?.[0],
        hatch: row.querySelector('rect[data-kind="grace"]')?.getAttribute("fill"),
      }));
    });
    assert.deepEqual(
      rows.map((r) => [r.kinds, r.glyph, r.text, r.colour]),
      [
        [["track", "curfew", "lead", "grace", "fall"], null, "Fall · 20m in Code", "fall"],
        [["track", "curfew", "grace", "late"], "✓", "Closed in 2m · Zed", "grace"],
        [["track", "curfew", "grace"], "↺", "Pardoned", "clean"],
        [["track", "curfew", "grace", "paused"], null, "Paused", "ink3"],
      ],
    );
    assert.match(
      String(rows[0].hatch),
      /^url\(#nl-hatch-\d+\)$/,
      "grace missing counts as 300: a 5-minute hatch",
    );
    await page.locator(".lw-nightlog-row").first().hover();
    assert.equal(
      await page.locator(".chart-slot .lw-tooltip").innerText(),
      "Sat 1\nFall · 20m in Code",
    );
    await context.close();
  });

  test("a legend of Clean, Closed in grace, Fall and Paused; without grace no Closed in grace; none when legend is false; no nights is the empty state", async () => {
    const { page, context } = await openChartPage(browser);
    await defineNights(page);
    await newSlot(page, 800);
    const legend = (/** @type {string} */ options) =>
      page.evaluate(
        `(kit.nightLog(slot, nights(2), ${options}), [...slot.querySelectorAll(".lw-swatch-legend > span")].map((s) => s.textContent))`,
      );
    assert.deepEqual(await legend(`{ graceSeconds: 120 }`), [
      "✓Clean",
      "△Closed in grace",
      "✕Fall",
      "‖Paused",
    ]);
    assert.deepEqual(await legend(`{ graceSeconds: 0 }`), ["✓Clean", "✕Fall", "‖Paused"]);
    assert.deepEqual(await legend(`{ legend: false }`), []);
    const empty = await page.evaluate(
      `(kit.nightLog(slot, [], {}), [slot.querySelector("svg").getAttribute("viewBox"), slot.textContent])`,
    );
    assert.deepEqual(empty, ["0 0 600 160", "No data"]);
    await context.close();
  });
});

describe("past-cutoff chart", () => {
  test("Strict mode at the top right with grace 0; a dashed 5m grace line with grace 300", async () => {
    const { page, context } = await openChartPage(browser);
    await defineNights(page);
    await newSlot(page, 600);
    const marker = (/** @type {number} */ grace) =>
      page.evaluate(`(kit.pastCutoffChart(slot, nights(5, ["clean", "fall"]).map((n, i) => ({ ...n, pastCutoffSeconds: i * 300 })), { graceSeconds: ${grace} }),
        { texts: [...slot.querySelectorAll("text")].map((t) => t.textContent), dashed: [...slot.querySelectorAll("line[stroke-dasharray]")].map((l) => [l.getAttribute("y1"), l.getAttribute("stroke-dasharray")]) })`);
    const strict = /** @type {any} */ (await marker(0));
    assert.equal(strict.texts.at(-1), "Strict mode");
    assert.deepEqual(strict.dashed, []);
    const grace = /** @type {any} */ (await marker(300));
    assert.equal(grace.texts.at(-1), "5m grace");
    // A scale of 20 minutes over a plot of 152 from 16: 5 minutes sit at 168 - 38.
    assert.deepEqual(grace.dashed, [["130", "3,3"]]);
    assert.deepEqual(grace.texts.slice(0, 5), ["0m", "5m", "10m", "15m", "20m"]);
    await context.close();
  });

  test("nights at 0 minutes are dots on a scale to 10; the tooltip names the night; labels are thinned", async () => {
    const { page, context } = await openChartPage(browser);
    await defineNights(page);
    await newSlot(page, 600);
    const drawn =
      await page.evaluate(`(kit.pastCutoffChart(slot, nights(30, ["clean", "paused", "unverified", "pardoned"]), {}),
      { grid: [...slot.querySelectorAll("text")].slice(0, 3).map((t) => t.textContent), dots: slot.querySelectorAll("circle").length, bars: slot.querySelectorAll("path").length, labels: [...slot.querySelectorAll("text[text-anchor=middle]")].map((t) => t.textContent) })`);
    assert.deepEqual(drawn, {
      grid: ["0m", "5m", "10m"],
      dots: 30,
      bars: 0,
      labels: ["L0", "L3", "L6", "L9", "L12", "L15", "L18", "L21", "L24", "L29"],
    });
    await page.locator(".chart-slot svg > rect").nth(1).hover();
    assert.equal(await page.locator(".chart-slot .lw-tooltip").innerText(), "Paused\nW1");
    const empty = await page.evaluate(
      `(kit.pastCutoffChart(slot, [], { height: 150 }), slot.querySelector("svg").getAttribute("viewBox"))`,
    );
    assert.equal(empty, "0 0 600 150");
    await context.close();
  });
});

describe("night calendar", () => {
  test("two months, squares by status with day numbers and glyphs, paused hatched, a legend with counts", async () => {
    const { page, context } = await openChartPage(browser);
    await newSlot(page, 800);
    const drawn = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.kit.nightCalendar(
        w.slot,
        [
          { date: "2025-02-27", label: "Feb 27", status: "clean" },
          { date: "2025-02-28", label: "Feb 28", status: "paused" },
          { date: "2025-03-01", label: "Mar 1", status: "fall", pastCutoffSeconds: 600 },
          { date: "2025-03-02", label: "Mar 2", status: "unverified" },
        ],
        { cellSize: 18 },
      );
      return {
        titles: [...w.slot.querySelectorAll(".lw-calendar-title")].map((t) => t.textContent),
        sizes: [...w.slot.querySelectorAll(".lw-calendar-month svg")].map((s) => [
          s.getAttribute("width"),
          s.getAttribute("height"),
        ]),
        legend: [...w.slot.querySelectorAll(".lw-swatch-legend > span")].map((s) => s.textContent),
        days: [...w.slot.querySelectorAll(".lw-calendar-day")].map(
          (g) =>
            [...g.querySelectorAll("text")].map((t) => t.textContent).join(" ") +
            " " +
            g.querySelector("rect").getAttribute("fill"),
        ),
        patterns: [...w.slot.querySelectorAll("pattern")].map((p) => p.id),
      };
    });
    assert.deepEqual(drawn.titles, ["Feb 2025", "Mar 2025"]);
    assert.deepEqual(
      drawn.sizes,
      [
        ["144", "123"],
        ["144", "144"],
      ],
      "March 2025 starts on a Saturday: six week rows",
    );
    assert.deepEqual(drawn.legend, ["✓Clean · 1", "✕Fall · 1", "‖Paused · 1", "?Unverified · 1"]);
    assert.equal(drawn.days.length, 4);
    assert.match(drawn.days[1], /^28 ‖ url\(#nc-hatch-\d+\)$/);
    assert.match(drawn.days[2], /^1 ✕ #/);
    assert.ok(drawn.patterns.every((id) => /^nc-hatch-\d+$/.test(id)));
    await page.locator(".lw-calendar-day").nth(2).hover();
    assert.equal(await page.locator(".chart-slot .lw-tooltip").innerText(), "Mar 1\nFall · 10m");
    const empty = await page.evaluate(
      `(kit.nightCalendar(slot, []), slot.querySelector("svg").getAttribute("viewBox"))`,
    );
    assert.equal(empty, "0 0 300 140");
    await context.close();
  });
});
