// The reports page as a user meets it: "Loading…" until the data arrive, the seven tabs, the
// load failures, Tonight following the live status, Ctrl+W and Cmd+W, the empty and equal-week
// texts, and every outside text shown as text.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { generateReportsData } from "../cases/reports-data.js";
import { emit, launchBrowser, openPage, settle, shellCalls } from "../rig/browser.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const TAB_LABELS = ["Overview", "Tonight", "Week", "Apps", "Nights", "Streak", "Rest"];

/** @param {object} over */
const status = (over) => ({
  state: "monitoring",
  streak: 4,
  grace_remaining_seconds: null,
  grace_total_seconds: null,
  watched_app_in_grace: null,
  grace_paused: false,
  override_remaining_seconds: null,
  overridden_app: null,
  overrides_remaining: 2,
  pauses_remaining: 4,
  current_window: null,
  paused_today: false,
  last_fall_pardoned: false,
  ...over,
});

/**
 * @param {Partial<import("../../src/base/records.js").ReportsData>} [over]
 */
const emptyData = (over = {}) => ({
  tz: "Europe/Berlin",
  today: "2025-03-05",
  now_local_hour: 14,
  now_local_minute: 30,
  downtime_start: "21:00",
  downtime_end: "06:00",
  strict_mode: false,
  grace_seconds: 300,
  streak_current_days: 0,
  streak_longest_days: 0,
  streak_source: "local",
  usage_hours: [],
  nights: [],
  app_names: {},
  ...over,
});

/** @param {import("playwright-core").Page} page */
const bodyText = (page) => page.locator(".reports-body").innerText();
/** @param {import("playwright-core").Page} page @param {string} label */
const tab = (page, label) => page.getByRole("tab", { name: label, exact: true });
/** @param {{type: string, text: string}[]} lines */
const problems = (lines) => lines.filter((l) => l.type === "error" || l.type === "pageerror");

describe("opening the reports window", () => {
  test("Loading… until the data arrive, then the Overview; status first, then 120 days of data, then the status events", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPage(browser, {
      file: "reports.html",
      shell: { answers: { get_reports_data: { defer: true } } },
    });
    await page.getByText("Loading…", { exact: true }).waitFor();
    assert.equal(await page.locator(".reports-body > p.reports-loading").count(), 1);
    assert.deepEqual(await page.getByRole("tab").allInnerTexts(), TAB_LABELS);
    assert.deepEqual(
      await page
        .getByRole("tab")
        .evaluateAll((tabs) =>
          tabs.map((t) => [t.getAttribute("type"), t.className, t.getAttribute("aria-selected")]),
        ),
      [
        ["button", "segmented-item is-active", "true"],
        ...TAB_LABELS.slice(1).map(() => ["button", "segmented-item", "false"]),
      ],
    );
    assert.equal(await page.locator(".reports-header > .segmented[role=tablist]").count(), 1);

    await settle(page, "get_reports_data", { value: generateReportsData() });
    await page.locator(".view-overview").waitFor();
    assert.equal(await page.getByText("Loading…").count(), 0);
    const calls = (await shellCalls(page)).filter(
      (c) =>
        c.cmd !== "get_appearance" &&
        !(c.cmd === "plugin:event|listen" && c.args.event === "lw:appearance-changed"),
    );
    assert.deepEqual(
      calls.map((c) =>
        c.cmd === "plugin:event|listen"
          ? `listen ${c.args.event}`
          : `${c.cmd} ${JSON.stringify(c.args)}`,
      ),
      ["get_status {}", 'get_reports_data {"days":120}', "listen status-changed"],
    );
    assert.deepEqual(problems(lines), []);
    await context.close();
  });

  test("switching tabs draws from the data already held, and clicking the current tab does nothing", async () => {
    const { page, context } = await openPage(browser, {
      file: "reports.html",
      shell: { answers: { get_reports_data: { value: generateReportsData() } } },
    });
    await page.locator(".view-overview").waitFor();
    const before = (await shellCalls(page)).length;
    const views = [
      "view-overview",
      "view-tonight",
      "view-week",
      "view-apps",
      "view-nights",
      "view-streak",
      "view-rest",
    ];
    for (let i = 0; i < TAB_LABELS.length; i++) {
      await tab(page, TAB_LABELS[i]).click();
      assert.equal(await page.locator(`.reports-body > .${views[i]}`).count(), 1, TAB_LABELS[i]);
      assert.equal(await tab(page, TAB_LABELS[i]).getAttribute("aria-selected"), "true");
      assert.equal(await page.locator('[role=tab][aria-selected="true"]').count(), 1);
      assert.equal(
        await page.locator(".reports-body .eyebrow").first().innerText(),
        ["OVERVIEW", "TONIGHT", "THIS WEEK", "APPS", "NIGHTS", "STREAK", "REST RATIO"][i],
      );
    }
    await page.evaluate(() => {
      /** @type {HTMLElement} */ (document.querySelector(".view-rest")).dataset.old = "1";
    });
    await tab(page, "Rest").click();
    assert.equal(await page.locator(".view-rest[data-old]").count(), 1, "the same drawing");
    assert.equal((await shellCalls(page)).length, before, "nothing fetched again");
    await context.close();
  });

  test("get_reports_data fails: every tab reads Couldn’t load local usage data., and the tabs still switch", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPage(browser, {
      file: "reports.html",
      shell: { answers: { get_reports_data: { error: "Database error: disk I/O error" } } },
    });
    await page.getByText("Couldn’t load local usage data.", { exact: true }).waitFor();
    for (const label of TAB_LABELS) {
      await tab(page, label).click();
      assert.equal(await bodyText(page), "Couldn’t load local usage data.");
      assert.equal(await tab(page, label).getAttribute("aria-selected"), "true");
    }
    assert.deepEqual(
      problems(lines).map((l) => l.text),
      ["Reports: failed to load reports data Database error: disk I/O error"],
    );
    await context.close();
  });

  test("get_status fails: Tonight shows Duzudi starts tonight and the streak of the data until a status arrives", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPage(browser, {
      file: "reports.html",
      shell: {
        answers: {
          get_status: { error: "Driver not initialized" },
          get_reports_data: { value: emptyData({ streak_current_days: 6 }) },
        },
      },
    });
    await page.locator(".view-overview").waitFor();
    await tab(page, "Tonight").click();
    assert.equal(await page.locator(".view-tonight .hero-num").innerText(), "6");
    assert.equal(await page.locator(".view-tonight .chip").innerText(), "Duzudi starts tonight");
    assert.match(
      String(await page.locator(".view-tonight .chip").getAttribute("class")),
      /\bchip-unverified\b/,
    );
    assert.deepEqual(
      problems(lines).map((l) => l.text),
      ["Reports: failed to load status Driver not initialized"],
    );
    await emit(page, "status-changed", status({ state: "violation", streak: 0 }));
    assert.equal(await page.locator(".view-tonight .chip").innerText(), "Fall recorded");
    assert.equal(await page.locator(".view-tonight .hero-num").innerText(), "0");
    assert.deepEqual(
      await page.locator("#tn-timeline .timeline-item").allInnerTexts(),
      ["9:00 PM\tDuzudi starts", "2:30 PM\tFall recorded"]
        .map((t) => t.replace("\t", "\n"))
        .map((t) => t),
      "the data's own now",
    );
    await context.close();
  });

  test("the status listener refused: a warning, and the page goes on", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPage(browser, {
      file: "reports.html",
      shell: { refuseListen: ["status-changed"] },
    });
    await page.locator(".view-overview").waitFor();
    await page.waitForFunction(() =>
      /** @type {any} */ (window).__lumenwick_shell.calls.some(
        (/** @type {any} */ c) =>
          c.cmd === "plugin:event|listen" && c.args.event === "status-changed",
      ),
    );
    await page.waitForTimeout(50);
    assert.deepEqual(
      lines.filter((l) => l.type === "warning").map((l) => l.text),
      ["Reports: status-changed listener unavailable event status-changed may not be listened to"],
    );
    await tab(page, "Week").click();
    assert.equal(await page.locator(".view-week").count(), 1);
    await context.close();
  });
});

describe("Tonight follows the live status", () => {
  const GRACE = status({
    state: "grace",
    grace_total_seconds: 300,
    grace_remaining_seconds: 180,
    watched_app_in_grace: "Visual Studio Code",
  });

  test("a new remaining time redraws with a new ring easing from empty; the same status twice redraws once", async () => {
    const { page, context } = await openPage(browser, {
      file: "reports.html",
      clock: true,
      shell: {
        answers: { get_status: { value: GRACE }, get_reports_data: { value: emptyData() } },
      },
    });
    await page.clock.pauseAt(100_000);
    await page.locator(".view-overview").waitFor();
    await tab(page, "Tonight").click();
    await page.clock.runFor(40);
    /** Counts the draws of the Tonight view. */
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.__draws = 0;
      new MutationObserver((records) => {
        for (const r of records)
          for (const n of r.addedNodes)
            if (n instanceof HTMLElement && n.classList.contains("view-tonight")) w.__draws += 1;
      }).observe(/** @type {Node} */ (document.querySelector(".reports-body")), {
        childList: true,
      });
    });
    const ring = () =>
      page.evaluate(() => {
        const arc = /** @type {SVGElement} */ (document.querySelectorAll("#tn-ring circle")[1]);
        const c = Number(arc.getAttribute("stroke-dasharray"));
        return {
          offset: parseFloat(arc.style.strokeDashoffset) / c,
          text: document.querySelector("#tn-ring text")?.textContent,
          draws: /** @type {any} */ (window).__draws,
        };
      });
    const first = await ring();
    assert.ok(Math.abs(first.offset - 0.4) < 1e-4);
    assert.deepEqual([first.text, first.draws], ["3m", 0]);
    assert.equal(await page.locator(".view-tonight .chip").innerText(), "Grace running");
    assert.equal(await page.locator(".view-tonight p.body").innerText(), "Visual Studio Code");

    const next = { ...GRACE, grace_remaining_seconds: 61 };
    await emit(page, "status-changed", next);
    let drawn = await ring();
    assert.equal(drawn.draws, 1);
    assert.ok(Math.abs(drawn.offset - 1) < 1e-4, "a new slot: the ring eases from empty");
    assert.equal(drawn.text, "2m");
    await page.clock.runFor(32);
    drawn = await ring();
    assert.ok(Math.abs(drawn.offset - (1 - 61 / 300)) < 1e-4);
    await emit(page, "status-changed", next);
    assert.equal((await ring()).draws, 1, "the same status again draws nothing");
    await context.close();
  });

  test("a status while another tab shows draws nothing; switching to Tonight shows the newest status", async () => {
    const { page, context } = await openPage(browser, {
      file: "reports.html",
      shell: { answers: { get_reports_data: { value: emptyData() } } },
    });
    await page.locator(".view-overview").waitFor();
    await page.evaluate(() => {
      /** @type {HTMLElement} */ (document.querySelector(".view-overview")).dataset.old = "1";
    });
    await emit(page, "status-changed", GRACE);
    assert.equal(await page.locator(".view-overview[data-old]").count(), 1);
    await tab(page, "Tonight").click();
    assert.equal(await page.locator(".view-tonight .chip").innerText(), "Grace running");
    assert.equal(await page.locator("#tn-ring svg").count(), 1);
    await context.close();
  });

  /** @type {[string, object, string, string][]} */
  const states = [
    ["monitoring", status({ state: "monitoring" }), "Monitoring — clean so far", "chip-clean"],
    ["overridden", status({ state: "overridden" }), "Monitoring — clean so far", "chip-clean"],
    ["resolved", status({ state: "resolved" }), "Duzudi starts tonight", "chip-unverified"],
    [
      "a paused grace",
      status({ state: "grace", grace_paused: true, watched_app_in_grace: null }),
      "Grace running",
      "chip-grace",
    ],
  ];
  for (const [name, live, text, chip] of states) {
    test(`${name}: ${text}`, async () => {
      const { page, context } = await openPage(browser, {
        file: "reports.html",
        shell: {
          answers: { get_status: { value: live }, get_reports_data: { value: emptyData() } },
        },
      });
      await page.locator(".view-overview").waitFor();
      await tab(page, "Tonight").click();
      assert.equal(await page.locator(".view-tonight .chip").innerText(), text);
      assert.match(
        String(await page.locator(".view-tonight .chip").getAttribute("class")),
        new RegExp(`\\b${chip}\\b`),
      );
      assert.equal(
        await page.locator("#tn-ring svg").count(),
        0,
        "no ring without both grace seconds",
      );
      assert.equal(
        await page
          .locator(".view-tonight")
          .getByText("Duzudi 21:00 → 06:00", { exact: true })
          .count(),
        1,
      );
      await context.close();
    });
  }
});

describe("closing the window", () => {
  for (const [name, key] of [
    ["Control-W", "Control+w"],
    ["Command-W", "Meta+w"],
    ["Control-Shift-W", "Control+Shift+W"],
  ]) {
    test(`${name} closes the reports window from any tab, Loading… included`, async () => {
      const { page, context } = await openPage(browser, {
        file: "reports.html",
        shell: { answers: { get_reports_data: { defer: true } } },
      });
      await page.getByText("Loading…").waitFor();
      await page.keyboard.press(key);
      await settle(page, "get_reports_data", { value: emptyData() });
      await tab(page, "Nights").click();
      await page.keyboard.press(key);
      const closes = (await shellCalls(page)).filter((c) => c.cmd === "plugin:window|close");
      assert.deepEqual(closes, [
        { cmd: "plugin:window|close", args: { label: "reports" } },
        { cmd: "plugin:window|close", args: { label: "reports" } },
      ]);
      await context.close();
    });
  }

  test("w alone, or another key with Control, closes nothing; a refused close is written to the console", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPage(browser, {
      file: "reports.html",
      shell: { answers: { "plugin:window|close": { error: "not allowed" } } },
    });
    await page.locator(".view-overview").waitFor();
    await page.keyboard.press("w");
    await page.keyboard.press("Control+q");
    assert.equal((await shellCalls(page)).filter((c) => c.cmd === "plugin:window|close").length, 0);
    await page.keyboard.press("Control+w");
    await page.waitForFunction(() => true);
    await page.waitForTimeout(50);
    assert.deepEqual(
      problems(lines).map((l) => l.text),
      ["Reports: failed to close window not allowed"],
    );
    await context.close();
  });
});

describe("texts of sparse data", () => {
  test("no night at all: 0 / 0 kept, All clean., and 0 nights kept of 0 tracked over the last 0 since you started", async () => {
    const { page, context } = await openPage(browser, {
      file: "reports.html",
      shell: { answers: { get_reports_data: { value: emptyData() } } },
    });
    await page.locator(".view-overview").waitFor();
    const tile = page.locator(".stat-tile", { hasText: "Nights kept" });
    assert.equal(await tile.locator(".stat-value").innerText(), "0 / 0");
    assert.equal(await tile.locator(".stat-sub").innerText(), "tracked, last 30 days");
    assert.equal(await page.getByText("All clean.", { exact: true }).count(), 1);
    assert.equal(await page.locator("#ov-apps .skeleton-note").innerText(), "No data");
    assert.equal(await page.locator("#ov-ribbon").innerText(), "No data");
    await tab(page, "Nights").click();
    assert.equal(await page.locator(".view-nights .hero-num").innerText(), "0 / 0");
    assert.equal(
      await page
        .getByText("nights kept of 0 tracked, last 0 since you started", { exact: true })
        .count(),
      1,
    );
    assert.equal(
      await page
        .getByText("0 falls out of 0 tracked nights, last 0 days.", { exact: true })
        .count(),
      1,
    );
    await tab(page, "Rest").click();
    assert.equal(await page.locator("#rs-ring text").first().textContent(), "100%");
    await context.close();
  });

  test("a late-night total equal to last week's: ↓ 0m vs last week in the clean colour", async () => {
    const row = (/** @type {string} */ date) => ({
      local_date: date,
      local_hour: 22,
      app_id: "com.example.A",
      category: "Design",
      active_seconds: 1200,
    });
    const { page, context } = await openPage(browser, {
      file: "reports.html",
      shell: {
        answers: {
          get_reports_data: {
            value: emptyData({ usage_hours: [row("2025-02-26"), row("2025-03-04")] }),
          },
        },
      },
    });
    await page.locator(".view-overview").waitFor();
    await tab(page, "Week").click();
    const delta = page.locator(".stat-delta");
    assert.equal(await delta.innerText(), "↓ 0m vs last week");
    assert.equal(await delta.getAttribute("class"), "stat-delta up");
    const colours = await delta.evaluate((el) => [
      getComputedStyle(el).color,
      getComputedStyle(document.documentElement).getPropertyValue("--clean").trim(),
    ]);
    const hex = colours[1];
    assert.equal(
      colours[0],
      `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ")})`,
    );
    await context.close();
  });
});

describe("outside texts are shown as text", () => {
  const EVIL = `<img src=x onerror="window.__pwned=1">&amp;'"`;
  test("application names, derived names, late-app names, the app in grace and the curfew times", async () => {
    const data = emptyData({
      downtime_start: `21:00${EVIL}`,
      downtime_end: `06:00${EVIL}`,
      usage_hours: [
        {
          local_date: "2025-03-05",
          local_hour: 10,
          app_id: "com.example.named",
          category: `Editors & IDEs`,
          active_seconds: 1200,
        },
        {
          local_date: "2025-03-05",
          local_hour: 11,
          app_id: `com.example.${EVIL}`,
          category: EVIL,
          active_seconds: 600,
        },
      ],
      nights: [
        {
          date: "2025-03-03",
          status: "fall",
          fall_hour: 22,
          fall_app: "x",
          streak_at_night: 0,
          late_app: null,
          late_app_name: EVIL,
          past_cutoff_seconds: 900,
          closed_within_grace: false,
        },
        {
          date: "2025-03-04",
          status: "clean",
          fall_hour: null,
          fall_app: null,
          streak_at_night: 1,
          late_app: `org.${EVIL}`,
          late_app_name: null,
          past_cutoff_seconds: 100,
          closed_within_grace: true,
        },
      ],
      app_names: { "com.example.named": EVIL },
    });
    const {
      page,
      context,
      console: lines,
    } = await openPage(browser, {
      file: "reports.html",
      shell: {
        answers: {
          get_reports_data: { value: data },
          get_status: {
            value: status({
              state: "grace",
              watched_app_in_grace: EVIL,
              grace_total_seconds: 300,
              grace_remaining_seconds: 100,
            }),
          },
        },
      },
    });
    await page.locator(".view-overview").waitFor();
    const seen = [];
    for (const label of TAB_LABELS) {
      await tab(page, label).click();
      seen.push(await bodyText(page));
      assert.equal(await page.locator(".reports-body img").count(), 0, label);
    }
    const all = seen.join("\n");
    assert.ok(all.includes(EVIL), "the names as written");
    assert.ok(
      seen[1].includes(`Duzudi 21:00${EVIL} → 06:00${EVIL}`),
      "the curfew times as delivered",
    );
    assert.ok(seen[1].includes(EVIL), "the application in grace");
    assert.ok(seen[4].includes(`Fall · 15m in ${EVIL}`), "the late application's name");
    await tab(page, "Nights").click();
    await page.locator("#nt-ribbon .lw-nightlog-row").first().hover();
    assert.ok(String(await page.locator("#nt-ribbon .lw-tooltip").textContent()).includes(EVIL));
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).__pwned), undefined);
    assert.deepEqual(problems(lines), []);
    await context.close();
  });

  test("a start-up failure shows Startup error with its text as text", async () => {
    // An answer the page cannot draw (reading its nights throws): the start sequence fails.
    const {
      page,
      context,
      console: lines,
    } = await openPage(browser, {
      file: "reports.html",
      initScripts: [
        `{
        const shell = window.__lumenwick_shell;
        const invoke = shell.invoke.bind(shell);
        shell.invoke = (cmd, args, options) => {
          if (cmd !== "get_reports_data") return invoke(cmd, args, options);
          const data = { today: "2025-03-05", usage_hours: [] };
          Object.defineProperty(data, "nights", { get() { throw new Error("boom <b>bold</b>"); } });
          return Promise.resolve(data);
        };
      }`,
      ],
    });
    await page.getByText("Startup error").waitFor();
    assert.equal(await page.locator("#app").innerText(), "Startup error\nboom <b>bold</b>");
    assert.equal(await page.locator("#app b").count(), 1, "only the heading is bold");
    assert.ok(lines.some((l) => l.type === "error" && l.text.startsWith("Reports init failed:")));
    await context.close();
  });
});

describe("charts that leave with their tab", () => {
  test("switching tabs 60 times leaves only the shown tab's charts listening to the theme", async () => {
    const { page, context } = await openPage(browser, {
      file: "reports.html",
      shell: { answers: { get_reports_data: { value: generateReportsData() } } },
      initScripts: [
        `
        window.__theme = new Set();
        const add = window.addEventListener.bind(window), remove = window.removeEventListener.bind(window);
        window.addEventListener = (t, f, o) => { if (t === "lw:themechange") window.__theme.add(f); return add(t, f, o); };
        window.removeEventListener = (t, f, o) => { if (t === "lw:themechange") window.__theme.delete(f); return remove(t, f, o); };`,
      ],
    });
    await page.locator(".view-overview").waitFor();
    const base = await page.evaluate(() => /** @type {any} */ (window).__theme.size);
    for (let i = 0; i < 60; i++) await tab(page, TAB_LABELS[(i % 6) + 1]).click();
    await tab(page, "Overview").click();
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal(
      await page.evaluate(() => /** @type {any} */ (window).__theme.size),
      base,
      "the Overview's three charts, as at first",
    );
    await context.close();
  });
});

/**
 * The size on the page, in px, of every text of a chart slot that `selector` picks.
 * @param {import("playwright-core").Page} page
 * @param {string} selector
 * @returns {Promise<{text: string, px: number}[]>}
 */
const drawnTextSizes = (page, selector) =>
  page.evaluate(
    (sel) =>
      [...document.querySelectorAll(sel)].map((el) => {
        const text = /** @type {SVGTextElement} */ (el);
        const scale = text.ownerSVGElement?.getScreenCTM()?.a ?? 1;
        return {
          text: text.textContent ?? "",
          px: Math.round(parseFloat(getComputedStyle(text).fontSize) * scale * 10) / 10,
        };
      }),
    selector,
  );

describe("the charts' small print, markers and empty states", () => {
  for (const width of [1100, 760]) {
    test(`at ${width} px: the calendar's day numbers and initials and the rings' labels are at least 10 px`, async () => {
      const { page, context } = await openPage(browser, {
        file: "reports.html",
        viewport: { width, height: 720 },
        reducedMotion: "reduce",
        shell: { answers: { get_reports_data: { value: generateReportsData() } } },
      });
      await page.locator(".view-overview").waitFor();
      /** @type {[string, string, string][]} */
      const small = [
        ["Nights", "#nt-cal .lw-calendar-day text", "day numbers and glyphs"],
        ["Nights", "#nt-cal svg > text", "weekday initials"],
        ["Streak", "#sk-ring text", "the streak ring"],
        ["Rest", "#rs-ring text", "the rest ring"],
      ];
      for (const [label, selector, what] of small) {
        await tab(page, label).click();
        await page.locator(selector).first().waitFor();
        const sizes = await drawnTextSizes(page, selector);
        assert.ok(sizes.length > 0, `${what}: drawn`);
        const tiny = sizes.filter((s) => s.px < 10);
        assert.deepEqual(tiny.slice(0, 3), [], `${what}: every text at least 10 px`);
      }
      await context.close();
    });
  }

  for (const grace of [300, 0]) {
    test(`the ${grace ? "grace" : "Strict mode"} marker stands on the card's own colour, with room round its text`, async () => {
      const { page, context } = await openPage(browser, {
        file: "reports.html",
        reducedMotion: "reduce",
        shell: {
          answers: { get_reports_data: { value: generateReportsData({ strict: grace === 0 }) } },
        },
      });
      await tab(page, "Nights").click();
      await page.locator("#nt-trend svg").waitFor();
      const marker = await page.evaluate(() => {
        const text = [
          ...document.querySelectorAll("#nt-trend svg g[pointer-events='none'] text"),
        ].pop();
        const box = /** @type {SVGGraphicsElement | null | undefined} */ (
          text?.previousElementSibling
        );
        if (!text || !box) return null;
        const t = /** @type {SVGTextElement} */ (text).getBBox();
        const b = box.getBBox();
        const card = /** @type {Element} */ (document.querySelector("#nt-trend")?.closest(".card"));
        return {
          text: text.textContent,
          fill: getComputedStyle(box).fill,
          card: getComputedStyle(card).backgroundColor,
          room: [
            t.x - b.x,
            b.x + b.width - (t.x + t.width),
            t.y - b.y,
            b.y + b.height - (t.y + t.height),
          ].map((v) => Math.round(v * 10) / 10),
        };
      });
      assert.ok(marker, "a marker is drawn");
      assert.equal(marker.text, grace ? "5m grace" : "Strict mode");
      assert.equal(marker.fill, marker.card, "the backing is the card's colour");
      assert.ok(
        marker.room.every((v) => v >= 1.5),
        `room on every side: ${marker.room}`,
      );
      await context.close();
    });
  }

  test("an empty chart's No data keeps its own size in a wide window", async () => {
    const { page, context } = await openPage(browser, {
      file: "reports.html",
      viewport: { width: 1600, height: 900 },
      shell: { answers: { get_reports_data: { value: emptyData() } } },
    });
    await page.locator(".view-overview").waitFor();
    await tab(page, "Nights").click();
    await page.locator("#nt-cal svg").waitFor();
    const states = await page.evaluate(() =>
      ["#nt-ribbon", "#nt-trend", "#nt-cal"].map((id) => {
        const svg = /** @type {SVGSVGElement} */ (document.querySelector(`${id} svg`));
        const [, , w, h] = (svg.getAttribute("viewBox") ?? "").split(" ").map(Number);
        const box = svg.getBoundingClientRect();
        const text = /** @type {SVGTextElement} */ (svg.querySelector("text"));
        return {
          id,
          text: text.textContent,
          size: [Math.round(box.width), Math.round(box.height)],
          own: [w, h],
          px:
            Math.round(
              parseFloat(getComputedStyle(text).fontSize) * (svg.getScreenCTM()?.a ?? 1) * 10,
            ) / 10,
        };
      }),
    );
    for (const state of states) {
      assert.equal(state.text, "No data");
      assert.deepEqual(state.size, state.own, `${state.id} at its own size`);
      assert.equal(state.px, 13, `${state.id}: 13 px text`);
    }
    await context.close();
  });
});
