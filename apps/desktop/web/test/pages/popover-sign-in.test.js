// The sign-in screen in chromium with the fake shell and playwright's page clock: starting a
// pairing, its failures, the waiting screen with the link, "Copy code" and its label, opening the
// page again, cancelling, and the three outcome events.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { emit, launchBrowser, settle } from "../rig/browser.js";
import {
  INJECTION,
  callsOf,
  config,
  injected,
  notLinked,
  openPopover,
  send,
  settled,
  status,
  textOf,
  textsOf,
  waitForCalls,
  waitForScreen,
  waitForText,
  wall,
} from "../cases/popover.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const PAIR_URL = "https://lumenwick.app/pair/9F3K-22QX";
const notLinkedAnswers = {
  get_status: { error: "Driver not initialized" },
  get_config: { error: "Driver not initialized" },
  get_wall_settings: { value: notLinked },
  start_pairing: { value: { pair_url: PAIR_URL } },
};

// The rig serves the page over plain http, where browsers keep the clipboard away; the real
// shell's scheme has it (its own suite checks). This one records what it is given.
const CLIPBOARD = `window.__clipboard = "before";
  Object.defineProperty(Navigator.prototype, "clipboard", {
    get: () => ({ writeText: (text) => { window.__clipboard = text; return Promise.resolve(); } }),
  });`;
/** @param {import("playwright-core").Page} page */
const clipboard = (page) => page.evaluate(() => /** @type {any} */ (window).__clipboard);

/** @param {import("playwright-core").Page} page @returns {Promise<string[]>} the box's parts, top to bottom */
const box = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll(".sign-in-box > *")].map(
      (el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ""}: ${el.textContent}`,
    ),
  );

/** @param {import("playwright-core").Page} page @param {string} screen text to wait for */
const waitForBox = (page, screen) =>
  page.waitForFunction(
    (t) => document.querySelector(".sign-in-box")?.textContent?.includes(t),
    screen,
  );

describe("the sign-in screen", () => {
  test("idle: the prompt, the button, the Quit row with its shortcut, and no footer", async () => {
    const { page, context } = await openPopover(browser, { answers: notLinkedAnswers });
    assert.equal(await textOf(page, ".pv-subtitle"), "Not signed in");
    assert.deepEqual(await box(page), [
      "div: Sign in required",
      "button#signInBtn: Sign in or create account",
    ]);
    assert.equal(
      await page.getAttribute("#signInBtn", "class"),
      "btn btn-primary btn-sm btn-block",
    );
    assert.deepEqual(await textsOf(page, ".menu-list .menu-row > span"), ["", "Quit", "Ctrl Q"]);
    assert.equal(await page.$(".pv-footer"), null);
    await page.click("#quitBtn");
    await waitForCalls(page, "quit_app");
    await context.close();
  });

  test("a start that succeeds: waiting for the browser, with the link, Copy code, Open the page again and Cancel", async () => {
    const { page, context } = await openPopover(browser, { answers: notLinkedAnswers });
    await page.click("#signInBtn");
    await waitForBox(page, "Waiting");
    assert.deepEqual(await callsOf(page, "start_pairing"), [{}]);
    assert.deepEqual(await box(page), [
      "div: Approve at lumenwick.app/pair",
      "div: Waiting for you to approve in the browser…",
      "button#pvCopyCodeBtn: Copy code",
      "div: Open the page againCancel",
    ]);
    assert.ok(await page.$(".sign-in-prompt.shimmer-text"));
    assert.ok(await page.$("#pvPairLinkBtn.pairing-link svg.ext-icon"));
    assert.equal(
      await page.evaluate(() => document.body.textContent?.includes("9F3K")),
      false,
      "the link itself is never shown",
    );
    assert.deepEqual(
      await callsOf(page, "open_wall_url"),
      [],
      "the page never opens the link itself",
    );
    await page.click("#pvPairLinkBtn");
    await page.click("#openAgainBtn");
    await waitForCalls(page, "open_pairing_url_again", 2);
    await context.close();
  });

  // the start's rejection, the error line
  /** @type {[string, string][]} */
  const failures = [
    [
      "Couldn't start sign-in: can't reach service.lumenwick.test",
      "Couldn't start sign-in: can't reach service.lumenwick.test",
    ],
    [
      "Failed to open pairing URL: no handler for https",
      "Couldn't start sign-in: Failed to open pairing URL: no handler for https",
    ],
    ["Lock error: poisoned", "Couldn't start sign-in: Lock error: poisoned"],
    [INJECTION, `Couldn't start sign-in: ${INJECTION}`],
  ];
  for (const [error, line] of failures) {
    test(`a start that fails with ${JSON.stringify(error)} says it once, and the button works again`, async () => {
      const {
        page,
        context,
        console: lines,
      } = await openPopover(browser, {
        answers: { ...notLinkedAnswers, start_pairing: { error } },
      });
      await page.click("#signInBtn");
      await waitForText(page, ".pairing-error", line);
      assert.ok(lines.some((l) => l.text === `Failed to start pairing: ${error}`));
      assert.equal(await injected(page), false);
      await page.evaluate(
        (url) =>
          /** @type {any} */ (window).__lumenwick_shell.script("start_pairing", {
            value: { pair_url: url },
          }),
        PAIR_URL,
      );
      await page.click("#signInBtn");
      await waitForBox(page, "Waiting");
      assert.equal(await page.$(".pairing-error"), null);
      await context.close();
    });
  }

  test("a second click while the start runs starts nothing", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { ...notLinkedAnswers, start_pairing: { defer: true } },
    });
    await page.click("#signInBtn");
    await page.click("#signInBtn");
    await page.click("#signInBtn");
    await waitForCalls(page, "start_pairing");
    await settled(page);
    assert.equal((await callsOf(page, "start_pairing")).length, 1);
    assert.equal(await page.isDisabled("#signInBtn"), false, "the button stays enabled");
    await settle(page, "start_pairing", { value: { pair_url: PAIR_URL } });
    await waitForBox(page, "Waiting");
    await context.close();
  });

  test("an empty link: waiting without the Approve line, and Copy code does nothing", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { ...notLinkedAnswers, start_pairing: { value: { pair_url: "" } } },
      initScripts: [CLIPBOARD],
    });
    await page.click("#signInBtn");
    await waitForBox(page, "Waiting");
    assert.equal(await page.$("#pvPairLinkBtn"), null);
    await page.click("#pvCopyCodeBtn");
    await settled(page);
    assert.equal(await textOf(page, "#pvCopyCodeBtn"), "Copy code");
    assert.equal(await clipboard(page), "before");
    await context.close();
  });

  test("Copy code puts the whole link on the clipboard and reads Copied for 1.4 seconds", async () => {
    const { page, context } = await openPopover(browser, {
      clock: new Date("2025-03-04T12:00:00Z"),
      answers: notLinkedAnswers,
      initScripts: [CLIPBOARD],
    });
    await page.click("#signInBtn");
    await waitForBox(page, "Waiting");
    await page.click("#pvCopyCodeBtn");
    await waitForText(page, "#pvCopyCodeBtn", "Copied");
    assert.equal(await clipboard(page), PAIR_URL);
    await page.clock.runFor(1300);
    assert.equal(await textOf(page, "#pvCopyCodeBtn"), "Copied");
    await page.clock.runFor(200);
    assert.equal(await textOf(page, "#pvCopyCodeBtn"), "Copy code");
    await context.close();
  });

  test("a copy the clipboard refuses reads Copy failed, then Copy code again", async () => {
    const { page, context } = await openPopover(browser, {
      clock: new Date("2025-03-04T12:00:00Z"),
      answers: notLinkedAnswers,
      initScripts: [
        `Object.defineProperty(Navigator.prototype, "clipboard", { get: () => ({ writeText: () => Promise.reject(new DOMException("denied", "NotAllowedError")) }) });`,
      ],
    });
    await page.click("#signInBtn");
    await waitForBox(page, "Waiting");
    await page.click("#pvCopyCodeBtn");
    await waitForText(page, "#pvCopyCodeBtn", "Copy failed");
    await page.clock.runFor(1400);
    assert.equal(await textOf(page, "#pvCopyCodeBtn"), "Copy code");
    await context.close();
  });

  test("without a clipboard interface a click does nothing", async () => {
    const { page, context } = await openPopover(browser, {
      answers: notLinkedAnswers,
      initScripts: [
        `Object.defineProperty(Navigator.prototype, "clipboard", { get: () => undefined });`,
      ],
    });
    await page.click("#signInBtn");
    await waitForBox(page, "Waiting");
    await page.click("#pvCopyCodeBtn");
    await settled(page);
    assert.equal(await textOf(page, "#pvCopyCodeBtn"), "Copy code");
    await context.close();
  });

  test("Open the page again after the native side let the pairing go: the reason under the buttons; a later success clears it", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPopover(browser, {
      answers: { ...notLinkedAnswers, open_pairing_url_again: { error: "No pairing in progress" } },
    });
    await page.click("#signInBtn");
    await waitForBox(page, "Waiting");
    await page.click("#openAgainBtn");
    await waitForText(
      page,
      ".pairing-error",
      "Couldn't reopen sign-in page: No pairing in progress",
    );
    assert.ok(lines.some((l) => l.text === "Failed to reopen pairing URL: No pairing in progress"));
    await page.evaluate(() =>
      /** @type {any} */ (window).__lumenwick_shell.script("open_pairing_url_again", {
        value: null,
      }),
    );
    await page.click("#openAgainBtn");
    await page.waitForFunction(() => document.querySelector(".pairing-error") === null);
    await context.close();
  });

  test("Cancel stops the pairing and starts over, also when cancelling fails", async () => {
    for (const answer of [{ value: null }, { error: "Lock error: poisoned" }]) {
      const { page, context } = await openPopover(browser, {
        answers: { ...notLinkedAnswers, cancel_pairing: answer },
      });
      await page.click("#signInBtn");
      await waitForBox(page, "Waiting");
      await page.click("#cancelPairingBtn");
      await waitForBox(page, "Sign in required");
      assert.deepEqual(await callsOf(page, "cancel_pairing"), [{}]);
      assert.equal(await page.$(".pairing-error"), null);
      await context.close();
    }
  });
});

describe("the outcome events", () => {
  test("pairing-expired: Link expired, no error line even with one stored; the next start clears it", async () => {
    const { page, context } = await openPopover(browser, {
      answers: { ...notLinkedAnswers, open_pairing_url_again: { error: "No pairing in progress" } },
    });
    await page.click("#signInBtn");
    await waitForBox(page, "Waiting");
    await page.click("#openAgainBtn");
    await page.waitForSelector(".pairing-error");
    await emit(page, "pairing-expired");
    await waitForBox(page, "Link expired — try again");
    assert.deepEqual(await box(page), [
      "div: Link expired — try again",
      "button#signInBtn: Sign in or create account",
    ]);
    assert.equal(
      await page.evaluate(
        () => /** @type {HTMLElement} */ (document.querySelector(".sign-in-prompt")).style.color,
      ),
      "var(--fall-ink)",
    );
    await page.click("#signInBtn");
    await waitForBox(page, "Waiting");
    assert.equal(await page.$(".pairing-error"), null);
    await context.close();
  });

  test("session-connected: the main screen with the configured times and a still counter; a later return starts at idle", async () => {
    const { page, context } = await openPopover(browser, { answers: notLinkedAnswers });
    await page.click("#signInBtn");
    await waitForBox(page, "Waiting");
    await page.evaluate(
      ([s, c, w]) => {
        const shell = /** @type {any} */ (window).__lumenwick_shell;
        shell.script("get_status", { value: s });
        shell.script("get_config", { value: c });
        shell.script("get_wall_settings", { value: w });
      },
      [status({ streak: 3 }), config({ downtime_start: "22:00", downtime_end: "06:00" }), wall()],
    );
    await send(page, "session-connected", null, "main");
    await waitForText(page, ".row .v", "10:00 PM → 6:00 AM");
    assert.ok(
      (
        await page.evaluate(() =>
          [...document.querySelectorAll("#streakNum .roll-col")].map(
            (c) => /** @type {HTMLElement} */ (c).dataset.roll,
          ),
        )
      ).every((r) => r === "false"),
      "the counter stands still",
    );
    await page.evaluate(
      (w) =>
        /** @type {any} */ (window).__lumenwick_shell.script("get_wall_settings", { value: w }),
      notLinked,
    );
    await send(page, "unlinked", null, "sign-in");
    assert.deepEqual(await box(page), [
      "div: Sign in required",
      "button#signInBtn: Sign in or create account",
    ]);
    await context.close();
  });

  test("session-connected while the settings view is open brings the popover view back", async () => {
    const { page, context } = await openPopover(browser);
    await page.click("#settingsBtn");
    await waitForScreen(page, "settings");
    await send(page, "session-connected", null, "main");
    await context.close();
  });
});
