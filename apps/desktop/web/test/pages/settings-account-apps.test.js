// The Account & sync and Watched apps panes in the browser with the fake shell and the page
// clock: the account's names and links, the disconnect with its confirmation, failure and a
// second click while one runs; the catalog by category, when it is read again, Sync Now with
// every result text and its 4 s feedback, and names from outside shown as text.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser, settle } from "../rig/browser.js";
import {
  CLOCK_START,
  callsOf,
  openSettingsPage,
  showPane,
  textOf,
  waitForCalls,
} from "../rig/settings.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const INJECTION = `<img src=x onerror="window.__injected=1">`;
const PAUSED_AT = CLOCK_START + 10 * 60 * 1000;

/** @param {any} wall */
const wallAnswer = (wall) => ({
  value: { has_session: true, handle: null, email: null, wall_rest_opt_in: false, ...wall },
});

/** @param {import("playwright-core").Page} page */
async function assertNoInjection(page) {
  assert.equal(await page.$$eval(".settings-pane img", (els) => els.length), 0);
  assert.equal(await page.evaluate(() => /** @type {any} */ (window).__injected), undefined);
}

describe("the Account & sync pane", () => {
  /** @type {[string, any, {sub: string, avatar: string, label: string, line: string}][]} */
  const accounts = [
    [
      "handle and e-mail",
      { handle: "nightowl", email: "owl@example.test" },
      { sub: "Signed in as @nightowl.", avatar: "N", label: "@nightowl", line: "owl@example.test" },
    ],
    [
      "e-mail only",
      { email: "bee@example.test" },
      {
        sub: "Signed in as bee@example.test.",
        avatar: "B",
        label: "bee@example.test",
        line: "4-night streak",
      },
    ],
    [
      "neither",
      {},
      { sub: "Signed in.", avatar: "?", label: "Your account", line: "4-night streak" },
    ],
  ];
  for (const [name, wall, shown] of accounts) {
    test(`an account with ${name}`, async () => {
      const { page, context } = await openSettingsPage(browser, {
        pane: "account",
        shell: { answers: { get_wall_settings: wallAnswer(wall) } },
      });
      assert.equal(await textOf(page, ".settings-pane-title"), "Account & sync");
      assert.equal(await textOf(page, ".settings-pane-sub"), shown.sub);
      assert.equal(await textOf(page, ".account-avatar"), shown.avatar);
      assert.equal(await textOf(page, ".settings-group .settings-row-label"), shown.label);
      assert.equal(await textOf(page, ".settings-group .settings-row-sub"), shown.line);
      assert.equal(await page.$$eval("#accountEmailLink", (els) => els.length), wall.email ? 1 : 0);
      if (wall.email) {
        await page.click("#accountEmailLink");
        await waitForCalls(page, "open_wall_url", 1);
        assert.deepEqual(await callsOf(page, "open_wall_url"), [
          { url: "https://lumenwick.app/account" },
        ]);
      }
      await context.close();
    });
  }

  test("the dashboard, the connection and the deletion link to the site", async () => {
    const { page, context } = await openSettingsPage(browser, { pane: "account" });
    const text = await page.innerText(".settings-pane");
    for (const line of [
      "Your streak, usage and Rest Report Card on lumenwick.app.",
      "Connected to lumenwick.app",
      "Settings and streak sync across every device you're signed in on.",
      "Connected",
      "Disconnecting stops sync on this computer and removes it from your linked devices. Your streak and history stay on your account, and you can pair it again any time.",
      "Permanently deletes your account, profile and Wall history. Opens lumenwick.app.",
    ]) {
      assert.ok(text.includes(line), line);
    }
    assert.equal(
      await page.getAttribute("#disconnectBtn", "aria-label"),
      "Disconnect this computer. It stops reporting to the Wall and is removed from your linked devices. You can pair it again any time.",
    );
    await page.click("#accountDashboardBtn");
    await page.click("#deleteAccountBtn");
    await waitForCalls(page, "open_wall_url", 2);
    assert.deepEqual(await callsOf(page, "open_wall_url"), [
      { url: "https://lumenwick.app/dashboard" },
      { url: "https://lumenwick.app/account#privacy" },
    ]);
    assert.deepEqual(await callsOf(page, "sign_out"), [], "nothing is deleted by the application");
    await context.close();
  });

  test("a handle and an address from outside are shown as text", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "account",
      shell: {
        answers: {
          get_wall_settings: wallAnswer({ handle: INJECTION, email: `${INJECTION}@example.test` }),
        },
      },
    });
    assert.equal(await textOf(page, ".settings-pane-sub"), `Signed in as @${INJECTION}.`);
    assert.equal(await textOf(page, "#accountEmailLink"), `${INJECTION}@example.test`);
    await assertNoInjection(page);
    await context.close();
  });

  test("the confirmation opens and closes by Cancel, Escape, another pane and the window's blur", async () => {
    const { page, context } = await openSettingsPage(browser, { pane: "account" });
    const confirmShown = () => page.$$eval("#disconnectConfirmRow", (els) => els.length === 1);
    await page.click("#disconnectBtn");
    assert.equal(await textOf(page, ".confirm-row-label"), "Disconnect this computer?");
    await page.click("#disconnectCancelBtn");
    assert.equal(await confirmShown(), false);

    await page.click("#disconnectBtn");
    await page.focus("#disconnectCancelBtn");
    await page.keyboard.press("Escape");
    assert.equal(await confirmShown(), false);

    await page.click("#disconnectBtn");
    await showPane(page, "about");
    await showPane(page, "account");
    assert.equal(await confirmShown(), false);

    await page.click("#disconnectBtn");
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    assert.equal(await confirmShown(), false);
    assert.deepEqual(await callsOf(page, "sign_out"), []);
    await context.close();
  });

  test("a disconnect draws the sign-in screen; a second click while it runs starts nothing", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "account",
      shell: { answers: { sign_out: { defer: true } } },
    });
    await page.click("#disconnectBtn");
    await page.click("#disconnectConfirmBtn");
    await waitForCalls(page, "sign_out", 1);
    assert.equal(
      await page.$$eval("#disconnectConfirmRow", (els) => els.length),
      1,
      "the row stays while the command runs",
    );
    await page.click("#disconnectConfirmBtn");
    await page.evaluate(() =>
      /** @type {any} */ (window).__lumenwick_shell.script("get_wall_settings", {
        value: { has_session: false, handle: null, email: null, wall_rest_opt_in: false },
      }),
    );
    await settle(page, "sign_out", { value: null });
    await page.waitForSelector('#app > .popover[data-screen="sign-in"]');
    assert.equal((await callsOf(page, "sign_out")).length, 1);
    await context.close();
  });

  test("a failed disconnect shows why on the pane until the next disconnect starts", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "account",
      shell: { answers: { sign_out: { error: `Failed to sign out: ${INJECTION}` } } },
    });
    await page.click("#disconnectBtn");
    await page.click("#disconnectConfirmBtn");
    await page.waitForSelector(".settings-pane .pairing-error");
    assert.equal(
      await textOf(page, ".settings-pane .pairing-error"),
      `Sign out failed: Failed to sign out: ${INJECTION}`,
    );
    await assertNoInjection(page);
    await showPane(page, "general");
    await showPane(page, "account");
    assert.equal(
      await textOf(page, ".settings-pane .pairing-error"),
      `Sign out failed: Failed to sign out: ${INJECTION}`,
    );

    await page.evaluate(() =>
      /** @type {any} */ (window).__lumenwick_shell.script("sign_out", { defer: true }),
    );
    await page.click("#disconnectBtn");
    await page.click("#disconnectConfirmBtn");
    await waitForCalls(page, "sign_out", 2);
    await settle(page, "sign_out", { error: "Failed to sign out: disk full" });
    await page.waitForFunction(
      () =>
        document.querySelector(".settings-pane .pairing-error")?.textContent ===
        "Sign out failed: Failed to sign out: disk full",
    );
    await context.close();
  });
});

describe("the Watched apps pane", () => {
  const catalog = (/** @type {[string, string][]} */ apps) => ({
    value: {
      version: 4,
      apps: apps.map(([name, category]) => ({ name, bundle_id: `id.${name}`, category })),
    },
  });
  const mixed = catalog([
    ["iTerm", "Terminals"],
    ["Zed", "Editors & IDEs"],
    ["Alacritty", "Terminals"],
    ["Postman", "API Clients"],
  ]);

  /** @param {import("playwright-core").Page} page */
  const sections = (page) =>
    page.$$eval("#watchedAppsList details", (els) =>
      els.map((el) => ({
        name: el.getAttribute("data-category"),
        count: el.querySelector(".app-category-count")?.textContent,
        dot: /** @type {HTMLElement} */ (el.querySelector(".app-category-dot")).getAttribute(
          "style",
        ),
        apps: [...el.querySelectorAll(".app-row")].map((row) => row.textContent),
        open: /** @type {HTMLDetailsElement} */ (el).open,
      })),
    );

  test("the catalog by category in first-met order, collapsed, with the count and the dots", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "apps",
      shell: { answers: { get_catalog: mixed } },
    });
    await page.waitForFunction(
      () => document.querySelectorAll("#watchedAppsList details").length === 3,
    );
    assert.equal(await textOf(page, ".catalog-head > span"), "Catalog 4");
    assert.deepEqual(await sections(page), [
      {
        name: "Terminals",
        count: "2",
        dot: "--dot: var(--c-term);",
        apps: ["iTerm", "Alacritty"],
        open: false,
      },
      {
        name: "Editors & IDEs",
        count: "1",
        dot: "--dot: var(--c-editor);",
        apps: ["Zed"],
        open: false,
      },
      {
        name: "API Clients",
        count: "1",
        dot: "--dot: var(--c-other);",
        apps: ["Postman"],
        open: false,
      },
    ]);
    assert.equal(
      await textOf(page, ".settings-pane-sub"),
      "This is the full list Lumenwick watches. Open any of them after curfew and the countdown starts. Missing one? Suggest it on lumenwick.app/watched-apps.",
    );
    await page.click("#suggestAppLink");
    await waitForCalls(page, "open_wall_url", 1);
    assert.deepEqual(await callsOf(page, "open_wall_url"), [
      { url: "https://lumenwick.app/watched-apps" },
    ]);
    await context.close();
  });

  test("an empty catalog says so, with no number after Catalog", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "apps",
      shell: { answers: { get_catalog: { error: "Driver not initialized" } } },
    });
    await waitForCalls(page, "get_catalog", 2);
    assert.equal(await textOf(page, "#watchedAppsList"), "Couldn't load the app catalog.");
    assert.equal(await textOf(page, ".catalog-head > span"), "Catalog");
    await context.close();
  });

  test("read again only when empty or older than a minute; an empty answer keeps the list", async () => {
    const { page, context } = await openSettingsPage(browser, { clock: CLOCK_START });
    await page.clock.pauseAt(PAUSED_AT);
    // The start-up read does not count as fresh: the first opening reads.
    await showPane(page, "apps");
    await waitForCalls(page, "get_catalog", 2);
    await showPane(page, "about");
    await page.clock.runFor(59_000);
    await showPane(page, "apps");
    assert.equal((await callsOf(page, "get_catalog")).length, 2, "fresh within a minute");
    await page.evaluate(() =>
      /** @type {any} */ (window).__lumenwick_shell.script("get_catalog", {
        value: { version: 5, apps: [] },
      }),
    );
    await showPane(page, "about");
    await page.clock.runFor(2_000);
    await showPane(page, "apps");
    await waitForCalls(page, "get_catalog", 3);
    assert.equal(
      await page.$$eval("#watchedAppsList details", (els) => els.length),
      2,
      "the list shown stays",
    );
    await context.close();
  });

  test("an opened section stays open across Sync Now, pane switches and a new panel", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "apps",
      shell: { answers: { get_catalog: mixed } },
    });
    await page.waitForFunction(
      () => document.querySelectorAll("#watchedAppsList details").length === 3,
    );
    await page.click('details[data-category="Terminals"] summary');
    await page.waitForFunction(
      () =>
        /** @type {HTMLDetailsElement} */ (
          document.querySelector('details[data-category="Terminals"]')
        ).open,
    );
    await page.click("#syncNowBtn");
    await page.waitForSelector(".settings-pane .setting-note");
    await showPane(page, "general");
    await showPane(page, "apps");
    assert.deepEqual(
      (await sections(page)).map((s) => s.open),
      [true, false, false],
    );
    await page.click("#settingsBackBtn");
    await page.waitForSelector("#settingsBtn");
    await page.click("#settingsBtn");
    await page.waitForSelector("#watchedAppsList details");
    assert.deepEqual(
      (await sections(page)).map((s) => s.open),
      [true, false, false],
    );
    await context.close();
  });

  test("Sync Now: Syncing…, then the count for 4 s, the configuration and the catalog read again", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "apps",
      clock: CLOCK_START,
      shell: { answers: { sync_catalog_now: { defer: true } } },
    });
    await page.clock.pauseAt(PAUSED_AT);
    await waitForCalls(page, "get_catalog", 2);
    const configReads = (await callsOf(page, "get_config")).length;
    await page.click("#syncNowBtn");
    await waitForCalls(page, "sync_catalog_now", 1);
    assert.equal(await page.getAttribute("#syncNowBtn .progress-stack", "data-state"), "pending");
    assert.equal(await page.isDisabled("#syncNowBtn"), true);
    await settle(page, "sync_catalog_now", { value: { ok: true, total_apps: 57 } });
    await page.waitForSelector(".settings-pane .setting-note");
    assert.equal(
      await textOf(page, ".settings-pane > .setting-note"),
      "Synced ✓ · 57 apps up to date",
    );
    assert.equal(
      await page.$eval(
        ".settings-pane > .setting-note",
        (el) => /** @type {HTMLElement} */ (el).style.color,
      ),
      "var(--clean)",
    );
    assert.equal(await page.getAttribute("#syncNowBtn .progress-stack", "data-state"), "success");
    assert.equal(await textOf(page, "#syncNowBtn .progress-label.success"), "Synced");
    assert.equal((await callsOf(page, "get_config")).length, configReads + 1);
    assert.equal((await callsOf(page, "get_catalog")).length, 3);
    await page.clock.runFor(3_999);
    assert.equal(await page.$$eval(".settings-pane > .setting-note", (els) => els.length), 1);
    await page.clock.runFor(1);
    assert.equal(await page.$$eval(".settings-pane > .setting-note", (els) => els.length), 0);
    assert.equal(await page.getAttribute("#syncNowBtn .progress-stack", "data-state"), "idle");
    assert.equal(await textOf(page, "#syncNowBtn .progress-label.idle"), "Sync Now");
    await context.close();
  });

  test("a successful sync whose catalog read comes back empty keeps the list", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "apps",
      shell: { answers: { get_catalog: mixed } },
    });
    await waitForCalls(page, "get_catalog", 2);
    await page.evaluate(() =>
      /** @type {any} */ (window).__lumenwick_shell.script("get_catalog", {
        error: "Task join error: cancelled",
      }),
    );
    await page.click("#syncNowBtn");
    await page.waitForSelector(".settings-pane > .setting-note");
    assert.equal(
      await textOf(page, ".settings-pane > .setting-note"),
      "Synced ✓ · 2 apps up to date",
    );
    assert.equal(await page.$$eval("#watchedAppsList details", (els) => els.length), 3);
    await context.close();
  });

  /** @type {[unknown, string][]} */
  const failures = [
    ["can't reach service.lumenwick.test", "Sync failed — can't reach service.lumenwick.test"],
    ["service.lumenwick.test timed out", "Sync failed — service.lumenwick.test timed out"],
    [
      "network error reaching service.lumenwick.test",
      "Sync failed — network error reaching service.lumenwick.test",
    ],
    [
      "service.lumenwick.test sent an unreadable catalog",
      "Sync failed — service.lumenwick.test sent an unreadable catalog",
    ],
    [
      "service.lumenwick.test returned HTTP 503",
      "Sync failed — service.lumenwick.test returned HTTP 503",
    ],
    ["Driver did not respond in time", "Sync failed — Driver did not respond in time"],
    ["  \n ", "Sync failed — check your connection"],
    [{ code: 7 }, "Sync failed — check your connection"],
    [`  ${INJECTION}  `, `Sync failed — ${INJECTION}`],
  ];
  for (const [error, line] of failures) {
    test(`a refused sync (${JSON.stringify(error)}) reads "${line}"`, async () => {
      const { page, context } = await openSettingsPage(browser, {
        pane: "apps",
        shell: { answers: { sync_catalog_now: { error } } },
      });
      await waitForCalls(page, "get_catalog", 2);
      const reads = (await callsOf(page, "get_config")).length;
      await page.click("#syncNowBtn");
      await page.waitForSelector(".settings-pane > .setting-note");
      assert.equal(await textOf(page, ".settings-pane > .setting-note"), line);
      assert.equal(
        await page.$eval(
          ".settings-pane > .setting-note",
          (el) => /** @type {HTMLElement} */ (el).style.color,
        ),
        "var(--fall-ink)",
      );
      assert.equal(await page.getAttribute("#syncNowBtn .progress-stack", "data-state"), "error");
      assert.equal(await textOf(page, "#syncNowBtn .progress-label.error"), "Couldn't sync");
      assert.equal(
        (await callsOf(page, "get_config")).length,
        reads,
        "the configuration is not read again",
      );
      await assertNoInjection(page);
      await context.close();
    });
  }

  test("category and application names from outside are shown as text", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "apps",
      shell: { answers: { get_catalog: catalog([[INJECTION, `Tools ${INJECTION}`]]) } },
    });
    await page.waitForFunction(() => document.querySelector(".app-row") !== null);
    assert.equal(await page.$eval(".app-row", (el) => el.textContent), INJECTION);
    assert.equal(
      await page.$eval("details.app-category", (el) => el.getAttribute("data-category")),
      `Tools ${INJECTION}`,
    );
    await assertNoInjection(page);
    await context.close();
  });
});
