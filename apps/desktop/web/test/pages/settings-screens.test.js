// Every settings pane as a picture in the light and the dark theme (under build/web-artifacts,
// to be looked at), each drawn whole inside the settings window: no pane's content runs out of
// the panel sideways, and nothing goes to the console.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser, screenshot } from "../rig/browser.js";
import { openSettingsPage, showPane } from "../rig/settings.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const PANES = ["curfew", "apps", "general", "notifications", "account", "about"];

for (const colorScheme of /** @type {const} */ (["light", "dark"])) {
  describe(`the settings panes, ${colorScheme}`, () => {
    test("each pane drawn inside the panel and saved as a picture", async () => {
      const { page, context, console: lines } = await openSettingsPage(browser, { colorScheme });
      for (const pane of PANES) {
        await showPane(page, pane);
        // Loads of the pane's own (catalog, launch at login, preferences) have answered.
        await page.waitForFunction(
          () => /** @type {any} */ (window).__lumenwick_shell.pendingCount() === 0,
        );
        await page.evaluate(
          () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
        );
        const overflow = await page.$eval("#settingsPane", (el) => el.scrollWidth - el.clientWidth);
        assert.equal(overflow, 0, `${pane} fits the panel's width`);
        await screenshot(page, `settings-${pane}-${colorScheme}`);
      }
      assert.deepEqual(
        lines.filter((l) => l.type === "error" || l.type === "pageerror"),
        [],
      );
      await context.close();
    });
  });
}
