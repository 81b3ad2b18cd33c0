// The settings panel in the browser with the fake shell: the sidebar of six panes under Back, the
// window's size, the pane switch, Back to the popover's screen, the panel reopening on the pane
// shown last, and the account event with and without a session.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { emit, launchBrowser, openPage } from "../rig/browser.js";
import { callsOf, openSettingsPage, showPane, textOf } from "../rig/settings.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

describe("the settings panel", () => {
  test("the sidebar of six panes under Back, Duzudi first, in the settings window's size", async () => {
    const { page, context, console: lines } = await openSettingsPage(browser);
    assert.deepEqual(
      await page.$$eval(".settings-sidebar button", (els) =>
        els.map((el) => /** @type {HTMLElement} */ (el).innerText.trim()),
      ),
      ["← Back", "Duzudi", "Watched apps", "General", "Notifications", "Account & sync", "About"],
    );
    assert.equal(await textOf(page, ".settings-nav-item.is-active"), "Duzudi");
    assert.equal(await textOf(page, ".settings-pane-title"), "Duzudi");
    assert.equal(
      await textOf(page, ".settings-pane-sub"),
      "When Lumenwick watches your work apps.",
    );
    await page.waitForFunction(() =>
      /** @type {any} */ (window).__lumenwick_shell.calls.some(
        (/** @type {any} */ c) =>
          c.cmd === "plugin:window|set_size" && c.args.value.Logical.width === 680,
      ),
    );
    const sizes = await callsOf(page, "plugin:window|set_size");
    assert.deepEqual(sizes.at(-1), {
      label: "main",
      value: { Logical: { width: 680, height: 520 } },
    });
    assert.deepEqual(
      lines.filter((l) => l.type === "error" || l.type === "pageerror"),
      [],
    );
    await context.close();
  });

  test("a pane switch moves the mark without redrawing the sidebar; Back draws the main screen; the panel reopens on the last pane", async () => {
    const { page, context } = await openSettingsPage(browser);
    const sidebar = await page.$(".settings-sidebar");
    await showPane(page, "general");
    assert.equal(await textOf(page, ".settings-pane-title"), "General");
    assert.equal(await sidebar?.evaluate((el) => el.isConnected), true, "the same sidebar");
    assert.equal(await page.$$eval(".settings-nav-item.is-active", (els) => els.length), 1);

    const statusReads = (await callsOf(page, "get_status")).length;
    await page.click("#settingsBackBtn");
    await page.waitForSelector('#app > .popover[data-screen="main"]');
    assert.equal(
      (await callsOf(page, "get_status")).length,
      statusReads + 1,
      "Back reads the status again",
    );

    await page.click("#settingsBtn");
    await page.waitForSelector(".settings-panel");
    assert.equal(await textOf(page, ".settings-nav-item.is-active"), "General");
    assert.equal(await textOf(page, ".settings-pane-title"), "General");
    await context.close();
  });

  test("the account event opens the panel on Account & sync, and without a session draws the sign-in screen", async () => {
    const { page, context } = await openSettingsPage(browser);
    await page.click("#settingsBackBtn");
    await page.waitForSelector('#app > .popover[data-screen="main"]');
    await emit(page, "lw:show-account-settings");
    await page.waitForSelector(".settings-panel");
    assert.equal(await textOf(page, ".settings-nav-item.is-active"), "Account & sync");
    await context.close();

    const signedOut = await openPage(browser, {
      viewport: { width: 680, height: 520 },
      shell: {
        answers: {
          get_wall_settings: {
            value: { has_session: false, handle: null, email: null, wall_rest_opt_in: false },
          },
        },
      },
    });
    await signedOut.page.waitForSelector('#app > .popover[data-screen="sign-in"]');
    await emit(signedOut.page, "lw:show-account-settings");
    await emit(signedOut.page, "status-changed", {
      state: "idle",
      streak: 1,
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
    });
    // The view stayed "main": the status change draws the sign-in screen again, not the panel.
    await signedOut.page.waitForSelector('#app > .popover[data-screen="sign-in"]');
    assert.equal(await signedOut.page.$$eval(".settings-panel", (els) => els.length), 0);
    await signedOut.context.close();
  });
});
