// The night charts' pure pieces: the text of a night, the grace allowance, the night log's axis,
// rows and bar shapes, the past-cutoff layout with its grace marker, and the calendar's months.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { calendarLayout } from "../../src/charts/night-calendar.js";
import {
  nightBarShapes,
  nightRow,
  statusTextColor,
  visibleNights,
} from "../../src/charts/night-log.js";
import {
  clockMinutes,
  graceSecondsOf,
  nightAxis,
  nightStatusText,
  shortHour,
} from "../../src/charts/night-status.js";
import { pastCutoffColor, pastCutoffLayout } from "../../src/charts/past-cutoff.js";

/** @param {string} status @param {object} [over] */
const n = (status, over = {}) => ({ status, date: "2025-03-01", ...over });

describe("the text of a night", () => {
  /** @type {[object, string][]} */
  const cases = [
    [n("fall", { pastCutoffSeconds: 720, lateAppName: "Code" }), "Fall · 12m in Code"],
    [n("fall", { pastCutoffSeconds: 10 }), "Fall · 1m"],
    [n("fall", { pastCutoffSeconds: 600, closedWithinGrace: true, lateAppName: "" }), "Fall · 10m"],
    [n("paused", { pastCutoffSeconds: 600 }), "Paused"],
    [n("unverified", { closedWithinGrace: true }), "Unverified"],
    [n("pardoned"), "Pardoned"],
    [n("pardoned", { pastCutoffSeconds: 29, lateAppName: "Code" }), "Pardoned"],
    [n("pardoned", { pastCutoffSeconds: 200, lateAppName: "Code" }), "Pardoned · 3m in Code"],
    [n("pardoned", { pastCutoffSeconds: 200 }), "Pardoned · 3m"],
    [
      n("clean", { closedWithinGrace: true, pastCutoffSeconds: 0, lateAppName: "Zed" }),
      "Closed in 1m · Zed",
    ],
    [n("clean", { closedWithinGrace: true, pastCutoffSeconds: 150 }), "Closed in 3m"],
    [n("clean", { pastCutoffSeconds: 150 }), "Clean"],
  ];
  for (const [night, text] of cases)
    test(text, () => assert.equal(nightStatusText(/** @type {any} */ (night)), text));
});

describe("grace seconds and clock texts", () => {
  test("a finite number of at least 0 as given, else 300", () => {
    assert.deepEqual(
      [0, 120, 299.5, -1, NaN, Infinity, undefined, "60", null].map(graceSecondsOf),
      [0, 120, 299.5, 300, 300, 300, 300, 300, 300],
    );
  });
  test("H:MM and HH:MM with a valid hour and minute, else the fallback", () => {
    assert.deepEqual(
      ["21:00", "9:30", "00:05", "24:00", "21:60", "21:00:00", "2100", undefined].map((t) =>
        clockMinutes(t, -1),
      ),
      [1260, 570, 5, -1, -1, -1, -1, -1],
    );
    assert.deepEqual([0, 60 * 8, 12 * 60, 20 * 60, 23 * 60].map(shortHour), [
      "12a",
      "8a",
      "12p",
      "8p",
      "11p",
    ]);
  });
});

describe("the night log's axis", () => {
  /** @type {[string | undefined, string | undefined, number, [number, string][]][]} */
  const cases = [
    [
      "21:00",
      "06:00",
      600,
      [
        [0, "8p"],
        [60, "9:00 PM cutoff"],
        [240, "12a"],
        [420, "3a"],
        [600, "6a"],
      ],
    ],
    [
      "21:30",
      "05:45",
      600,
      [
        [0, "8p"],
        [90, "9:30 PM cutoff"],
        [240, "12a"],
        [420, "3a"],
        [600, "6a"],
      ],
    ],
    [
      "23:00",
      "01:00",
      180,
      [
        [0, "10p"],
        [60, "11:00 PM cutoff"],
        [180, "1a"],
      ],
    ],
    [
      "00:30",
      "07:00",
      480,
      [
        [0, "11p"],
        [90, "12:30 AM cutoff"],
        [240, "3a"],
        [480, "7a"],
      ],
    ],
    [
      undefined,
      "bad",
      600,
      [
        [0, "8p"],
        [60, "9:00 PM cutoff"],
        [240, "12a"],
        [420, "3a"],
        [600, "6a"],
      ],
    ],
    [
      "06:00",
      "05:00",
      1440,
      [
        [0, "5a"],
        [60, "6:00 AM cutoff"],
        [1140, "12a"],
        [1320, "3a"],
        [1440, "5a"],
      ],
    ],
  ];
  for (const [start, end, span, ticks] of cases) {
    test(`${start} to ${end}: span ${span}`, () => {
      const axis = nightAxis(start, end);
      assert.equal(axis.span, span);
      assert.deepEqual(
        axis.ticks.map((t) => [t.offset, t.text]),
        ticks,
      );
      assert.deepEqual(
        axis.ticks.filter((t) => t.cutoff).map((t) => t.offset),
        [axis.cutoff],
      );
    });
  }
});

describe("night log rows", () => {
  const window = (/** @type {string} */ date) => ({
    date,
    hours: [{ hour: 20, seconds: 1800 }],
    status: "unverified",
    pastCutoffSeconds: 0,
    closedWithinGrace: false,
    lateAppName: null,
    label: "window label",
  });

  test("a night with hours is drawn as it is; else its window, the night's own fields winning", () => {
    const withHours = { date: "d", status: "clean", hours: [{ hour: 20, seconds: 5 }] };
    assert.equal(nightRow(withHours, window), withHours);
    const row = nightRow(
      {
        date: "2025-03-01",
        status: "fall",
        label: "Mar 1",
        weekdayLabel: "Sat 1",
        pastCutoffSeconds: 600,
        closedWithinGrace: undefined,
        lateAppName: "Code",
      },
      window,
    );
    assert.deepEqual(row, {
      date: "2025-03-01",
      hours: [{ hour: 20, seconds: 1800 }],
      status: "fall",
      pastCutoffSeconds: 600,
      closedWithinGrace: false,
      lateAppName: "Code",
      label: "Mar 1",
      weekdayLabel: "Sat 1",
    });
    assert.deepEqual(nightRow({ date: "x", status: "paused" }, undefined), {
      date: "x",
      hours: [],
      status: "paused",
    });
  });

  test("the last 14 nights unless expanded or there are at most 14", () => {
    const nights = Array.from({ length: 15 }, (_, i) => i);
    assert.deepEqual(visibleNights(nights, false), nights.slice(1));
    assert.deepEqual(visibleNights(nights, true), nights);
    assert.deepEqual(visibleNights(nights.slice(0, 14), false), nights.slice(0, 14));
  });

  const axis = nightAxis("21:00", "06:00");
  const shapes = (/** @type {object} */ row, graceMinutes = 5) =>
    nightBarShapes(/** @type {any} */ (row), { axis, height: 20, graceMinutes }).shapes.map((s) => [
      s.kind,
      Math.round(s.x * 1000) / 1000,
      Math.round(s.width * 1000) / 1000,
    ]);

  test("a fall: track, curfew zone, lead-in, the 5-minute grace hatch and the fall's bar", () => {
    const cutoff = 40;
    assert.deepEqual(
      shapes({ status: "fall", pastCutoffSeconds: 1800, hours: [{ hour: 20, seconds: 1800 }] }),
      [
        ["track", 0, 400],
        ["curfew", cutoff, 360],
        ["lead", 2, 35],
        ["grace", cutoff, Math.round((5 / 600) * 400 * 1000) / 1000],
        ["fall", cutoff, 20],
      ],
    );
    const lead = nightBarShapes(
      /** @type {any} */ ({ status: "clean", hours: [{ hour: 20, seconds: 7200 }] }),
      { axis, height: 20, graceMinutes: 0 },
    ).shapes.find((s) => s.kind === "lead");
    assert.deepEqual(
      [lead?.height, lead?.y],
      [12, 6],
      "lead-in at most 0.6 of the height, 2 above the bottom",
    );
  });

  test("paused, pardoned with and without minutes, closed in grace, clean; no grace hatch in strict mode", () => {
    assert.deepEqual(shapes({ status: "paused" }, 0), [
      ["track", 0, 400],
      ["curfew", 40, 360],
      ["paused", 40, 360],
    ]);
    assert.deepEqual(shapes({ status: "pardoned", pastCutoffSeconds: 0 }, 0), [
      ["track", 0, 400],
      ["curfew", 40, 360],
    ]);
    assert.deepEqual(
      shapes({ status: "pardoned", pastCutoffSeconds: 30 }, 0).pop(),
      ["late", 40, 4],
      "at least 4 wide",
    );
    assert.deepEqual(
      shapes({ status: "clean", closedWithinGrace: true, pastCutoffSeconds: 900 }, 0).pop(),
      ["late", 40, 10],
    );
    assert.deepEqual(shapes({ status: "clean", hours: [{ hour: 20, seconds: 0 }] }, 0), [
      ["track", 0, 400],
      ["curfew", 40, 360],
    ]);
  });

  test("status text colours", () => {
    assert.deepEqual(
      [
        n("fall", { closedWithinGrace: true }),
        n("clean", { closedWithinGrace: true }),
        n("clean"),
        n("pardoned"),
        n("paused"),
        n("unverified"),
      ].map((night) => statusTextColor(/** @type {any} */ (night))),
      ["--fall", "--grace", "--clean", "--clean", "--ink-3", "--ink-3"],
    );
  });
});

describe("past-cutoff chart layout", () => {
  test("all nights at 0 minutes: a scale to 10 with lines at 0m, 5m and 10m, and each night a dot", () => {
    const layout = pastCutoffLayout(
      [n("clean"), n("paused"), n("unverified"), n("pardoned")].map((x) => /** @type {any} */ (x)),
      { height: 190, graceSeconds: 300 },
    );
    assert.deepEqual(
      layout.grid.map((g) => g.text),
      ["0m", "5m", "10m"],
    );
    assert.deepEqual(
      layout.bars.map((b) => b.dot?.color),
      ["--clean", "--unverified", "--unverified", "--clean"],
    );
    assert.ok(
      layout.bars.every((b) => b.dot && b.dot.cy === layout.baseline - 3 && b.dot.r === 2.5),
    );
  });

  test("grace 300 s: a dashed line at 5 minutes labelled 5m grace, its box just above with 3 units of room round the text", () => {
    const layout = pastCutoffLayout([/** @type {any} */ (n("fall", { pastCutoffSeconds: 1500 }))], {
      height: 190,
      graceSeconds: 300,
    });
    assert.ok(layout.marker);
    assert.equal(layout.max, 30);
    const lineY = layout.baseline - (5 / 30) * 152;
    assert.equal(layout.marker.text, "5m grace");
    assert.equal(layout.marker.line, lineY);
    assert.deepEqual(layout.marker.box, {
      x: 591 - (8 * 5 + 12),
      y: lineY - 17,
      width: 52,
      height: 15,
    });
    assert.equal(layout.marker.textY, lineY - 6);
  });

  test("grace 0: Strict mode at the top right; grace beyond the scale: no marker; missing: 300", () => {
    const strict = pastCutoffLayout([/** @type {any} */ (n("clean"))], {
      height: 190,
      graceSeconds: 0,
    });
    assert.deepEqual(strict.marker, {
      text: "Strict mode",
      box: { x: 591 - 67, y: 16, width: 67, height: 15 },
      textY: 27,
      line: null,
    });
    assert.equal(
      pastCutoffLayout([/** @type {any} */ (n("clean"))], { height: 190, graceSeconds: 3600 })
        .marker,
      null,
    );
    assert.equal(
      pastCutoffLayout([/** @type {any} */ (n("clean"))], { height: 190, graceSeconds: -5 }).marker
        ?.text,
      "5m grace",
    );
    assert.equal(
      pastCutoffLayout([/** @type {any} */ (n("clean"))], { height: 190, graceSeconds: 20 }).marker
        ?.text,
      "1m grace",
    );
  });

  test("bars: 0.55 of the band up to 16 wide, at least 2 high, coloured by status", () => {
    const nights = [
      n("fall", { pastCutoffSeconds: 60 * 40 }),
      n("clean", { closedWithinGrace: true, pastCutoffSeconds: 20 }),
      n("pardoned", { pastCutoffSeconds: 60 }),
      n("clean", { pastCutoffSeconds: 0 }),
    ];
    const layout = pastCutoffLayout(
      nights.map((x) => /** @type {any} */ (x)),
      { height: 190, graceSeconds: 300 },
    );
    assert.equal(layout.max, 40);
    assert.deepEqual(
      layout.bars.map((b) => [b.minutes, b.width, b.color]),
      [
        [40, 16, "--fall"],
        [0, 16, "--grace"],
        [1, 16, "--ink-3"].map((v, i) => (i === 2 ? "--grace" : v)),
        [0, 16, "--ink-3"],
      ],
    );
    assert.equal(layout.bars[2].height, Math.max(2, (1 / 40) * 152));
    assert.equal(layout.bars[0].height, 152);
    assert.deepEqual(
      [
        pastCutoffColor(/** @type {any} */ (n("unverified"))),
        pastCutoffColor(/** @type {any} */ (n("paused"))),
      ],
      ["--ink-3", "--ink-3"],
    );
    const many = pastCutoffLayout(
      Array.from({ length: 90 }, () => /** @type {any} */ (n("clean"))),
      { height: 190, graceSeconds: 300 },
    );
    assert.equal(many.bars[0].width, (558 / 90) * 0.55);
  });
});

describe("calendar layout", () => {
  test("two months give two blocks; a month starting on a Saturday needs six week rows", () => {
    const { months, counts } = calendarLayout(
      [
        { date: "2025-02-27", status: "clean" },
        { date: "2025-03-01", status: "fall" },
        { date: "2025-03-02", status: "paused" },
        { date: "2025-03-02", status: "pardoned" },
        { date: "2025-03-31", status: "unverified" },
      ],
      18,
    );
    assert.deepEqual(
      months.map((m) => [m.key, m.title]),
      [
        ["2025-02", "Feb 2025"],
        ["2025-03", "Mar 2025"],
      ],
    );
    // February 2025 starts on a Saturday: 6 + 28 days fill 5 weeks. March 2025 too: 6 + 31 → 6 weeks.
    assert.deepEqual(
      months.map((m) => [m.width, m.height]),
      [
        [7 * 21 - 3, 6 * 21 - 3],
        [7 * 21 - 3, 7 * 21 - 3],
      ],
    );
    const march = months[1];
    assert.deepEqual(march.days[0], {
      day: 1,
      x: 6 * 21,
      y: 21,
      night: { date: "2025-03-01", status: "fall" },
    });
    assert.deepEqual(
      march.days[1],
      { day: 2, x: 0, y: 42, night: { date: "2025-03-02", status: "pardoned" } },
      "a later night replaces an earlier one",
    );
    assert.deepEqual(march.days[30], {
      day: 31,
      x: 21,
      y: 6 * 21,
      night: { date: "2025-03-31", status: "unverified" },
    });
    assert.equal(march.days[2].night, null);
    assert.deepEqual(counts, { clean: 1, pardoned: 1, fall: 1, paused: 0, unverified: 1 });
    assert.deepEqual(march.initials.map((i) => i.text).join(""), "SMTWTFS");
    assert.deepEqual([march.initials[0].x, march.initials[0].y], [9, 0.7 * 18]);
  });
});
