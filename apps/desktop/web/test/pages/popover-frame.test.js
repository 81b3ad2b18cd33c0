// The popover's frame in chromium with the fake shell: the screen drawn for every state of the
// status, the start before pairing, the events, the settings view, the window's size, the keys,
// the platform forms, and the failures that only reach the console.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { emit, launchBrowser, openPage, shellCalls } from "../rig/browser.js";
import {
  LINUX_AGENT,
  MAC_AGENT,
  callsOf,
  config,
  graceStatus,
  notLinked,
  openPopover,
  send,
  settled,
  status,
  textOf,
  waitForCalls,
  waitForScreen,
  waitForText,
  wall,
} from "../cases/popover.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

/** @param {import("playwright-core").Page} page @returns {Promise<string | undefined>} */
const screen = (page) =>
  page.evaluate(() => {
    const drawn = document.querySelector("#app > *");
    if (!drawn) return undefined;
    return drawn.classList.contains("settings-panel")
      ? "settings"
      : /** @type {HTMLElement} */ (drawn).dataset.screen;
  });

/** @param {import("playwright-core").Page} page @returns {Promise<{width: number, height: number}[]>} */
const sizes = async (page) =>
  (await callsOf(page, "plugin:window|set_size")).map((a) => a.value.Logical);

/** Marks the drawn screen, so a test can tell whether it was drawn again. */
const mark = (/** @type {import("playwright-core").Page} */ page) =>
  page.evaluate(() => {
    /** @type {any} */ (document.querySelector("#app > *")).__marked = true;
  });
const stillMarked = (/** @type {import("playwright-core").Page} */ page) =>
  page.evaluate(() => /** @type {any} */ (document.querySelector("#app > *"))?.__marked === true);

describe("the screen for each status", () => {
  // name, status, wall settings, screen, a selector and its text on that screen
  /** @type {[string, any, any, string, string, string][]} */
  const table = [
    [
      "idle",
      status({ state: "idle" }),
      wall(),
      "main",
      ".pv-card .pv-row span:last-child",
      "Resting · curfew at 9:00 PM",
    ],
    [
      "monitoring in a window",
      status({ current_window: { start: "21:00", end: "06:00" } }),
      wall(),
      "main",
      ".pv-card .pv-row span:last-child",
      "Duzudi · watching you (2 min grace)",
    ],
    [
      "resolved",
      status({ state: "resolved" }),
      wall(),
      "main",
      ".pv-card .pv-row span:last-child",
      "Resting · curfew at 9:00 PM",
    ],
    [
      "overridden",
      status({ state: "overridden", overridden_app: "Cursor", override_remaining_seconds: 1500 }),
      wall(),
      "main",
      ".pv-card .pv-row span:last-child",
      "Override active · Cursor clear for 25 more min",
    ],
    [
      "a running grace",
      graceStatus(),
      wall(),
      "grace",
      ".pv-subtitle",
      "Duzudi active · you are being watched",
    ],
    [
      "a paused grace",
      graceStatus({ grace_paused: true, grace_remaining_seconds: null }),
      wall(),
      "main",
      ".pv-card .pv-row span:last-child",
      "Duzudi · watching you (2 min grace)",
    ],
    [
      "a fall",
      status({ state: "violation", streak: 0 }),
      wall(),
      "fall",
      ".bustbar .wt",
      "Streak lost.",
    ],
    [
      "a pardoned fall",
      status({ state: "violation", streak: 9, last_fall_pardoned: true }),
      wall(),
      "fall",
      ".bustbar.pardoned .wt",
      "Pardoned.",
    ],
    [
      "any state without a session",
      graceStatus(),
      notLinked,
      "sign-in",
      ".sign-in-prompt",
      "Sign in required",
    ],
  ];
  for (const [name, current, wallSettings, expected, selector, text] of table) {
    test(`${name}: the ${expected} screen`, async () => {
      const { page, context } = await openPopover(browser, {
        answers: { get_status: { value: current }, get_wall_settings: { value: wallSettings } },
      });
      assert.equal(await screen(page), expected);
      assert.equal(await textOf(page, selector), text);
      await context.close();
    });
  }

  test("a status change moves between the screens, and the same status again draws nothing", async () => {
    const { page, context } = await openPopover(browser);
    assert.equal(await screen(page), "main");
    await send(page, "status-changed", graceStatus(), "grace");
    await send(page, "status-changed", status({ state: "violation", streak: 0 }), "fall");
    await send(page, "status-changed", status({ state: "monitoring", streak: 0 }), "main");
    await mark(page);
    await emit(page, "status-changed", status({ state: "monitoring", streak: 0 }));
    await emit(page, "status-changed", status({ state: "monitoring", streak: 0 }));
    assert.equal(await stillMarked(page), true, "an identical status is not drawn again");
    await emit(page, "status-changed", status({ state: "monitoring", streak: 1 }));
    assert.equal(await stillMarked(page), false);
    await context.close();
  });
});

describe("before pairing and after", () => {
  test("no driver: the sign-in screen from the placeholder status; session-connected brings the main screen with the configured times", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPopover(browser, {
      answers: {
        get_status: { error: "Driver not initialized" },
        get_config: { error: "Driver not initialized" },
        get_wall_settings: { value: notLinked },
      },
    });
    assert.equal(await screen(page), "sign-in");
    assert.ok(
      lines.some(
        (l) => l.type === "error" && l.text === "Failed to load status: Driver not initialized",
      ),
    );
    assert.ok(
      lines.some(
        (l) => l.type === "error" && l.text === "Failed to load config: Driver not initialized",
      ),
    );

    // The pairing completed: the driver runs and answers now.
    await page.evaluate(
      ([s, c, w]) => {
        const shell = /** @type {any} */ (window).__lumenwick_shell;
        shell.script("get_status", { value: s });
        shell.script("get_config", { value: c });
        shell.script("get_wall_settings", { value: w });
      },
      [status({ streak: 0 }), config({ downtime_start: "21:30", downtime_end: "05:45" }), wall()],
    );
    await send(page, "session-connected", null, "main");
    await waitForText(page, ".row .v", "9:30 PM → 5:45 AM");
    assert.equal(
      await textOf(page, ".pv-card .pv-row span:last-child"),
      "Resting · curfew at 9:30 PM",
    );
    assert.deepEqual(
      await callsOf(page, "plugin:window|show"),
      [{ label: "main" }],
      "the popover asks to come forward",
    );
    await context.close();
  });

  test("the popover's own window refuses to show itself: the main screen follows all the same", async () => {
    const { page, context } = await openPopover(browser, {
      answers: {
        get_wall_settings: { value: notLinked },
        "plugin:window|show": { error: "Command plugin:window|show not allowed by ACL" },
      },
    });
    await page.evaluate(
      (w) =>
        /** @type {any} */ (window).__lumenwick_shell.script("get_wall_settings", { value: w }),
      wall(),
    );
    await send(page, "session-connected", null, "main");
    await context.close();
  });

  test("a status that arrives before any configuration loads it once, with the wall settings", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_config: { error: "Driver not initialized" } },
    });
    assert.equal(await textOf(page, ".row .v"), "— → —");
    await page.evaluate(
      (c) => /** @type {any} */ (window).__lumenwick_shell.script("get_config", { value: c }),
      config(),
    );
    const before = (await callsOf(page, "get_config")).length;
    await emit(page, "status-changed", status({ streak: 5 }));
    await emit(page, "status-changed", status({ streak: 6 }));
    await waitForText(page, ".row .v", "9:00 PM → 6:00 AM");
    assert.equal(
      (await callsOf(page, "get_config")).length,
      before + 1,
      "one reload while one runs",
    );
    await emit(page, "status-changed", status({ streak: 7 }));
    assert.equal(
      (await callsOf(page, "get_config")).length,
      before + 1,
      "none once the configuration is there",
    );
    await context.close();
  });

  test("unlinked: the sign-in screen comes back without the popover showing itself", async () => {
    const { page, context } = await openPopover(browser);
    await page.evaluate(
      (w) =>
        /** @type {any} */ (window).__lumenwick_shell.script("get_wall_settings", { value: w }),
      notLinked,
    );
    await send(page, "unlinked", null, "sign-in");
    assert.equal(await textOf(page, ".sign-in-prompt"), "Sign in required");
    assert.deepEqual(await callsOf(page, "plugin:window|show"), []);
    await context.close();
  });
});

describe("the settings view", () => {
  test("Settings opens it at 680 x 520; a status change meanwhile draws nothing; Back draws the screen the status calls for", async () => {
    const { page, context } = await openPopover(browser);
    await page.click("#settingsBtn");
    await waitForScreen(page, "settings");
    await page.waitForFunction(() =>
      /** @type {any} */ (window).__lumenwick_shell.calls.some(
        (/** @type {any} */ c) =>
          c.cmd === "plugin:window|set_size" && c.args.value.Logical.width === 680,
      ),
    );
    assert.deepEqual((await sizes(page)).at(-1), { width: 680, height: 520 });
    await emit(page, "status-changed", graceStatus());
    assert.equal(await screen(page), "settings");
    await page.evaluate(
      (s) => /** @type {any} */ (window).__lumenwick_shell.script("get_status", { value: s }),
      graceStatus(),
    );
    await page.click("#settingsBackBtn");
    await waitForScreen(page, "grace");
    await context.close();
  });

  test("lw:show-account-settings opens it; without a session it draws the sign-in screen and the popover view stays", async () => {
    const linked = await openPopover(browser);
    await send(linked.page, "lw:show-account-settings", null, "settings");
    await linked.context.close();

    const { page, context } = await openPopover(browser, {
      answers: { get_wall_settings: { value: notLinked } },
    });
    await send(page, "lw:show-account-settings", null, "sign-in");
    await mark(page);
    await emit(page, "status-changed", status({ streak: 8 }));
    assert.equal(await stillMarked(page), false, "the popover view is still the one drawn");
    await context.close();
  });
});

describe("the window's size", () => {
  // a forced height of the popover, the window's height
  /** @type {[string, number][]} */
  const table = [
    ["150px", 200],
    ["950px", 800],
    ["523.2px", 524],
  ];
  for (const [height, expected] of table) {
    test(`a popover ${height} tall gives 320 x ${expected}, and the popover is placed again`, async () => {
      const { page, context } = await openPopover(browser);
      await page.addStyleTag({
        content: `#app > .popover { height: ${height} !important; flex: none !important; }`,
      });
      await emit(page, "status-changed", status({ streak: 11 }));
      await page.waitForFunction(
        (h) =>
          /** @type {any} */ (window).__lumenwick_shell.calls.some(
            (/** @type {any} */ c) =>
              c.cmd === "plugin:window|set_size" && c.args.value.Logical.height === h,
          ),
        expected,
      );
      const calls = await shellCalls(page);
      const last = calls.findLastIndex((c) => c.cmd === "plugin:window|set_size");
      assert.deepEqual(calls[last].args, {
        label: "main",
        value: { Logical: { width: 320, height: expected } },
      });
      await waitForCalls(page, "reposition_popover", 2);
      await context.close();
    });
  }

  test("a redraw of the same size asks nothing of the shell; a refused size is not asked for again", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPopover(browser, {
      clock: new Date("2025-03-04T12:00:00Z"),
      answers: { "plugin:window|set_size": { error: "window main not found" } },
    });
    await page.clock.runFor(200);
    await waitForCalls(page, "plugin:window|set_size");
    const first = await sizes(page);
    assert.equal(first.length, 1);
    await emit(page, "status-changed", status({ streak: 5 }));
    await emit(page, "status-changed", status({ streak: 6 }));
    await page.clock.runFor(200);
    await settled(page);
    assert.deepEqual(await sizes(page), first, "the same size once");
    assert.deepEqual(
      await callsOf(page, "reposition_popover"),
      [],
      "no placement after a refused size",
    );
    assert.ok(lines.some((l) => l.text === "Failed to resize window: window main not found"));
    await context.close();
  });
});

describe("keys", () => {
  // the chord, the command it sends (none: nothing)
  /** @type {[string, string | null][]} */
  const table = [
    ["Control+q", "quit_app"],
    ["Meta+q", "quit_app"],
    ["Control+Shift+Q", null],
    ["Control+r", "open_reports"],
    ["Meta+r", "open_reports"],
    ["q", null],
  ];
  for (const [chord, command] of table) {
    test(`${chord} ${command ? `invokes ${command}` : "does nothing"}`, async () => {
      const { page, context } = await openPopover(browser);
      await page.keyboard.press(chord);
      await settled(page);
      const sent = (await shellCalls(page))
        .map((c) => c.cmd)
        .filter((c) => c === "quit_app" || c === "open_reports");
      assert.deepEqual(sent, command ? [command] : []);
      await context.close();
    });
  }

  test("the keys work on the sign-in screen too, which has no footer", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_wall_settings: { value: notLinked } },
    });
    assert.equal(await page.$("#footerReportsBtn"), null);
    await page.keyboard.press("Control+r");
    await waitForCalls(page, "open_reports");
    await context.close();
  });
});

describe("the footer and the platform forms", () => {
  // user agent, opaque surfaces, the quit shortcut, the Reports tooltip, the Wall's source tag
  /** @type {[string, string, boolean, string, string, string][]} */
  const table = [
    ["Linux", LINUX_AGENT, true, "Ctrl Q", "Open Reports · Ctrl R", "desktop_app"],
    ["macOS", MAC_AGENT, false, "⌘Q", "Open Reports · ⌘R", "macos_app"],
  ];
  for (const [name, userAgent, opaque, quit, tooltip, tag] of table) {
    test(name, async () => {
      const { page, context } = await openPopover(browser, { userAgent });
      assert.equal(
        await page.evaluate(() => document.documentElement.classList.contains("os-windows")),
        opaque,
      );
      const background = await page.evaluate(
        () =>
          getComputedStyle(/** @type {Element} */ (document.querySelector(".popover")))
            .backdropFilter,
      );
      assert.equal(background === "none", opaque, `backdrop ${background}`);
      assert.equal(await page.getAttribute("#footerReportsBtn", "title"), tooltip);
      await page.click("#viewWallBtn");
      await waitForCalls(page, "open_wall_url");
      assert.deepEqual(await callsOf(page, "open_wall_url"), [
        {
          url: `https://lumenwick.app/wall?utm_source=${tag}&utm_medium=app&utm_campaign=app_to_web`,
        },
      ]);
      await page.click("#footerReportsBtn");
      await waitForCalls(page, "open_reports");
      await page.click("#quitBtn");
      await waitForCalls(page, "quit_app");

      await page.evaluate(
        (w) =>
          /** @type {any} */ (window).__lumenwick_shell.script("get_wall_settings", { value: w }),
        notLinked,
      );
      await send(page, "unlinked", null, "sign-in");
      assert.equal(await textOf(page, "#quitBtn .menu-shortcut"), quit);
      await context.close();
    });
  }

  test("the live region is there, polite, once", async () => {
    const { page, context } = await openPopover(browser);
    const regions = await page.evaluate(() =>
      [...document.querySelectorAll('[aria-live="polite"]')].map((el) => [
        el.className,
        el.getAttribute("role"),
        el.parentElement?.tagName,
      ]),
    );
    assert.deepEqual(regions, [["sr-only", "status", "BODY"]]);
    await context.close();
  });
});

describe("start-up", () => {
  test("reads the version, the distribution, the configuration, the wall settings and the status in that order, then subscribes to the six events", async () => {
    const { page, context } = await openPopover(browser);
    const cmds = (await shellCalls(page)).map((c) =>
      c.cmd === "plugin:event|listen" ? `listen ${c.args.event}` : c.cmd,
    );
    const order = [
      "plugin:app|version",
      "get_distribution",
      "get_config",
      "get_wall_settings",
      "get_status",
    ];
    assert.deepEqual(cmds.filter((c) => order.includes(c)).slice(0, 5), order);
    assert.deepEqual(
      cmds.filter((c) => c.startsWith("listen ") && c !== "listen lw:appearance-changed"),
      [
        "listen status-changed",
        "listen session-connected",
        "listen settings-sync-changed",
        "listen pairing-expired",
        "listen lw:show-account-settings",
        "listen unlinked",
      ],
    );
    await context.close();
  });

  test("a refused subscription is written to the console and the other events are still heard", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPopover(browser, { refuseListen: ["session-connected"] });
    assert.ok(
      lines.some((l) =>
        l.text.startsWith("Failed to register event listeners: event session-connected"),
      ),
    );
    await send(page, "status-changed", graceStatus(), "grace");
    await context.close();
  });

  test("the catalog's names are used once it answers", async () => {
    const { page, context } = await openPopover(browser, {
      answers: {
        get_status: { value: graceStatus({ watched_app_in_grace: "dev.zed.Zed-Preview" }) },
        get_catalog: {
          value: {
            version: 1,
            apps: [{ name: "Zed", bundle_id: "dev.zed.Zed-Preview", category: "Editors & IDEs" }],
          },
        },
      },
    });
    await waitForText(page, ".warnbar .wt", "Zed is open — past your curfew.");
    await context.close();
  });

  test("a start-up that fails before anything is drawn shows the error as text", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPage(browser, {
      shell: { answers: { get_status: { value: graceStatus({ watched_app_in_grace: 5 }) } } },
    });
    await page.waitForSelector("#app strong");
    assert.equal(await textOf(page, "#app strong"), "Startup error");
    assert.match(
      /** @type {string} */ (await textOf(page, "#app > div")),
      /^Startup error.*includes/,
    );
    assert.ok(lines.some((l) => l.text.startsWith("init failed:")));
    await context.close();
  });
});
