// The update flow in chromium with the fake shell's updater and playwright's page clock: the
// timed checks at start and every 6 hours, the download through a channel, the install and the
// restart, the hold during a countdown or an override, the card and its Later, the About pane's
// section with every outcome's text, one install at a time, and the release of every update
// handle the page lets go.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { emit, launchBrowser, settle, shellCalls } from "../rig/browser.js";
import {
  INJECTION,
  callsOf,
  graceStatus,
  injected,
  openPopover,
  send,
  settled,
  status,
  textOf,
  textsOf,
  waitForCalls,
  waitForScreen,
  waitForText,
} from "../cases/popover.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const START = new Date("2025-03-04T12:00:00Z");
const SIX_HOURS = 6 * 60 * 60 * 1000;
const HELD_TEXT =
  "Update installs once the current grace period ends -- restarting now would wipe the countdown.";

/** @param {string} version @param {number} rid */
const release = (version, rid) => ({
  value: {
    rid,
    currentVersion: "0.1.9",
    version,
    date: "2025-03-01T00:00:00Z",
    body: "Fixes",
    rawJson: {},
  },
});
const updater = {
  "plugin:updater|check": release("0.2.0", 7),
  "plugin:updater|download": { value: 8 },
  "plugin:updater|install": { value: null },
};

// The About pane's section, stood in for by its element alone: the flow draws into it.
const ABOUT_SECTION = `new MutationObserver((records, observer) => {
  if (!document.body) return;
  observer.disconnect();
  const section = document.createElement("div");
  section.id = "aboutUpdateSection";
  document.body.appendChild(section);
}).observe(document, { childList: true, subtree: true });`;

/** @param {import("playwright-core").Page} page @param {string} cmd @param {any} scripted */
const script = (page, cmd, scripted) =>
  page.evaluate(
    ([c, s]) => /** @type {any} */ (window).__lumenwick_shell.script(c, s),
    /** @type {const} */ ([cmd, scripted]),
  );

/** @param {import("playwright-core").Page} page @returns {Promise<string[]>} the updater's and the restart's calls, in order */
const flow = async (page) =>
  (await shellCalls(page))
    .filter(
      (c) =>
        c.cmd.startsWith("plugin:updater|") ||
        c.cmd === "plugin:process|restart" ||
        c.cmd === "plugin:resources|close",
    )
    .map((c) =>
      c.cmd === "plugin:resources|close" ? `close ${c.args.rid}` : c.cmd.replace(/^plugin:/, ""),
    );

/** @param {import("playwright-core").Page} page the About section's parts */
const about = (page) =>
  page.evaluate(() => {
    const section = /** @type {HTMLElement} */ (document.getElementById("aboutUpdateSection"));
    const stack = /** @type {HTMLElement | null} */ (section.querySelector("#checkUpdatesStack"));
    const shown = stack
      ? [...stack.children].find((label) => label.classList.contains(stack.dataset.state ?? ""))
      : null;
    return {
      version: section.querySelector(".about-version")?.textContent,
      restart: section.querySelector("#restartUpdateBtn")?.textContent ?? null,
      check: shown?.textContent,
      disabled: /** @type {HTMLButtonElement | null} */ (section.querySelector("#checkUpdatesBtn"))
        ?.disabled,
      status: section.querySelector(".about-status")?.textContent,
      statusClass: section.querySelector(".about-status")?.className,
    };
  });

describe("timed checks", () => {
  test("at start a newer release is downloaded through a channel, installed and the application restarted, without a click", async () => {
    const { page, context } = await openPopover(browser, { answers: updater });
    await waitForCalls(page, "plugin:process|restart");
    assert.deepEqual(await flow(page), [
      "updater|check",
      "updater|download",
      "updater|install",
      "process|restart",
    ]);
    const [download] = await callsOf(page, "plugin:updater|download");
    assert.equal(download.rid, 7);
    assert.equal(typeof download.onEvent, "number", "the channel travels as its id");
    assert.equal(
      await page.evaluate(
        (id) => /** @type {any} */ (window).__lumenwick_shell.callbacks.has(id),
        download.onEvent,
      ),
      true,
    );
    assert.deepEqual(await callsOf(page, "plugin:updater|check"), [{}]);
    assert.deepEqual(await callsOf(page, "plugin:updater|install"), [
      { updateRid: 7, bytesRid: 8 },
    ]);
    assert.deepEqual(await callsOf(page, "plugin:process|restart"), [{}]);
    await context.close();
  });

  test("progress messages may arrive on the channel, in any order, without harm", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { ...updater, "plugin:updater|download": { defer: true } },
    });
    await waitForCalls(page, "plugin:updater|download");
    const [{ onEvent }] = await callsOf(page, "plugin:updater|download");
    await page.evaluate((id) => {
      const shell = /** @type {any} */ (window).__lumenwick_shell;
      shell.runCallback(
        id,
        JSON.stringify({ index: 1, message: { event: "Progress", data: { chunkLength: 10 } } }),
      );
      shell.runCallback(
        id,
        JSON.stringify({ index: 0, message: { event: "Started", data: { contentLength: 10 } } }),
      );
      shell.runCallback(id, JSON.stringify({ index: 2, message: { event: "Finished" } }));
    }, onEvent);
    await settle(page, "plugin:updater|download", { value: 8 });
    await waitForCalls(page, "plugin:process|restart");
    await context.close();
  });

  // the state while the check runs, and whether the update installs
  /** @type {[string, any, boolean][]} */
  const holds = [
    ["a running countdown", graceStatus(), false],
    [
      "a paused countdown",
      graceStatus({ grace_paused: true, grace_remaining_seconds: null }),
      false,
    ],
    ["an override", status({ state: "overridden", override_remaining_seconds: 900 }), false],
    ["a fall", status({ state: "violation", streak: 0 }), true],
    ["an open window", status({ current_window: { start: "21:00", end: "06:00" } }), true],
  ];
  for (const [name, current, installs] of holds) {
    test(`during ${name} the update ${installs ? "installs" : "waits, and the card shows on the main screen"}`, async () => {
      const { page, context } = await openPopover(browser, {
        answers: { ...updater, get_status: { value: current } },
      });
      await waitForCalls(page, "plugin:updater|download");
      await settled(page);
      assert.equal((await callsOf(page, "plugin:updater|install")).length, installs ? 1 : 0);
      if (!installs) {
        await send(page, "status-changed", status({ streak: 5 }), "main");
        await page.waitForSelector("#updateBanner");
        assert.deepEqual(await textsOf(page, "#updateBanner > div"), [
          "v0.2.0 is ready",
          "Installs the next time you quit, or right now.",
          "Update & relaunchLater",
        ]);
        assert.equal(
          await page.evaluate(() => document.querySelector(".pv-body > *")?.id),
          "updateBanner",
          "first in the body",
        );
        assert.deepEqual(await flow(page), ["updater|check", "updater|download"]);
      }
      await context.close();
    });
  }

  test("every 6 hours another check; Later hides the card for its version only", async () => {
    const { page, context } = await openPopover(browser, {
      clock: START,
      answers: {
        ...updater,
        get_status: { value: graceStatus({ grace_paused: true, grace_remaining_seconds: null }) },
      },
    });
    await page.waitForSelector("#updateBanner");
    await page.click("#updateLaterBtn");
    await page.waitForFunction(() => !document.getElementById("updateBanner"));

    await page.clock.fastForward(SIX_HOURS);
    await waitForCalls(page, "plugin:updater|check", 2);
    await waitForCalls(page, "plugin:updater|download", 2);
    await emit(
      page,
      "status-changed",
      graceStatus({ grace_paused: true, grace_remaining_seconds: null, streak: 5 }),
    );
    assert.equal(await page.$("#updateBanner"), null, "the same version stays put away");

    await script(page, "plugin:updater|check", release("0.2.1", 9));
    await script(page, "plugin:updater|download", { value: 10 });
    await page.clock.fastForward(SIX_HOURS);
    await waitForCalls(page, "plugin:updater|check", 3);
    await waitForText(page, "#updateBanner .pv-row", "v0.2.1 is ready");
    assert.equal((await callsOf(page, "plugin:updater|install")).length, 0);
    await context.close();
  });

  test("a failed timed check shows nothing, and its start clears an earlier error", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPopover(browser, {
      clock: START,
      initScripts: [ABOUT_SECTION],
      answers: { "plugin:updater|check": { error: "can't reach the update service" } },
    });
    await page.waitForSelector("#checkUpdatesBtn");
    assert.ok(
      lines.some((l) => l.text === "Failed to check updates: can't reach the update service"),
    );
    assert.equal((await about(page)).status, "");
    await page.click("#checkUpdatesBtn");
    await waitForText(page, ".about-status", "Update check failed: can't reach the update service");
    await page.clock.fastForward(SIX_HOURS);
    await waitForCalls(page, "plugin:updater|check", 3);
    await waitForText(page, ".about-status", "");
    await context.close();
  });
});

describe("the About pane's section", () => {
  test("Version, the check button and an empty line before any check by hand", async () => {
    const { page, context } = await openPopover(browser, { initScripts: [ABOUT_SECTION] });
    await page.waitForSelector("#checkUpdatesBtn");
    assert.deepEqual(await about(page), {
      version: "Version 0.1.9",
      restart: null,
      check: "Check for updates",
      disabled: false,
      status: "",
      statusClass: "about-status",
    });
    assert.deepEqual(await textsOf(page, "#checkUpdatesStack .progress-label"), [
      "Check for updates",
      "Checking…",
      "Up to date",
      "Couldn't check",
    ]);
    await context.close();
  });

  test("the version cannot be read: 0.1.0", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPopover(browser, {
      initScripts: [ABOUT_SECTION],
      answers: { "plugin:app|version": { error: "Command plugin:app|version not allowed by ACL" } },
    });
    await waitForText(page, ".about-version", "Version 0.1.0");
    assert.ok(
      lines.some(
        (l) =>
          l.text === "Failed to get app version: Command plugin:app|version not allowed by ACL",
      ),
    );
    await context.close();
  });

  test("a check by hand that finds nothing: Checking… disabled, then Up to date for 1.5 s, and You're up to date.", async () => {
    const { page, context } = await openPopover(browser, {
      clock: START,
      initScripts: [ABOUT_SECTION],
    });
    await page.waitForSelector("#checkUpdatesBtn");
    await script(page, "plugin:updater|check", { defer: true });
    await page.click("#checkUpdatesBtn");
    await page.waitForFunction(
      () => document.getElementById("checkUpdatesStack")?.dataset.state === "pending",
    );
    assert.equal((await about(page)).check, "Checking…");
    assert.equal((await about(page)).disabled, true);
    await settle(page, "plugin:updater|check", { value: null });
    await page.waitForFunction(
      () => document.getElementById("checkUpdatesStack")?.dataset.state === "success",
    );
    assert.equal((await about(page)).check, "Up to date");
    assert.equal((await about(page)).status, "You're up to date.");
    await page.clock.runFor(1400);
    assert.equal((await about(page)).check, "Up to date");
    await page.clock.runFor(200);
    await page.waitForFunction(
      () => document.getElementById("checkUpdatesStack")?.dataset.state === "idle",
    );
    assert.equal((await about(page)).status, "You're up to date.", "the line stays");
    await context.close();
  });

  test("a check by hand that fails: Couldn't check for 2.5 s and the reason in the line", async () => {
    const { page, context } = await openPopover(browser, {
      clock: START,
      initScripts: [ABOUT_SECTION],
    });
    await page.waitForSelector("#checkUpdatesBtn");
    await script(page, "plugin:updater|check", {
      error: `signature of ${INJECTION} does not verify`,
    });
    await page.click("#checkUpdatesBtn");
    await page.waitForFunction(
      () => document.getElementById("checkUpdatesStack")?.dataset.state === "error",
    );
    const shown = await about(page);
    assert.equal(shown.check, "Couldn't check");
    assert.equal(shown.status, `Update check failed: signature of ${INJECTION} does not verify`);
    assert.ok(await page.$(".about-status .pairing-error"));
    assert.equal(await injected(page), false);
    await page.clock.runFor(2400);
    assert.equal((await about(page)).check, "Couldn't check");
    await page.clock.runFor(200);
    await page.waitForFunction(
      () => document.getElementById("checkUpdatesStack")?.dataset.state === "idle",
    );
    assert.equal(
      (await about(page)).status,
      `Update check failed: signature of ${INJECTION} does not verify`,
    );
    await context.close();
  });

  test("a download that fails counts as a failed check and lets its update go", async () => {
    const { page, context } = await openPopover(browser, {
      initScripts: [ABOUT_SECTION],
      answers: { ...updater, "plugin:updater|download": { error: "signature mismatch" } },
    });
    await waitForText(page, ".about-status", "");
    await page.click("#checkUpdatesBtn");
    await waitForText(page, ".about-status", "Update check failed: signature mismatch");
    assert.deepEqual(await flow(page), [
      "updater|check",
      "updater|download",
      "close 7",
      "updater|check",
      "updater|download",
      "close 7",
    ]);
    assert.equal((await about(page)).restart, null);
    await context.close();
  });

  test("a check by hand that finds a release downloads it and leaves the choice: Restart & update, the ready line and the card", async () => {
    const { page, context } = await openPopover(browser, { initScripts: [ABOUT_SECTION] });
    await page.waitForSelector("#checkUpdatesBtn");
    await script(page, "plugin:updater|check", release("0.2.0", 7));
    await script(page, "plugin:updater|download", { value: 8 });
    await script(page, "plugin:updater|install", { value: null });
    await page.click("#checkUpdatesBtn");
    await page.waitForSelector("#restartUpdateBtn");
    const shown = await about(page);
    assert.equal(shown.restart, "Restart & update");
    assert.equal(shown.status, "v0.2.0 ready — installs when you quit");
    assert.equal(shown.statusClass, "about-status is-update");
    assert.equal(shown.check, "Check for updates");
    await page.waitForSelector("#updateBanner");
    assert.equal((await callsOf(page, "plugin:updater|install")).length, 0);
    await page.click("#restartUpdateBtn");
    await waitForCalls(page, "plugin:process|restart");
    assert.deepEqual(await callsOf(page, "plugin:updater|install"), [
      { updateRid: 7, bytesRid: 8 },
    ]);
    await context.close();
  });

  test("a check that finds nothing while an update waits drops it and releases its handles", async () => {
    const { page, context } = await openPopover(browser, {
      initScripts: [ABOUT_SECTION],
      answers: {
        ...updater,
        get_status: { value: graceStatus({ grace_paused: true, grace_remaining_seconds: null }) },
      },
    });
    await page.waitForSelector("#updateBanner");
    await page.waitForSelector("#restartUpdateBtn");
    await script(page, "plugin:updater|check", { value: null });
    await page.click("#checkUpdatesBtn");
    await page.waitForFunction(() => !document.getElementById("restartUpdateBtn"));
    await page.waitForFunction(() => !document.getElementById("updateBanner"));
    assert.deepEqual((await flow(page)).slice(-3), ["updater|check", "close 7", "close 8"]);
    await context.close();
  });
});

describe("installing", () => {
  test("Update & relaunch during a paused countdown keeps the main screen and says why in About; afterwards it installs", async () => {
    const paused = graceStatus({ grace_paused: true, grace_remaining_seconds: null });
    const { page, context } = await openPopover(browser, {
      initScripts: [ABOUT_SECTION],
      answers: { ...updater, get_status: { value: paused } },
    });
    await page.waitForSelector("#updateNowBtn");
    await page.click("#updateNowBtn");
    await waitForText(page, ".about-status", HELD_TEXT);
    assert.equal((await callsOf(page, "plugin:updater|install")).length, 0);
    assert.ok(await page.$("#updateBanner"), "the card stays as it is");
    await send(page, "status-changed", status({ streak: 5 }), "main");
    await page.click("#updateNowBtn");
    await waitForCalls(page, "plugin:process|restart");
    await context.close();
  });

  test("during an override Restart & update waits too: a restart would lose the override", async () => {
    const { page, context } = await openPopover(browser, {
      initScripts: [ABOUT_SECTION],
      answers: {
        ...updater,
        get_status: { value: status({ state: "overridden", override_remaining_seconds: 600 }) },
      },
    });
    await page.waitForSelector("#restartUpdateBtn");
    await page.click("#restartUpdateBtn");
    await waitForText(page, ".about-status", HELD_TEXT);
    assert.equal((await callsOf(page, "plugin:updater|install")).length, 0);
    await context.close();
  });

  test("an install that fails says so, keeps the update, and can be tried again", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPopover(browser, {
      initScripts: [ABOUT_SECTION],
      answers: {
        ...updater,
        "plugin:updater|install": { error: "the installation folder is not ours" },
      },
    });
    await waitForText(
      page,
      ".about-status",
      "Update install failed: the installation folder is not ours",
    );
    assert.ok(
      lines.some((l) => l.text === "Failed to install update: the installation folder is not ours"),
    );
    assert.equal((await about(page)).restart, "Restart & update");
    await script(page, "plugin:updater|install", { value: null });
    await page.click("#restartUpdateBtn");
    await waitForCalls(page, "plugin:process|restart");
    assert.equal((await callsOf(page, "plugin:updater|install")).length, 2);
    await context.close();
  });

  test("one install at a time: more clicks and a timed check while it runs start nothing", async () => {
    const paused = graceStatus({ grace_paused: true, grace_remaining_seconds: null });
    const { page, context } = await openPopover(browser, {
      clock: START,
      initScripts: [ABOUT_SECTION],
      answers: {
        ...updater,
        "plugin:updater|install": { defer: true },
        get_status: { value: paused },
      },
    });
    await page.waitForSelector("#updateNowBtn");
    await send(page, "status-changed", status({ streak: 5 }), "main");
    await page.click("#updateNowBtn");
    await page.click("#updateNowBtn");
    await page.click("#restartUpdateBtn");
    await page.click("#checkUpdatesBtn");
    await page.clock.fastForward(SIX_HOURS);
    await waitForCalls(page, "plugin:updater|install");
    assert.deepEqual(await flow(page), ["updater|check", "updater|download", "updater|install"]);
    await settle(page, "plugin:updater|install", { value: null });
    await waitForCalls(page, "plugin:process|restart");
    await context.close();
  });

  test("a newer release that replaces a waiting one releases the old handles", async () => {
    const { page, context } = await openPopover(browser, {
      clock: START,
      answers: { ...updater, get_status: { value: graceStatus() } },
    });
    await waitForCalls(page, "plugin:updater|download");
    await script(page, "plugin:updater|check", release("0.2.1", 9));
    await script(page, "plugin:updater|download", { value: 10 });
    await page.clock.fastForward(SIX_HOURS);
    await waitForCalls(page, "plugin:resources|close", 2);
    assert.deepEqual(await flow(page), [
      "updater|check",
      "updater|download",
      "updater|check",
      "updater|download",
      "close 7",
      "close 8",
    ]);
    await send(page, "status-changed", status({ streak: 5 }), "main");
    await waitForText(page, "#updateBanner .pv-row", "v0.2.1 is ready");
    await page.click("#updateNowBtn");
    await waitForCalls(page, "plugin:updater|install");
    assert.deepEqual(await callsOf(page, "plugin:updater|install"), [
      { updateRid: 9, bytesRid: 10 },
    ]);
    await context.close();
  });

  test("a version from outside is shown as text", async () => {
    const { page, context } = await openPopover(browser, {
      initScripts: [ABOUT_SECTION],
      answers: {
        ...updater,
        "plugin:updater|check": release(INJECTION, 7),
        get_status: { value: graceStatus({ grace_paused: true }) },
      },
    });
    await page.waitForSelector("#updateBanner");
    assert.equal(await textOf(page, "#updateBanner .pv-row"), `v${INJECTION} is ready`);
    assert.equal((await about(page)).status, `v${INJECTION} ready — installs when you quit`);
    assert.equal(await injected(page), false);
    await page.click("#updateLaterBtn");
    await page.waitForFunction(() => !document.getElementById("updateBanner"));
    await waitForScreen(page, "main");
    await context.close();
  });
});
