// The theme before the first paint (the no-flash script of both pages) and the appearance
// start-up: the stored appearance applied once get_appearance answers, the subscription made
// only after that, changes made elsewhere followed, and every failure left to the console.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { emit, launchBrowser, openPage, settle, shellCalls } from "../rig/browser.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

// Records the theme attribute as it stands when the parser reaches the body, that is, before
// anything of the page can have been painted.
const AT_BODY = `
  window.__themeAtBody = "unseen";
  new MutationObserver((records, observer) => {
    if (!document.body) return;
    window.__themeAtBody = document.documentElement.getAttribute("data-theme");
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });`;

// Each theme change as the page raised it: the attribute and the cached copy at that moment.
const AT_EVENT = `
  window.__themeEvents = [];
  window.addEventListener("lw:themechange", () => {
    let cached;
    try { cached = localStorage.getItem("lw-appearance"); } catch { cached = "unreadable"; }
    window.__themeEvents.push([document.documentElement.getAttribute("data-theme"), cached]);
  });`;

/** @param {import("playwright-core").Page} page */
const theme = (page) => page.evaluate(() => document.documentElement.getAttribute("data-theme"));
/** @param {import("playwright-core").Page} page */
const cached = (page) => page.evaluate(() => localStorage.getItem("lw-appearance"));
/** @param {import("playwright-core").Page} page */
const events = (page) => page.evaluate(() => /** @type {any} */ (window).__themeEvents);
// The popover page's own module makes calls of its own; these tests follow the appearance's.
const IS_APPEARANCE_CALL = (/** @type {{cmd: string, args: any}} */ c) =>
  c.cmd === "get_appearance" ||
  (c.cmd.startsWith("plugin:event|") && c.args?.event === "lw:appearance-changed");
/** @param {import("playwright-core").Page} page */
const appearanceCalls = async (page) => (await shellCalls(page)).filter(IS_APPEARANCE_CALL);
/** @param {import("playwright-core").Page} page @param {number} n */
const callCount = async (page, n) =>
  page.waitForFunction(
    (count) =>
      /** @type {any} */ (window).__lumenwick_shell.calls.filter(
        (/** @type {any} */ c) =>
          c.cmd === "get_appearance" ||
          (c.cmd.startsWith("plugin:event|") && c.args?.event === "lw:appearance-changed"),
      ).length >= count,
    n,
  );

describe("the no-flash script", () => {
  /** @type {[string, string | null | {throws: true}, string | null][]} */
  const matrix = [
    ["light", "light", "light"],
    ["dark", "dark", "dark"],
    ["auto", "auto", null],
    ["another text", "sepia", null],
    ["a text in other case", "Dark", null],
    ["no key", null, null],
    ["storage that throws", { throws: true }, null],
  ];
  for (const file of /** @type {const} */ (["index.html", "reports.html"])) {
    for (const [name, stored, expected] of matrix) {
      test(`${file}, stored ${name}: data-theme ${expected ?? "absent"} before the first paint`, async () => {
        const {
          page,
          context,
          console: lines,
        } = await openPage(browser, {
          file,
          stored,
          // The stored appearance never answers, so what shows is the no-flash script's alone.
          shell: { answers: { get_appearance: { defer: true } } },
          initScripts: [AT_BODY],
        });
        assert.equal(
          await page.evaluate(() => /** @type {any} */ (window).__themeAtBody),
          expected,
        );
        assert.equal(await theme(page), expected);
        assert.equal(
          await page.evaluate(() => /** @type {any} */ (window).__themeChanges),
          0,
          "no theme event",
        );
        assert.deepEqual(
          await appearanceCalls(page),
          [{ cmd: "get_appearance", args: {} }],
          "no appearance command but the module's",
        );
        assert.deepEqual(
          lines.filter((l) => l.type === "error" || l.type === "pageerror"),
          [],
        );
        await context.close();
      });
    }
  }
});

describe("appearance start-up", () => {
  test("cached dark, stored light: dark first, then light once get_appearance answers, and only then the subscription", async () => {
    const { page, context } = await openPage(browser, {
      stored: "dark",
      shell: { answers: { get_appearance: { defer: true } } },
      initScripts: [AT_EVENT],
    });
    assert.equal(await theme(page), "dark");
    assert.deepEqual(
      await appearanceCalls(page),
      [{ cmd: "get_appearance", args: {} }],
      "no subscription before the answer",
    );

    await settle(page, "get_appearance", { value: "light" });
    await callCount(page, 2);
    assert.equal(await theme(page), "light");
    assert.deepEqual(
      await events(page),
      [["light", "dark"]],
      "one event, raised after the attribute and before the cache",
    );
    assert.equal(await cached(page), "light");
    const calls = await appearanceCalls(page);
    assert.deepEqual(calls[1], {
      cmd: "plugin:event|listen",
      args: {
        event: "lw:appearance-changed",
        target: { kind: "Any" },
        handler: calls[1].args.handler,
      },
    });
    await context.close();
  });

  test("the same value as the cached one is applied again and raises the event", async () => {
    const { page, context } = await openPage(browser, {
      file: "reports.html",
      stored: "dark",
      shell: { answers: { get_appearance: { value: "dark" } } },
      initScripts: [AT_EVENT],
    });
    await callCount(page, 2);
    assert.equal(await theme(page), "dark");
    assert.deepEqual(await events(page), [["dark", "dark"]]);
    await context.close();
  });

  test("a change made elsewhere is followed: dark, then auto removes the attribute", async () => {
    const { page, context } = await openPage(browser, { stored: null, initScripts: [AT_EVENT] });
    await callCount(page, 2);
    assert.equal(await theme(page), null);
    await emit(page, "lw:appearance-changed", "dark");
    assert.equal(await theme(page), "dark");
    assert.equal(await cached(page), "dark");
    await emit(page, "lw:appearance-changed", "auto");
    assert.equal(await theme(page), null);
    assert.equal(await cached(page), "auto");
    assert.deepEqual(await events(page), [
      [null, null],
      ["dark", "auto"],
      [null, "dark"],
    ]);
    await context.close();
  });

  test("get_appearance fails: the cached theme stays, the console says so, and the subscription is still made", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPage(browser, {
      stored: "dark",
      shell: { answers: { get_appearance: { error: "Failed to get app data dir: gone" } } },
      initScripts: [AT_EVENT],
    });
    await callCount(page, 2);
    assert.equal(await theme(page), "dark");
    assert.deepEqual(await events(page), []);
    assert.equal((await appearanceCalls(page))[1].cmd, "plugin:event|listen");
    assert.deepEqual(
      lines.filter((l) => l.type === "error").map((l) => l.text),
      ["Failed to load appearance setting: Failed to get app data dir: gone"],
    );
    await emit(page, "lw:appearance-changed", "light");
    assert.equal(await theme(page), "light");
    await context.close();
  });

  test("the subscription is refused: the stored appearance stays applied and the console says so", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPage(browser, {
      file: "reports.html",
      shell: {
        answers: { get_appearance: { value: "dark" } },
        refuseListen: ["lw:appearance-changed"],
      },
    });
    await callCount(page, 2);
    await page.waitForFunction(
      () => document.documentElement.getAttribute("data-theme") === "dark",
    );
    assert.deepEqual(
      lines.filter((l) => l.type === "error").map((l) => l.text),
      [
        "Failed to register appearance listener: event lw:appearance-changed may not be listened to",
      ],
    );
    await context.close();
  });

  test("storage that throws: the appearance is still applied and its event raised, silently", async () => {
    const {
      page,
      context,
      console: lines,
    } = await openPage(browser, {
      stored: { throws: true },
      shell: { answers: { get_appearance: { value: "dark" } } },
      initScripts: [AT_EVENT],
    });
    await callCount(page, 2);
    assert.equal(await theme(page), "dark");
    assert.deepEqual(await events(page), [["dark", "unreadable"]]);
    assert.deepEqual(
      lines.filter((l) => l.type === "error" || l.type === "pageerror"),
      [],
    );
    await context.close();
  });
});

describe("the stored appearance between cases", () => {
  test("a reload keeps what the case stored; the next case starts without it", async () => {
    const first = await openPage(browser, {
      shell: { answers: { get_appearance: { defer: true } } },
    });
    await first.page.evaluate(() => {
      localStorage.setItem("lw-appearance", "dark");
      document.cookie = "seen=1";
    });
    await first.page.reload({ waitUntil: "load" });
    assert.equal(await theme(first.page), "dark", "the no-flash script read it again");
    assert.equal(await cached(first.page), "dark");
    await first.context.close();

    const next = await openPage(browser, {
      shell: { answers: { get_appearance: { defer: true } } },
    });
    assert.equal(await theme(next.page), null);
    assert.equal(await cached(next.page), null);
    assert.equal(await next.page.evaluate(() => document.cookie), "");
    await next.context.close();
  });
});
