// Every tab of the reports page with four months of generated data, in light and dark: each
// tab draws all its charts without a console error, and a screenshot of each is saved (under
// build/web-artifacts) for a person to look at.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { generateReportsData } from "../cases/reports-data.js";
import { launchBrowser, openPage, screenshot } from "../rig/browser.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

/** The chart slots each tab fills, and what shows that each is drawn. */
const TABS = [
  ["Overview", ["ov-today", "ov-ribbon", "ov-apps"]],
  ["Tonight", ["tn-ring"]],
  ["Week", ["wk-stacked"]],
  ["Apps", ["ap-list"]],
  ["Nights", ["nt-ribbon", "nt-trend", "nt-cal"]],
  ["Streak", ["sk-ring", "sk-area"]],
  ["Rest", ["rs-ring", "rs-trend"]],
];

const GRACE = {
  state: "grace",
  streak: 4,
  grace_remaining_seconds: 170,
  grace_total_seconds: 300,
  watched_app_in_grace: "Visual Studio Code",
  grace_paused: false,
  override_remaining_seconds: null,
  overridden_app: null,
  overrides_remaining: 2,
  pauses_remaining: 3,
  current_window: { start: "21:00", end: "06:00" },
  paused_today: false,
  last_fall_pardoned: false,
};

for (const theme of /** @type {const} */ (["light", "dark"])) {
  describe(`reports tabs, ${theme}`, () => {
    test("every tab draws its charts from 120 days of data; screenshots saved", async () => {
      const {
        page,
        context,
        console: lines,
      } = await openPage(browser, {
        file: "reports.html",
        colorScheme: theme,
        reducedMotion: "reduce",
        shell: {
          answers: {
            get_reports_data: { value: generateReportsData() },
            get_status: { value: GRACE },
            get_appearance: { value: theme },
          },
        },
      });
      await page.locator(".view-overview").waitFor();
      for (const [label, slots] of TABS) {
        await page.getByRole("tab", { name: /** @type {string} */ (label) }).click();
        for (const id of slots) {
          const children = await page
            .locator(`#${id}`)
            .evaluate((slot) => slot.querySelectorAll("svg, .lw-appbars-row").length);
          assert.ok(children > 0, `${label}: #${id} is drawn`);
          assert.equal(
            await page.locator(`#${id}`).getByText("No data", { exact: true }).count(),
            0,
            `${label}: #${id} has data`,
          );
        }
        // The whole tab in one picture: the window as tall as the tab's content.
        const height = await page.evaluate(() => {
          const body = /** @type {HTMLElement} */ (document.querySelector(".reports-body"));
          const header = /** @type {HTMLElement} */ (document.querySelector(".reports-header"));
          return Math.ceil(body.scrollHeight + header.offsetHeight);
        });
        await page.setViewportSize({ width: 1100, height: Math.max(720, height) });
        // The charts that follow their slot's width draw again as the new size is laid out.
        await page.evaluate(
          () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
        );
        const path = await screenshot(page, `reports-${String(label).toLowerCase()}-${theme}`);
        assert.ok(path.endsWith(".png"));
        await page.setViewportSize({ width: 1100, height: 720 });
      }
      assert.deepEqual(
        lines.filter((l) => l.type === "error" || l.type === "pageerror" || l.type === "warning"),
        [],
      );
      await context.close();
    });
  });
}
