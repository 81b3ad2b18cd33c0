// Every popover screen in light and dark, saved as artifacts of the test run to be looked at: the
// sign-in screen in its three states, the main screen in its variants, the grace countdown, the
// fall and its pardon, and the settings view. Each shot also checks that nothing spills out of
// the popover's 320 pixels.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { emit, launchBrowser, screenshot } from "../rig/browser.js";
import {
  config,
  graceStatus,
  notLinked,
  openPopover,
  status,
  summary,
  waitForScreen,
} from "../cases/popover.js";

/** @type {import("playwright-core").Browser} */
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const notLinkedAnswers = {
  get_status: { error: "Driver not initialized" },
  get_config: { error: "Driver not initialized" },
  get_wall_settings: { value: notLinked },
  start_pairing: { value: { pair_url: "https://lumenwick.app/pair/9F3K-22QX" } },
};
const release = {
  "plugin:updater|check": {
    value: {
      rid: 7,
      currentVersion: "0.1.9",
      version: "0.2.0",
      date: null,
      body: null,
      rawJson: {},
    },
  },
  "plugin:updater|download": { value: 8 },
};

/**
 * @typedef {object} Shot
 * @property {string} name
 * @property {Record<string, any>} [answers]
 * @property {string} screen the screen it ends on
 * @property {(page: import("playwright-core").Page) => Promise<void>} [steps] what the user does first
 */

/** @type {Shot[]} */
const shots = [
  { name: "sign-in", answers: notLinkedAnswers, screen: "sign-in" },
  {
    name: "sign-in-error",
    answers: {
      ...notLinkedAnswers,
      start_pairing: { error: "Couldn't start sign-in: can't reach api.lumenwick.app" },
    },
    screen: "sign-in",
    steps: async (page) => {
      await page.click("#signInBtn");
      await page.waitForSelector(".pairing-error");
    },
  },
  {
    name: "sign-in-waiting",
    answers: notLinkedAnswers,
    screen: "sign-in",
    steps: async (page) => {
      await page.click("#signInBtn");
      await page.waitForSelector("#pvCopyCodeBtn");
    },
  },
  {
    name: "sign-in-expired",
    answers: notLinkedAnswers,
    screen: "sign-in",
    steps: async (page) => {
      await emit(page, "pairing-expired");
      await page.waitForFunction(
        () => document.querySelector(".sign-in-prompt")?.textContent === "Link expired — try again",
      );
    },
  },
  {
    name: "main",
    screen: "main",
    steps: (page) => page.waitForSelector(".week-app-row").then(() => {}),
  },
  {
    name: "main-watching-update",
    answers: {
      ...release,
      get_status: {
        value: status({
          streak: 12,
          current_window: { start: "21:00", end: "06:00" },
          state: "grace",
          grace_paused: true,
        }),
      },
    },
    screen: "main",
    steps: (page) => page.waitForSelector("#updateBanner").then(() => {}),
  },
  {
    name: "main-milestone",
    answers: { get_status: { value: status({ streak: 6 }) } },
    screen: "main",
    steps: async (page) => {
      await emit(page, "status-changed", status({ streak: 7 }));
      await page.waitForSelector(".milestone-caption");
    },
  },
  {
    name: "main-overridden-suspended",
    answers: {
      get_status: {
        value: status({
          state: "overridden",
          overridden_app: "Visual Studio Code",
          override_remaining_seconds: 1500,
          paused_today: true,
          overrides_remaining: 1,
        }),
      },
      get_config: { value: config({ monitoring_suspended: true, usage_tracking_enabled: false }) },
    },
    screen: "main",
  },
  {
    name: "main-pause-confirm",
    screen: "main",
    steps: async (page) => {
      await page.click("#pauseBtn");
      await page.waitForSelector("#pauseConfirmPanel");
    },
  },
  {
    name: "main-paused-feedback",
    answers: {
      get_local_usage_summary: { value: summary({ total_active_seconds: 0, top_apps: [] }) },
    },
    screen: "main",
    steps: async (page) => {
      await page.evaluate(
        (s) => /** @type {any} */ (window).__lumenwick_shell.script("get_status", { value: s }),
        status({ paused_today: true, pauses_remaining: 3 }),
      );
      await page.click("#pauseBtn");
      await page.click("#confirmPauseBtn");
      await page.waitForFunction(() =>
        document.querySelector(".pv-body")?.textContent?.includes("✓ Paused today"),
      );
    },
  },
  {
    name: "grace",
    answers: { get_status: { value: graceStatus({ streak: 12 }) } },
    screen: "grace",
  },
  {
    name: "grace-last-seconds",
    answers: {
      get_status: { value: graceStatus({ grace_remaining_seconds: 24, overrides_remaining: 0 }) },
    },
    screen: "grace",
  },
  {
    name: "fall",
    answers: { get_status: { value: status({ state: "violation", streak: 0 }) } },
    screen: "fall",
  },
  {
    name: "fall-pardoned",
    answers: {
      get_status: { value: status({ state: "violation", streak: 12, last_fall_pardoned: true }) },
    },
    screen: "fall",
  },
  {
    name: "settings",
    screen: "settings",
    steps: async (page) => {
      await page.click("#settingsBtn");
      await waitForScreen(page, "settings");
    },
  },
];

/**
 * The button rows on the page: how their buttons lie ("side by side" on one line, "stacked" each
 * as wide as the row, else "mixed") and the labels that take more than one line.
 * @param {import("playwright-core").Page} page
 * @returns {Promise<{labels: string[], layout: string, widths: number[], wrapped: string[]}[]>}
 */
function buttonRows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(".popover .pv-btnrow")].map((row) => {
      const width = row.getBoundingClientRect().width;
      const buttons = [...row.children].map((el) => {
        const box = el.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(el);
        const lines = new Set(
          [...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)),
        );
        return { label: el.textContent ?? "", top: box.top, width: box.width, lines: lines.size };
      });
      const oneLine = buttons.every((b) => Math.abs(b.top - buttons[0].top) < 0.5);
      const fullWidth = buttons.every((b) => Math.abs(b.width - width) < 0.5);
      const layout =
        buttons.length > 1 && oneLine ? "side by side" : fullWidth ? "stacked" : "mixed";
      return {
        labels: buttons.map((b) => b.label),
        layout,
        widths: buttons.map((b) => Math.round(b.width)),
        wrapped: buttons.filter((b) => b.lines !== 1).map((b) => b.label),
      };
    }),
  );
}

describe("two-button rows", () => {
  // labels, and how the popover's body lays them out
  /** @type {[string, string, string, string][]} */
  const rows = [
    ["two short labels share the row equally", "Later", "Cancel", "side by side"],
    [
      "two long labels stack, full width",
      "Own it — share the card",
      "Start night 1 · lights out",
      "stacked",
    ],
    [
      "a long label with a short one that cannot share a line stack too",
      "I'm closing it, I swear",
      "Override (2 left) and more",
      "stacked",
    ],
  ];
  for (const [name, first, second, layout] of rows) {
    test(name, async () => {
      const { page, context } = await openPopover(browser, {});
      await page.evaluate(
        ([a, b]) => {
          const row = document.createElement("div");
          row.className = "pv-btnrow";
          for (const label of [a, b]) {
            const button = document.createElement("button");
            button.type = "button";
            button.className = "btn btn-secondary btn-sm";
            button.textContent = label;
            row.appendChild(button);
          }
          document.querySelector(".pv-body")?.appendChild(row);
        },
        [first, second],
      );
      await page.evaluate(() => document.fonts.ready);
      const [drawn] = await buttonRows(page).then((all) =>
        all.filter((r) => r.labels[0] === first),
      );
      assert.equal(drawn.layout, layout, JSON.stringify(drawn));
      assert.deepEqual(drawn.wrapped, []);
      if (layout === "side by side") assert.equal(drawn.widths[0], drawn.widths[1], "equal halves");
      await context.close();
    });
  }
});

describe("screenshots of every popover screen", () => {
  for (const shot of shots) {
    for (const theme of /** @type {const} */ (["light", "dark"])) {
      test(`${shot.name} in ${theme}`, async () => {
        const { page, context, aborted } = await openPopover(browser, {
          theme,
          answers: shot.answers,
        });
        if (shot.steps) await shot.steps(page);
        await waitForScreen(page, shot.screen);
        await page.evaluate(() => document.fonts.ready);
        if (shot.screen === "settings") await page.setViewportSize({ width: 680, height: 520 });
        else {
          // The window as the popover sizes it.
          const height = await page.evaluate(() =>
            Math.ceil(
              /** @type {Element} */ (document.querySelector(".popover")).getBoundingClientRect()
                .height,
            ),
          );
          await page.setViewportSize({ width: 320, height: Math.min(800, Math.max(200, height)) });
          const spill = await page.evaluate(() =>
            [...document.querySelectorAll(".popover *")]
              .filter((el) => {
                const box = el.getBoundingClientRect();
                return box.width > 0 && (box.left < -0.5 || box.right > 320.5);
              })
              .map((el) => el.className || el.tagName),
          );
          assert.deepEqual(spill, [], "nothing wider than the popover");
          // A label that runs past its button's edges reads as cut off, though the button fits.
          const overflowing = await page.evaluate(() =>
            [...document.querySelectorAll(".popover button")]
              .filter(
                (el) =>
                  el.getBoundingClientRect().width > 0 && el.scrollWidth > el.clientWidth + 0.5,
              )
              .map((el) => el.id || el.textContent),
          );
          assert.deepEqual(overflowing, [], "every button holds its label");
          for (const row of await buttonRows(page)) {
            assert.deepEqual(row.wrapped, [], "every label on one line");
            assert.ok(
              row.layout !== "mixed",
              `side by side or stacked full width: ${JSON.stringify(row)}`,
            );
          }
        }
        await screenshot(page, `popover-${shot.name}-${theme}`);
        assert.deepEqual(aborted, []);
        await context.close();
      });
    }
  }
});
