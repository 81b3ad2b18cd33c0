// The General pane in the browser with the fake shell: appearance switched live and put back on a
// refusal, launch at login as the system answers, counting and the idle threshold, and the
// note's two forms.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { emit, launchBrowser, openPage } from "../rig/browser.js";
import { callsOf, openSettingsPage, showPane, textOf, waitForCalls } from "../rig/settings.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const INJECTION = `<img src=x onerror="window.__injected=1">`;

/** @param {import("playwright-core").Page} page */
const theme = (page) => page.evaluate(() => document.documentElement.getAttribute("data-theme"));
/** @param {import("playwright-core").Page} page @param {string} id */
const errorOf = (page, id) => page.$eval(`#${id}`, (el) => el.textContent);
/** @param {import("playwright-core").Page} page @param {string} name */
const checkedOf = (page, name) =>
  page.$$eval(`input[name="${name}"]`, (els) =>
    els
      .filter((el) => /** @type {HTMLInputElement} */ (el).checked)
      .map((el) => /** @type {HTMLInputElement} */ (el).value),
  );
/** @param {import("playwright-core").Page} page @param {string} cmd @param {unknown} answer */
const script = (page, cmd, answer) =>
  page.evaluate(
    ([c, a]) => /** @type {any} */ (window).__lumenwick_shell.script(c, a),
    /** @type {const} */ ([cmd, answer]),
  );

/** @param {any} fields */
const configWith = (fields) => ({
  value: {
    downtime_start: "21:00",
    downtime_end: "06:00",
    grace_seconds: 120,
    strict_mode: false,
    watched_apps: [],
    mode: "Public",
    server_url: "https://service.lumenwick.test",
    current_mode: "Public",
    monitoring_suspended: false,
    usage_tracking_enabled: true,
    idle_threshold_secs: 180,
    ...fields,
  },
});

describe("the General pane", () => {
  test("its rows, with the stored appearance and launch at login read when it opens", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "general",
      shell: {
        answers: { get_appearance: { value: "dark" }, get_launch_at_login: { value: true } },
      },
    });
    await page.waitForFunction(
      () =>
        /** @type {HTMLInputElement} */ (document.getElementById("launchAtLoginToggle")).checked,
    );
    assert.deepEqual(await checkedOf(page, "appearance"), ["dark"]);
    const text = await page.innerText(".settings-pane");
    for (const line of [
      "How Lumenwick runs on this computer.",
      "Auto follows your system setting.",
      "Starts Lumenwick in the system tray when you log in.",
      'Powers "This week" on the main page.',
      "Stops counting once you step away.",
    ]) {
      assert.ok(text.includes(line), line);
    }
    assert.equal(await page.getAttribute("#launchAtLoginToggle", "role"), "switch");
    assert.deepEqual(
      await page.$$eval(".seg .segmented-item", (els) => els.map((el) => el.textContent)),
      ["Auto", "Light", "Dark", "1 min", "3 min", "5 min", "10 min"],
    );
    await context.close();
  });

  test("appearance switches the page at once; a refusal puts the look and the choice back", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "general",
      shell: { answers: { set_appearance: { value: "light" } } },
    });
    await waitForCalls(page, "get_launch_at_login", 1);
    await page.click('label[for="appearance-light"]');
    assert.equal(await theme(page), "light");
    await waitForCalls(page, "set_appearance", 1);
    assert.deepEqual(await callsOf(page, "set_appearance"), [{ appearance: "light" }]);

    for (const [error, message] of /** @type {const} */ ([
      [`Failed to save settings: ${INJECTION}`, `Failed to save settings: ${INJECTION}`],
      [{ code: 5 }, "Failed to update setting"],
    ])) {
      await script(page, "set_appearance", { error });
      await page.click('label[for="appearance-dark"]');
      await page.waitForFunction(
        (text) => document.getElementById("appearanceError")?.textContent === text,
        message,
      );
      assert.equal(await theme(page), "light", "the previous look again");
      assert.deepEqual(await checkedOf(page, "appearance"), ["light"]);
    }
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).__injected), undefined);
    await script(page, "set_appearance", { value: "auto" });
    await page.click('label[for="appearance-auto"]');
    await page.waitForFunction(
      () => document.getElementById("appearanceError")?.textContent === "",
    );
    assert.equal(await theme(page), null);
    await context.close();
  });

  test("a choice made while the stored appearance is still being read is kept", async () => {
    const { page, context } = await openSettingsPage(browser, {
      shell: { answers: { set_appearance: { value: "dark" } } },
    });
    await script(page, "get_appearance", { defer: true });
    await showPane(page, "general");
    await page.waitForFunction(
      () => /** @type {any} */ (window).__lumenwick_shell.pendingCount("get_appearance") === 1,
    );
    await page.click('label[for="appearance-dark"]');
    await waitForCalls(page, "set_appearance", 1);
    assert.deepEqual(await callsOf(page, "set_appearance"), [{ appearance: "dark" }]);
    assert.equal(await theme(page), "dark");
    // The read answers late with what was stored before the choice.
    await page.evaluate(() =>
      /** @type {any} */ (window).__lumenwick_shell.settle("get_appearance", { value: "auto" }),
    );
    await page.waitForFunction(
      () => /** @type {any} */ (window).__lumenwick_shell.pendingCount("get_appearance") === 0,
    );
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.deepEqual(await checkedOf(page, "appearance"), ["dark"]);
    assert.equal(await theme(page), "dark");
    await context.close();
  });

  test("the reports page follows the appearance the popover saved", async () => {
    const popover = await openSettingsPage(browser, {
      pane: "general",
      shell: { answers: { set_appearance: { value: "dark" } } },
    });
    const reports = await openPage(browser, { file: "reports.html" });
    await reports.page.waitForFunction(() =>
      /** @type {any} */ (window).__lumenwick_shell.calls.some(
        (/** @type {any} */ c) => c.args?.event === "lw:appearance-changed",
      ),
    );
    await popover.page.click('label[for="appearance-dark"]');
    await waitForCalls(popover.page, "set_appearance", 1);
    // The native side tells every page; the fake shells are one per page.
    await emit(popover.page, "lw:appearance-changed", "dark");
    await emit(reports.page, "lw:appearance-changed", "dark");
    assert.equal(await theme(popover.page), "dark");
    assert.equal(await theme(reports.page), "dark");
    await popover.context.close();
    await reports.context.close();
  });

  /** @type {[string, boolean, {value: unknown} | {error: unknown}, boolean, string][]} */
  const launch = [
    ["on", false, { value: true }, true, ""],
    ["off", true, { value: false }, false, ""],
    ["on, and the system says off", false, { value: false }, false, ""],
    [
      "on, refused",
      false,
      { error: `autostart entry not written: ${INJECTION}` },
      false,
      `autostart entry not written: ${INJECTION}`,
    ],
    ["off, refused without a text", true, { error: "" }, true, "Failed to update setting"],
  ];
  for (const [name, before, answer, after, message] of launch) {
    test(`launch at login switched ${name}`, async () => {
      const { page, context } = await openSettingsPage(browser, {
        pane: "general",
        shell: { answers: { get_launch_at_login: { value: before }, set_launch_at_login: answer } },
      });
      await page.waitForFunction(
        (on) =>
          /** @type {HTMLInputElement} */ (document.getElementById("launchAtLoginToggle"))
            .checked === on,
        before,
      );
      await page.click("#launchAtLoginToggle");
      await waitForCalls(page, "set_launch_at_login", 1);
      assert.deepEqual(await callsOf(page, "set_launch_at_login"), [{ enabled: !before }]);
      await page.waitForFunction(
        ([on, text]) =>
          /** @type {HTMLInputElement} */ (document.getElementById("launchAtLoginToggle"))
            .checked === on && document.getElementById("launchAtLoginError")?.textContent === text,
        /** @type {const} */ ([after, message]),
      );
      assert.equal(await page.evaluate(() => /** @type {any} */ (window).__injected), undefined);
      await context.close();
    });
  }

  test("launch at login that cannot be read shows off", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "general",
      shell: { answers: { get_launch_at_login: { error: "no autostart folder" } } },
    });
    await waitForCalls(page, "get_launch_at_login", 1);
    assert.equal(await page.isChecked("#launchAtLoginToggle"), false);
    assert.equal(await errorOf(page, "launchAtLoginError"), "");
    await context.close();
  });

  test("counting off disables the idle choices once the configuration is read again; a refusal puts the switch back", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "general",
      shell: { answers: { get_config: configWith({ idle_threshold_secs: 450 }) } },
    });
    await waitForCalls(page, "get_launch_at_login", 1);
    assert.deepEqual(await checkedOf(page, "idle"), ["300"]);
    await script(
      page,
      "get_config",
      configWith({ idle_threshold_secs: 450, usage_tracking_enabled: false }),
    );
    await page.click("#usageTrackingToggle");
    await waitForCalls(page, "set_usage_tracking", 1);
    assert.deepEqual(await callsOf(page, "set_usage_tracking"), [{ enabled: false }]);
    await page.waitForFunction(
      () => /** @type {HTMLInputElement} */ (document.getElementById("idle-60")).disabled,
    );
    assert.deepEqual(
      await page.$$eval('input[name="idle"]', (els) =>
        els.map((el) => /** @type {HTMLInputElement} */ (el).disabled),
      ),
      [true, true, true, true],
    );

    await script(page, "set_usage_tracking", { error: "Driver not initialized" });
    await page.click("#usageTrackingToggle");
    await page.waitForFunction(
      () => document.getElementById("usageTrackingError")?.textContent === "Driver not initialized",
    );
    assert.equal(await page.isChecked("#usageTrackingToggle"), false, "back to off");
    await context.close();
  });

  test("an idle choice is saved; a refused one returns to the stored threshold", async () => {
    const { page, context } = await openSettingsPage(browser, {
      pane: "general",
      shell: { answers: { get_config: configWith({ idle_threshold_secs: 240 }) } },
    });
    await waitForCalls(page, "get_launch_at_login", 1);
    assert.deepEqual(await checkedOf(page, "idle"), ["180"]);
    await script(page, "get_config", configWith({ idle_threshold_secs: 600 }));
    await page.click('label[for="idle-600"]');
    await waitForCalls(page, "set_idle_threshold_secs", 1);
    assert.deepEqual(await callsOf(page, "set_idle_threshold_secs"), [{ seconds: 600 }]);

    await script(page, "set_idle_threshold_secs", { error: "Invalid idle threshold: 60" });
    await page.click('label[for="idle-60"]');
    await page.waitForFunction(
      () =>
        document.getElementById("idleThresholdError")?.textContent === "Invalid idle threshold: 60",
    );
    assert.deepEqual(await checkedOf(page, "idle"), ["600"]);
    await context.close();
  });

  test("the note's long form stays open across pane switches", async () => {
    const { page, context } = await openSettingsPage(browser, { pane: "general" });
    await waitForCalls(page, "get_launch_at_login", 1);
    assert.equal(
      await page.getAttribute("#usageTrackingDisclosure", "aria-label"),
      "More about Count active time",
    );
    await page.click("#usageTrackingDisclosure");
    assert.equal(
      await textOf(page, "#usageTrackingNote"),
      'Counts how long each app is in use, per hour, for the "This week" summary.',
    );
    assert.equal(await page.getAttribute("#usageTrackingDisclosure", "aria-expanded"), "true");
    await showPane(page, "about");
    await showPane(page, "general");
    assert.equal(
      await textOf(page, "#usageTrackingNote"),
      'Counts how long each app is in use, per hour, for the "This week" summary.',
    );
    await page.click("#usageTrackingDisclosure");
    assert.equal(await textOf(page, "#usageTrackingNote"), 'Powers "This week" on the main page.');
    assert.equal(await page.getAttribute("#usageTrackingDisclosure", "aria-expanded"), "false");
    await context.close();
  });
});
