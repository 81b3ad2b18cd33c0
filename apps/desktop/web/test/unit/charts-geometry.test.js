// The chart kit's pure pieces: the nice scale, label thinning, the rounded bar, the monotone
// curve and the bar and ring layouts, without a browser.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { categoryLook, shareWidth, trendOf } from "../../src/charts/app-bars.js";
import { areaLayout, nearestIndex } from "../../src/charts/area.js";
import { barLayout } from "../../src/charts/bar.js";
import { roundedTopBar, smoothPath, linePath } from "../../src/charts/paths.js";
import { clampFraction, ringLayout } from "../../src/charts/ring.js";
import { isNarrowWidth, niceScale, thinnedLabels } from "../../src/charts/scale.js";
import { sparklinePoints } from "../../src/charts/sparkline.js";
import { hoursText, stackedLayout } from "../../src/charts/stacked-bar.js";

const close = (/** @type {number} */ actual, /** @type {number} */ expected, message = "") =>
  assert.ok(Math.abs(actual - expected) < 1e-9, `${message} ${actual} ≈ ${expected}`);

describe("nice scale", () => {
  /** @type {[number, number, {max: number, step: number, steps: number}][]} */
  const cases = [
    [0, 4, { max: 4, step: 1, steps: 4 }],
    [-5, 4, { max: 4, step: 1, steps: 4 }],
    [NaN, 3, { max: 3, step: 1, steps: 3 }],
    [3600, 4, { max: 4000, step: 1000, steps: 4 }],
    [60, 4, { max: 60, step: 20, steps: 3 }],
    [10, 4, { max: 10, step: 5, steps: 2 }],
    [4, 4, { max: 4, step: 1, steps: 4 }],
    [7, 4, { max: 8, step: 2, steps: 4 }],
    [1, 4, { max: 1, step: 0.5, steps: 2 }],
    [123, 4, { max: 150, step: 50, steps: 3 }],
    [20 / 60, 4, { max: 0.4, step: 0.1, steps: 4 }],
  ];
  for (const [value, count, expected] of cases) {
    test(`${value} in ${count} steps`, () => {
      const scale = niceScale(value, count);
      close(scale.max, expected.max, "max");
      close(scale.step, expected.step, "step");
      assert.equal(scale.steps, expected.steps);
    });
  }
});

describe("label thinning", () => {
  const written = (/** @type {boolean[]} */ flags) => flags.flatMap((w, i) => (w ? [i] : []));
  /** @type {[string, number, number, number[]][]} */
  const cases = [
    ["7 labels in a wide slot: all", 7, 600, [0, 1, 2, 3, 4, 5, 6]],
    [
      "30 labels, 900 px: every second, never crowding the last",
      30,
      900,
      [0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 29],
    ],
    ["30 labels, 600 px: room for 14, stride 3", 30, 600, [0, 3, 6, 9, 12, 15, 18, 21, 24, 29]],
    [
      "30 labels in a 300 px (narrow) slot: spacing 30, room for 10, stride 3",
      30,
      300,
      [0, 3, 6, 9, 12, 15, 18, 21, 24, 29],
    ],
    [
      "30 labels in a 400 px (narrow) slot: room for 13, stride 3",
      30,
      400,
      [0, 3, 6, 9, 12, 15, 18, 21, 24, 29],
    ],
    [
      "20 labels in a 400 px (narrow) slot: room for 13, stride 2",
      20,
      400,
      [0, 2, 4, 6, 8, 10, 12, 14, 16, 19],
    ],
    [
      "20 labels in a 440 px slot: spacing 42, room for 10, stride 2",
      20,
      440,
      [0, 2, 4, 6, 8, 10, 12, 14, 16, 19],
    ],
    ["12 labels, 420 px: not narrow, room for 10, stride 2", 12, 420, [0, 2, 4, 6, 8, 11]],
    [
      "12 labels, 419 px: narrow, room for 13, all",
      12,
      419,
      [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11],
    ],
    ["slot not laid out counts as 600", 30, 0, [0, 3, 6, 9, 12, 15, 18, 21, 24, 29]],
    ["one label", 1, 600, [0]],
    ["a slot too small for one label still writes the last", 5, 10, [4]],
  ];
  for (const [name, count, width, expected] of cases) {
    test(name, () => assert.deepEqual(written(thinnedLabels(count, width)), expected));
  }
  test("narrow means above 0 and below 420", () => {
    assert.deepEqual([0, 1, 419.9, 420, 800].map(isNarrowWidth), [false, true, true, false, false]);
  });
});

describe("bar with rounded top", () => {
  test("nothing without width or height", () => {
    for (const [w, h] of [
      [0, 10],
      [10, 0],
      [-1, 10],
      [10, -3],
    ]) {
      assert.deepEqual(roundedTopBar(0, 0, w, h, 4), { kind: "none" });
    }
  });
  test("a radius at 0.01 or below is a plain rectangle", () => {
    assert.deepEqual(roundedTopBar(1, 2, 3, 4, 0.01), {
      kind: "rect",
      x: 1,
      y: 2,
      width: 3,
      height: 4,
    });
    assert.deepEqual(roundedTopBar(1, 2, 3, 4, 0), {
      kind: "rect",
      x: 1,
      y: 2,
      width: 3,
      height: 4,
    });
  });
  test("the radius is clamped to half the width and to the height; the bottom is square", () => {
    assert.deepEqual(roundedTopBar(10, 20, 24, 100, 4), {
      kind: "path",
      d: "M10,120 L10,24 Q10,20 14,20 L30,20 Q34,20 34,24 L34,120 Z",
    });
    assert.deepEqual(roundedTopBar(0, 0, 6, 100, 4), {
      kind: "path",
      d: "M0,100 L0,3 Q0,0 3,0 L3,0 Q6,0 6,3 L6,100 Z",
    });
    assert.deepEqual(roundedTopBar(0, 8, 24, 2, 4), {
      kind: "path",
      d: "M0,10 L0,10 Q0,8 2,8 L22,8 Q24,8 24,10 L24,10 Z",
    });
  });
});

describe("lines through points", () => {
  test("none, one and two points", () => {
    assert.equal(smoothPath([]), "");
    assert.equal(smoothPath([{ x: 5, y: 6 }]), "M5,6");
    assert.equal(
      smoothPath([
        { x: 0, y: 0 },
        { x: 10, y: 5 },
      ]),
      "M0,0 L10,5",
    );
    assert.equal(
      linePath([
        { x: 0, y: 0 },
        { x: 10, y: 5 },
        { x: 20, y: 1 },
      ]),
      "M0,0 L10,5 L20,1",
    );
  });

  /** @param {string} d @returns {number[][]} the cubic segments' numbers */
  const cubics = (d) =>
    [...d.matchAll(/C([^C]+)/g)].map((m) => m[1].trim().split(/[ ,]+/).map(Number));

  test("a flat stretch stays flat and a peak has a level tangent", () => {
    const [first, second, third] = cubics(
      smoothPath([
        { x: 0, y: 10 },
        { x: 10, y: 10 },
        { x: 20, y: 0 },
        { x: 30, y: 10 },
      ]),
    );
    assert.deepEqual(
      first.map((n) => Math.round(n * 1e6) / 1e6),
      [10 / 3, 10, 20 / 3, 10, 10, 10].map((n) => Math.round(n * 1e6) / 1e6),
    );
    // At the trough (x 20) the neighbouring secants differ in sign: the tangent is 0.
    close(second[2], 20 - 10 / 3);
    close(second[3], 0);
    close(third[1], 0);
  });

  test("steep rises are limited so the curve never overshoots its points", () => {
    const points = [
      { x: 0, y: 0 },
      { x: 1, y: 0.1 },
      { x: 2, y: 10 },
      { x: 3, y: 10.1 },
    ];
    for (const segment of cubics(smoothPath(points))) {
      const ys = [segment[1], segment[3], segment[5]];
      for (const y of ys)
        assert.ok(y >= -1e-9 && y <= 10.1 + 1e-9, `control point y ${y} stays within the data`);
    }
    // The tangent at x 1 (the mean 5 of its secants) is first limited on the flat segment
    // before it: a = 1, b = 50 there, so it becomes 3 / √2501 · 50 · 0.1.
    const middle = cubics(smoothPath(points))[1];
    close(middle[1], 0.1 + ((3 / Math.sqrt(2501)) * 50 * 0.1) / 3);
  });

  test("tangents above the limit are scaled by 3 / √(a² + b²)", () => {
    // secants 1, 10, 1: the inner tangents are 5.5; a = b = 0.55 on the middle segment (kept),
    // but on the outer segments a = 1, b = 5.5: a² + b² = 31.25 > 9.
    const points = [
      { x: 0, y: 0 },
      { x: 1, y: 1 },
      { x: 2, y: 11 },
      { x: 3, y: 12 },
    ];
    const [first] = cubics(smoothPath(points));
    const t = 3 / Math.sqrt(1 + 5.5 * 5.5);
    close(first[1], (t * 1) / 3);
    close(first[3], 1 - (t * 5.5) / 3);
  });
});

describe("bar chart layout", () => {
  const week = [{ x: "Mon", y: 3600 }, { x: "Tue" }, { x: "Wed", y: 1800, label: "W" }];

  test("600 wide with side paddings 24 and 12, a nice scale of 4 steps, 24 px bars centred in their bands", () => {
    const layout = barLayout(week, { height: 220, fitWidth: false, slotWidth: 500 });
    assert.equal(layout.width, 600);
    assert.deepEqual(
      layout.grid.map((g) => [g.x1, g.x2, g.y]),
      [
        [24, 588, 198],
        [24, 588, 152.5],
        [24, 588, 107],
        [24, 588, 61.5],
        [24, 588, 16],
      ],
    );
    const [mon, tue, wed] = layout.bars;
    assert.deepEqual(
      [mon.x, mon.width, mon.band],
      [24 + 94 - 12, 24, { x: 24, y: 16, width: 188, height: 182 }],
    );
    close(mon.height, (3600 / 4000) * 182);
    close(mon.y, 198 - (3600 / 4000) * 182);
    assert.equal(mon.drawn, true);
    assert.deepEqual([tue.value, tue.drawn, tue.label], [0, false, "Tue"]);
    assert.deepEqual([wed.label, wed.labelX], ["W", 24 + 2 * 188 + 94]);
    assert.deepEqual([layout.labelY, layout.labelSize], [214, 9]);
  });

  test("fitWidth draws the slot's width with paddings of 4, labels of size 10; a slot of 0 px falls back to 600", () => {
    const fit = barLayout(week, { height: 64, fitWidth: true, slotWidth: 280 });
    assert.deepEqual(
      [fit.width, fit.grid[0].x1, fit.grid[0].x2, fit.labelSize, fit.labelY],
      [280, 4, 276, 10, 58],
    );
    const fallback = barLayout(week, { height: 64, fitWidth: true, slotWidth: 0 });
    assert.deepEqual([fallback.width, fallback.grid[0].x1, fallback.grid[0].x2], [600, 4, 596]);
  });

  test("narrow bands give bars 0.6 of the band; all-zero data scales to 4 and draws no bar", () => {
    const many = Array.from({ length: 60 }, (_, i) => ({ x: i, y: 0 }));
    const layout = barLayout(many, { height: 220, fitWidth: false, slotWidth: 600 });
    close(layout.bars[0].width, (564 / 60) * 0.6);
    assert.equal(layout.grid.length, 5);
    assert.ok(layout.bars.every((b) => !b.drawn));
  });

  test("a bar of half a unit or less is not drawn", () => {
    const layout = barLayout(
      [
        { x: "a", y: 1000 },
        { x: "b", y: 2 },
      ],
      { height: 220, fitWidth: false, slotWidth: 600 },
    );
    assert.deepEqual(
      layout.bars.map((b) => b.drawn),
      [true, false],
    );
  });
});

describe("ring layout", () => {
  test("values are clamped to 0 … 1; anything else is 0", () => {
    assert.deepEqual(
      [-0.5, 0, 0.25, 1, 7, NaN, undefined].map((v) => clampFraction(/** @type {number} */ (v))),
      [0, 0, 0.25, 1, 1, 0, 0],
    );
  });

  test("geometry of a 140 ring with thickness 12, centre text in per cent", () => {
    const layout = ringLayout(0.256, {
      size: 140,
      thickness: 12,
      previous: undefined,
      hasLabel: false,
    });
    assert.deepEqual([layout.center, layout.radius], [70, 62]);
    close(layout.circumference, 2 * Math.PI * 62);
    close(layout.fromOffset, layout.circumference, "starts empty the first time");
    close(layout.toOffset, layout.circumference * (1 - 0.256));
    assert.equal(layout.centerText, "26%");
    assert.equal(layout.centerY, 76);
    close(layout.centerSize, 26.6);
  });

  test("with a label the centre text sits 2 above the centre, the label 0.14 S below it", () => {
    const layout = ringLayout(2, {
      size: 120,
      thickness: 10,
      previous: 0.5,
      hasLabel: true,
      centerText: "3m",
    });
    assert.deepEqual([layout.value, layout.centerText, layout.centerY], [1, "3m", 58]);
    close(layout.labelY, 60 + 16.8);
    close(layout.labelSize, 9);
    close(layout.fromOffset, layout.circumference * 0.5, "starts from the value shown before");
    close(layout.toOffset, 0);
  });

  // the drawing's width on the page, and the label's size in drawing units (px on the page = units · width / 140)
  /** @type {[number | undefined, number][]} */
  const labelled = [
    [undefined, 10.5],
    [140, 10.5],
    [280, 10.5],
    [104, (10 * 140) / 104],
    [70, 20],
  ];
  for (const [drawnWidth, size] of labelled) {
    test(`a 140 ring drawn ${drawnWidth ?? "at an unknown"} px wide: its label ${size.toFixed(2)} units, never under 10 px on the page`, () => {
      const layout = ringLayout(0.5, {
        size: 140,
        thickness: 12,
        previous: undefined,
        hasLabel: true,
        drawnWidth,
      });
      close(layout.labelSize, size);
    });
  }
});

describe("area chart layout", () => {
  const hours = Array.from({ length: 24 }, (_, h) => ({
    x: h,
    y: h === 22 ? 45 : h === 23 ? 12 : 0,
  }));

  test("a single point sits in the middle (x 314); with maxY 60 the grid is 0, 20, 40, 60", () => {
    const layout = areaLayout([{ x: "only", y: 30 }], { height: 160, maxY: 60 });
    assert.equal(layout.points[0].x, 314);
    assert.deepEqual(
      layout.grid.map((g) => g.value),
      [0, 20, 40, 60],
    );
    layout.grid.forEach((g, i) => close(g.y, 138 - (i * 122) / 3));
    assert.equal(layout.points[0].y, 16 + 122 - 61);
  });

  test("points spread over 548 units from x 40; the scale is nice with its own step count", () => {
    const layout = areaLayout(hours, { height: 220 });
    assert.equal(layout.points[0].x, 40);
    assert.equal(layout.points[23].x, 588);
    close(layout.points[1].x, 40 + 548 / 23);
    assert.equal(layout.max, 60, "45 in steps of 20");
    assert.deepEqual(
      layout.grid.map((g) => g.value),
      [0, 20, 40, 60],
    );
    assert.equal(layout.baseline, 198);
    assert.equal(layout.points[22].label, "22");
  });

  test("the shade runs from its point to 588; its label sits inside on the night when 44 wide, else outside", () => {
    const wide = areaLayout(hours, { height: 160, shadeFromIndex: 21 });
    assert.ok(wide.shade);
    close(wide.shade.x, 40 + (21 / 23) * 548);
    close(wide.shade.width, 588 - wide.shade.x);
    assert.deepEqual([wide.shade.labelAnchor, wide.shade.onNight], ["start", true]);
    close(wide.shade.labelX, wide.shade.x + 6);
    const narrow = areaLayout(hours, { height: 160, shadeFromIndex: 22 });
    assert.ok(narrow.shade);
    assert.deepEqual([narrow.shade.labelAnchor, narrow.shade.onNight], ["end", false]);
    close(narrow.shade.labelX, narrow.shade.x - 5);
    assert.equal(
      areaLayout(hours, { height: 160, shadeFromIndex: 24 }).shade,
      null,
      "an index past the points shades nothing",
    );
    assert.equal(areaLayout(hours, { height: 160 }).shade, null);
  });

  test("the pointer finds the nearest point, clamped to the ends", () => {
    assert.deepEqual(
      [0, 40, 52, 64, 588, 900].map((x) => nearestIndex(x, 24)),
      [0, 0, 1, 1, 23, 23],
    );
    assert.equal(nearestIndex(300, 1), 0);
  });
});

describe("stacked bar chart layout", () => {
  const seg = (/** @type {string} */ key, /** @type {number} */ value) => ({
    key,
    value,
    color: `--c-${key}`,
    label: key.toUpperCase(),
  });

  test("a largest day of 20 minutes scales to 0.4 h in steps of 0.1 h: every text reads 0h", () => {
    const layout = stackedLayout(
      [
        { x: "a", segments: [seg("editor", 600), seg("term", 600)] },
        { x: "b", segments: [seg("editor", 300)] },
      ],
      200,
    );
    close(layout.grid[layout.grid.length - 1].value, 0.4 * 3600);
    close(layout.grid[1].value, 360);
    assert.deepEqual(
      layout.grid.map((g) => g.text),
      [null, "0h", "0h", "0h", "0h"],
    );
    assert.equal(hoursText(600), "0h");
  });

  test("keys in the order first met; segments stacked from the bottom, the last one on top; empty ones skipped", () => {
    const layout = stackedLayout(
      [
        {
          x: "2025-03-01",
          label: "Sat 1",
          segments: [seg("term", 3600), seg("editor", 0), seg("ai", 1800)],
        },
        { x: "2025-03-02", segments: [seg("editor", 7200)] },
        { x: "2025-03-03", segments: [] },
      ],
      220,
    );
    assert.deepEqual(layout.keys, ["term", "editor", "ai"]);
    assert.deepEqual(
      layout.legend.map((l) => l.key),
      ["term", "editor", "ai"],
    );
    const [first, second, third] = layout.bars;
    assert.equal(first.label, "Sat 1");
    assert.equal(second.label, "2025-03-02");
    assert.deepEqual(
      first.segments.map((s) => [s.segment.key, s.top]),
      [
        ["term", false],
        ["ai", true],
      ],
    );
    // 2 h on a scale of 2 h: the whole plot (182).
    close(second.segments[0].height, 182);
    close(first.segments[0].y, 198 - 91);
    close(first.segments[1].y, 198 - 91 - 45.5);
    assert.deepEqual(third.segments, []);
    assert.deepEqual(
      third.hover,
      { x: third.x - 2, y: 196, width: 28, height: 4 },
      "at least 2 above and 2 below the baseline",
    );
    assert.deepEqual([first.hover.x, first.hover.width], [first.x - 2, 28]);
    close(first.hover.y, 198 - 136.5);
  });

  test("one key only: no legend", () => {
    assert.deepEqual(stackedLayout([{ x: "a", segments: [seg("editor", 60)] }], 220).legend, []);
  });
});

describe("sparkline", () => {
  test("the range always holds 0; one value sits in the middle", () => {
    assert.deepEqual(sparklinePoints([5], { width: 56, height: 24 }), [{ x: 28, y: 2 }]);
    assert.deepEqual(sparklinePoints([0, 0], { width: 100, height: 28 }), [
      { x: 2, y: 26 },
      { x: 98, y: 26 },
    ]);
    assert.deepEqual(sparklinePoints([{ y: 4 }, {}, 2], { width: 100, height: 28 }), [
      { x: 2, y: 2 },
      { x: 50, y: 26 },
      { x: 98, y: 14 },
    ]);
    assert.deepEqual(sparklinePoints([-2, 2], { width: 10, height: 8 }), [
      { x: 2, y: 6 },
      { x: 8, y: 2 },
    ]);
  });
});

describe("app bars: trend and share", () => {
  /** @type {[number[], string][]} */
  const cases = [
    [[], "flat"],
    [[1, 2, 30], "flat"],
    [[0, 0, 10, 10], "up"],
    [[10, 10, 0, 0], "down"],
    [[1, 1, 1.5, 1.5], "flat"],
    [[10, 10, 11, 11], "flat"],
    [[0, 0, 0, 1, 1, 1, 5], "up"],
    [[4, 4, 4, 1, 1, 1, 1], "down"],
    [[3, 0, 0, 3, 1], "flat"],
  ];
  for (const [values, trend] of cases)
    test(`${JSON.stringify(values)} is ${trend}`, () => assert.equal(trendOf(values), trend));

  test("the middle value of an odd series counts with the second half", () => {
    // first half [0, 0] (mean 0), second half [2, 0, 0] (mean 0.67): not more than 1 above.
    assert.equal(trendOf([0, 0, 2, 0, 0]), "flat");
    // first half [0, 0] (mean 0), second half [4, 0, 0] (mean 1.33): up.
    assert.equal(trendOf([0, 0, 4, 0, 0]), "up");
  });

  test("bar widths against the largest share, at least 2 %", () => {
    assert.deepEqual(
      [0.5, 0.25, 0, 0.001].map((s) => shareWidth(s, 0.5)),
      [100, 50, 2, 2],
    );
  });

  test("a category the list lacks is coloured --c-other and labelled with its own key", () => {
    const list = [{ key: "editor", label: "Editors & IDEs", varName: "--c-editor" }];
    assert.deepEqual(categoryLook("editor", list), {
      varName: "--c-editor",
      label: "Editors & IDEs",
    });
    assert.deepEqual(categoryLook("games", list), { varName: "--c-other", label: "games" });
  });
});
