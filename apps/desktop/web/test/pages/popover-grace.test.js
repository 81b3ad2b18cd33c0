// The grace and fall screens in chromium with the fake shell and playwright's page clock: the
// countdown's texts and ring, its one-second tick, the countdown reaching 0, updates in place
// that keep the override button under the pointer, the override and the dismissal, and the fall
// and pardoned screens with the share link.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { emit, launchBrowser } from "../rig/browser.js";
import {
  INJECTION,
  callsOf,
  config,
  graceStatus,
  injected,
  openPopover,
  send,
  settled,
  status,
  textOf,
  textsOf,
  waitForCalls,
  wall,
} from "../cases/popover.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const START = new Date("2025-03-04T22:10:00Z");

/** @param {import("playwright-core").Page} page the ring's attributes as assistive technology reads them */
const ring = (page) =>
  page.evaluate(() => {
    const el = /** @type {HTMLElement} */ (document.getElementById("graceRing"));
    return ["role", "aria-valuemin", "aria-valuemax", "aria-valuenow", "aria-valuetext"].map((a) =>
      el.getAttribute(a),
    );
  });

/** @param {import("playwright-core").Page} page the ring as drawn: its arc's colour, its centre and label texts */
const drawnRing = (page) =>
  page.evaluate(() => {
    const token = (/** @type {string} */ name) =>
      getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    const circles = document.querySelectorAll("#graceRing svg circle");
    const arc = circles[circles.length - 1];
    const stroke = arc?.getAttribute("stroke") ?? "";
    const colour =
      stroke === token("--fall") ? "fall" : stroke === token("--grace") ? "grace" : stroke;
    return [
      colour,
      ...[...document.querySelectorAll("#graceRing svg text")].map((t) => t.textContent),
    ];
  });

/**
 * Records every drawing of the ring (its value and options) from the page's first script on,
 * through the chart kit's ring as the popover calls it: the ring's slot keeps what it was given.
 */
const RING_SPY = `
  window.__rings = [];
  new MutationObserver(() => {
    const el = document.getElementById("graceRing");
    if (el && el.getAttribute("aria-valuetext") !== el.__lastText) {
      el.__lastText = el.getAttribute("aria-valuetext");
      window.__rings.push(el.getAttribute("aria-valuenow") + " " + el.__lastText);
    }
  }).observe(document, { subtree: true, attributes: true, childList: true });`;

describe("the grace screen", () => {
  test("warning, ring, roast, rows, buttons and foot note", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_status: { value: graceStatus({ streak: 6, overrides_remaining: 2 }) } },
    });
    assert.equal(await textOf(page, ".pv-subtitle"), "Duzudi active · you are being watched");
    assert.equal(
      await textOf(page, ".warnbar .wt"),
      "Visual Studio Code is open — past your curfew.",
    );
    assert.equal(
      await textOf(page, ".warnbar .wd"),
      "Close it or this goes on the blotter and your 6-night streak dies.",
    );
    assert.equal(await textOf(page, ".warnbar .wd b"), "6-night streak");
    assert.ok(await page.$(".pv-timer #graceRing.ring-slot"));
    assert.equal(
      await textOf(page, ".roast"),
      '"Just checking one thing," is it? We\'ve heard that one before.',
    );
    assert.deepEqual(await textsOf(page, ".row .k"), ["At risk", "Detected"]);
    assert.deepEqual(await textsOf(page, ".row .v"), [
      "6-night streak",
      "Visual Studio Code · foreground",
    ]);
    assert.ok(await page.$(".row .v.mono"));
    assert.equal(
      await page.evaluate(
        () => /** @type {HTMLElement} */ (document.querySelector(".row .v")).style.color,
      ),
      "var(--fall-ink)",
    );
    assert.deepEqual(await textsOf(page, ".pv-btnrow button"), [
      "I'm closing it, I swear",
      "Override (2)",
    ]);
    assert.equal(await page.isDisabled("#overrideBtn"), false);
    assert.equal(
      await textOf(page, ".foot-note"),
      "Overrides skip the blotter and the roast. Lying about prod fires is between you and your conscience.",
    );
    assert.deepEqual(await textsOf(page, ".pv-footer button"), ["Reports", "Settings", "Quit"]);
    assert.deepEqual(await ring(page), [
      "progressbar",
      "0",
      "300",
      "125",
      "2 minutes 5 seconds left",
    ]);
    await context.close();
  });

  // remaining seconds, [the arc's colour, the centre, the label]
  /** @type {[number | null, string[]][]} */
  const rings = [
    [125, ["grace", "2:05", "left"]],
    [31, ["grace", "0:31", "left"]],
    [30, ["fall", "0:30", "left"]],
    [0, ["fall", "0:00", "left"]],
    [null, ["fall", "0:00", "left"]],
  ];
  for (const [left, drawn] of rings) {
    test(`${left ?? "no"} seconds left: the ring in ${drawn[0]}, reading ${drawn[1]}`, async () => {
      const { page, context } = await openPopover(browser, {
        answers: { get_status: { value: graceStatus({ grace_remaining_seconds: left }) } },
      });
      await page.waitForSelector("#graceRing svg");
      assert.deepEqual(await drawnRing(page), drawn);
      await context.close();
    });
  }

  // name, status, configuration, [application, ring max, ring now, ring text]
  /** @type {[string, any, any, [string, string, string, string]][]} */
  const table = [
    [
      "31 seconds left",
      graceStatus({ grace_remaining_seconds: 31 }),
      config(),
      ["Visual Studio Code", "300", "31", "31 seconds left"],
    ],
    [
      "a minute left",
      graceStatus({ grace_remaining_seconds: 60 }),
      config(),
      ["Visual Studio Code", "300", "60", "1 minute left"],
    ],
    [
      "no total: the configured grace",
      graceStatus({ grace_total_seconds: 0, grace_remaining_seconds: 90 }),
      config({ grace_seconds: 180 }),
      ["Visual Studio Code", "180", "90", "1 minute 30 seconds left"],
    ],
    [
      "neither: 300",
      graceStatus({ grace_total_seconds: null }),
      config({ grace_seconds: 0 }),
      ["Visual Studio Code", "300", "125", "2 minutes 5 seconds left"],
    ],
    [
      "an identifier the catalog lists",
      graceStatus({ watched_app_in_grace: "com.microsoft.VSCode" }),
      config(),
      ["Visual Studio Code", "300", "125", "2 minutes 5 seconds left"],
    ],
    [
      "one it does not",
      graceStatus({ watched_app_in_grace: "com.example.notes" }),
      config(),
      ["Notes", "300", "125", "2 minutes 5 seconds left"],
    ],
    [
      "no application",
      graceStatus({ watched_app_in_grace: null }),
      config(),
      ["That app", "300", "125", "2 minutes 5 seconds left"],
    ],
    [
      "no seconds at all",
      graceStatus({ grace_remaining_seconds: null }),
      config(),
      ["Visual Studio Code", "300", "0", "0 seconds left"],
    ],
  ];
  for (const [name, current, cfg, [app, max, now, text]] of table) {
    test(name, async () => {
      const { page, context } = await openPopover(browser, {
        answers: { get_status: { value: current }, get_config: { value: cfg } },
      });
      await page.waitForFunction(
        (a) => document.querySelector(".warnbar .wt")?.textContent?.startsWith(a),
        app,
      );
      assert.equal(await textOf(page, ".warnbar .wt"), `${app} is open — past your curfew.`);
      assert.equal((await textsOf(page, ".row .v"))[1], `${app} · foreground`);
      assert.deepEqual((await ring(page)).slice(2), [max, now, text]);
      await context.close();
    });
  }

  test("no overrides left: Override (0), disabled", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_status: { value: graceStatus({ overrides_remaining: 0 }) } },
    });
    assert.equal(await textOf(page, "#overrideBtn"), "Override (0)");
    assert.equal(await page.isDisabled("#overrideBtn"), true);
    await context.close();
  });

  test("Override asks once per click; a granted override brings the main screen with its line", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_status: { value: graceStatus() } },
    });
    await page.click("#overrideBtn");
    await page.click("#overrideBtn");
    await waitForCalls(page, "request_override", 2);
    assert.deepEqual(await callsOf(page, "request_override"), [{}, {}]);
    await send(
      page,
      "status-changed",
      status({
        state: "overridden",
        overridden_app: "Visual Studio Code",
        override_remaining_seconds: 1800,
        overrides_remaining: 1,
      }),
      "main",
    );
    assert.equal(
      await textOf(page, ".pv-card .pv-row span:last-child"),
      "Override active · Visual Studio Code clear for 30 more min",
    );
    await context.close();
  });

  test("a failed override and a refused hide only reach the console", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPopover(browser, {
      answers: {
        get_status: { value: graceStatus() },
        request_override: { error: "Driver not initialized" },
        "plugin:window|hide": { error: "Command plugin:window|hide not allowed by ACL" },
      },
    });
    await page.click("#overrideBtn");
    await page.click("#dismissBtn");
    await page.waitForFunction(() => true);
    await waitForCalls(page, "plugin:window|hide");
    await settled(page);
    assert.ok(lines.some((l) => l.text === "Failed to request override: Driver not initialized"));
    assert.ok(
      lines.some(
        (l) => l.text === "Failed to hide window: Command plugin:window|hide not allowed by ACL",
      ),
    );
    assert.equal(
      await textOf(page, ".warnbar .wt"),
      "Visual Studio Code is open — past your curfew.",
    );
    await context.close();
  });

  test("I'm closing it hides the popover and tells the native side nothing", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_status: { value: graceStatus() } },
    });
    const before = (await callsOf(page, "request_override")).length;
    await page.click("#dismissBtn");
    await waitForCalls(page, "plugin:window|hide");
    assert.deepEqual(await callsOf(page, "plugin:window|hide"), [{ label: "main" }]);
    assert.equal((await callsOf(page, "request_override")).length, before);
    await context.close();
  });

  test("each second the ring follows the status, down to 0, where the fall screen takes over", async () => {
    const { page, context } = await openPopover(browser, {
      clock: START,
      answers: { get_status: { value: graceStatus({ grace_remaining_seconds: 32 }) } },
      initScripts: [RING_SPY],
    });
    assert.deepEqual((await ring(page)).slice(3), ["32", "32 seconds left"]);
    // The tick counts nothing itself: without a new status the ring stays where it is.
    await page.clock.runFor(3000);
    assert.deepEqual((await ring(page)).slice(3), ["32", "32 seconds left"]);
    for (const left of [31, 30, 1, 0]) {
      await emit(page, "status-changed", graceStatus({ grace_remaining_seconds: left }));
      await page.clock.runFor(1000);
    }
    assert.deepEqual((await ring(page)).slice(3), ["0", "0 seconds left"]);
    assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).__rings), [
      "32 32 seconds left",
      "31 31 seconds left",
      "30 30 seconds left",
      "1 1 second left",
      "0 0 seconds left",
    ]);
    await send(page, "status-changed", status({ state: "violation", streak: 0 }), "fall");
    await context.close();
  });

  test("a new status updates the screen in place: the same buttons stay under the pointer, with the new texts", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_status: { value: graceStatus({ streak: 6, overrides_remaining: 2 }) } },
    });
    await page.evaluate(() => {
      /** @type {any} */ (window).__override = document.getElementById("overrideBtn");
      /** @type {any} */ (window).__ring = document.getElementById("graceRing");
    });
    await page.hover("#overrideBtn");
    await emit(
      page,
      "status-changed",
      graceStatus({
        streak: 7,
        overrides_remaining: 1,
        grace_remaining_seconds: 100,
        watched_app_in_grace: "Cursor",
      }),
    );
    const same = await page.evaluate(() => [
      /** @type {any} */ (window).__override === document.getElementById("overrideBtn"),
      /** @type {any} */ (window).__ring === document.getElementById("graceRing"),
    ]);
    assert.deepEqual(same, [true, true]);
    assert.equal(await textOf(page, "#overrideBtn"), "Override (1)");
    assert.equal(await textOf(page, ".warnbar .wt"), "Cursor is open — past your curfew.");
    assert.equal(
      await textOf(page, ".warnbar .wd"),
      "Close it or this goes on the blotter and your 7-night streak dies.",
    );
    assert.deepEqual(await textsOf(page, ".row .v"), ["7-night streak", "Cursor · foreground"]);
    assert.deepEqual((await ring(page)).slice(3), ["100", "1 minute 40 seconds left"]);
    await page.click("#overrideBtn");
    await waitForCalls(page, "request_override");
    await emit(page, "status-changed", graceStatus({ overrides_remaining: 0 }));
    assert.equal(await page.isDisabled("#overrideBtn"), true);
    await context.close();
  });

  // what takes the grace screen away, the screen that follows
  /** @type {[string, (page: import("playwright-core").Page) => Promise<void>, string][]} */
  const leaving = [
    [
      "a paused countdown",
      (page) =>
        send(
          page,
          "status-changed",
          graceStatus({ grace_paused: true, grace_remaining_seconds: null }),
          "main",
        ),
      "main",
    ],
    [
      "a fall",
      (page) => send(page, "status-changed", status({ state: "violation" }), "fall"),
      "fall",
    ],
    ["the settings view", (page) => page.click("#settingsBtn"), "settings"],
  ];
  for (const [name, leave, next] of leaving) {
    test(`${name} stops the tick (${next})`, async () => {
      const { page, context } = await openPopover(browser, {
        clock: START,
        answers: { get_status: { value: graceStatus() } },
      });
      await page.evaluate(() => {
        /** @type {any} */ (window).__oldRing = document.getElementById("graceRing");
      });
      await leave(page);
      await page.evaluate(() =>
        /** @type {any} */ (window).__oldRing.setAttribute("aria-valuenow", "untouched"),
      );
      await page.clock.runFor(3000);
      assert.equal(
        await page.evaluate(() =>
          /** @type {any} */ (window).__oldRing.getAttribute("aria-valuenow"),
        ),
        "untouched",
      );
      await context.close();
    });
  }

  /**
   * Watches the ring from now on; `changes` then lists what changed since, one entry per
   * element and attribute ("circle style", "div#graceRing aria-valuenow"), per centre character
   * replaced, by its place ("centre 3"), and per node added or removed ("added #text").
   */
  const WATCH_RING = () => {
    const slot = /** @type {HTMLElement} */ (document.getElementById("graceRing"));
    const name = (/** @type {Node} */ n) =>
      n instanceof Element ? n.localName + (n.id ? `#${n.id}` : "") : n.nodeName;
    /** @type {MutationRecord[]} */
    const records = [];
    const observer = new MutationObserver((rs) => records.push(...rs));
    observer.observe(slot, {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
      characterDataOldValue: true,
    });
    const w = /** @type {any} */ (window);
    w.__svg = slot.querySelector("svg");
    w.changes = () => {
      /** @type {Set<string>} */
      const seen = new Set();
      const all = [...records.splice(0), ...observer.takeRecords()];
      all.forEach((r, k) => {
        if (r.type === "attributes") seen.add(`${name(r.target)} ${r.attributeName}`);
        else if (r.type === "characterData") {
          // The text before this change against the text after it.
          const later = all.slice(k + 1).find((n) => n.target === r.target);
          const before = r.oldValue ?? "";
          const after = later ? (later.oldValue ?? "") : (r.target.nodeValue ?? "");
          for (let i = 0; i < Math.max(before.length, after.length); i++) {
            if (before[i] !== after[i]) seen.add(`centre ${i}`);
          }
        } else {
          for (const n of r.addedNodes) seen.add(`added ${name(n)}`);
          for (const n of r.removedNodes) seen.add(`removed ${name(n)}`);
        }
      });
      return [...seen].sort();
    };
  };

  /** @param {import("playwright-core").Page} page @param {number} left */
  const secondOf = async (page, left) => {
    await emit(page, "status-changed", graceStatus({ grace_remaining_seconds: left }));
    await page.waitForFunction(
      (n) => document.getElementById("graceRing")?.getAttribute("aria-valuenow") === String(n),
      left,
    );
    await page.clock.runFor(1000);
    return page.evaluate(() => /** @type {any} */ (window).changes());
  };

  test("a second of the countdown rewrites only the digits that turned and moves the arc; the rest of the ring stays", async () => {
    const { page, context } = await openPopover(browser, {
      clock: START,
      answers: { get_status: { value: graceStatus({ grace_remaining_seconds: 125 }) } },
    });
    await page.clock.runFor(1000);
    await page.evaluate(WATCH_RING);
    const moved = ["circle style", "div#graceRing aria-valuenow", "div#graceRing aria-valuetext"];
    // 2:05 to 2:04, 1:59, 1:50 and 1:49: the characters that differ, by their place
    /** @type {[number, number[]][]} */
    const seconds = [
      [124, [3]],
      [119, [0, 2, 3]],
      [110, [3]],
      [109, [2, 3]],
    ];
    for (const [left, turned] of seconds) {
      assert.deepEqual(
        await secondOf(page, left),
        [...moved, ...turned.map((at) => `centre ${at}`)].sort(),
        `${left} seconds left`,
      );
    }
    // A tick without a new status changes nothing at all.
    await page.clock.runFor(2000);
    assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).changes()), []);
    // Into the last 30 seconds the arc turns red, still the same elements.
    assert.deepEqual(
      await secondOf(page, 30),
      [...moved, "circle stroke", "centre 0", "centre 2", "centre 3"].sort(),
    );
    assert.deepEqual(await drawnRing(page), ["fall", "0:30", "left"]);
    assert.equal(
      await page.evaluate(
        () => /** @type {any} */ (window).__svg === document.querySelector("#graceRing svg"),
      ),
      true,
    );
    await context.close();
  });

  // The arc's dash offset for a share of the ring: its circumference times the share missing.
  const CIRCUMFERENCE = 2 * Math.PI * (108 / 2 - 9 / 2 - 2);
  /** @param {import("playwright-core").Page} page */
  const arcNow = (page) =>
    page.evaluate(() => {
      const arc = /** @type {SVGElement} */ (
        [...document.querySelectorAll("#graceRing circle")][1]
      );
      return { offset: parseFloat(arc.style.strokeDashoffset), transition: arc.style.transition };
    });

  // reduced motion, the countdown's whole, the seconds left before and after, whether the arc
  // glides there: a move its end makes visibly glides, one of less than a pixel (a second of an
  // hour-long countdown) and any move under reduced motion lands at once
  for (const [reducedMotion, total, from, to, glides] of /** @type {const} */ ([
    ["no-preference", 300, 150, 75, true],
    ["no-preference", 60, 30, 29, true],
    ["no-preference", 3600, 3000, 2999, false],
    ["reduce", 300, 150, 75, false],
    ["reduce", 60, 30, 29, false],
  ])) {
    test(`${reducedMotion}, ${from} to ${to} of ${total} seconds: the arc ${glides ? "glides" : "lands at once"}`, async () => {
      const left = (/** @type {number} */ n) =>
        graceStatus({ grace_remaining_seconds: n, grace_total_seconds: total });
      const { page, context } = await openPopover(browser, {
        clock: START,
        reducedMotion,
        answers: { get_status: { value: left(from) } },
      });
      await page.clock.runFor(1000);
      await emit(page, "status-changed", left(to));
      await page.waitForFunction(
        (n) => document.getElementById("graceRing")?.getAttribute("aria-valuenow") === String(n),
        to,
      );
      const at = (/** @type {number} */ n) => CIRCUMFERENCE * (1 - n / total);
      const first = await arcNow(page);
      assert.ok(
        Math.abs(first.offset - at(glides ? from : to)) < 0.001,
        `starts at ${first.offset}`,
      );
      assert.equal(first.transition, "");
      await page.clock.runFor(100);
      const then = await arcNow(page);
      assert.ok(Math.abs(then.offset - at(to)) < 0.001, `ends at ${then.offset}`);
      if (glides) assert.match(then.transition, /^stroke-dashoffset (250ms|0?\.25s) /);
      else assert.equal(then.transition, "");
      await context.close();
    });
  }

  test("while the grace screen is up, the tick draws the ring every second", async () => {
    const { page, context } = await openPopover(browser, {
      clock: START,
      answers: { get_status: { value: graceStatus() } },
    });
    await page.evaluate(() =>
      document.getElementById("graceRing")?.setAttribute("aria-valuenow", "stale"),
    );
    await page.clock.runFor(1000);
    assert.deepEqual((await ring(page)).slice(3), ["125", "2 minutes 5 seconds left"]);
    await context.close();
  });

  test("outside texts are shown as text", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { get_status: { value: graceStatus({ watched_app_in_grace: INJECTION }) } },
    });
    assert.equal(await textOf(page, ".warnbar .wt"), `${INJECTION} is open — past your curfew.`);
    await emit(page, "status-changed", graceStatus({ watched_app_in_grace: `${INJECTION}!` }));
    assert.equal((await textsOf(page, ".row .v"))[1], `${INJECTION}! · foreground`);
    assert.equal(await injected(page), false);
    await context.close();
  });

  // a long application name, as words and as one unbroken identifier
  for (const name of [
    "Visual Studio Code — Insiders Edition for the Night Shift",
    "NightShiftStudioProfessionalEditionWithoutAnySpaces",
  ]) {
    test(`a long detected name keeps its gap from the label and wraps in its own column, right-aligned: ${name}`, async () => {
      const { page, context } = await openPopover(browser, {
        answers: { get_status: { value: graceStatus({ watched_app_in_grace: name }) } },
      });
      await page.evaluate(() => document.fonts.ready);
      const drawn = await page.evaluate(() => {
        const value = /** @type {HTMLElement} */ (document.querySelector('[data-part="detected"]'));
        const label = /** @type {HTMLElement} */ (value.parentElement?.querySelector(".k"));
        const row = /** @type {HTMLElement} */ (value.parentElement).getBoundingClientRect();
        const k = label.getBoundingClientRect();
        const v = value.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(value);
        const lines = [...range.getClientRects()].filter((r) => r.width > 0);
        return {
          text: value.textContent,
          gap: v.left - k.right,
          labelLines: label.getClientRects().length,
          lines: new Set(lines.map((r) => Math.round(r.top))).size,
          rightEdges: lines.map((r) => Math.round(row.right - r.right)),
          inside: v.right <= row.right + 0.5 && k.left >= row.left - 0.5,
        };
      });
      assert.equal(drawn.text, `${name} · foreground`, "the whole name");
      assert.ok(drawn.gap >= 8, `a gap of ${drawn.gap}px between the label and the name`);
      assert.equal(drawn.labelLines, 1);
      assert.ok(drawn.lines > 1, "the name wraps");
      assert.ok(
        drawn.rightEdges.every((d) => d <= 1),
        `every line flush right: ${drawn.rightEdges}`,
      );
      assert.ok(drawn.inside, "inside the row");
      await context.close();
    });
  }
});

describe("the fall screen", () => {
  test("Streak lost, 0 whatever the streak, the share card, redemption, two buttons, see you at the end", async () => {
    const { page, context } = await openPopover(browser, {
      answers: {
        get_status: { value: status({ state: "violation", streak: 4 }) },
        get_config: { value: config({ downtime_end: "05:45" }) },
      },
    });
    assert.equal(await textOf(page, ".pv-subtitle"), "Lumenwick · posted to the blotter");
    assert.deepEqual(await textsOf(page, ".bustbar > div"), [
      "Streak lost.",
      "You are now #1 on a different wall.",
    ]);
    assert.equal(await page.$(".bustbar.pardoned"), null);
    assert.equal(await textOf(page, ".bigstat .num.red"), "0");
    assert.equal(await textOf(page, ".bigstat .lbl"), "nights since last incident");
    assert.deepEqual(await textsOf(page, ".sharecard-mini > div"), [
      "LUMENWICK",
      "The wall never forgets. It just waits for night 7.",
    ]);
    assert.deepEqual(await textsOf(page, ".row > span"), [
      "Redemption",
      "back on the Wall at night 7",
    ]);
    assert.deepEqual(await textsOf(page, ".pv-btnrow button"), [
      "Own it — share the card",
      "Start night 1 · lights out",
    ]);
    assert.equal(
      await textOf(page, ".foot-note"),
      "The wall forgives. It does not forget. See you at 5:45 AM.",
    );
    await page.click("#startDayBtn");
    await waitForCalls(page, "plugin:window|hide");
    await context.close();
  });

  test("without a configured end: see you in the morning", async () => {
    const { page, context } = await openPopover(browser, {
      answers: {
        get_status: { value: status({ state: "violation" }) },
        get_config: { error: "Driver not initialized" },
      },
    });
    assert.equal(
      await textOf(page, ".foot-note"),
      "The wall forgives. It does not forget. See you in the morning.",
    );
    await context.close();
  });

  test("pardoned: the kept streak in green, no redemption, only the share button", async () => {
    const { page, context } = await openPopover(browser, {
      answers: {
        get_status: { value: status({ state: "violation", streak: 9, last_fall_pardoned: true }) },
      },
    });
    assert.equal(await textOf(page, ".pv-subtitle"), "Pardoned · this fall was covered");
    assert.deepEqual(await textsOf(page, ".bustbar.pardoned > div"), [
      "Pardoned.",
      "This fall was covered automatically. The wall still remembers.",
    ]);
    assert.equal(await textOf(page, ".bigstat .num.green"), "9");
    assert.equal(await textOf(page, ".bigstat .lbl"), "night streak kept");
    assert.equal(await page.$(".row"), null);
    assert.deepEqual(await textsOf(page, ".pv-btnrow button"), ["Own it — share the card"]);
    assert.equal(
      await textOf(page, ".foot-note"),
      "The wall covered this one. It does not forget the next.",
    );
    await context.close();
  });

  // handle, the page the share link carries
  /** @type {[string | null, string][]} */
  const shares = [
    ["night owl", "https://lumenwick.app/u/night%20owl"],
    [null, "https://lumenwick.app/"],
    ["", "https://lumenwick.app/"],
    [INJECTION, `https://lumenwick.app/u/${encodeURIComponent(INJECTION)}`],
  ];
  for (const [handle, target] of shares) {
    test(`sharing with the handle ${JSON.stringify(handle)} links ${target}`, async () => {
      const { page, context } = await openPopover(browser, {
        answers: {
          get_status: { value: status({ state: "violation" }) },
          get_wall_settings: { value: wall({ handle }) },
        },
      });
      await page.click("#shareBtn");
      await waitForCalls(page, "open_wall_url");
      const [{ url }] = await callsOf(page, "open_wall_url");
      const link = new URL(url);
      assert.equal(`${link.origin}${link.pathname}`, "https://x.com/intent/tweet");
      assert.deepEqual([...link.searchParams.keys()], ["text", "url"]);
      assert.equal(
        link.searchParams.get("text"),
        "I got lumenwick past my curfew. Night 0 again. The wall never forgets. 🌙",
      );
      assert.equal(link.searchParams.get("url"), target);
      assert.match(url, /\?text=I\+got\+lumenwick\+past\+my\+curfew\.\+Night\+0\+again\./);
      assert.equal(await injected(page), false);
      await context.close();
    });
  }

  test("a share that cannot be opened only reaches the console", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPopover(browser, {
      answers: {
        get_status: { value: status({ state: "violation" }) },
        open_wall_url: { error: "Failed to open URL: no browser" },
      },
    });
    await page.click("#shareBtn");
    await waitForCalls(page, "open_wall_url");
    await settled(page);
    assert.ok(
      lines.some((l) => l.text === "Failed to open share intent: Failed to open URL: no browser"),
    );
    await context.close();
  });
});
