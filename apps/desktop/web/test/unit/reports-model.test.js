// The reports model and the tab figures taken from it: empty data, the curfew arithmetic, the
// rest-ratio cap, ordering, the night window, tonight and today.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  appsFigures,
  fallsText,
  nightsFigures,
  overviewFigures,
  restFigures,
  streakFigures,
  tonightFigures,
  weekFigures,
} from "../../src/reports/figures.js";
import {
  buildReportsModel,
  curfewMinutes,
  dayList,
  hourOf,
  inCurfew,
  initialOf,
} from "../../src/reports/model.js";
import { TABS } from "../../src/reports/page.js";
import { reportsSource } from "../../src/reports/source.js";

/** @typedef {import("../../src/base/records.js").ReportsData} ReportsData */
/** @typedef {import("../../src/base/records.js").StatusPayload} StatusPayload */

/**
 * @param {Partial<ReportsData>} [over]
 * @returns {ReportsData}
 */
function reports(over = {}) {
  return {
    tz: "Europe/Berlin",
    today: "2025-03-05",
    now_local_hour: 22,
    now_local_minute: 7,
    downtime_start: "21:00",
    downtime_end: "06:00",
    strict_mode: false,
    grace_seconds: 300,
    streak_current_days: 3,
    streak_longest_days: 9,
    streak_source: "local",
    usage_hours: [],
    nights: [],
    app_names: {},
    ...over,
  };
}

/**
 * @param {string} local_date
 * @param {number} local_hour
 * @param {string} app_id
 * @param {number} active_seconds
 * @param {string} [category]
 */
const row = (local_date, local_hour, app_id, active_seconds, category = "Editors & IDEs") => ({
  local_date,
  local_hour,
  app_id,
  category,
  active_seconds,
});

/**
 * @param {string} date
 * @param {string} status
 * @param {Partial<import("../../src/base/records.js").NightReport>} [over]
 * @returns {import("../../src/base/records.js").NightReport}
 */
const night = (date, status, over = {}) =>
  /** @type {any} */ ({
    date,
    status,
    fall_hour: null,
    fall_app: null,
    streak_at_night: 0,
    late_app: null,
    late_app_name: null,
    past_cutoff_seconds: 0,
    closed_within_grace: false,
    ...over,
  });

/**
 * @param {Partial<StatusPayload>} over
 * @returns {StatusPayload}
 */
const status = (over) =>
  /** @type {StatusPayload} */ ({
    state: "idle",
    streak: 0,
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

describe("curfew arithmetic", () => {
  /** @type {[string, string, number, number, number, number[]][]} start, end, S, E, length, in-curfew hours */
  const cases = [
    ["21:00", "06:00", 21, 6, 540, [0, 1, 2, 3, 4, 5, 21, 22, 23]],
    ["21:30", "05:45", 21, 5, 480, [0, 1, 2, 3, 4, 21, 22, 23]],
    ["22:00", "22:00", 22, 22, 1440, Array.from({ length: 24 }, (_, h) => h)],
    ["01:00", "07:00", 1, 7, 360, [1, 2, 3, 4, 5, 6]],
    [
      "9:05",
      "6:00",
      9,
      6,
      1260,
      [0, 1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23],
    ],
    ["late", "06:00", 0, 6, 360, [0, 1, 2, 3, 4, 5]],
    ["00:00", "00:30", 0, 0, 1440, Array.from({ length: 24 }, (_, h) => h)],
  ];
  for (const [startText, endText, S, E, minutes, hours] of cases) {
    test(`${startText} to ${endText}: hours ${S} to ${E}, ${minutes} minutes`, () => {
      assert.deepEqual([hourOf(startText), hourOf(endText)], [S, E]);
      assert.equal(curfewMinutes(S, E), minutes);
      assert.deepEqual(
        Array.from({ length: 24 }, (_, h) => h).filter((h) => inCurfew(h, S, E)),
        hours,
      );
    });
  }
  test("an absent or unreadable time is hour 0", () => {
    assert.deepEqual([hourOf(undefined), hourOf(""), hourOf(":30"), hourOf("x1:00")], [0, 0, 0, 0]);
  });
});

describe("day lists, initials", () => {
  test("n days ending at a date, oldest first, across a month end; n below 1 is 1", () => {
    assert.deepEqual(dayList("2025-03-02", 4), [
      "2025-02-27",
      "2025-02-28",
      "2025-03-01",
      "2025-03-02",
    ]);
    assert.deepEqual(dayList("2025-03-02", 0), ["2025-03-02"]);
    assert.deepEqual(dayList("2025-03-02", -5), ["2025-03-02"]);
  });
  test("the first character of the trimmed name, upper-cased; ? for a blank name", () => {
    assert.deepEqual(["visual", "  zed ", "", "   ", "élan", "😀 app"].map(initialOf), [
      "V",
      "Z",
      "?",
      "?",
      "É",
      "😀",
    ]);
  });
});

describe("empty data", () => {
  for (const [name, data] of /** @type {[string, ReportsData | null][]} */ ([
    ["no rows and no nights", reports()],
    ["no answer at all", null],
  ])) {
    test(`${name}: every figure is zero or empty`, () => {
      const model = buildReportsModel(data);
      assert.deepEqual(model.today.totalActiveSeconds, 0);
      assert.equal(model.today.firstActiveLabel, null);
      assert.equal(model.today.lastActiveLabel, null);
      assert.deepEqual(model.today.hourly, Array(24).fill(0));
      assert.deepEqual(model.appTotals(), []);
      assert.equal(model.dailyTotalsByCategory().length, 30);
      assert.ok(
        model
          .dailyTotalsByCategory()
          .every((day) => model.categories.every((c) => day[c.key] === 0)),
      );
      assert.ok(model.lateNightMinutesSeries().every((p) => p.minutes === 0));
      assert.deepEqual(model.weekCompare, {
        thisWeek: { total: 0, lateNight: 0, activeDays: 0 },
        lastWeek: { total: 0, lateNight: 0, activeDays: 0 },
      });
      assert.deepEqual(model.restRatio(), { ratio: 1, keptSeconds: 0, totalSeconds: 0 });
      assert.deepEqual(model.nightsList(), []);
      assert.deepEqual(model.streakHistory, []);
    });
  }
  test("the tabs' texts with no night at all", () => {
    const model = buildReportsModel(reports());
    const overview = overviewFigures(model);
    assert.deepEqual(
      [
        overview.keptValue,
        overview.recentText,
        overview.todayTotal,
        overview.firstActive,
        overview.lastActive,
        overview.lateValue,
        overview.restValue,
      ],
      ["0 / 0", "All clean.", "0m", "—", "—", "0m", "100%"],
    );
    const nights = nightsFigures(model);
    assert.equal(nights.caption, "nights kept of 0 tracked, last 0 since you started");
    assert.equal(nights.trendText, "0 falls out of 0 tracked nights, last 0 days.");
    assert.equal(restFigures(model).trendText, "0 closed in grace, 0 falls.");
    assert.deepEqual(appsFigures(model), {
      total: "0m",
      caption: "across 0 apps · last 30 days",
      apps: [],
    });
  });
});

describe("usage: day totals, app totals and their order, late night, today", () => {
  const data = reports({
    usage_hours: [
      row("2025-03-04", 23, "com.example.Beta", 600, "Terminals"),
      row("2025-03-04", 23, "com.example.Alpha", 600, "AI Coding"),
      row("2025-03-05", 9, "com.example.Alpha", 300, "Design"),
      row("2025-03-05", 9, "com.example.Beta", 60, "Browsers"),
      row("2025-03-05", 21, "com.example.Gamma", 1200, "Git Clients"),
      row("2025-03-05", 14, "com.example.Beta", 240, "Terminals"),
      row("2025-02-01", 10, "com.example.Old", 9999, "Design"),
      row("2025-03-05", 3, "com.example.Alpha", 0, "AI Coding"),
    ],
    app_names: { "com.example.Gamma": "Gamma Git", "com.example.Beta": "" },
  });
  const model = buildReportsModel(data);

  test("day totals by display category, one field per key", () => {
    const [yesterday, today] = model.dailyTotalsByCategory(2);
    assert.deepEqual(yesterday, {
      date: "2025-03-04",
      label: "Mar 4",
      weekdayLabel: "Tue 4",
      editor: 0,
      ai: 600,
      term: 600,
      git: 0,
      db: 0,
      container: 0,
      design: 0,
      other: 0,
    });
    assert.deepEqual(today, {
      date: "2025-03-05",
      label: "Mar 5",
      weekdayLabel: "Wed 5",
      editor: 0,
      ai: 0,
      term: 240,
      git: 1200,
      db: 0,
      container: 0,
      design: 300,
      other: 60,
    });
  });

  test("app totals: most used first; equal totals keep their first-seen order; the category is the first row's", () => {
    const apps = model.appTotals(2);
    assert.deepEqual(
      apps.map((a) => [a.id, a.name, a.category, a.initial, a.seconds]),
      [
        ["com.example.Gamma", "Gamma Git", "git", "G", 1200],
        ["com.example.Beta", "Beta", "term", "B", 900],
        ["com.example.Alpha", "Alpha", "ai", "A", 900],
      ],
    );
    assert.deepEqual(
      apps.map((a) => a.sparkline),
      [
        [0, 20],
        [10, 5],
        [10, 5],
      ],
    );
    const total = 3000;
    apps.forEach((a) => assert.equal(a.share, a.seconds / total));
    assert.equal(model.appTotals(30).length, 3, "the old row lies outside 30 days");
    assert.equal(model.appTotals(40).length, 4);
  });

  test("late-night minutes join a day's early hours with its evening, fractions kept", () => {
    const series = model.lateNightMinutesSeries(2);
    assert.deepEqual(series, [
      { date: "2025-03-04", label: "Mar 4", minutes: 20 },
      { date: "2025-03-05", label: "Mar 5", minutes: 20 },
    ]);
    const fractions = buildReportsModel(reports({ usage_hours: [row("2025-03-05", 22, "a", 90)] }));
    assert.equal(fractions.lateNightMinutesSeries(1)[0].minutes, 1.5);
  });

  test("today: 24 hourly slots, first and last active hour labels", () => {
    assert.equal(model.today.totalActiveSeconds, 1800);
    assert.equal(model.today.hourly[9], 360);
    assert.equal(model.today.hourly[21], 1200);
    assert.deepEqual(
      [model.today.firstActiveLabel, model.today.lastActiveLabel, model.today.downtimeStartHour],
      ["9:00 AM", "9:00 PM", 21],
    );
  });

  test("week comparison: this week's and last week's totals, late night and active days", () => {
    const week = buildReportsModel(
      reports({
        usage_hours: [
          row("2025-03-05", 22, "a", 600),
          row("2025-02-27", 10, "a", 3600),
          row("2025-02-27", 1, "a", 300),
          row("2025-02-26", 23, "a", 900),
          row("2025-02-19", 23, "a", 5000),
        ],
      }),
    );
    assert.deepEqual(week.weekCompare, {
      thisWeek: { total: 4500, lateNight: 900, activeDays: 2 },
      lastWeek: { total: 900, lateNight: 900, activeDays: 1 },
    });
    const figures = weekFigures(week);
    assert.deepEqual(
      figures.delta,
      { className: "up", text: "↓ 0m vs last week" },
      "equal late-night totals read as an improvement",
    );
    assert.deepEqual(
      [figures.total, figures.lateNight, figures.activeDays],
      ["1h 15m", "15m", "2 / 7"],
    );
    const worse = weekFigures(
      buildReportsModel(reports({ usage_hours: [row("2025-03-05", 22, "a", 5400)] })),
    );
    assert.deepEqual(worse.delta, { className: "down", text: "↑ 1h 30m vs last week" });
  });

  test("the week chart: 7 bars, oldest first, segments in category order with time that day", () => {
    const bars = weekFigures(model).bars;
    assert.deepEqual(bars.map((b) => [b.x, b.label]).slice(-2), [
      ["2025-03-04", "Tue 4"],
      ["2025-03-05", "Wed 5"],
    ]);
    assert.equal(bars.length, 7);
    assert.deepEqual(
      bars[6].segments.map((s) => [s.key, s.value, s.color, s.label]),
      [
        ["term", 240, "--c-term", "Terminals"],
        ["git", 1200, "--c-git", "Git clients"],
        ["design", 300, "--c-design", "Design"],
        ["other", 60, "--c-other", "Other"],
      ],
    );
    assert.deepEqual(bars[0].segments, []);
  });
});

describe("nights: the rest ratio and its cap, lists and history", () => {
  const nights = [
    night("2025-03-01", "clean", { streak_at_night: 1 }),
    night("2025-03-02", "fall", {
      past_cutoff_seconds: 100000,
      streak_at_night: 0,
      late_app: "com.example.Beta",
    }),
    night("2025-03-03", "paused", { streak_at_night: 0 }),
    night("2025-03-04", "pardoned", {
      past_cutoff_seconds: 600,
      streak_at_night: 1,
      late_app_name: "Named App",
    }),
    night("2025-03-04", "clean", {
      past_cutoff_seconds: 120,
      closed_within_grace: true,
      streak_at_night: 2,
      late_app_name: "",
      late_app: "dev.warp.Warp-Stable",
    }),
  ];
  const model = buildReportsModel(reports({ nights }));

  test("a night past the cutoff longer than the curfew removes exactly one curfew; later entries win by date", () => {
    const ratio = model.restRatio(30);
    const curfew = 540 * 60;
    assert.equal(ratio.totalSeconds, curfew * 4);
    assert.equal(ratio.keptSeconds, curfew * 4 - curfew - 120);
    assert.equal(ratio.ratio, ratio.keptSeconds / ratio.totalSeconds);
    assert.equal(restFigures(model).ratio, ratio.ratio);
  });

  test("the rest ratio counts nights of every status within the day list only", () => {
    assert.deepEqual(
      model.restRatio(1),
      { ratio: 1, keptSeconds: 0, totalSeconds: 0 },
      "no night for today",
    );
    const two = model.restRatio(2);
    assert.equal(two.totalSeconds, 540 * 60);
    const fullDay = buildReportsModel(
      reports({
        downtime_start: "22:00",
        downtime_end: "22:00",
        nights: [night("2025-03-05", "fall", { past_cutoff_seconds: 200000 })],
      }),
    );
    assert.deepEqual(fullDay.restRatio(), { ratio: 0, keptSeconds: 0, totalSeconds: 86400 });
  });

  test("night records: the last entries in their order, by count not by date", () => {
    const list = model.nightsList(3);
    assert.deepEqual(
      list.map((n) => [n.date, n.label, n.weekdayLabel, n.status]),
      [
        ["2025-03-03", "Mar 3", "Mon 3", "paused"],
        ["2025-03-04", "Mar 4", "Tue 4", "pardoned"],
        ["2025-03-04", "Mar 4", "Tue 4", "clean"],
      ],
    );
    assert.deepEqual(
      list.map((n) => n.lateAppName),
      [null, "Named App", "Warp Stable"],
      "an empty late_app_name falls back to the application's name",
    );
    assert.equal(model.nightsList(90).length, 5);
    assert.equal(model.nightsList(0).length, 0);
    assert.equal(model.nightsList()[1].lateAppName, "Beta");
  });

  test("streak history: the last 120 entries with their streak", () => {
    const many = Array.from({ length: 130 }, (_, i) =>
      night(`2025-01-${String((i % 28) + 1).padStart(2, "0")}`, "clean", { streak_at_night: i }),
    );
    const history = buildReportsModel(reports({ nights: many })).streakHistory;
    assert.equal(history.length, 120);
    assert.deepEqual(history[0], { date: many[10].date, label: "Jan 11", streak: 10 });
    assert.deepEqual(
      streakFigures(model).history.map((p) => p.y),
      [1, 0, 0, 1, 2],
    );
    assert.deepEqual(
      streakFigures(buildReportsModel(reports({ streak_current_days: 4, streak_longest_days: 0 })))
        .ring,
      4,
      "current over at least 1",
    );
  });

  test("the Nights tab: kept of tracked, fewer than 90 nights since the start, the not-tracked summary", () => {
    const figures = nightsFigures(model);
    // Entries are counted as they are, two of the same date included.
    assert.deepEqual([figures.kept, figures.tracked], [3, 4]);
    assert.equal(figures.caption, "nights kept of 4 tracked, last 5 since you started · 1 paused");
    assert.equal(figures.trendText, "1 fall out of 4 tracked nights, last 5 days.");
    assert.equal(restFigures(model).trendText, "1 closed in grace, 1 fall.");
    const ninety = buildReportsModel(
      reports({
        nights: Array.from({ length: 95 }, (_, i) =>
          night(`d${i}`, i % 2 ? "clean" : "unverified"),
        ),
      }),
    );
    assert.equal(
      nightsFigures(ninety).caption,
      "nights kept of 45 tracked, last 90 · 45 not tracked",
    );
  });

  test("recent nights read All clean., 1 fall. or the count of falls", () => {
    assert.deepEqual([0, 1, 2, 7].map(fallsText), [
      "All clean.",
      "1 fall.",
      "2 falls.",
      "7 falls.",
    ]);
    assert.equal(overviewFigures(model).recentText, "1 fall.");
  });
});

describe("night window", () => {
  const model = buildReportsModel(
    reports({
      usage_hours: [
        row("2025-03-03", 18, "a", 60),
        row("2025-03-03", 23, "a", 30),
        row("2025-03-03", 23, "b", 30),
        row("2025-03-04", 0, "a", 120),
        row("2025-03-04", 11, "a", 5),
        row("2025-03-04", 12, "a", 999),
        row("2025-03-03", 17, "a", 999),
      ],
      nights: [
        night("2025-03-03", "fall", { past_cutoff_seconds: 400, late_app: "com.example.Late" }),
      ],
    }),
  );

  test("18 hour cells from 18:00 of the date to 11:00 of the next, summed per hour", () => {
    const window = model.nightWindow("2025-03-03");
    assert.deepEqual(
      window.hours.map((c) => c.hour),
      [18, 19, 20, 21, 22, 23, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11],
    );
    assert.deepEqual(
      window.hours.map((c) => c.seconds),
      [60, 0, 0, 0, 0, 60, 120, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5],
    );
    assert.deepEqual(
      [window.status, window.pastCutoffSeconds, window.closedWithinGrace, window.lateAppName],
      ["fall", 400, false, "Late"],
    );
  });

  test("a date without a night entry is unverified with nothing past the cutoff", () => {
    const window = model.nightWindow("2025-02-28");
    assert.deepEqual(
      [
        window.date,
        window.status,
        window.pastCutoffSeconds,
        window.closedWithinGrace,
        window.lateAppName,
      ],
      ["2025-02-28", "unverified", 0, false, null],
    );
    assert.equal(window.hours.length, 18);
  });
});

describe("tonight", () => {
  /** @type {[string, StatusPayload | null, string, string[]][]} */
  const cases = [
    ["no live status", null, "upcoming", ["Duzudi starts"]],
    ["idle", status({ state: "idle" }), "upcoming", ["Duzudi starts"]],
    ["resolved", status({ state: "resolved" }), "upcoming", ["Duzudi starts"]],
    ["monitoring", status({ state: "monitoring" }), "monitoring", ["Duzudi starts"]],
    ["overridden", status({ state: "overridden" }), "monitoring", ["Duzudi starts"]],
    [
      "grace with an application",
      status({ state: "grace", watched_app_in_grace: "Visual Studio Code" }),
      "grace",
      ["Duzudi starts", "Grace started"],
    ],
    ["grace without an application", status({ state: "grace" }), "grace", ["Duzudi starts"]],
    ["violation", status({ state: "violation" }), "violation", ["Duzudi starts", "Fall recorded"]],
  ];
  for (const [name, live, state, labels] of cases) {
    test(`${name}: state ${state}`, () => {
      const tonight = buildReportsModel(reports(), { live }).tonight;
      assert.equal(tonight.state, state);
      assert.deepEqual(
        tonight.timeline.map((e) => e.label),
        labels,
      );
      assert.equal(tonight.timeline[0].time, "9:00 PM");
      if (labels.length > 1)
        assert.equal(tonight.timeline[1].time, "10:07 PM", "the data's own now");
    });
  }

  test("the current app, grace seconds and the streak come from the live status; the streak else from the data", () => {
    const tonight = buildReportsModel(reports({ app_names: { "com.example.Zed": "Zed Editor" } }), {
      live: status({
        state: "grace",
        streak: 0,
        watched_app_in_grace: "com.example.Zed",
        grace_total_seconds: 300,
        grace_remaining_seconds: 61,
      }),
    }).tonight;
    assert.deepEqual(
      [
        tonight.currentApp,
        tonight.graceTotalSeconds,
        tonight.graceRemainingSeconds,
        tonight.currentStreak,
      ],
      ["Zed Editor", 300, 61, 0],
    );
    assert.deepEqual([tonight.downtimeStart, tonight.downtimeEnd], ["21:00", "06:00"]);
    const figures = tonightFigures(
      buildReportsModel(reports(), {
        live: status({
          state: "grace",
          watched_app_in_grace: "X",
          grace_total_seconds: 300,
          grace_remaining_seconds: 61,
        }),
      }),
    );
    assert.deepEqual(figures.ring, { value: 61 / 300, centerText: "2m" });
    assert.equal(figures.window, "Duzudi 21:00 → 06:00");
    const none = buildReportsModel(reports()).tonight;
    assert.deepEqual(
      [none.currentApp, none.graceTotalSeconds, none.graceRemainingSeconds, none.currentStreak],
      [null, null, null, 3],
    );
  });

  /** @type {[string, Partial<StatusPayload>, boolean][]} */
  const rings = [
    [
      "grace with both seconds",
      { state: "grace", grace_total_seconds: 120, grace_remaining_seconds: 0 },
      true,
    ],
    ["a paused grace (no seconds)", { state: "grace" }, false],
    [
      "strict mode (total 0)",
      { state: "grace", grace_total_seconds: 0, grace_remaining_seconds: 0 },
      false,
    ],
    [
      "not in grace",
      { state: "monitoring", grace_total_seconds: 120, grace_remaining_seconds: 60 },
      false,
    ],
  ];
  for (const [name, over, drawn] of rings) {
    test(`the ring: ${name}: ${drawn ? "drawn" : "none"}`, () => {
      assert.equal(
        tonightFigures(buildReportsModel(reports(), { live: status(over) })).ring !== null,
        drawn,
      );
    });
  }
});

describe("user and overview figures", () => {
  test("grace seconds shown are 0 in strict mode; the late-night average is over all 30 days", () => {
    assert.equal(buildReportsModel(reports({ strict_mode: true })).user.graceSeconds, 0);
    assert.equal(buildReportsModel(reports()).user.graceSeconds, 300);
    const model = buildReportsModel(
      reports({
        usage_hours: [row("2025-03-05", 22, "a", 60 * 45), row("2025-03-01", 23, "a", 60 * 30)],
      }),
    );
    const figures = overviewFigures(model);
    assert.equal(figures.lateValue, "3m", "75 minutes over 30 days, rounded");
    assert.deepEqual(
      [figures.streakValue, figures.streakSub, figures.keptSub],
      ["3 nights", "best 9", "tracked, last 30 days"],
    );
    assert.equal(figures.hourlyPoints.length, 24);
    assert.deepEqual(figures.hourlyPoints[22], { x: 22, y: 45, label: "10:00 PM" });
    assert.equal(figures.shadeFromIndex, 21);
  });
});

describe("the tab table", () => {
  const data = () =>
    reports({
      usage_hours: [row("2025-03-05", 22, "a", 600), row("2025-03-04", 23, "b", 1200, "Browsers")],
      nights: [night("2025-03-04", "fall", { late_app: "b", past_cutoff_seconds: 900 })],
      app_names: { b: "Bee" },
    });
  const live = /** @type {StatusPayload} */ (
    /** @type {unknown} */ ({ state: "grace", watched_app_in_grace: "a", streak: 2 })
  );

  test("each tab's model is its part of the full record", () => {
    const full = /** @type {Record<string, unknown>} */ (
      /** @type {unknown} */ (buildReportsModel(data(), { live }))
    );
    for (const tab of TABS) {
      const part = /** @type {Record<string, unknown>} */ (
        tab.model(reportsSource(data(), { live }))
      );
      assert.ok(Object.keys(part).length > 0, tab.key);
      for (const [key, value] of Object.entries(part)) {
        assert.ok(key in full, `${tab.key}.${key}`);
        if (typeof value === "function") {
          const whole = /** @type {(arg?: string) => unknown} */ (full[key]);
          const arg = key === "nightWindow" ? "2025-03-04" : undefined;
          assert.deepEqual(value(arg), whole(arg), `${tab.key}.${key}`);
        } else assert.deepEqual(value, full[key], `${tab.key}.${key}`);
      }
    }
  });

  test("the tabs that show no usage read no usage row", () => {
    let reads = 0;
    const counted = data();
    counted.usage_hours = counted.usage_hours.map((entry) => {
      const copy = { ...entry };
      Object.defineProperty(copy, "local_date", {
        enumerable: true,
        get: () => {
          reads += 1;
          return entry.local_date;
        },
      });
      return copy;
    });
    for (const key of ["tonight", "streak", "rest"]) {
      const tab = TABS.find((t) => t.key === key);
      assert.ok(tab, key);
      const model = /** @type {Record<string, unknown>} */ (
        tab.model(reportsSource(counted, { live }))
      );
      for (const value of Object.values(model)) if (typeof value === "function") value();
      assert.equal(reads, 0, key);
    }
    TABS[0].model(reportsSource(counted, { live }));
    assert.ok(reads > 0, "the Overview reads them");
  });
});
