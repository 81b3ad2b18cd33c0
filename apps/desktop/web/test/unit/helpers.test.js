// The date, format, night and category helpers and escaping, against the sources.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import * as base from "../../src/base/index.js";
import { escapeCases, expectedCategories, helperCases } from "../cases/helpers.js";

/** @param {string} name @returns {(...args: unknown[]) => unknown} */
const helper = (name) => /** @type {any} */ (base)[name];

describe("helpers", () => {
  for (const [name, args, expected] of helperCases) {
    test(`${name}(${args.map((a) => JSON.stringify(a)).join(", ")}) is ${JSON.stringify(expected)}`, () => {
      assert.equal(helper(name)(...args), expected);
    });
  }

  test("parseLocalDate reads the day at 00:00 UTC and rolls over out-of-range parts", () => {
    assert.equal(base.parseLocalDate("2025-03-05").toISOString(), "2025-03-05T00:00:00.000Z");
    assert.equal(base.parseLocalDate("2025-13-01").toISOString(), "2026-01-01T00:00:00.000Z");
    assert.equal(base.parseLocalDate("2025-02-30").toISOString(), "2025-03-02T00:00:00.000Z");
  });

  test("the labels and the date and format object", () => {
    assert.deepEqual([...base.WEEKDAY_LABELS], ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"]);
    assert.deepEqual(
      [...base.MONTH_LABELS],
      ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"],
    );
    assert.deepEqual(Object.keys(base.dateUtil).sort(), [
      "WEEKDAY_LABELS",
      "addDays",
      "formatClockTime",
      "formatDateShort",
      "formatMinutes",
      "formatSeconds",
      "formatWeekdayDate",
      "weekdayOf",
    ]);
    assert.equal(base.dateUtil.formatSeconds, base.formatSeconds);
  });

  test("the display categories in display order", () => {
    assert.deepEqual(base.reportCategories, expectedCategories);
  });
});

describe("escapeHtml", () => {
  for (const [text, expected] of escapeCases) {
    test(`escapes ${JSON.stringify(text)}`, () => assert.equal(base.escapeHtml(text), expected));
  }
});
