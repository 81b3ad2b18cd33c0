// The contrast of the drawings that carry meaning without words (WCAG 2.1, 1.4.11: at least 3:1
// against what is behind them), measured in both themes on the computed colours: the Duzudi
// pane's downtime band and the sidebar's Duzudi icon, the brand mark in the popover header, the
// night log's row tracks, the night calendar's days without a night, and the Week chart's
// Terminals and Other, which must also tell apart from each other.
//
// What is behind an element is resolved as the browser paints it: its ancestors' backgrounds,
// each composited over the one below with its alpha. Where the stack is still translucent at the
// root (the popover window is transparent, so the desktop shows through), the worst of a black
// and a white desktop counts.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { generateReportsData } from "../cases/reports-data.js";
import { graceStatus, openPopover, summary } from "../cases/popover.js";
import { launchBrowser, openPage } from "../rig/browser.js";
import { openSettingsPage, showPane } from "../rig/settings.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const THEMES = /** @type {const} */ (["light", "dark"]);

/**
 * The contrast of every element that `selector` matches against what is behind it, the lowest
 * first. An element with keyboard focus is seen by its focus ring; an SVG shape by its stroke
 * when it has one, else by its fill; any other element by its background.
 * @param {import("playwright-core").Page} page
 * @param {string} selector
 * @returns {Promise<{count: number, lowest: number, colour: string, behind: string}>}
 */
function contrastOf(page, selector) {
  return page.evaluate((sel) => {
    /** @param {string} text @returns {[number, number, number, number] | null} sRGB 0-1 and alpha */
    const parse = (text) => {
      let m = /^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/.exec(text.trim());
      if (m)
        return [
          Number(m[1]) / 255,
          Number(m[2]) / 255,
          Number(m[3]) / 255,
          m[4] === undefined ? 1 : Number(m[4]),
        ];
      m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(text.trim());
      if (m)
        return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
      return null;
    };
    /** @param {number[]} top @param {number[]} under @returns {number[]} top painted over an opaque colour */
    const over = (top, under) =>
      [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
    /** @param {number[]} c */
    const luminance = (c) => {
      const [r, g, b] = c
        .slice(0, 3)
        .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    /** @param {number[]} a @param {number[]} b */
    const ratio = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    /** @param {number[]} c */
    const hex = (c) =>
      `#${c
        .slice(0, 3)
        .map((v) =>
          Math.round(v * 255)
            .toString(16)
            .padStart(2, "0"),
        )
        .join("")}`;

    /** @param {Element} el @returns {number[] | null} the colour it paints, alpha included */
    const paint = (el) => {
      const style = getComputedStyle(el);
      let colour;
      let alpha = Number(style.opacity);
      if (el.matches(":focus-visible")) {
        colour = parse(style.outlineColor);
      } else if (el instanceof SVGElement) {
        const stroked =
          style.stroke !== "none" &&
          parseFloat(style.strokeWidth) > 0 &&
          Number(style.strokeOpacity) > 0;
        colour = parse(stroked ? style.stroke : style.fill);
        alpha *= Number(stroked ? style.strokeOpacity : style.fillOpacity);
      } else {
        colour = parse(style.backgroundColor);
      }
      if (!colour) return null;
      return [colour[0], colour[1], colour[2], colour[3] * alpha];
    };
    /** @param {Element} el @returns {number[][]} what is behind it, for each desktop it could stand on */
    const behind = (el) => {
      /** @type {number[][]} */
      const layers = [];
      for (let node = el.parentElement; node; node = node.parentElement) {
        if (node instanceof SVGElement) continue;
        const c = parse(getComputedStyle(node).backgroundColor);
        if (c && c[3] > 0) layers.push(c);
        if (c && c[3] >= 1) break;
      }
      const bottoms =
        layers.length > 0 && layers[layers.length - 1][3] >= 1
          ? [[0, 0, 0, 1]]
          : [
              [0, 0, 0, 1],
              [1, 1, 1, 1],
            ];
      return bottoms.map((bottom) =>
        layers.reduceRight((under, layer) => over(layer, under), bottom),
      );
    };

    const elements = [...document.querySelectorAll(sel)];
    let lowest = Infinity;
    let colour = "";
    let back = "";
    for (const el of elements) {
      const own = paint(el);
      if (!own) throw new Error(`${sel}: no colour to measure`);
      for (const ground of behind(el)) {
        const seen = over(own, ground);
        const r = ratio(seen, ground);
        if (r < lowest) [lowest, colour, back] = [r, hex(seen), hex(ground)];
      }
    }
    return { count: elements.length, lowest: Math.round(lowest * 100) / 100, colour, behind: back };
  }, selector);
}

/**
 * Asserts that `selector` matches and reaches 3:1.
 * @param {import("playwright-core").Page} page
 * @param {string} selector
 * @param {string} what
 */
async function assertVisible(page, selector, what) {
  const measured = await contrastOf(page, selector);
  assert.ok(measured.count > 0, `${what}: drawn`);
  assert.ok(
    measured.lowest >= 3,
    `${what}: ${measured.colour} on ${measured.behind} is ${measured.lowest}:1, below 3:1`,
  );
}

/** @param {import("playwright-core").Page} page every animation (fades, growth) at its end */
function animationsDone(page) {
  return page.evaluate(() =>
    Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null))).then(() => null),
  );
}

/**
 * Marks with data-contrast-token every shape or block on screen under `scope` that draws in one
 * of the tokens' colours and carries no text of its own (a bar, a segment, an arc, a dot, a
 * swatch), so that assertVisible can measure them. Gradients, patterns, faint washes and the
 * like, which only texture a shape or tint a ground, are left out.
 * @param {import("playwright-core").Page} page
 * @param {string} scope
 * @param {string[]} tokens
 * @returns {Promise<Record<string, number>>} how many were marked, by token
 */
function markPainted(page, scope, tokens) {
  return page.evaluate(([sel, names]) => {
    const root = getComputedStyle(document.documentElement);
    /** @type {Map<string, string>} */
    const byColour = new Map();
    for (const name of names) {
      const value = root.getPropertyValue(name).trim();
      if (!value) continue;
      // A new probe for each colour: a transition on colour would hold a reused one at the last.
      const probe = document.createElement("div");
      probe.style.cssText = `transition:none;color:${value}`;
      document.body.appendChild(probe);
      const computed = getComputedStyle(probe).color;
      probe.remove();
      if (!byColour.has(computed)) byColour.set(computed, name);
    }
    /** @type {Record<string, number>} */
    const counts = Object.fromEntries(names.map((n) => [n, 0]));
    for (const el of document.querySelectorAll(`${sel} *`)) {
      el.removeAttribute("data-contrast-token");
      if (el.getClientRects().length === 0) continue;
      if (el.closest("defs, pattern, clipPath, mask, linearGradient, radialGradient, text"))
        continue;
      const style = getComputedStyle(el);
      let name;
      if (el instanceof SVGElement) {
        const stroked =
          style.stroke !== "none" &&
          parseFloat(style.strokeWidth) > 0 &&
          Number(style.strokeOpacity) > 0;
        // A faint wash (under a sparkline, say) only tints the ground of the line drawn over it.
        if (Number(style.opacity) * Number(stroked ? style.strokeOpacity : style.fillOpacity) < 0.5)
          continue;
        name = byColour.get(stroked ? style.stroke : style.fill);
      } else {
        const hasText = [...el.childNodes].some(
          (n) => n.nodeType === Node.TEXT_NODE && (n.textContent ?? "").trim() !== "",
        );
        if (!hasText) name = byColour.get(style.backgroundColor);
      }
      if (!name) continue;
      el.setAttribute("data-contrast-token", name);
      counts[name] += 1;
    }
    return counts;
  }, /** @type {const} */ ([scope, tokens]));
}

/**
 * Asserts that every shape under `scope` drawn in one of the tokens reaches 3:1, and that each
 * of `expected` draws at least one.
 * @param {import("playwright-core").Page} page
 * @param {string} scope
 * @param {string[]} tokens
 * @param {string[]} expected
 * @param {string} where
 */
async function assertTokensVisible(page, scope, tokens, expected, where) {
  const counts = await markPainted(page, scope, tokens);
  for (const name of expected)
    assert.ok(
      counts[name] > 0,
      `${where}: something is drawn in ${name}: ${JSON.stringify(counts)}`,
    );
  for (const name of tokens) {
    if (counts[name] > 0)
      await assertVisible(page, `${scope} [data-contrast-token="${name}"]`, `${where}, ${name}`);
  }
}

/**
 * Asserts that a colour reaches 3:1 against another it is drawn on (a ring's arc on its track),
 * measured on a probe with the two colours as they compute.
 * @param {import("playwright-core").Page} page
 * @param {string} top a CSS colour
 * @param {string} ground a CSS colour
 * @param {string} what
 */
async function assertOnGround(page, top, ground, what) {
  await page.evaluate(([t, g]) => {
    document.getElementById("contrastProbe")?.remove();
    const probe = document.createElement("div");
    probe.id = "contrastProbe";
    probe.style.cssText = `background:${g};padding:1px`;
    const inner = document.createElement("div");
    inner.style.cssText = `background:${t};height:1px`;
    probe.appendChild(inner);
    document.body.appendChild(probe);
  }, /** @type {const} */ ([top, ground]));
  await assertVisible(page, "#contrastProbe > div", what);
  await page.evaluate(() => document.getElementById("contrastProbe")?.remove());
}

/**
 * Asserts that every ring under `scope` shows its arc at 3:1 against its track.
 * @param {import("playwright-core").Page} page
 * @param {string} scope
 * @param {string} where
 */
async function assertArcsOnTracks(page, scope, where) {
  const rings = await page.evaluate((sel) => {
    /** @type {[string, string][]} */
    const pairs = [];
    for (const svg of document.querySelectorAll(`${sel} svg`)) {
      // A ring is two unfilled circles: the track, then the arc over it.
      const circles = [...svg.querySelectorAll(":scope > circle")].filter(
        (c) => getComputedStyle(c).fill === "none" && getComputedStyle(c).stroke !== "none",
      );
      if (circles.length >= 2 && svg.getClientRects().length > 0)
        pairs.push([getComputedStyle(circles[1]).stroke, getComputedStyle(circles[0]).stroke]);
    }
    return pairs;
  }, scope);
  assert.ok(rings.length > 0, `${where}: a ring is drawn`);
  for (const [arc, track] of rings)
    await assertOnGround(page, arc, track, `${where}: the arc on its track`);
}

/** The colours drawn without words that must stand out in both themes. */
const MARKS = [
  "--lamp-mark",
  "--lamp",
  "--clean",
  "--grace",
  "--unverified",
  "--c-git",
  "--c-db",
  "--c-container",
  "--c-design",
];

for (const theme of THEMES) {
  describe(`drawings without words stand out from their ground, ${theme}`, () => {
    test("the Duzudi pane's downtime band, and the sidebar's Duzudi icon, chosen and not", async () => {
      const { page, context } = await openSettingsPage(browser, {
        colorScheme: theme,
        reducedMotion: "reduce",
      });
      await page.waitForSelector("#curfewBand");
      await assertVisible(page, "#curfewBand", "the downtime band on its track");
      const icon = '.settings-nav-item[data-pane="curfew"] .settings-nav-icon';
      await assertVisible(page, icon, "the Duzudi icon, chosen");
      await assertVisible(page, `${icon} svg *`, "the Duzudi icon's drawing");
      await showPane(page, "general");
      await assertVisible(page, icon, "the Duzudi icon beside another chosen pane");
      await page.hover('.settings-nav-item[data-pane="curfew"]');
      await page.waitForFunction(
        (sel) =>
          getComputedStyle(/** @type {Element} */ (document.querySelector(sel)?.parentElement))
            .backgroundColor !== "rgba(0, 0, 0, 0)",
        icon,
      );
      await animationsDone(page);
      await assertVisible(page, icon, "the Duzudi icon under the pointer");
      await context.close();
    });

    test("the brand mark in the popover header", async () => {
      const { page, context } = await openPopover(browser, { theme, reducedMotion: "reduce" });
      await assertVisible(page, ".pv-header .pv-mark svg > rect", "the brand mark's square");
      await context.close();
    });

    test("the night log's tracks, the calendar's days without a night, Terminals and Other in the Week chart", async () => {
      const { page, context } = await openPage(browser, {
        file: "reports.html",
        colorScheme: theme,
        reducedMotion: "reduce",
        shell: {
          answers: {
            get_reports_data: { value: generateReportsData() },
            get_appearance: { value: theme },
          },
        },
      });
      await page.locator(".view-overview").waitFor();
      await animationsDone(page);
      await assertVisible(
        page,
        '#ov-ribbon rect[data-kind="track"]',
        "the overview's night log tracks",
      );

      await page.getByRole("tab", { name: "Nights" }).click();
      await page.locator("#nt-cal svg").first().waitFor();
      await animationsDone(page);
      await assertVisible(page, '#nt-ribbon rect[data-kind="track"]', "the night log's tracks");
      await assertVisible(
        page,
        '#nt-cal rect[data-kind="no-night"]',
        "the calendar's days without a night",
      );

      await page.getByRole("tab", { name: "Week" }).click();
      await page.locator("#wk-stacked svg").waitFor();
      await animationsDone(page);
      // The segments of a category are the shapes filled with its colour.
      const marked = await page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        const probe = document.createElement("div");
        document.body.appendChild(probe);
        /** @param {string} token */
        const computed = (token) => {
          probe.style.color = root.getPropertyValue(token).trim();
          return getComputedStyle(probe).color;
        };
        const colours = { term: computed("--c-term"), other: computed("--c-other") };
        probe.remove();
        const counts = { term: 0, other: 0 };
        for (const shape of document.querySelectorAll("#wk-stacked svg g > *")) {
          const fill = getComputedStyle(shape).fill;
          for (const key of /** @type {const} */ (["term", "other"])) {
            if (fill === colours[key]) {
              shape.setAttribute("data-category", key);
              counts[key] += 1;
            }
          }
        }
        return counts;
      });
      assert.ok(
        marked.term > 0 && marked.other > 0,
        `both categories drawn: ${JSON.stringify(marked)}`,
      );
      await assertVisible(
        page,
        '#wk-stacked [data-category="term"]',
        "Terminals in the Week chart",
      );
      await assertVisible(page, '#wk-stacked [data-category="other"]', "Other in the Week chart");
      const between = await page.evaluate(() => {
        const fill = (/** @type {string} */ key) =>
          getComputedStyle(
            /** @type {Element} */ (document.querySelector(`#wk-stacked [data-category="${key}"]`)),
          ).fill;
        return [fill("term"), fill("other")];
      });
      // Terminals stands in the place of a ground for Other where the two segments meet.
      await page.evaluate(([term]) => {
        const probe = document.createElement("div");
        probe.id = "contrastProbe";
        probe.style.cssText = `background:${term};padding:1px`;
        const inner = document.createElement("div");
        inner.style.cssText = `background:${getComputedStyle(/** @type {Element} */ (document.querySelector('#wk-stacked [data-category="other"]'))).fill};height:1px`;
        probe.appendChild(inner);
        document.body.appendChild(probe);
      }, between);
      await assertVisible(page, "#contrastProbe > div", "Terminals against Other");
      await context.close();
    });
  });
}

/** What each reports tab must draw among the marks, beyond what it may. */
const REPORT_TABS = /** @type {const} */ ([
  ["Overview", [], false],
  ["Tonight", ["--grace"], true],
  ["Week", ["--c-git", "--c-db", "--c-container", "--c-design"], false],
  ["Apps", ["--c-git", "--c-db", "--c-container", "--c-design"], false],
  ["Nights", ["--unverified", "--grace"], false],
  ["Streak", ["--lamp-mark"], true],
  ["Rest", [], true],
]);

for (const theme of THEMES) {
  describe(`bars, arcs, dots and swatches stand out from the cards, ${theme}`, () => {
    test("the popover's week bars, its grace ring, and the focus ring", async () => {
      const { page, context } = await openPopover(browser, {
        theme,
        reducedMotion: "reduce",
        answers: { get_local_usage_summary: { value: summary() } },
      });
      await page.waitForSelector("#weekChart svg rect");
      await animationsDone(page);
      await assertTokensVisible(page, "#weekChart", MARKS, ["--lamp-mark"], "the week chart");
      await page.keyboard.press("Tab");
      await page.waitForFunction(() => document.querySelector(":focus-visible") !== null);
      await assertVisible(page, ":focus-visible", "the focus ring");
      await context.close();

      const grace = await openPopover(browser, {
        theme,
        reducedMotion: "reduce",
        answers: { get_status: { value: graceStatus() } },
      });
      await grace.page.waitForSelector(".popover[data-screen='grace'] svg circle");
      await animationsDone(grace.page);
      await assertTokensVisible(grace.page, "#graceRing", MARKS, ["--grace"], "the grace ring");
      await assertArcsOnTracks(grace.page, "#graceRing", "the grace ring");
      await grace.context.close();
    });

    test("the reports tabs' bars, segments, rings, days and legends", async () => {
      const { page, context } = await openPage(browser, {
        file: "reports.html",
        colorScheme: theme,
        reducedMotion: "reduce",
        shell: {
          answers: {
            get_reports_data: { value: generateReportsData() },
            get_status: { value: graceStatus({ grace_remaining_seconds: 170 }) },
            get_appearance: { value: theme },
          },
        },
      });
      await page.locator(".view-overview").waitFor();
      for (const [label, expected, ring] of REPORT_TABS) {
        await page.getByRole("tab", { name: label }).click();
        await page.waitForFunction(
          (name) =>
            document.querySelector('[role="tab"][aria-selected="true"]')?.textContent?.trim() ===
            name,
          label,
        );
        await page.locator("#app svg").first().waitFor();
        await animationsDone(page);
        await assertTokensVisible(page, "#app", MARKS, [...expected], label);
        if (ring) await assertArcsOnTracks(page, "#app", label);
      }
      await context.close();
    });

    test("the category dots of the Watched apps pane, and a focused control's ring", async () => {
      const apps = [
        ["GitHub Desktop", "Git Clients"],
        ["TablePlus", "Database Clients"],
        ["Docker Desktop", "Containers & Deploy"],
        ["Figma", "Design"],
      ];
      const { page, context } = await openSettingsPage(browser, {
        colorScheme: theme,
        reducedMotion: "reduce",
        pane: "apps",
        shell: {
          answers: {
            get_appearance: { value: theme },
            get_catalog: {
              value: {
                version: 4,
                apps: apps.map(([name, category]) => ({ name, bundle_id: `id.${name}`, category })),
              },
            },
          },
        },
      });
      await page.waitForFunction(
        (n) => document.querySelectorAll("#watchedAppsList .app-category-dot").length >= n,
        apps.length,
      );
      await assertTokensVisible(
        page,
        "#watchedAppsList",
        MARKS,
        ["--c-git", "--c-db", "--c-container", "--c-design"],
        "the Watched apps pane",
      );
      await page.focus('.settings-nav-item[data-pane="general"]');
      await page.keyboard.press("Tab");
      await page.waitForFunction(
        () => document.querySelector(".settings-panel :focus-visible") !== null,
      );
      await assertVisible(page, ":focus-visible", "the focus ring in the settings panel");
      await context.close();
    });
  });
}
