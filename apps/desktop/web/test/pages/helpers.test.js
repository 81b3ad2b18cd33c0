// The helpers of the built shared module inside the browser, under time zones on both sides of
// UTC around their daylight-saving changes: every answer is the same as in node and as in UTC.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { escapeCases, expectedCategories, helperCases } from "../cases/helpers.js";
import { launchBrowser, openPage, sharedModulePath } from "../rig/browser.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

for (const timezoneId of ["Pacific/Auckland", "America/Los_Angeles"]) {
  describe(`helpers in the browser, time zone ${timezoneId}`, () => {
    test("every case of the helper table", async () => {
      const { page, context } = await openPage(browser, { file: "reports.html", timezoneId });
      assert.equal(
        await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone),
        timezoneId,
      );
      const path = await sharedModulePath(page);
      const results = await page.evaluate(async ([modulePath, cases, escapes]) => {
        const base = await import(modulePath);
        return {
          helpers: cases.map(([name, args]) => base[name](...args)),
          escapes: escapes.map(([text]) => base.escapeHtml(text)),
          categories: base.reportCategories,
        };
      }, /** @type {const} */ ([path, helperCases, escapeCases]));
      const failures = helperCases
        .map(([name, args, expected], i) => ({ name, args, expected, actual: results.helpers[i] }))
        .filter(({ expected, actual }) => actual !== expected);
      assert.deepEqual(failures, []);
      assert.deepEqual(
        results.escapes,
        escapeCases.map(([, expected]) => expected),
      );
      assert.deepEqual(results.categories, expectedCategories);
      await context.close();
    });
  });
}
