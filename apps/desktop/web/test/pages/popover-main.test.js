// The main screen in chromium with the fake shell and playwright's page clock: what it shows for
// the status and the configuration, the rolling streak with its milestones and spoken lines, the
// "This week" card and when it is fetched, and the pause flow with its confirmation, refusals and
// feedback.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { emit, launchBrowser, settle } from "../rig/browser.js";
import {
  INJECTION,
  callsOf,
  config,
  graceStatus,
  injected,
  openPopover,
  send,
  settled,
  spoken,
  status,
  summary,
  textOf,
  textsOf,
  waitForCalls,
  waitForText,
  wall,
} from "../cases/popover.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const START = new Date("2025-03-04T15:00:00Z");

/** @param {import("playwright-core").Page} page */
const counter = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("#streakNum .roll-col")].map((col) => ({
      roll: /** @type {HTMLElement} */ (col).dataset.roll,
      target: /** @type {HTMLElement} */ (col).dataset.target,
      transform: /** @type {HTMLElement} */ (col.querySelector(".roll-strip")).style.transform,
    })),
  );

describe("what the main screen shows", () => {
  test("header, status, counter, cutoff, week, menu, allowance and footer, in that order", async () => {
    const { page, context } = await openPopover(browser);
    assert.equal(await textOf(page, ".pv-title"), "Lumenwick");
    assert.equal(await textOf(page, ".pv-subtitle"), "@nightowl");
    const order = await page.evaluate(() =>
      [...document.querySelectorAll(".pv-body > *")].map((el) => el.className || el.id),
    );
    assert.deepEqual(order, ["pv-card", "bigstat", "row", "pv-card week", "menu-list"]);
    assert.equal(
      await textOf(page, ".pv-card .pv-row span:last-child"),
      "Resting · curfew at 9:00 PM",
    );
    assert.equal(await page.getAttribute(".pv-card .pv-dot", "class"), "pv-dot dot-green");
    assert.equal(await textOf(page, ".bigstat .sr-only"), "4 night streak");
    assert.equal(await textOf(page, ".bigstat .lbl"), "night streak");
    assert.equal(await page.getAttribute("#streakNum", "aria-hidden"), "true");
    assert.equal(await textOf(page, ".row .k"), "Tonight's cutoff");
    assert.equal(await textOf(page, ".row .v"), "9:00 PM → 6:00 AM");
    assert.deepEqual(await textsOf(page, ".menu-row .menu-label"), [
      "Pause today",
      "View the Wall",
    ]);
    assert.equal(await textOf(page, "#viewWallBtn .menu-chevron"), "›");
    assert.equal(
      await textOf(page, ".foot-note"),
      "2 overrides left this month · 4 pauses left this month",
    );
    assert.deepEqual(await textsOf(page, ".pv-footer button"), ["Reports", "Settings", "Quit"]);
    await context.close();
  });

  // name, status, configuration, wall settings, [status line, subtitle, cutoff, foot note]
  /** @type {[string, any, any, any, [string, string, string, string]][]} */
  const table = [
    [
      "no handle",
      status(),
      config(),
      wall({ handle: null }),
      [
        "Resting · curfew at 9:00 PM",
        "",
        "9:00 PM → 6:00 AM",
        "2 overrides left this month · 4 pauses left this month",
      ],
    ],
    [
      "an empty handle",
      status(),
      config(),
      wall({ handle: "" }),
      [
        "Resting · curfew at 9:00 PM",
        "",
        "9:00 PM → 6:00 AM",
        "2 overrides left this month · 4 pauses left this month",
      ],
    ],
    [
      "no configuration yet",
      status({ overrides_remaining: 1, pauses_remaining: 1 }),
      null,
      wall(),
      [
        "Resting · curfew at —",
        "@nightowl",
        "— → —",
        "1 override left this month · 1 pause left this month",
      ],
    ],
    [
      "a paused grace (screen locked)",
      graceStatus({ grace_paused: true }),
      config({ grace_seconds: 300 }),
      wall(),
      [
        "Duzudi · watching you (5 min grace)",
        "@nightowl",
        "9:00 PM → 6:00 AM",
        "2 overrides left this month · 4 pauses left this month",
      ],
    ],
    [
      "45 seconds of grace",
      status({ current_window: { start: "21:00", end: "06:00" } }),
      config({ grace_seconds: 45 }),
      wall(),
      [
        "Duzudi · watching you (45s grace)",
        "@nightowl",
        "9:00 PM → 6:00 AM",
        "2 overrides left this month · 4 pauses left this month",
      ],
    ],
    [
      "an override's last minute",
      status({ state: "overridden", override_remaining_seconds: 61 }),
      config(),
      wall(),
      [
        "Override active · clear for 2 more min",
        "@nightowl",
        "9:00 PM → 6:00 AM",
        "2 overrides left this month · 4 pauses left this month",
      ],
    ],
    [
      "an override without its time",
      status({ state: "overridden", overridden_app: "Cursor" }),
      config(),
      wall(),
      [
        "Override active · Cursor clear for 0 more min",
        "@nightowl",
        "9:00 PM → 6:00 AM",
        "2 overrides left this month · 4 pauses left this month",
      ],
    ],
    [
      "a late window",
      status({ overrides_remaining: 0, pauses_remaining: 0 }),
      config({ downtime_start: "22:00", downtime_end: "05:30" }),
      wall(),
      [
        "Resting · curfew at 10:00 PM",
        "@nightowl",
        "10:00 PM → 5:30 AM",
        "0 overrides left this month · 0 pauses left this month",
      ],
    ],
  ];
  for (const [name, current, cfg, wallSettings, [line, subtitle, cutoff, foot]] of table) {
    test(name, async () => {
      const { page, context } = await openPopover(browser, {
        answers: {
          get_status: { value: current },
          get_config: cfg ? { value: cfg } : { error: "Driver not initialized" },
          get_wall_settings: { value: wallSettings },
        },
      });
      assert.equal(await textOf(page, ".pv-card .pv-row span:last-child"), line);
      assert.equal(await textOf(page, ".pv-subtitle"), subtitle);
      assert.equal(await textOf(page, ".row .v"), cutoff);
      assert.equal(await textOf(page, ".foot-note"), foot);
      await context.close();
    });
  }

  test("paused today and an out-of-date watched list", async () => {
    const { page, context } = await openPopover(browser, {
      answers: {
        get_status: { value: status({ paused_today: true }) },
        get_config: { value: config({ monitoring_suspended: true }) },
      },
    });
    const lines = await textsOf(page, ".pv-body > div:not([class])");
    assert.deepEqual(lines, ["✓ Paused today"]);
    const suspended = await textsOf(page, ".pv-body > .pv-card");
    assert.equal(
      suspended[0],
      "Monitoring paused — this device's watched-apps list is out of date, so tonight won't count. Open Settings → Watched apps and hit Sync Now.",
    );
    await context.close();
  });

  test("outside texts are shown as text: the handle, the overridden application, the week's names", async () => {
    const { page, context } = await openPopover(browser, {
      answers: {
        get_status: {
          value: status({
            state: "overridden",
            overridden_app: INJECTION,
            override_remaining_seconds: 60,
          }),
        },
        get_wall_settings: { value: wall({ handle: INJECTION }) },
        get_local_usage_summary: {
          value: summary({
            top_apps: [
              {
                app_id: "com.example.x",
                category: "Other",
                active_seconds: 60,
                display_name: INJECTION,
              },
              { app_id: INJECTION, category: "Other", active_seconds: 30 },
            ],
          }),
        },
      },
    });
    await page.waitForSelector(".week-app-name");
    assert.equal(await textOf(page, ".pv-subtitle"), `@${INJECTION}`);
    assert.equal(
      await textOf(page, ".pv-card .pv-row span:last-child"),
      `Override active · ${INJECTION} clear for 1 more min`,
    );
    assert.deepEqual(await textsOf(page, ".week-app-name"), [INJECTION, INJECTION]);
    assert.equal(await injected(page), false);
    await context.close();
  });
});

describe("the streak counter", () => {
  test("the first drawing shows the streak still: no roll, no flash, nothing said", async () => {
    const { page, context } = await openPopover(browser, {
      clock: START,
      answers: { get_status: { value: status({ streak: 12 }) } },
    });
    assert.deepEqual(await counter(page), [
      { roll: "false", target: "1", transform: "translateY(-80px)" },
      { roll: "false", target: "2", transform: "translateY(-120px)" },
    ]);
    assert.equal(await page.$(".flash-up"), null);
    await page.clock.runFor(1000);
    assert.equal(await spoken(page), "");
    await context.close();
  });

  test("9 to 10 rolls both columns from their painted start, flashes for 0.9 s and says the streak", async () => {
    const { page, context } = await openPopover(browser, {
      clock: START,
      answers: { get_status: { value: status({ streak: 9 }) } },
    });
    await emit(page, "status-changed", status({ streak: 10 }));
    assert.deepEqual(await counter(page), [
      { roll: "true", target: "1", transform: "translateY(0px)" },
      { roll: "true", target: "0", transform: "translateY(-400px)" },
    ]);
    assert.ok(await page.$("#streakNum.flash-up"));
    await page.clock.runFor(200);
    assert.deepEqual(
      (await counter(page)).map((c) => c.transform),
      ["translateY(-80px)", "translateY(-40px)"],
    );
    assert.equal(await spoken(page), "10 night streak");
    await page.clock.runFor(800);
    assert.equal(await page.$(".flash-up"), null);
    await emit(page, "status-changed", status({ streak: 10, pauses_remaining: 3 }));
    assert.ok(
      (await counter(page)).every((c) => c.roll === "false"),
      "the same streak rolls nothing",
    );
    await context.close();
  });

  test("12 to 0 rolls down without a flash and says the reset", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_status: { value: status({ streak: 12 }) } },
    });
    await emit(page, "status-changed", status({ streak: 0 }));
    assert.deepEqual(
      (await counter(page)).map(({ roll, target }) => [roll, target]),
      [
        ["true", " "],
        ["true", "0"],
      ],
    );
    assert.equal(await page.$(".flash-up"), null);
    await page.waitForFunction(
      () =>
        document.querySelector('[aria-live="polite"]')?.textContent === "Streak reset. 0 nights.",
    );
    await context.close();
  });

  test("a pardon brings 0 back to 12 without a roll; without the pardon it rolls and flashes", async () => {
    for (const [pardoned, rolls, said] of /** @type {const} */ ([
      [true, false, "Streak restored. 12 nights."],
      [false, true, "12 night streak"],
    ])) {
      const { page, context } = await openPopover(browser, {
        clock: START,
        answers: { get_status: { value: status({ streak: 0 }) } },
      });
      await emit(page, "status-changed", status({ streak: 12, last_fall_pardoned: pardoned }));
      assert.equal(
        (await counter(page)).some((c) => c.roll === "true"),
        rolls,
      );
      assert.equal((await page.$(".flash-up")) !== null, rolls);
      await page.clock.runFor(200);
      assert.equal(await spoken(page), said);
      await context.close();
    }
  });

  // previous, new, the caption (none: null)
  /** @type {[number, number, string | null][]} */
  const milestones = [
    [6, 7, "7 nights. A week of receipts."],
    [29, 30, "30 nights. Most people quit by night nine."],
    [99, 100, "100 nights. Frame it."],
    [5, 31, "30 nights. Most people quit by night nine."],
    [7, 8, null],
  ];
  for (const [from, to, caption] of milestones) {
    test(`${from} to ${to}: ${caption ?? "no caption"}`, async () => {
      const { page, context } = await openPopover(browser, {
        clock: START,
        answers: { get_status: { value: status({ streak: from }) } },
      });
      await emit(page, "status-changed", status({ streak: to }));
      assert.equal(await textOf(page, ".milestone-caption"), caption);
      assert.equal((await page.$(".bigstat.milestone-glow")) !== null, caption !== null);
      if (caption) {
        // The glow belongs to the drawing that reached the milestone; the caption stays 10 s.
        await emit(page, "status-changed", status({ streak: to, pauses_remaining: 3 }));
        assert.equal(await page.$(".milestone-glow"), null);
        assert.equal(await textOf(page, ".milestone-caption"), caption);
        await page.clock.runFor(9000);
        assert.equal(await textOf(page, ".milestone-caption"), caption);
        await page.clock.runFor(1100);
        await waitForText(page, ".milestone-caption", null);
      }
      await context.close();
    });
  }

  test("the caption goes when the popover loses focus", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_status: { value: status({ streak: 6 }) } },
    });
    await emit(page, "status-changed", status({ streak: 7 }));
    assert.equal(await textOf(page, ".milestone-caption"), "7 nights. A week of receipts.");
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await waitForText(page, ".milestone-caption", null);
    await context.close();
  });

  test("with reduced motion the digits stand at their targets and a milestone shows the still outline", async () => {
    const { page, context } = await openPopover(browser, {
      reducedMotion: "reduce",
      answers: { get_status: { value: status({ streak: 6 }) } },
    });
    await emit(page, "status-changed", status({ streak: 7 }));
    assert.deepEqual(await counter(page), [
      { roll: "false", target: "7", transform: "translateY(-320px)" },
    ]);
    assert.ok(await page.$(".bigstat.milestone-static"));
    assert.equal(await page.$(".milestone-glow"), null);
    await context.close();
  });

  test("a fall in between: the main screen that follows rolls from the streak it drew last", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_status: { value: status({ streak: 12 }) } },
    });
    await send(page, "status-changed", graceStatus({ streak: 12 }), "grace");
    await send(page, "status-changed", status({ state: "violation", streak: 0 }), "fall");
    await send(page, "status-changed", status({ state: "monitoring", streak: 0 }), "main");
    assert.deepEqual(
      (await counter(page)).map(({ roll, target }) => [roll, target]),
      [
        ["true", " "],
        ["true", "0"],
      ],
    );
    await page.waitForFunction(
      () =>
        document.querySelector('[aria-live="polite"]')?.textContent === "Streak reset. 0 nights.",
    );
    await context.close();
  });

  test("a placeholder status shows 0 still, and the first real status after it is shown still too", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_status: { error: "Driver not initialized" } },
    });
    assert.deepEqual(
      (await counter(page)).map((c) => [c.roll, c.target]),
      [["false", "0"]],
    );
    await emit(page, "status-changed", status({ streak: 9 }));
    assert.deepEqual(
      (await counter(page)).map((c) => [c.roll, c.target]),
      [["false", "9"]],
    );
    await context.close();
  });
});

describe("the week card", () => {
  test("figures, the late share, three rows with their bars, the chart slot and the foot line", async () => {
    const { page, context } = await openPopover(browser, {
      answers: {
        get_local_usage_summary: {
          value: summary({
            top_apps: [
              {
                app_id: "com.microsoft.VSCode",
                category: "Editors & IDEs",
                active_seconds: 3600,
                display_name: "Visual Studio Code",
              },
              { app_id: "com.apple.Terminal", category: "Terminals", active_seconds: 60 },
              { app_id: "com.example.notes", category: "Other", active_seconds: 30 },
              { app_id: "com.example.fourth", category: "Other", active_seconds: 10 },
            ],
          }),
        },
      },
    });
    await page.waitForSelector(".week-app-row");
    assert.equal(await textOf(page, ".week-eyebrow"), "This week");
    assert.deepEqual(await textsOf(page, ".week-stat-num"), ["2h 30m", "10m"]);
    assert.deepEqual(await textsOf(page, ".week-stat-lbl"), ["active this week", "after 9 PM"]);
    assert.ok(await page.$(".week-stat-secondary.week-late-due"));
    assert.ok(await page.$("#weekChart.week-chart-slot"));
    // One bar per day, named by its weekday, its minutes on hover.
    await page.waitForSelector("#weekChart svg");
    assert.deepEqual(await textsOf(page, "#weekChart svg text"), ["Mon", "Tue"]);
    const bars = await page.$$("#weekChart svg rect[fill='transparent']");
    assert.equal(bars.length, 2);
    await bars[0].hover();
    await waitForText(page, "#weekChart .lw-tooltip .tt-value", "90m");
    assert.deepEqual(await textsOf(page, ".week-app-name"), [
      "Visual Studio Code",
      "Terminal",
      "Notes",
    ]);
    assert.deepEqual(await textsOf(page, ".week-app-min"), ["1h", "1m", "1m"]);
    assert.deepEqual(
      await page.evaluate(() =>
        [...document.querySelectorAll(".week-app-bar-fill")].map(
          (el) => /** @type {HTMLElement} */ (el).style.width,
        ),
      ),
      ["100%", "4%", "4%"],
    );
    assert.equal(await textOf(page, ".week-foot span"), "Synced to your account as hourly totals.");
    assert.equal(await textOf(page, "#weekFooterLink"), "Dashboard ›");
    await page.click("#weekFooterLink");
    await waitForCalls(page, "open_wall_url");
    assert.deepEqual(await callsOf(page, "open_wall_url"), [
      { url: "https://lumenwick.app/dashboard" },
    ]);
    await context.close();
  });

  // name, the summary answer, the configuration, what the card says (null: no card), chart slot
  /** @type {[string, any, any, string | null, boolean][]} */
  const table = [
    [
      "counting off, before any summary",
      { error: "Driver not initialized" },
      config({ usage_tracking_enabled: false }),
      "Counting is off. Turn it on in Settings.",
      false,
    ],
    ["no summary could be read", { error: "Database error: locked" }, config(), null, false],
    [
      "an empty week",
      { value: summary({ total_active_seconds: 0, top_apps: [] }) },
      config(),
      "Tracking starts now. Come back tomorrow.",
      false,
    ],
    [
      "a Monday: one day, no chart",
      {
        value: summary({
          days: [{ local_date: "2025-03-03", active_seconds: 600, late_night_seconds: 0 }],
          total_active_seconds: 600,
        }),
      },
      config(),
      "This week",
      false,
    ],
  ];
  for (const [name, answer, cfg, says, chart] of table) {
    test(name, async () => {
      const {
        page,
        context,
        console: lines,
      } = await openPopover(browser, {
        answers: { get_local_usage_summary: answer, get_config: { value: cfg } },
      });
      await settled(page);
      if (says === null) {
        assert.equal(await page.$(".week"), null);
        assert.ok(
          lines.some((l) => l.text === "Failed to load usage summary: Database error: locked"),
        );
      } else {
        const text = await textOf(page, ".week");
        assert.ok(text?.includes(says), text ?? "no card");
        assert.equal((await page.$(".week .week-foot")) !== null, answer.value !== undefined);
      }
      assert.equal((await page.$("#weekChart")) !== null, chart);
      if (says === "This week") {
        assert.deepEqual(await textsOf(page, ".week-stat-lbl"), ["active this week", "after 9 PM"]);
        assert.equal(await page.$(".week-late-due"), null, "no late time, no warning colour");
      }
      await context.close();
    });
  }

  test("fetched at most once a minute, again when the window gains focus, and never twice at once", async () => {
    const { page, context } = await openPopover(browser, { clock: START });
    await waitForCalls(page, "get_local_usage_summary");
    const count = async () => (await callsOf(page, "get_local_usage_summary")).length;
    assert.equal(await count(), 1);
    await emit(page, "status-changed", status({ streak: 5 }));
    assert.equal(await count(), 1, "fresh: no fetch");
    await page.clock.runFor(61_000);
    await emit(page, "status-changed", status({ streak: 6 }));
    await waitForCalls(page, "get_local_usage_summary", 2);
    assert.deepEqual((await callsOf(page, "get_local_usage_summary")).at(-1), { days: 7 });

    await page.evaluate(() =>
      /** @type {any} */ (window).__lumenwick_shell.script("get_local_usage_summary", {
        defer: true,
      }),
    );
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await waitForCalls(page, "get_local_usage_summary", 3);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await emit(page, "status-changed", status({ streak: 7 }));
    assert.equal(await count(), 3, "one fetch while one runs");
    await settle(page, "get_local_usage_summary", { value: summary({ total_active_seconds: 60 }) });
    await waitForText(page, ".week-stat-num", "1m");
    await context.close();
  });

  test("each fetch refreshes the wall settings behind it", async () => {
    const { page, context } = await openPopover(browser);
    await page.evaluate(
      (w) =>
        /** @type {any} */ (window).__lumenwick_shell.script("get_wall_settings", { value: w }),
      wall({ handle: "owl2" }),
    );
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await waitForCalls(page, "get_local_usage_summary", 2);
    await emit(page, "status-changed", status({ streak: 9 }));
    await waitForText(page, ".pv-subtitle", "@owl2");
    await context.close();
  });
});

describe("the pause flow", () => {
  test("Pause today opens the confirmation in place of the status; Cancel closes it", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_status: { value: status({ pauses_remaining: 3 }) } },
    });
    await page.click("#pauseBtn");
    await page.waitForSelector("#pauseConfirmPanel");
    assert.equal(await textOf(page, "#pauseConfirmPanel .wt"), "Pause detection for tonight?");
    assert.equal(
      await textOf(page, "#pauseConfirmPanel .wd"),
      "Detection won't run during tonight's curfew (9:00 PM – 6:00 AM). You have 3 of 4 pauses left this month.",
    );
    assert.deepEqual(await textsOf(page, "#pauseConfirmPanel button"), ["Cancel", "Pause tonight"]);
    for (const hidden of [".bigstat", ".row", ".week", ".menu-list", ".pv-dot"])
      assert.equal(await page.$(hidden), null, hidden);
    assert.ok(await page.$(".foot-note"));
    assert.ok(await page.$(".pv-footer"));
    // It survives a redraw.
    await emit(page, "status-changed", status({ pauses_remaining: 3, streak: 5 }));
    assert.ok(await page.$("#pauseConfirmPanel"));
    await page.click("#cancelPauseBtn");
    await page.waitForSelector("#pauseBtn");
    assert.equal(await page.$("#pauseConfirmPanel"), null);
    assert.deepEqual(await callsOf(page, "request_pause_today"), []);
    await context.close();
  });

  test("no pauses left: the confirmation says so and Pause tonight is disabled; Pause today never is", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_status: { value: status({ pauses_remaining: 0, paused_today: true }) } },
    });
    assert.equal(await page.isDisabled("#pauseBtn"), false);
    await page.click("#pauseBtn");
    assert.match(
      /** @type {string} */ (await textOf(page, "#pauseConfirmPanel .wd")),
      /\. No pauses left this month\.$/,
    );
    assert.equal(await page.isDisabled("#confirmPauseBtn"), true);
    await context.close();
  });

  // name, the answer, the status read after it, the feedback, whether the status was read again
  /** @type {[string, any, any, string, boolean][]} */
  const table = [
    [
      "granted",
      { value: { applied: true, pauses_remaining: 3 } },
      status({ paused_today: true, pauses_remaining: 3 }),
      "✓ Paused — detection is off for tonight · 3 of 4 left",
      true,
    ],
    [
      "refused, already paused",
      { value: { applied: false, pauses_remaining: 3 } },
      status({ paused_today: true, pauses_remaining: 3 }),
      "⚠ Already paused for tonight",
      true,
    ],
    [
      "refused, none left",
      { value: { applied: false, pauses_remaining: 0 } },
      status({ pauses_remaining: 0 }),
      "⚠ No pauses left this month",
      true,
    ],
    [
      "refused in another state",
      { value: { applied: false, pauses_remaining: 2 } },
      status({ state: "overridden", pauses_remaining: 2 }),
      "⚠ No pauses left this month",
      true,
    ],
    [
      "the request fails",
      { error: "Driver did not respond in time" },
      status(),
      "⚠ Pause failed — please try again",
      false,
    ],
  ];
  for (const [name, answer, after, feedback, reread] of table) {
    test(`${name}: "${feedback}" for 4 seconds`, async () => {
      const {
        page,
        context,
        console: lines,
      } = await openPopover(browser, { clock: START, answers: { request_pause_today: answer } });
      const reads = (await callsOf(page, "get_status")).length;
      await page.evaluate(
        (s) => /** @type {any} */ (window).__lumenwick_shell.script("get_status", { value: s }),
        after,
      );
      await page.click("#pauseBtn");
      await page.click("#confirmPauseBtn");
      await waitForCalls(page, "request_pause_today");
      const feedbackLine = ".pv-body > div:not([class]):first-child";
      await waitForText(page, feedbackLine, feedback);
      const colour = await page.evaluate(
        (s) => /** @type {HTMLElement} */ (document.querySelector(s)).style.color,
        feedbackLine,
      );
      assert.equal(colour, feedback.startsWith("✓") ? "var(--clean)" : "var(--grace-ink)");
      assert.equal((await callsOf(page, "get_status")).length, reads + (reread ? 1 : 0));
      if (name === "granted")
        assert.deepEqual(await textsOf(page, ".pv-body > div:not([class])"), [
          feedback,
          "✓ Paused today",
        ]);
      if (!reread)
        assert.ok(lines.some((l) => l.text === "Failed to pause: Driver did not respond in time"));
      assert.equal(await page.$("#pauseConfirmPanel"), null);
      await page.clock.runFor(3900);
      assert.equal(await textOf(page, feedbackLine), feedback);
      await page.clock.runFor(200);
      await page.waitForFunction(
        (f) => ![...document.querySelectorAll(".pv-body > div")].some((d) => d.textContent === f),
        feedback,
      );
      await context.close();
    });
  }

  test("the confirmation closes at once, before the native side answers", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { request_pause_today: { defer: true } },
    });
    await page.click("#pauseBtn");
    await page.click("#confirmPauseBtn");
    await page.waitForSelector("#pauseBtn");
    assert.equal(await page.$("#pauseConfirmPanel"), null);
    await settle(page, "request_pause_today", { value: { applied: true, pauses_remaining: 2 } });
    await waitForText(
      page,
      ".pv-body > div:not([class]):first-child",
      "✓ Paused — detection is off for tonight · 2 of 4 left",
    );
    await context.close();
  });
});
