// The design tokens of both themes as the browser computes them on both pages, under every
// combination of the theme attribute and the system's colour scheme; the fonts carried in the
// build loading with the network closed and drawing the pages' text; reduced motion; and
// screenshots of both page shells.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { launchBrowser, openPage, screenshot } from "../rig/browser.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

/** token: [light, dark], as written in the sheets */
const SHARED_TOKENS = {
  "--bg": ["#F5F6F8", "#0B0F22"],
  "--surface": ["#FFFFFF", "#121833"],
  "--card": ["#EEF0F4", "#1A2142"],
  "--card-hi": ["#E4E7EE", "#222A52"],
  "--line": ["rgba(20, 24, 48, .08)", "rgba(233, 228, 210, .09)"],
  "--ink": ["#15171F", "#EEF0F7"],
  "--ink-2": ["#5F6372", "#A6ABC2"],
  "--ink-3": ["#9A9EAB", "#6B7194"],
  "--lamp": ["#F2A516", "#F2A516"],
  "--lamp-hi": ["#FFC24D", "#FFC24D"],
  "--lamp-ink": ["#3A2600", "#241700"],
  "--lamp-mark": ["#B2770A", "#F2A516"],
  "--night": ["#161B36", "#05071A"],
  "--night-2": ["#232A52", "#6E79C2"],
  "--moon": ["#E9E4D2", "#EFE9D6"],
  "--clean": ["#1E9651", "#33C56E"],
  "--fall": ["#E0352B", "#FF5B52"],
  "--grace": ["#C76A0E", "#FFA24C"],
  "--unverified": ["#7E8394", "#7A809C"],
  "--c-editor": ["#2A78D6", "#5B9BEF"],
  "--c-ai": ["#7A5AF8", "#9C86FF"],
  "--c-term": ["#2E3241", "#CDD2E6"],
  "--c-git": ["#E65117", "#FF8C5A"],
  "--c-db": ["#179568", "#3ED89B"],
  "--c-container": ["#0C8BC5", "#3FC1F0"],
  "--c-design": ["#E04C84", "#F7A0C1"],
  "--c-other": ["#7F8491", "#6A7090"],
  "--shadow-window": [
    "0 30px 80px -20px rgba(15, 30, 70, .28), 0 0 0 1px rgba(0, 0, 0, .08)",
    "0 30px 80px -20px rgba(0, 0, 0, .55), 0 0 0 1px rgba(233, 228, 210, .08)",
  ],
  "--shadow-pop": [
    "0 12px 32px -12px rgba(15, 30, 70, .22), 0 0 0 1px rgba(0, 0, 0, .06)",
    "0 12px 32px -12px rgba(0, 0, 0, .5), 0 0 0 1px rgba(233, 228, 210, .07)",
  ],
};
const POPOVER_TOKENS = {
  "--fall-ink": ["#8C2621", "#FFD6D2"],
  "--grace-ink": ["#855900", "#FFD37A"],
};
const FIXED_TOKENS = {
  "--r-window": "18px",
  "--r-card": "14px",
  "--r-pill": "999px",
  "--r-sm": "8px",
  "--r-btn": "10px",
  "--r-badge": "6px",
  "--btn-h": "32px",
  "--badge-h": "20px",
  "--row-h": "40px",
  "--row-h-list": "44px",
  "--max": "1120px",
  "--gutter": "20px",
  "--ease": "cubic-bezier(.22, 1, .36, 1)",
  "--dur-1": ".15s",
  "--dur-2": ".25s",
  "--font-sans": '"Geist", -apple-system, BlinkMacSystemFont, "SF Pro Text", system-ui, sans-serif',
  "--font-mono": '"Geist Mono", ui-monospace, SFMono-Regular, Menlo, monospace',
};

/** @param {string} value */
const normal = (value) => value.replace(/\s+/g, "").toLowerCase();

/** @param {import("playwright-core").Page} page @param {string[]} names */
const tokens = (page, names) =>
  page.evaluate((list) => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(list.map((name) => [name, style.getPropertyValue(name)]));
  }, names);

/** @param {import("playwright-core").Page} page @param {string | null} value */
const setTheme = (page, value) =>
  page.evaluate((v) => {
    if (v === null) document.documentElement.removeAttribute("data-theme");
    else document.documentElement.setAttribute("data-theme", v);
  }, value);

// theme attribute, system scheme, the set that applies
/** @type {[string | null, "light" | "dark", 0 | 1][]} */
const CONDITIONS = [
  [null, "light", 0],
  [null, "dark", 1],
  ["light", "light", 0],
  ["light", "dark", 0],
  ["dark", "light", 1],
  ["dark", "dark", 1],
];

describe("design tokens", () => {
  for (const file of /** @type {const} */ (["index.html", "reports.html"])) {
    test(`${file}: every token of the set that the attribute and the system's scheme choose`, async () => {
      const { page, context } = await openPage(browser, {
        file,
        shell: { answers: { get_appearance: { defer: true } } },
      });
      const themed =
        file === "index.html" ? { ...SHARED_TOKENS, ...POPOVER_TOKENS } : SHARED_TOKENS;
      /** @type {string[]} */
      const wrong = [];
      for (const [attribute, system, set] of CONDITIONS) {
        await page.emulateMedia({ colorScheme: system });
        await setTheme(page, attribute);
        const measured = await tokens(page, [...Object.keys(themed), ...Object.keys(FIXED_TOKENS)]);
        for (const [name, values] of Object.entries(themed)) {
          if (normal(measured[name]) !== normal(values[set]))
            wrong.push(`${attribute}/${system} ${name}: ${measured[name]}`);
        }
        for (const [name, value] of Object.entries(FIXED_TOKENS)) {
          if (normal(measured[name]) !== normal(value))
            wrong.push(`${attribute}/${system} ${name}: ${measured[name]}`);
        }
        const scheme = await page.evaluate(
          () => getComputedStyle(document.documentElement).colorScheme,
        );
        if (scheme !== ["light", "dark"][set])
          wrong.push(`${attribute}/${system} color-scheme: ${scheme}`);
      }
      assert.deepEqual(wrong, []);
      await context.close();
    });
  }

  test("the reports page paints its background and text from the tokens, and auto follows the system at once", async () => {
    const { page, context } = await openPage(browser, {
      file: "reports.html",
      shell: { answers: { get_appearance: { defer: true } } },
    });
    const colours = () =>
      page.evaluate(() => {
        const style = getComputedStyle(document.body);
        return [style.backgroundColor, style.color];
      });
    assert.deepEqual(await colours(), ["rgb(245, 246, 248)", "rgb(21, 23, 31)"]);
    await page.emulateMedia({ colorScheme: "dark" });
    assert.deepEqual(await colours(), ["rgb(11, 15, 34)", "rgb(238, 240, 247)"]);
    await setTheme(page, "light");
    assert.deepEqual(await colours(), ["rgb(245, 246, 248)", "rgb(21, 23, 31)"]);
    await context.close();
  });

  test("the popover's dark-only rules follow the same two conditions", async () => {
    const { page, context } = await openPage(browser, {
      shell: { answers: { get_appearance: { defer: true } } },
    });
    // Without transitions, so each reading is the end state of a change, not its first frame.
    await page.addStyleTag({ content: "* { transition: none !important; }" });
    await page.evaluate(() => {
      /** @type {HTMLElement} */ (document.getElementById("app")).innerHTML =
        '<button class="week-link" id="link">See the week</button>' +
        '<div class="segmented"><button class="segmented-item is-active" id="seg">Week</button></div>' +
        '<div class="bigstat"><div class="num gold" id="gold">12</div></div>';
    });
    const measure = () =>
      page.evaluate(() => {
        const style = (/** @type {string} */ id) =>
          getComputedStyle(/** @type {Element} */ (document.getElementById(id)));
        return [
          style("link").color,
          style("gold").color,
          style("seg").boxShadow.includes("rgba(0, 0, 0, 0.35)"),
        ];
      });
    const lampInk = "rgb(58, 38, 0)";
    const lamp = "rgb(242, 165, 22)";
    assert.deepEqual(await measure(), [lampInk, lampInk, false], "light");
    await page.emulateMedia({ colorScheme: "dark" });
    assert.deepEqual(await measure(), [lamp, lamp, true], "system dark");
    await setTheme(page, "light");
    assert.deepEqual(await measure(), [lampInk, lampInk, false], "light over a dark system");
    await page.emulateMedia({ colorScheme: "light" });
    await setTheme(page, "dark");
    assert.deepEqual(await measure(), [lamp, lamp, true], "dark over a light system");
    await context.close();
  });
});

// The board of font specimens (test/cases/font-specimens.js, also laid in the shell's WebKitGTK
// views) and what chromium drew of each cell: the page's own text, the web font alone, the
// stack's fallbacks alone.
// The file is one expression statement: its closing semicolon is left off to call it.
const SPECIMENS = readFileSync(
  fileURLToPath(new URL("../cases/font-specimens.js", import.meta.url)),
  "utf8",
)
  .trim()
  .replace(/;$/, "");

/**
 * @typedef {{x: number, y: number, width: number, height: number}} Box
 * @typedef {{family: string, weight: number, first: string, fallback: string, loaded: boolean,
 *   checked: boolean, widths: number[], boxes: Box[]}} SpecimenRow
 */

/**
 * Lays the specimens in the page and answers each row with the pictures of its three cells.
 * @param {import("playwright-core").Page} page
 * @returns {Promise<(SpecimenRow & {pictures: Buffer[]})[]>}
 */
async function specimens(page) {
  const { rows } = /** @type {{rows: SpecimenRow[]}} */ (await page.evaluate(`(${SPECIMENS})()`));
  const pictured = [];
  for (const row of rows) {
    const pictures = [];
    for (const clip of row.boxes)
      pictures.push(await page.screenshot({ clip, animations: "disabled", caret: "hide" }));
    pictured.push({ ...row, pictures });
  }
  return pictured;
}

describe("fonts", () => {
  for (const file of /** @type {const} */ (["index.html", "reports.html"])) {
    test(`${file}: Geist and Geist Mono 400 to 700 load from the build with every outside request refused`, async () => {
      const { page, context, aborted } = await openPage(browser, { file });
      const loaded = await page.evaluate(async () => {
        /** @type {string[]} */
        const results = [];
        for (const family of ["Geist", "Geist Mono"]) {
          for (const weight of [400, 500, 600, 700]) {
            const faces = await document.fonts.load(`${weight} 16px "${family}"`, "Lumenwick 0123");
            results.push(
              `${family} ${weight}: ${faces.map((f) => `${f.family} ${f.weight} ${f.status}`).join(", ")}`,
            );
          }
        }
        return results;
      });
      assert.deepEqual(loaded, [
        "Geist 400: Geist 400 loaded",
        "Geist 500: Geist 500 loaded",
        "Geist 600: Geist 600 loaded",
        "Geist 700: Geist 700 loaded",
        "Geist Mono 400: Geist Mono 400 loaded",
        "Geist Mono 500: Geist Mono 500 loaded",
        "Geist Mono 600: Geist Mono 600 loaded",
        "Geist Mono 700: Geist Mono 700 loaded",
      ]);
      assert.deepEqual(aborted, [], "the page asked for nothing outside the build");
      await context.close();
    });

    test(`${file}: the page's text is drawn in Geist and Geist Mono, not in the stacks' fallbacks`, async () => {
      const { page, context, aborted } = await openPage(browser, { file });
      const rows = await specimens(page);
      await screenshot(page, `${file.replace(".html", "")}-fonts`);
      assert.equal(rows.length, 8);
      /** @type {string[]} */
      const wrong = [];
      for (const row of rows) {
        const what = `${row.family} ${row.weight}`;
        if (row.first !== row.family)
          wrong.push(`${what}: the page's stack begins with ${row.first}`);
        if (!row.loaded) wrong.push(`${what}: the face did not load`);
        if (!row.pictures[0].equals(row.pictures[1]))
          wrong.push(`${what}: not drawn as ${row.family} alone draws it`);
        if (row.pictures[0].equals(row.pictures[2]))
          wrong.push(`${what}: drawn as the fallbacks (${row.fallback}) draw it`);
        if (row.widths[0] !== row.widths[1])
          wrong.push(`${what}: ${row.widths[0]} px wide, ${row.family} alone ${row.widths[1]} px`);
      }
      assert.deepEqual(wrong, []);
      assert.deepEqual(aborted, []);
      await context.close();
    });
  }

  test("a page whose web fonts are missing is seen drawing the fallbacks", async () => {
    // The same comparison on a page stripped of its @font-face rules, so that the check above
    // cannot pass on a page that shows the fallbacks.
    const { page, context } = await openPage(browser, { file: "reports.html" });
    await page.evaluate(() => {
      for (const sheet of document.styleSheets) {
        for (let i = sheet.cssRules.length - 1; i >= 0; i -= 1) {
          if (sheet.cssRules[i] instanceof CSSFontFaceRule) sheet.deleteRule(i);
        }
      }
    });
    const rows = await specimens(page);
    assert.deepEqual(
      rows.map((row) => [
        row.family,
        row.weight,
        row.loaded,
        row.pictures[0].equals(row.pictures[2]),
      ]),
      rows.map((row) => [row.family, row.weight, false, true]),
    );
    await context.close();
  });
});

describe("reduced motion", () => {
  // page, preference, the transition of a button, the shimmer line's animation and background
  /** @type {["index.html" | "reports.html", "reduce" | "no-preference", string, string, boolean][]} */
  const cases = [
    ["reports.html", "no-preference", "0.15s", "none", false],
    ["reports.html", "reduce", "1e-06s", "none", false],
    ["index.html", "no-preference", "0.15s", "lw-shimmer", true],
    ["index.html", "reduce", "1e-05s", "none", false],
  ];
  for (const [file, reducedMotion, transition, animation, gradient] of cases) {
    test(`${file}, ${reducedMotion}: transitions of ${transition}, shimmer ${animation}`, async () => {
      const { page, context } = await openPage(browser, {
        file,
        reducedMotion,
        shell: { answers: { get_appearance: { defer: true } } },
      });
      const measured = await page.evaluate(() => {
        /** @type {HTMLElement} */ (document.getElementById("app")).innerHTML =
          '<button class="btn btn-primary" id="btn">Pause tonight</button><p class="shimmer-text" id="shimmer">Waiting for sign-in</p>';
        const btn = getComputedStyle(/** @type {Element} */ (document.getElementById("btn")));
        const shimmer = getComputedStyle(
          /** @type {Element} */ (document.getElementById("shimmer")),
        );
        return {
          durations: [...new Set(btn.transitionDuration.split(", "))],
          animation: shimmer.animationName,
          gradient: shimmer.backgroundImage.includes("gradient"),
          colour: shimmer.color,
          ink: getComputedStyle(document.body).color,
        };
      });
      assert.deepEqual(measured.durations, [transition]);
      assert.equal(measured.animation, animation);
      assert.equal(measured.gradient, gradient);
      if (file === "index.html" && reducedMotion === "reduce")
        assert.equal(measured.colour, measured.ink, "plain ink");
      await context.close();
    });
  }
});

// A few of the shared pieces on each page, so the screenshots show the tokens at work.
const SPECIMEN = {
  "index.html": `
    <div class="popover" style="margin: 12px auto">
      <div class="pv-header"><div class="pv-mark"></div><div><div class="pv-title">Lumenwick</div><div class="pv-subtitle">Curfew 9PM to 6AM</div></div><div class="spacer"></div><span class="pv-dot dot-green"></span></div>
      <div class="pv-body">
        <div class="bigstat"><div class="num gold">12</div><div class="lbl">nights kept</div></div>
        <div class="warnbar"><div class="wt">Grace running</div><div class="wd">Close Visual Studio Code within 2 minutes</div></div>
        <div class="pv-card"><div class="pv-row between"><span>Tonight</span><span class="chip chip-clean">Clean</span></div></div>
        <div class="pv-btnrow"><button class="btn btn-secondary btn-sm">Pause today</button><button class="btn btn-primary btn-sm">Open reports</button></div>
        <div class="menu-list"><button class="menu-row"><span class="menu-label">Settings</span><span class="menu-shortcut">Ctrl ,</span></button><button class="menu-row"><span class="menu-label">Quit</span><span class="menu-shortcut">Ctrl Q</span></button></div>
      </div>
      <div class="foot-note">4 pauses left this month</div>
    </div>`,
  "reports.html": `
    <div class="reports-header"><div class="segmented"><button class="segmented-item is-active">Overview</button><button class="segmented-item">Nights</button><button class="segmented-item">Apps</button></div></div>
    <div class="reports-body"><div class="wrap">
      <div class="eyebrow">This week</div><div class="hero-num">3h 20m</div>
      <div class="grid grid-4" style="margin-top: 16px">
        <div class="stat-tile"><div class="stat-label">Streak</div><div class="stat-value">12</div><div class="stat-sub">longest 19</div></div>
        <div class="stat-tile"><div class="stat-label">Kept</div><div class="stat-value">5</div><div class="stat-delta up">+2</div></div>
        <div class="stat-tile"><div class="stat-label">Falls</div><div class="stat-value">1</div><div class="stat-delta down">+1</div></div>
        <div class="stat-tile"><div class="stat-label">Late</div><div class="stat-value mono">42m</div></div>
      </div>
      <div class="card" style="margin-top: 16px"><span class="chip chip-clean">Clean</span> <span class="chip chip-fall">Fall</span> <span class="chip chip-grace">Grace</span> <span class="chip chip-unverified">Not tracked</span> <span class="pill">Sample</span></div>
    </div></div>`,
};

describe("screenshots", () => {
  for (const file of /** @type {const} */ (["index.html", "reports.html"])) {
    for (const appearance of /** @type {const} */ (["light", "dark"])) {
      test(`${file} in ${appearance}`, async () => {
        const { page, context, aborted } = await openPage(browser, {
          file,
          stored: appearance,
          shell: { answers: { get_appearance: { value: appearance } } },
        });
        await page.waitForFunction(
          (a) => document.documentElement.getAttribute("data-theme") === a,
          appearance,
        );
        const name = file.replace(".html", "");
        await screenshot(page, `${name}-shell-${appearance}`);
        await page.evaluate((markup) => {
          /** @type {HTMLElement} */ (document.getElementById("app")).innerHTML = markup;
        }, SPECIMEN[file]);
        await page.evaluate(() => document.fonts.ready);
        await screenshot(page, `${name}-specimen-${appearance}`);
        assert.deepEqual(aborted, []);
        await context.close();
      });
    }
  }
});
