// What the main, grace, fall, sign-in and update screens decide, against the sources: the status
// line, the streak counter's roll, milestones and announcements, the week card, the pause texts,
// the countdown's numbers, the share link, the sign-in error and the update rules.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import * as grace from "../../src/popover/grace-model.js";
import * as main from "../../src/popover/main-model.js";
import { startFailureReason } from "../../src/popover/sign-in-model.js";
import { initialPopoverState } from "../../src/popover/state.js";
import * as update from "../../src/popover/update-model.js";

/** @param {object} [over] */
const status = (over = {}) =>
  /** @type {import("../../src/base/records.js").StatusPayload} */ ({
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
/** @param {object} [over] */
const config = (over = {}) =>
  /** @type {import("../../src/base/records.js").ConfigPayload} */ ({
    downtime_start: "21:00",
    downtime_end: "06:00",
    grace_seconds: 300,
    strict_mode: false,
    watched_apps: [],
    mode: "Public",
    server_url: "https://service.lumenwick.test",
    current_mode: "Public",
    monitoring_suspended: false,
    usage_tracking_enabled: true,
    idle_threshold_secs: 180,
    ...over,
  });
const inWindow = { current_window: { start: "21:00", end: "06:00" } };

describe("the status line", () => {
  /** @type {[string, string, object, object | null, string, string][]} */
  const table = [
    ["grace", "grace", {}, config(), "dot-amber", "Duzudi active · you are being watched"],
    ["a fall", "violation", {}, config(), "dot-red", "Lumenwick · posted to the blotter"],
    [
      "a pardoned fall",
      "violation",
      { last_fall_pardoned: true },
      config(),
      "dot-green",
      main.PARDONED_STATUS_TEXT,
    ],
    [
      "an override",
      "overridden",
      { overridden_app: "Cursor", override_remaining_seconds: 1800 },
      config(),
      "dot-green",
      "Override active · Cursor clear for 30 more min",
    ],
    [
      "an override's last minute",
      "overridden",
      { override_remaining_seconds: 61 },
      config(),
      "dot-green",
      "Override active · clear for 2 more min",
    ],
    [
      "an override without a time",
      "overridden",
      {},
      config(),
      "dot-green",
      "Override active · clear for 0 more min",
    ],
    [
      "an open window",
      "monitoring",
      inWindow,
      config(),
      "dot-green",
      "Duzudi · watching you (5 min grace)",
    ],
    [
      "45 seconds of grace",
      "monitoring",
      inWindow,
      config({ grace_seconds: 45 }),
      "dot-green",
      "Duzudi · watching you (45s grace)",
    ],
    [
      "90 seconds round up",
      "monitoring",
      inWindow,
      config({ grace_seconds: 90 }),
      "dot-green",
      "Duzudi · watching you (2 min grace)",
    ],
    [
      "no configuration in a window",
      "monitoring",
      inWindow,
      null,
      "dot-green",
      "Duzudi · watching you (— grace)",
    ],
    ["resting", "idle", {}, config(), "dot-green", "Resting · curfew at 9:00 PM"],
    ["resting without configuration", "idle", {}, null, "dot-green", "Resting · curfew at —"],
  ];
  for (const [name, state, over, cfg, dot, text] of table) {
    test(name, () => assert.deepEqual(main.statusLine(state, status(over), cfg), { dot, text }));
  }

  test("a paused countdown reads as an open window; no status reads as idle", () => {
    assert.equal(main.effectiveState(status({ state: "grace", grace_paused: true })), "monitoring");
    assert.equal(main.effectiveState(status({ state: "grace" })), "grace");
    assert.equal(main.effectiveState(null), "idle");
  });

  test("graceShortText", () => {
    assert.deepEqual(
      [null, 0, 45, 59, 60, 90, 150, 300].map((s) => main.graceShortText(s)),
      ["—", "0s", "45s", "59s", "1 min", "2 min", "3 min", "5 min"],
    );
  });
});

describe("the streak counter", () => {
  /** @type {[number | null, number, string, string, boolean[]][]} */
  const plans = [
    [null, 4, "4", "4", [false]],
    [7, 7, "7", "7", [false]],
    [9, 10, " 9", "10", [true, true]],
    [12, 0, "12", " 0", [true, true]],
    [12, 13, "12", "13", [false, true]],
    [99, 100, " 99", "100", [true, true, true]],
    [100, 101, "100", "101", [false, false, true]],
  ];
  for (const [from, to, fromText, toText, rolls] of plans) {
    test(`rolls ${from} to ${to}`, () => {
      assert.deepEqual(main.streakRollPlan(from, to), { from: fromText, to: toText, rolls });
    });
  }

  // previous, streak, pardoned, placeholder, flash, milestone, remembered, announcement
  /** @type {[string, number | null, number, boolean, boolean, string, number | null, number | null, string | null][]} */
  const table = [
    ["the first drawing", null, 8, false, false, "none", null, 8, null],
    ["the placeholder", 3, 0, false, true, "none", null, 3, "Streak reset. 0 nights."],
    ["the same streak", 7, 7, false, false, "none", null, 7, null],
    ["one more night", 8, 9, false, false, "up", null, 9, "9 night streak"],
    ["a week", 6, 7, false, false, "up", 7, 7, "7 night streak"],
    ["a month", 29, 30, false, false, "up", 30, 30, "30 night streak"],
    ["a hundred", 99, 100, false, false, "up", 100, 100, "100 night streak"],
    ["past two milestones: the larger", 5, 31, false, false, "up", 30, 31, "31 night streak"],
    ["past a week", 7, 8, false, false, "up", null, 8, "8 night streak"],
    ["a reset", 12, 0, false, false, "none", null, 0, "Streak reset. 0 nights."],
    [
      "a pardon brings it back",
      0,
      12,
      true,
      false,
      "none",
      null,
      12,
      "Streak restored. 12 nights.",
    ],
    ["a rise from 0 without a pardon", 0, 12, false, false, "up", 7, 12, "12 night streak"],
    ["one night, restored", 0, 1, true, false, "none", null, 1, "Streak restored. 1 night."],
  ];
  for (const [
    name,
    previous,
    streak,
    pardoned,
    placeholder,
    flash,
    milestone,
    remembered,
    spoken,
  ] of table) {
    test(name, () => {
      const planned = main.planStreak({ placeholder, prevStreak: previous, streak, pardoned });
      assert.equal(planned.flash, flash);
      assert.equal(planned.milestone, milestone);
      assert.equal(planned.prevStreak, remembered);
      if (!placeholder)
        assert.equal(main.streakAnnouncement(previous, streak, pardoned, planned.flash), spoken);
      if (placeholder || (previous === 0 && pardoned)) {
        assert.ok(
          planned.plan.rolls.every((r) => !r),
          "no roll",
        );
      }
    });
  }

  test("milestone captions and the strip's cells", () => {
    assert.deepEqual([7, 30, 100].map(main.milestoneCaptionText), [
      "7 nights. A week of receipts.",
      "30 nights. Most people quit by night nine.",
      "100 nights. Frame it.",
    ]);
    assert.deepEqual([" ", "0", "5", "9", undefined].map(main.stripIndex), [0, 1, 6, 10, 0]);
  });
});

describe("the week card", () => {
  test("formatActiveTime", () => {
    assert.deepEqual([0, 29, 30, 90, 3599, 3600, 5400, 7260].map(main.formatActiveTime), [
      "0m",
      "0m",
      "1m",
      "2m",
      "1h",
      "1h",
      "1h 30m",
      "2h 1m",
    ]);
  });

  const summary = (/** @type {number} */ total) => ({
    days: [],
    top_apps: [],
    total_active_seconds: total,
    tz: "UTC",
  });
  /** @type {[string, object | null, object | null, string][]} */
  const kinds = [
    [
      "counting off, even without a summary",
      config({ usage_tracking_enabled: false }),
      null,
      "off",
    ],
    ["counting off with one", config({ usage_tracking_enabled: false }), summary(60), "off"],
    ["no summary yet", config(), null, "none"],
    ["no configuration and no summary", null, null, "none"],
    ["an empty week", config(), summary(0), "empty"],
    ["a week with use", config(), summary(60), "full"],
    ["no configuration yet, a summary", null, summary(60), "full"],
  ];
  for (const [name, cfg, sum, kind] of kinds) {
    test(name, () =>
      assert.equal(main.weekCardKind(/** @type {any} */ (cfg), /** @type {any} */ (sum)), kind),
    );
  }

  test("the top applications' bars", () => {
    assert.deepEqual(main.appBarWidths([3600, 60]), [100, 4]);
    assert.deepEqual(main.appBarWidths([3600, 1800, 900]), [100, 50, 25]);
    assert.deepEqual(main.appBarWidths([0, 0]), [0, 0]);
    assert.deepEqual(main.appBarWidths([]), []);
  });

  test("one bar per day, named by the calendar date's weekday whatever the time zone", () => {
    const days = [
      { local_date: "2025-03-03", active_seconds: 5400, late_night_seconds: 0 },
      { local_date: "2025-03-04", active_seconds: 89, late_night_seconds: 0 },
      { local_date: "2025-03-09", active_seconds: 90, late_night_seconds: 30 },
    ];
    assert.deepEqual(main.weekChartPoints(days), [
      { x: 0, y: 90, label: "Mon" },
      { x: 1, y: 1, label: "Tue" },
      { x: 2, y: 2, label: "Sun" },
    ]);
    assert.equal(main.lateSeconds(/** @type {any} */ ({ days })), 30);
  });
});

describe("the pause flow's texts", () => {
  test("the confirmation", () => {
    assert.equal(
      main.pauseConfirmText(config(), 3),
      "Detection won't run during tonight's curfew (9:00 PM – 6:00 AM). You have 3 of 4 pauses left this month.",
    );
    assert.equal(
      main.pauseConfirmText(null, 0),
      "Detection won't run during tonight's curfew ( – ). No pauses left this month.",
    );
  });

  /** @type {[string, object, object, boolean, string][]} */
  const table = [
    [
      "granted",
      { applied: true, pauses_remaining: 3 },
      status({ paused_today: true }),
      true,
      "Paused — detection is off for tonight · 3 of 4 left",
    ],
    [
      "already taken today",
      { applied: false, pauses_remaining: 3 },
      status({ paused_today: true }),
      false,
      "Already paused for tonight",
    ],
    [
      "none left (or any other refusal)",
      { applied: false, pauses_remaining: 0 },
      status(),
      false,
      "No pauses left this month",
    ],
  ];
  for (const [name, answer, after, applied, message] of table) {
    test(name, () =>
      assert.deepEqual(
        main.pauseFeedbackFor(/** @type {any} */ (answer), /** @type {any} */ (after)),
        { applied, message },
      ),
    );
  }
});

describe("the countdown", () => {
  const catalog = [
    { name: "Visual Studio Code", bundle_id: "com.microsoft.VSCode", category: "Editors & IDEs" },
  ];
  /** @type {[string, object, object | null, object][]} */
  const table = [
    [
      "everything given",
      {
        state: "grace",
        grace_remaining_seconds: 125,
        grace_total_seconds: 300,
        watched_app_in_grace: "com.microsoft.VSCode",
        streak: 6,
        overrides_remaining: 1,
      },
      config(),
      { remaining: 125, total: 300, appName: "Visual Studio Code", streak: 6, overrides: 1 },
    ],
    [
      "no total in the status: the configuration's",
      {
        state: "grace",
        grace_remaining_seconds: 20,
        grace_total_seconds: 0,
        watched_app_in_grace: "com.example.notes",
      },
      config({ grace_seconds: 180 }),
      { remaining: 20, total: 180, appName: "Notes", streak: 4, overrides: 2 },
    ],
    [
      "neither: 300",
      {
        state: "grace",
        grace_remaining_seconds: null,
        grace_total_seconds: null,
        streak: null,
        overrides_remaining: null,
      },
      null,
      { remaining: 0, total: 300, appName: "That app", streak: 0, overrides: 0 },
    ],
  ];
  for (const [name, over, cfg, expected] of table) {
    test(name, () =>
      assert.deepEqual(
        grace.graceValues(status(over), /** @type {any} */ (cfg), catalog),
        expected,
      ),
    );
  }

  test("the ring's colour, share and centre", () => {
    assert.deepEqual([31, 30, 0].map(grace.isRingRed), [false, true, true]);
    assert.equal(grace.ringFraction(150, 300), 0.5);
    assert.equal(grace.ringFraction(10, 0), 0);
    assert.deepEqual([125, 60, 30, 0, 5.9].map(grace.ringCenterText), [
      "2:05",
      "1:00",
      "0:30",
      "0:00",
      "0:05",
    ]);
  });

  test("the countdown read aloud", () => {
    assert.deepEqual([125, 60, 61, 1, 0, -3, 120, 59.9].map(grace.graceTimeLeftText), [
      "2 minutes 5 seconds left",
      "1 minute left",
      "1 minute 1 second left",
      "1 second left",
      "0 seconds left",
      "0 seconds left",
      "2 minutes left",
      "59 seconds left",
    ]);
  });

  test("the share link: the form-encoded text and the user's page, or the site's root", () => {
    const text =
      "I+got+lumenwick+past+my+curfew.+Night+0+again.+The+wall+never+forgets.+%F0%9F%8C%99";
    assert.equal(
      grace.shareIntentUrl("night owl"),
      `https://x.com/intent/tweet?text=${text}&url=https%3A%2F%2Flumenwick.app%2Fu%2Fnight%2520owl`,
    );
    assert.equal(
      grace.shareIntentUrl(""),
      `https://x.com/intent/tweet?text=${text}&url=https%3A%2F%2Flumenwick.app%2F`,
    );
    assert.equal(grace.shareIntentUrl(null), grace.shareIntentUrl(""));
    const url = new URL(grace.shareIntentUrl("a&b=c/<x>"));
    assert.equal(url.searchParams.get("url"), "https://lumenwick.app/u/a%26b%3Dc%2F%3Cx%3E");
  });
});

describe("the sign-in error", () => {
  /** @type {[unknown, string][]} */
  const table = [
    ["Couldn't start sign-in: can't reach the service", "can't reach the service"],
    ["Failed to open pairing URL: no browser", "Failed to open pairing URL: no browser"],
    ["Couldn't start sign-in: Couldn't start sign-in: twice", "Couldn't start sign-in: twice"],
    [new Error("boom"), "boom"],
    [42, "42"],
  ];
  for (const [err, reason] of table) {
    test(JSON.stringify(String(err)), () => assert.equal(startFailureReason(err), reason));
  }
});

describe("the update rules", () => {
  /** @type {[string, boolean, boolean][]} */
  const holds = [
    ["grace", true, false],
    ["overridden", true, false],
    ["monitoring", false, true],
    ["idle", false, true],
    ["violation", false, true],
    ["resolved", false, true],
  ];
  for (const [state, held, timedInstalls] of holds) {
    test(`in ${state} the install ${held ? "waits" : "runs"}; a timed check ${timedInstalls ? "installs" : "does not"}`, () => {
      assert.equal(update.installHeld(state), held);
      assert.equal(update.installsAtOnce(false, state), timedInstalls);
      assert.equal(update.installsAtOnce(true, state), false, "a check by hand never installs");
    });
  }

  test("the card, the check button and the About pane's line", () => {
    const state = initialPopoverState();
    assert.equal(update.updateCardShown(state), false);
    assert.equal(update.checkButtonState(state), "idle");
    assert.deepEqual(update.updateStatusLine(state), { kind: "plain", text: "" });

    state.upToDateMessage = { version: "0.1.9" };
    assert.deepEqual(update.updateStatusLine(state), { kind: "plain", text: "You're up to date." });

    state.updateAvailable = { version: "0.2.0" };
    assert.equal(update.updateCardShown(state), true);
    assert.deepEqual(update.updateStatusLine(state), {
      kind: "update",
      text: "v0.2.0 ready — installs when you quit",
    });
    state.updateBannerDismissed = "0.2.0";
    assert.equal(update.updateCardShown(state), false);
    state.updateAvailable = { version: "0.2.1" };
    assert.equal(update.updateCardShown(state), true, "another version brings the card back");

    state.updateError = update.INSTALL_HELD_TEXT;
    assert.deepEqual(update.updateStatusLine(state), {
      kind: "error",
      text: update.INSTALL_HELD_TEXT,
    });

    state.checkUpdatesResultState = "error";
    assert.equal(update.checkButtonState(state), "error");
    state.checkingUpdates = true;
    assert.equal(update.checkButtonState(state), "pending");
  });
});
