// The Duzudi pane in the browser with the fake shell and the page clock: the window's rules shown as the user types, the 600 ms
// debounce, the one save in flight with one more queued, the save-and-sync line, native
// refusals, the lock while a window runs, and changes made on another device.
//
// The time fields are driven as WebKitGTK drives them: each keystroke is an input event, and the
// change event comes when the field is committed (it loses the focus). Chromium fires change at
// every keystroke, so the suite raises the two events itself where their order matters.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { emit, launchBrowser, settle } from "../rig/browser.js";
import { CLOCK_START, callsOf, openSettingsPage, textOf, waitForCalls } from "../rig/settings.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const PAUSED_AT = CLOCK_START + 10 * 60 * 1000;
const INJECTION = `<img src=x onerror="window.__injected=1">`;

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

/**
 * Opens the Duzudi pane with the page clock paused.
 * @param {import("../rig/fake-shell.js").FakeShellConfig} [shell]
 */
async function openDuzudi(shell) {
  const opened = await openSettingsPage(browser, { shell, clock: CLOCK_START });
  await opened.page.clock.pauseAt(PAUSED_AT);
  return opened;
}

/**
 * One keystroke's worth of change to a time field, as WebKitGTK reports it: the new value and an
 * input event.
 * @param {import("playwright-core").Page} page
 * @param {string} id
 * @param {string} value
 */
function keystroke(page, id, value) {
  return page.evaluate(
    ([fieldId, v]) => {
      const field = /** @type {HTMLInputElement} */ (document.getElementById(fieldId));
      field.value = v;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    },
    [id, value],
  );
}

/** @param {import("playwright-core").Page} page @param {string} id */
function commit(page, id) {
  return page.evaluate((fieldId) => {
    document.getElementById(fieldId)?.dispatchEvent(new Event("change", { bubbles: true }));
  }, id);
}

/** @param {import("playwright-core").Page} page */
const errorLine = (page) => page.$eval("#downtimeError", (el) => el.textContent);
/** @param {import("playwright-core").Page} page */
const syncLine = (page) => page.$eval("#settingsSyncStatus", (el) => el.textContent);

describe("the Duzudi pane", () => {
  test("fields, band, grace and note from the configuration", async () => {
    const { page, context } = await openDuzudi({
      answers: { get_config: configWith({ downtime_start: "20:00", grace_seconds: 300 }) },
    });
    assert.deepEqual(
      await page.$$eval("#startTime, #endTime", (els) =>
        els.map((el) => [
          /** @type {HTMLInputElement} */ (el).value,
          el.getAttribute("aria-label"),
        ]),
      ),
      [
        ["20:00", "Duzudi starts"],
        ["06:00", "Duzudi ends"],
      ],
    );
    assert.equal(
      await page.$eval("#curfewBand", (el) => el.getAttribute("style")),
      "left: 33.33%; width: 41.67%;",
    );
    assert.deepEqual(
      await page.$$eval(".day-track-labels span", (els) => els.map((el) => el.textContent)),
      ["12 PM", "6 PM", "12 AM", "6 AM", "12 PM"],
    );
    assert.deepEqual(
      await page.$$eval('input[name="grace"]', (els) =>
        els.map((el) => [
          /** @type {HTMLInputElement} */ (el).value,
          /** @type {HTMLInputElement} */ (el).checked,
        ]),
      ),
      [
        ["none", false],
        ["60", false],
        ["120", false],
        ["180", false],
        ["300", true],
      ],
    );
    assert.deepEqual(
      await page.$$eval(".seg .segmented-item", (els) => els.map((el) => el.textContent)),
      ["None", "1 min", "2 min", "3 min", "5 min"],
    );
    assert.equal(await page.isVisible("#strictNote"), false);
    assert.equal(await page.isVisible(".settings-lock-banner"), false);
    assert.match(
      await page.innerText(".settings-pane"),
      /Travel-aware: once tonight's window opens/,
    );
    await context.close();
  });

  describe("the window's rules as the user types", () => {
    /** @type {[string, string, string, boolean][]} */
    const cases = [
      ["20:00", "03:00", "", true],
      ["20:00", "02:59", "Duzudi window must be at least 7 hours", false],
      ["22:00", "06:00", "", true],
      ["22:01", "06:00", "Duzudi must start between 8:00 PM and 10:00 PM", false],
      ["19:59", "06:00", "Duzudi must start between 8:00 PM and 10:00 PM", false],
      ["21:00", "06:01", "Duzudi must end by 6:00 AM", false],
      ["21:00", "00:00", "Duzudi window must be at least 7 hours", false],
      ["23:00", "07:00", "Duzudi must start between 8:00 PM and 10:00 PM", false],
    ];
    for (const [start, end, message, saved] of cases) {
      test(`${start} to ${end}: ${message || "saved"}`, async () => {
        const { page, context } = await openDuzudi();
        await keystroke(page, "startTime", start);
        await keystroke(page, "endTime", end);
        assert.equal(await errorLine(page), message, "shown at once");
        await page.clock.runFor(600);
        if (saved) {
          await waitForCalls(page, "set_config", 1);
          assert.deepEqual(await callsOf(page, "set_config"), [
            { downtimeStart: start, downtimeEnd: end, graceSeconds: 120, mode: "Public" },
          ]);
        } else {
          assert.deepEqual(await callsOf(page, "set_config"), [], "nothing is sent");
          assert.equal(
            await page.$eval("#startTime", (el) => /** @type {HTMLInputElement} */ (el).value),
            start,
            "the field keeps what was typed",
          );
        }
        await context.close();
      });
    }

    test("the message follows every keystroke and clears when the window is valid again", async () => {
      const { page, context } = await openDuzudi();
      await keystroke(page, "startTime", "23:00");
      assert.equal(await errorLine(page), "Duzudi must start between 8:00 PM and 10:00 PM");
      assert.equal(
        await page.$eval("#curfewBand", (el) => el.getAttribute("style")),
        "left: 45.83%; width: 29.17%;",
        "the band follows too",
      );
      await keystroke(page, "startTime", "21:30");
      assert.equal(await errorLine(page), "");
      assert.equal(
        await page.$eval("#downtimeError", (el) => el.classList.contains("visible")),
        false,
      );
      await context.close();
    });

    test("the message stands when the pane is shown again, and Back clears it", async () => {
      const { page, context } = await openDuzudi();
      await keystroke(page, "startTime", "23:00");
      await page.click('.settings-nav-item[data-pane="general"]');
      await page.waitForSelector("#launchAtLoginToggle");
      await page.click('.settings-nav-item[data-pane="curfew"]');
      await page.waitForSelector("#startTime");
      assert.equal(await errorLine(page), "Duzudi must start between 8:00 PM and 10:00 PM");
      await page.click("#settingsBackBtn");
      await page.waitForSelector("#settingsBtn");
      await page.click("#settingsBtn");
      await page.waitForSelector("#startTime");
      assert.equal(await errorLine(page), "");
      await context.close();
    });

    test("typed with the keyboard, the field reads HH:MM and a refused start is never sent", async () => {
      const { page, context } = await openDuzudi();
      await page.click("#startTime", { position: { x: 14, y: 12 } });
      await page.keyboard.press("ArrowUp");
      await waitForCalls(page, "set_config", 1);
      assert.equal(
        await page.$eval("#startTime", (el) => /** @type {HTMLInputElement} */ (el).value),
        "22:00",
      );
      await page.keyboard.press("ArrowUp");
      assert.equal(await errorLine(page), "Duzudi must start between 8:00 PM and 10:00 PM");
      await page.clock.runFor(1000);
      assert.deepEqual(
        (await callsOf(page, "set_config")).map((c) => c.downtimeStart),
        ["22:00"],
      );
      await context.close();
    });
  });

  describe("the debounce and the queued save", () => {
    test("one save 600 ms after the last keystroke, with the values then", async () => {
      const { page, context } = await openDuzudi();
      await keystroke(page, "startTime", "21:10");
      await page.clock.runFor(400);
      await keystroke(page, "startTime", "21:15");
      await page.clock.runFor(599);
      assert.deepEqual(await callsOf(page, "set_config"), [], "not before 600 ms have passed");
      await page.clock.runFor(1);
      await waitForCalls(page, "set_config", 1);
      assert.deepEqual(await callsOf(page, "set_config"), [
        { downtimeStart: "21:15", downtimeEnd: "06:00", graceSeconds: 120, mode: "Public" },
      ]);
      await context.close();
    });

    test("a committed change saves at once and drops the pending debounce", async () => {
      const { page, context } = await openDuzudi();
      await keystroke(page, "endTime", "05:30");
      await commit(page, "endTime");
      await waitForCalls(page, "set_config", 1);
      await page.clock.runFor(2000);
      assert.deepEqual(await callsOf(page, "set_config"), [
        { downtimeStart: "21:00", downtimeEnd: "05:30", graceSeconds: 120, mode: "Public" },
      ]);
      await context.close();
    });

    test("any number of changes during a save lead to exactly one more, sent with the values as they are then", async () => {
      const { page, context } = await openDuzudi({ answers: { set_config: { defer: true } } });
      await keystroke(page, "startTime", "21:05");
      await commit(page, "startTime");
      await waitForCalls(page, "set_config", 1);
      assert.equal(await syncLine(page), "Saving…");
      await page.click('label[for="grace-180"]');
      await keystroke(page, "endTime", "05:00");
      await commit(page, "endTime");
      await keystroke(page, "startTime", "21:20");
      await page.clock.runFor(600);
      assert.equal((await callsOf(page, "set_config")).length, 1, "still one in flight");

      await settle(page, "set_config", { value: null });
      await waitForCalls(page, "set_config", 2);
      await settle(page, "set_config", { value: null });
      await page.clock.runFor(2000);
      assert.deepEqual(await callsOf(page, "set_config"), [
        { downtimeStart: "21:05", downtimeEnd: "06:00", graceSeconds: 120, mode: "Public" },
        { downtimeStart: "21:20", downtimeEnd: "05:00", graceSeconds: 180, mode: "Public" },
      ]);
      await context.close();
    });
  });

  describe("the save-and-sync line", () => {
    test("Saving…, Saved, then 1.5 s after the reloads the account's sync state", async () => {
      const { page, context } = await openDuzudi({
        answers: {
          set_config: { defer: true },
          get_settings_sync_status: { value: { status: "offline", locked_until: null } },
        },
      });
      await page.waitForFunction(
        () => document.getElementById("settingsSyncStatus")?.textContent === "Offline — will sync",
      );
      const reads = (await callsOf(page, "get_config")).length;
      await keystroke(page, "startTime", "21:30");
      await commit(page, "startTime");
      await waitForCalls(page, "set_config", 1);
      assert.equal(await syncLine(page), "Saving…");
      await settle(page, "set_config", { value: null });
      await page.waitForFunction(
        () => document.getElementById("settingsSyncStatus")?.textContent === "Saved",
      );
      await waitForCalls(page, "get_settings_sync_status", 2);
      assert.equal(
        (await callsOf(page, "get_config")).length,
        reads + 1,
        "the configuration is read again",
      );
      await page.clock.runFor(1499);
      assert.equal(await syncLine(page), "Saved");
      await page.clock.runFor(1);
      assert.equal(await syncLine(page), "Offline — will sync");
      await context.close();
    });

    /** @type {[any, string][]} */
    const states = [
      [{ status: "idle", locked_until: null }, ""],
      [{ status: "offline", locked_until: null }, "Offline — will sync"],
      [{ status: "pending_after_curfew", locked_until: null }, "Will sync after tonight's curfew"],
      [
        { status: "locked", locked_until: "06:00" },
        "Locked until 06:00 — curfew is running on another device",
      ],
      [{ status: "locked", locked_until: null }, "Locked — curfew is running on another device"],
    ];
    for (const [sync, text] of states) {
      test(`settings-sync-changed ${sync.status}${sync.locked_until ? " until " + sync.locked_until : ""} reads "${text}"`, async () => {
        const { page, context } = await openDuzudi();
        await emit(page, "settings-sync-changed", sync);
        assert.equal(await syncLine(page), text);
        await context.close();
      });
    }

    test("a refused save: the native text as text under the fields, an empty line, nothing read again", async () => {
      for (const refusal of [
        "Settings can't be changed during downtime -- try again during the day",
        `Failed to save config: ${INJECTION}`,
      ]) {
        const { page, context } = await openDuzudi({
          answers: {
            set_config: { error: refusal },
            get_settings_sync_status: { value: { status: "offline", locked_until: null } },
          },
        });
        await page.waitForFunction(
          () => document.getElementById("settingsSyncStatus")?.textContent !== "",
        );
        const reads = (await callsOf(page, "get_config")).length;
        await keystroke(page, "startTime", "21:30");
        await commit(page, "startTime");
        await page.waitForFunction(
          (text) => document.getElementById("downtimeError")?.textContent === text,
          refusal,
        );
        assert.equal(await syncLine(page), "");
        assert.equal(
          await page.$eval("#startTime", (el) => /** @type {HTMLInputElement} */ (el).value),
          "21:30",
        );
        assert.equal((await callsOf(page, "get_config")).length, reads);
        assert.equal(await page.$$eval("#downtimeError img", (els) => els.length), 0);
        assert.equal(await page.evaluate(() => /** @type {any} */ (window).__injected), undefined);
        await context.close();
      }
    });
  });

  describe("the grace period", () => {
    test("None sends the stored seconds with Hardcore and shows the strict note; 2 min sends 120 with Public", async () => {
      const { page, context } = await openDuzudi({
        answers: { get_config: configWith({ grace_seconds: 180 }) },
      });
      await page.click('label[for="grace-none"]');
      await waitForCalls(page, "set_config", 1);
      assert.equal(await page.isVisible("#strictNote"), true);
      assert.equal(
        await textOf(page, "#strictNote"),
        "Strict mode — the first watched app after cutoff is a fall. No grace countdown.",
      );
      await page.clock.runFor(2000);
      await page.click('label[for="grace-120"]');
      await waitForCalls(page, "set_config", 2);
      assert.equal(await page.isVisible("#strictNote"), false);
      assert.deepEqual(await callsOf(page, "set_config"), [
        { downtimeStart: "21:00", downtimeEnd: "06:00", graceSeconds: 180, mode: "Hardcore" },
        { downtimeStart: "21:00", downtimeEnd: "06:00", graceSeconds: 120, mode: "Public" },
      ]);
      await context.close();
    });

    test("a stored grace of 90 s shows 1 min, and a save of the times keeps 90 s", async () => {
      const { page, context } = await openDuzudi({
        answers: { get_config: configWith({ grace_seconds: 90 }) },
      });
      assert.equal(await page.isChecked("#grace-60"), true);
      await keystroke(page, "endTime", "05:00");
      await commit(page, "endTime");
      await waitForCalls(page, "set_config", 1);
      assert.deepEqual((await callsOf(page, "set_config"))[0], {
        downtimeStart: "21:00",
        downtimeEnd: "05:00",
        graceSeconds: 90,
        mode: "Public",
      });
      await context.close();
    });

    test("Hardcore shows None with the note, and the stored seconds go out with it", async () => {
      const { page, context } = await openDuzudi({
        answers: {
          get_config: configWith({
            mode: "Hardcore",
            current_mode: "Hardcore",
            grace_seconds: 240,
          }),
        },
      });
      assert.equal(await page.isChecked("#grace-none"), true);
      assert.equal(await page.isVisible("#strictNote"), true);
      await keystroke(page, "startTime", "20:30");
      await page.clock.runFor(600);
      await waitForCalls(page, "set_config", 1);
      assert.deepEqual((await callsOf(page, "set_config"))[0], {
        downtimeStart: "20:30",
        downtimeEnd: "06:00",
        graceSeconds: 240,
        mode: "Hardcore",
      });
      await context.close();
    });
  });

  describe("while a window runs", () => {
    const running = {
      value: {
        state: "monitoring",
        streak: 4,
        grace_remaining_seconds: null,
        grace_total_seconds: null,
        watched_app_in_grace: null,
        grace_paused: false,
        override_remaining_seconds: null,
        overridden_app: null,
        overrides_remaining: 2,
        pauses_remaining: 4,
        current_window: { start: "21:00", end: "06:00" },
        paused_today: false,
        last_fall_pardoned: false,
      },
    };

    test("the banner, both groups dimmed and disabled, the travel note not", async () => {
      const { page, context } = await openDuzudi({ answers: { get_status: running } });
      assert.equal(
        await textOf(page, ".settings-lock-banner"),
        "Duzudi is active — settings are locked until the window ends, so you can't loosen your own tracking while it's running.",
      );
      assert.equal(await page.$$eval(".settings-locked-group", (els) => els.length), 2);
      assert.equal(await page.isDisabled("#startTime"), true);
      assert.equal(await page.isDisabled("#endTime"), true);
      assert.deepEqual(
        await page.$$eval('input[name="grace"]', (els) =>
          els.map((el) => /** @type {HTMLInputElement} */ (el).disabled),
        ),
        [true, true, true, true, true],
      );
      assert.equal(
        await page.$eval(".settings-group:last-child", (el) =>
          el.classList.contains("settings-locked-group"),
        ),
        false,
      );
      assert.equal(
        await page.$eval(".settings-locked-group", (el) => getComputedStyle(el).opacity),
        "0.5",
      );
      await context.close();
    });

    test("a window that opens while the pane is shown stops the next save with its text", async () => {
      const { page, context } = await openDuzudi();
      await emit(page, "status-changed", running.value);
      await page.click('label[for="grace-300"]');
      await page.waitForFunction(
        () =>
          document.getElementById("downtimeError")?.textContent ===
          "Duzudi is active -- settings are locked until the window ends.",
      );
      await page.clock.runFor(1000);
      assert.deepEqual(await callsOf(page, "set_config"), []);
      assert.equal(
        await page.$$eval(".settings-lock-banner", (els) => els.length),
        0,
        "the pane is not redrawn",
      );
      await context.close();
    });
  });

  describe("a change made on another device", () => {
    const elsewhere = configWith({
      downtime_start: "20:30",
      downtime_end: "05:00",
      grace_seconds: 60,
    });

    test("updated elsewhere: the line says so, the configuration is read again and the fields follow", async () => {
      const { page, context } = await openDuzudi();
      await page.evaluate(() =>
        /** @type {any} */ (window).__lumenwick_shell.script("get_config", {}),
      );
      await page.evaluate(
        (answer) => /** @type {any} */ (window).__lumenwick_shell.script("get_config", answer),
        elsewhere,
      );
      await emit(page, "settings-sync-changed", {
        status: "updated_elsewhere",
        locked_until: null,
      });
      assert.equal(await syncLine(page), "Updated from another device");
      await page.waitForFunction(
        () =>
          /** @type {HTMLInputElement} */ (document.getElementById("startTime")).value === "20:30",
      );
      assert.equal(
        await page.$eval("#endTime", (el) => /** @type {HTMLInputElement} */ (el).value),
        "05:00",
      );
      assert.equal(await page.isChecked("#grace-60"), true);
      assert.equal(
        await page.$eval("#curfewBand", (el) => el.getAttribute("style")),
        "left: 35.42%; width: 35.42%;",
      );
      assert.deepEqual(
        await callsOf(page, "set_config"),
        [],
        "taking the other device's values saves nothing",
      );
      await context.close();
    });

    test("the field being edited keeps the user's value until it loses the focus", async () => {
      const { page, context } = await openDuzudi();
      await page.evaluate(
        (answer) => /** @type {any} */ (window).__lumenwick_shell.script("get_config", answer),
        elsewhere,
      );
      await page.focus("#startTime");
      await emit(page, "settings-sync-changed", { status: "locked", locked_until: "06:00" });
      await page.waitForFunction(
        () =>
          /** @type {HTMLInputElement} */ (document.getElementById("endTime")).value === "05:00",
      );
      assert.equal(
        await page.$eval("#startTime", (el) => /** @type {HTMLInputElement} */ (el).value),
        "21:00",
        "kept while focused",
      );
      await page.focus("#endTime");
      await page.waitForFunction(
        () =>
          /** @type {HTMLInputElement} */ (document.getElementById("startTime")).value === "20:30",
      );
      await context.close();
    });

    test("a value the user changed before leaving the field stays", async () => {
      const { page, context } = await openDuzudi({
        answers: { set_config: { error: "Invalid hour" } },
      });
      await page.evaluate(
        (answer) => /** @type {any} */ (window).__lumenwick_shell.script("get_config", answer),
        elsewhere,
      );
      await page.focus("#startTime");
      await emit(page, "settings-sync-changed", {
        status: "updated_elsewhere",
        locked_until: null,
      });
      await page.waitForFunction(
        () =>
          /** @type {HTMLInputElement} */ (document.getElementById("endTime")).value === "05:00",
      );
      await keystroke(page, "startTime", "21:45");
      await page.focus("#endTime");
      // The pending debounce is run at the blur, with the user's value.
      await waitForCalls(page, "set_config", 1);
      assert.equal((await callsOf(page, "set_config"))[0].downtimeStart, "21:45");
      assert.equal(
        await page.$eval("#startTime", (el) => /** @type {HTMLInputElement} */ (el).value),
        "21:45",
      );
      await context.close();
    });
  });
});
