// The Notifications and About panes in the browser with the fake shell: the notification
// switches with their defaults filled, the mute rule, the count and the test notification, and
// About's version, update check, links and year.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser, settle } from "../rig/browser.js";
import { callsOf, openSettingsPage, textOf, waitForCalls } from "../rig/settings.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const INJECTION = `<img src=x onerror="window.__injected=1">`;

/** @param {import("playwright-core").Page} page @param {string} cmd @param {unknown} answer */
const script = (page, cmd, answer) =>
  page.evaluate(
    ([c, a]) => /** @type {any} */ (window).__lumenwick_shell.script(c, a),
    /** @type {const} */ ([cmd, answer]),
  );

describe("the Notifications pane", () => {
  const KINDS = ["#cutoffToggle", "#spottedToggle", "#milestonesToggle", "#accountToggle"];
  /** @param {import("playwright-core").Page} page */
  const switches = (page) =>
    page.$$eval(".settings-pane .toggle-checkbox", (els) =>
      els.map((el) => [
        el.id,
        /** @type {HTMLInputElement} */ (el).checked,
        /** @type {HTMLInputElement} */ (el).disabled,
      ]),
    );

  test("stored preferences missing keys are filled with the defaults; quiet mutes and disables the kinds", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "notifications",
      shell: {
        answers: {
          get_notification_prefs: { value: { quiet: true, milestones: false } },
          set_notification_prefs: { defer: true },
        },
      },
    });
    await page.waitForFunction(
      () => /** @type {HTMLInputElement} */ (document.getElementById("quietToggle")).checked,
    );
    assert.deepEqual(await switches(page), [
      ["quietToggle", true, false],
      ["cutoffToggle", true, true],
      ["spottedToggle", true, true],
      ["milestonesToggle", false, true],
      ["accountToggle", true, true],
    ]);
    assert.equal(
      await page.$eval("#notificationTogglesGroup", (el) => el.classList.contains("is-muted")),
      true,
    );
    assert.equal(await textOf(page, "#notifOnCount"), "· 3 of 4 on");
    assert.equal(
      await textOf(page, ".settings-pane-sub"),
      "What Lumenwick is allowed to tell you. · 3 of 4 on",
    );

    await page.click("#quietToggle");
    await waitForCalls(page, "set_notification_prefs", 1);
    assert.deepEqual(await callsOf(page, "set_notification_prefs"), [
      {
        prefs: {
          quiet: false,
          cutoff: true,
          spotted: true,
          milestones: false,
          account: true,
          permission_prompted: false,
          last_milestone_notified: 0,
        },
      },
    ]);
    assert.equal(
      await page.$eval("#notificationTogglesGroup", (el) => el.classList.contains("is-muted")),
      false,
    );
    assert.equal(await page.isDisabled("#cutoffToggle"), false);
    await settle(page, "set_notification_prefs", {
      value: {
        quiet: false,
        cutoff: true,
        spotted: true,
        milestones: false,
        account: true,
        permission_prompted: false,
        last_milestone_notified: 0,
      },
    });
    await context.close();
  });

  test("a kind switched off is saved with the stored fields, and the count follows the answer", async () => {
    const stored = {
      quiet: false,
      cutoff: true,
      spotted: true,
      milestones: true,
      account: true,
      permission_prompted: true,
      last_milestone_notified: 30,
    };
    const { page, context } = await openSettingsPage(browser, {
      pane: "notifications",
      shell: {
        answers: {
          get_notification_prefs: { value: stored },
          set_notification_prefs: { value: { ...stored, spotted: false } },
        },
      },
    });
    await waitForCalls(page, "get_notification_prefs", 1);
    await page.waitForFunction(
      () => document.getElementById("notifOnCount")?.textContent === "· 4 of 4 on",
    );
    await page.click("#spottedToggle");
    await page.waitForFunction(
      () => document.getElementById("notifOnCount")?.textContent === "· 3 of 4 on",
    );
    assert.deepEqual(await callsOf(page, "set_notification_prefs"), [
      { prefs: { ...stored, spotted: false } },
    ]);
    await context.close();
  });

  test("preferences that cannot be loaded give the defaults; a failed save leaves the switch and the count", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "notifications",
      shell: {
        answers: {
          get_notification_prefs: { error: "Failed to get app data dir: gone" },
          set_notification_prefs: { error: `Failed to save settings: ${INJECTION}` },
        },
      },
    });
    await waitForCalls(page, "get_notification_prefs", 1);
    await page.waitForFunction(
      () => document.getElementById("notifOnCount")?.textContent === "· 4 of 4 on",
    );
    assert.deepEqual(
      (await switches(page)).map(([, on]) => on),
      [false, true, true, true, true],
    );
    await page.click("#accountToggle");
    await page.waitForFunction(
      (text) => document.getElementById("notificationError")?.textContent === text,
      `Failed to save settings: ${INJECTION}`,
    );
    assert.equal(await page.isChecked("#accountToggle"), false, "as the user set it");
    assert.equal(await textOf(page, "#notifOnCount"), "· 4 of 4 on", "the stored state");
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).__injected), undefined);
    for (const kind of KINDS) assert.equal(await page.isDisabled(kind), false);
    await context.close();
  });

  /** @type {[string, {value: unknown} | {error: unknown}, string, string][]} */
  const tests = [
    [
      "sent",
      { value: true },
      "Test sent. If no banner appeared, allow Lumenwick under Settings → Notifications.",
      "",
    ],
    [
      "off",
      { value: false },
      "Notifications are off for Lumenwick in Settings → Notifications.",
      "",
    ],
    [
      "refused",
      { error: "Failed to get app data dir: gone" },
      "",
      "Failed to get app data dir: gone",
    ],
    ["refused without a text", { error: "" }, "", "Failed to send test notification"],
  ];
  for (const [name, answer, note, error] of tests) {
    test(`the test notification, ${name}`, async () => {
      const { page, context } = await openSettingsPage(browser, {
        pane: "notifications",
        shell: { answers: { send_test_notification: answer } },
      });
      await waitForCalls(page, "get_notification_prefs", 1);
      await page.click("#testNotificationBtn");
      await waitForCalls(page, "send_test_notification", 1);
      await page.waitForFunction(
        ([n, e]) =>
          document.getElementById("notificationTestMessage")?.textContent === n &&
          document.getElementById("notificationError")?.textContent === e,
        /** @type {const} */ ([note, error]),
      );
      await context.close();
    });
  }
});

describe("the About pane", () => {
  test("brand, version, the five links to the site and the year of the clock", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "about",
      clock: Date.UTC(2031, 5, 1, 12),
    });
    assert.equal(await textOf(page, ".about-name"), "Lumenwick");
    assert.equal(await textOf(page, ".about-version"), "Version 0.1.9");
    assert.equal(await page.getAttribute(".about-hero .brand-mark", "aria-hidden"), "true");
    assert.equal(await textOf(page, "#aboutYear"), "© 2031 Lumenwick");
    assert.deepEqual(
      await page.$$eval(".about-links .link-btn", (els) => els.map((el) => el.textContent)),
      ["Website", "View the Wall", "Dashboard", "Privacy", "Terms"],
    );
    for (const link of await page.$$(".about-links .link-btn")) await link.click();
    await waitForCalls(page, "open_wall_url", 5);
    assert.deepEqual(await callsOf(page, "open_wall_url"), [
      { url: "https://lumenwick.app/" },
      {
        url: "https://lumenwick.app/wall?utm_source=desktop_app&utm_medium=app&utm_campaign=app_to_web",
      },
      { url: "https://lumenwick.app/dashboard" },
      { url: "https://lumenwick.app/privacy-policy" },
      { url: "https://lumenwick.app/terms" },
    ]);
    assert.equal(
      page.url(),
      "http://lumenwick.test/index.html",
      "the Website link's own navigation is suppressed",
    );
    await context.close();
  });

  test("a check by hand that finds nothing, then one that finds a release, then Restart & update", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "about",
      shell: { answers: { "plugin:updater|download": { value: 9 } } },
    });
    await page.click("#checkUpdatesBtn");
    await page.waitForFunction(
      () => document.querySelector(".about-status")?.textContent === "You're up to date.",
    );
    await script(page, "plugin:updater|check", {
      value: {
        rid: 4,
        currentVersion: "0.1.9",
        version: "0.2.0",
        date: null,
        body: null,
        rawJson: {},
      },
    });
    await page.click("#checkUpdatesBtn");
    await page.waitForSelector("#restartUpdateBtn");
    assert.equal(await textOf(page, ".about-status"), "v0.2.0 ready — installs when you quit");
    assert.deepEqual(
      await callsOf(page, "plugin:updater|install"),
      [],
      "a check by hand installs nothing",
    );
    await script(page, "plugin:updater|install", { value: null });
    await page.click("#restartUpdateBtn");
    await waitForCalls(page, "plugin:process|restart", 1);
    assert.deepEqual(await callsOf(page, "plugin:updater|install"), [
      { updateRid: 4, bytesRid: 9 },
    ]);
    await context.close();
  });
});
