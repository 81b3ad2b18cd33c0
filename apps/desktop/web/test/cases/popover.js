// Fixtures and steps shared by the popover page suites: statuses, configurations and summaries
// as the native side sends them, opening the popover page with the fake shell, and reading what
// the user sees.
import { emit, openPage, shellCalls } from "../rig/browser.js";

/** @typedef {import("playwright-core").Page} Page */

/** @param {object} [over] @returns {any} a status as the driver publishes it */
export const status = (over = {}) => ({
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
  current_window: null,
  paused_today: false,
  last_fall_pardoned: false,
  ...over,
});

/** @param {object} [over] @returns {any} */
export const graceStatus = (over = {}) =>
  status({
    state: "grace",
    grace_remaining_seconds: 125,
    grace_total_seconds: 300,
    watched_app_in_grace: "Visual Studio Code",
    current_window: { start: "21:00", end: "06:00" },
    ...over,
  });

/** @param {object} [over] @returns {any} */
export const config = (over = {}) => ({
  downtime_start: "21:00",
  downtime_end: "06:00",
  grace_seconds: 120,
  strict_mode: false,
  watched_apps: ["com.microsoft.VSCode", "com.apple.Terminal"],
  mode: "Public",
  server_url: "https://service.lumenwick.test",
  current_mode: "Public",
  monitoring_suspended: false,
  usage_tracking_enabled: true,
  idle_threshold_secs: 300,
  ...over,
});

/** @param {object} [over] @returns {any} */
export const wall = (over = {}) => ({
  has_session: true,
  handle: "nightowl",
  email: "owl@example.test",
  wall_rest_opt_in: false,
  ...over,
});

export const notLinked = { has_session: false, handle: null, email: null, wall_rest_opt_in: false };

/** @param {object} [over] @returns {any} a week with two days and two applications */
export const summary = (over = {}) => ({
  days: [
    { local_date: "2025-03-03", active_seconds: 5400, late_night_seconds: 600 },
    { local_date: "2025-03-04", active_seconds: 3600, late_night_seconds: 0 },
  ],
  top_apps: [
    {
      app_id: "com.microsoft.VSCode",
      category: "Editors & IDEs",
      active_seconds: 6000,
      display_name: "Visual Studio Code",
    },
    { app_id: "com.apple.Terminal", category: "Terminals", active_seconds: 3000 },
  ],
  total_active_seconds: 9000,
  tz: "Europe/Berlin",
  ...over,
});

/** A user agent of a Mac, for the translucent surfaces and the ⌘ forms. */
export const MAC_AGENT =
  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
/** The user agent of WebKitGTK on Linux. */
export const LINUX_AGENT =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15";

/**
 * @typedef {object} PopoverOptions
 * @property {Record<string, import("../rig/fake-shell.js").Scripted>} [answers]
 * @property {string[]} [refuseListen]
 * @property {number | string | Date} [clock] playwright's page clock from that time; it stands
 *   still once the first screen is drawn, and moves only as the test moves it
 * @property {"light" | "dark"} [theme] the stored appearance
 * @property {"reduce" | "no-preference"} [reducedMotion]
 * @property {string} [userAgent]
 * @property {string[]} [initScripts]
 * @property {boolean} [waitForScreen] wait for the first screen (default true)
 */

/**
 * Pauses the page clock a moment after the page's now. The clock runs on in real time until it
 * pauses, so on a busy machine the moment may have passed by the time the pause is asked for:
 * then it is tried again from the new now, a little further ahead.
 * @param {Page} page
 */
async function pauseSoon(page) {
  for (let ahead = 1000; ; ahead *= 2) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (err) {
      if (ahead >= 64_000 || !String(err).includes("to the past")) throw err;
    }
  }
}

/**
 * Opens the popover page on the fake shell and waits for its first screen.
 * @param {import("playwright-core").Browser} browser
 * @param {PopoverOptions} [options]
 */
export async function openPopover(browser, options = {}) {
  const theme = options.theme;
  const opened = await openPage(browser, {
    shell: {
      answers: {
        ...(theme ? { get_appearance: { value: theme } } : {}),
        ...(options.answers ?? {}),
      },
      refuseListen: options.refuseListen,
    },
    stored: theme,
    clock: options.clock,
    reducedMotion: options.reducedMotion,
    userAgent: options.userAgent,
    initScripts: options.initScripts,
  });
  if (options.waitForScreen !== false) await waitForScreen(opened.page);
  if (options.clock !== undefined) await pauseSoon(opened.page);
  if (theme)
    await opened.page.waitForFunction(
      (t) => document.documentElement.getAttribute("data-theme") === t,
      theme,
    );
  return opened;
}

/**
 * Waits until the popover shows the screen ("sign-in", "main", "grace", "fall") or the settings
 * panel ("settings"), and its event subscriptions are in place.
 * @param {Page} page
 * @param {string} [screen] any screen when not given
 */
export async function waitForScreen(page, screen) {
  await page.waitForFunction((name) => {
    const shell = /** @type {any} */ (window).__lumenwick_shell;
    const subscribed = [...shell.listeners.values()].some((l) => l.event === "unlinked");
    const drawn = document.querySelector("#app > .popover, #app > .settings-panel");
    if (!subscribed || !drawn) return false;
    const shown = drawn.classList.contains("settings-panel")
      ? "settings"
      : /** @type {HTMLElement} */ (drawn).dataset.screen;
    return name === undefined || shown === name;
  }, screen);
}

/**
 * Sends an event and waits for the screen it leads to.
 * @param {Page} page
 * @param {string} event
 * @param {unknown} payload
 * @param {string} [screen]
 */
export async function send(page, event, payload, screen) {
  await emit(page, event, payload);
  if (screen) await waitForScreen(page, screen);
}

/** @param {Page} page @param {string} selector @returns {Promise<string | null>} the element's text */
export const textOf = (page, selector) =>
  page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);

/** @param {Page} page @param {string} selector @returns {Promise<string[]>} the texts of every match */
export const textsOf = (page, selector) =>
  page.evaluate(
    (s) => [...document.querySelectorAll(s)].map((el) => el.textContent ?? ""),
    selector,
  );

/**
 * Waits until the element's text is the expected one.
 * @param {Page} page
 * @param {string} selector
 * @param {string | null} expected
 */
export async function waitForText(page, selector, expected) {
  try {
    await page.waitForFunction(
      ([s, e]) => (document.querySelector(s)?.textContent ?? null) === e,
      /** @type {const} */ ([selector, expected]),
      { timeout: 5000 },
    );
  } catch {
    throw new Error(
      `${selector} shows ${JSON.stringify(await textOf(page, selector))}, not ${JSON.stringify(expected)}`,
    );
  }
}

/**
 * @param {Page} page
 * @param {string} cmd
 * @returns {Promise<any[]>} the argument objects of every call of the command so far
 */
export async function callsOf(page, cmd) {
  return (await shellCalls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);
}

/**
 * Waits until the command has been called at least `count` times.
 * @param {Page} page
 * @param {string} cmd
 * @param {number} [count]
 */
export async function waitForCalls(page, cmd, count = 1) {
  await page.waitForFunction(
    ([c, n]) =>
      /** @type {any} */ (window).__lumenwick_shell.calls.filter((x) => x.cmd === c).length >= n,
    /** @type {const} */ ([cmd, count]),
    { timeout: 5000 },
  );
}

/**
 * Lets every answer and handler already under way run to its end: the fake shell answers at
 * once, so what a click or an event starts finishes before the page runs the next task.
 * @param {Page} page
 */
export async function settled(page) {
  await page.evaluate(() => null);
  await page.evaluate(() => null);
}

/** @param {Page} page @returns {Promise<string>} what the polite live region says */
export const spoken = (page) =>
  page.evaluate(() => document.querySelector('[aria-live="polite"]')?.textContent ?? "");

/** A text that is markup if anything lets it through unescaped. */
export const INJECTION = `<img src=x onerror="window.__injected=1">"'&`;

/** @param {Page} page @returns {Promise<boolean>} whether an injected element ran or exists */
export const injected = (page) =>
  page.evaluate(
    () => /** @type {any} */ (window).__injected === 1 || document.querySelector("img") !== null,
  );
