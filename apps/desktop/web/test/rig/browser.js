// The page rig: the built pages in Debian's chromium through playwright-core, served from
// apps/desktop/dist by request routing (every other request is aborted and recorded), with the
// fake shell injected at document start. The machine's network is closed, so nothing may reach
// outside: the flags below keep chromium's own background traffic off as well.
import { mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

import { installFakeShell } from "./fake-shell.js";

export const ORIGIN = "http://lumenwick.test";
export const DIST = fileURLToPath(new URL("../../../dist/", import.meta.url));
const ARTIFACTS =
  process.env.LUMENWICK_WEB_ARTIFACTS ?? fileURLToPath(new URL("../../../../../build/web-artifacts/", import.meta.url));

const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** @type {Record<string, string>} */
const CONTENT_TYPES = { html: "text/html", js: "text/javascript", css: "text/css" };

/** @returns {Map<string, Buffer>} every file of the built front end by its path ("/index.html") */
export function readDist() {
  /** @type {Map<string, Buffer>} */
  const files = new Map();
  /** @param {string} dir */
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.set(`/${relative(DIST, path).split("\\").join("/")}`, readFileSync(path));
    }
  };
  try {
    walk(DIST);
  } catch (err) {
    throw new Error(`the pages are not built (${DIST}): run the build first (${err})`);
  }
  return files;
}

/**
 * A browser for one suite. Playwright gives every launch a new, empty profile folder of its
 * own (user-data-dir), removed when the browser closes.
 * @returns {Promise<import("playwright-core").Browser>}
 */
export function launchBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_FLAGS });
}

/**
 * @typedef {object} PageOptions
 * @property {"index.html" | "reports.html"} [file]
 * @property {import("./fake-shell.js").FakeShellConfig} [shell] the fake shell's script
 * @property {string | null | {throws: true}} [stored] "lw-appearance" before the load: a text,
 *   null for a missing key, or browser storage that throws on every access
 * @property {string} [timezoneId]
 * @property {"light" | "dark"} [colorScheme] the system's colour scheme
 * @property {"reduce" | "no-preference"} [reducedMotion]
 * @property {{width: number, height: number}} [viewport]
 * @property {string} [userAgent]
 * @property {string[]} [initScripts] more scripts to run at document start, after the rig's
 * @property {boolean | number | string | Date} [clock] the page clock installed before the load,
 *   at time 0 (true) or at the time given: timers and animation frames run on it from the start
 */

/**
 * @typedef {object} OpenedPage
 * @property {import("playwright-core").Page} page
 * @property {import("playwright-core").BrowserContext} context
 * @property {string[]} aborted URLs of requests that were refused
 * @property {{type: string, text: string}[]} console the page's console lines
 */

/**
 * Opens one page of the built front end in a context of its own.
 * @param {import("playwright-core").Browser} browser
 * @param {PageOptions} [options]
 * @returns {Promise<OpenedPage>}
 */
export async function openPage(browser, options = {}) {
  const files = readDist();
  const file = options.file ?? "index.html";
  const context = await browser.newContext({
    timezoneId: options.timezoneId ?? "UTC",
    colorScheme: options.colorScheme ?? "light",
    reducedMotion: options.reducedMotion ?? "no-preference",
    viewport: options.viewport ?? (file === "index.html" ? { width: 320, height: 480 } : { width: 1100, height: 720 }),
    userAgent: options.userAgent,
    serviceWorkers: "block",
  });
  /** @type {string[]} */
  const aborted = [];
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    const body = url.origin === ORIGIN ? files.get(url.pathname === "/" ? "/index.html" : url.pathname) : undefined;
    if (!body) {
      aborted.push(route.request().url());
      await route.abort("blockedbyclient");
      return;
    }
    const extension = url.pathname.slice(url.pathname.lastIndexOf(".") + 1);
    await route.fulfill({ status: 200, contentType: CONTENT_TYPES[extension] ?? "text/html", body });
  });

  const shellConfig = { windowLabel: file === "index.html" ? "main" : "reports", ...(options.shell ?? {}) };
  await context.addInitScript({
    content: `(${installFakeShell.toString()})(window, ${JSON.stringify(shellConfig)});`,
  });
  // Counted from document start, so a test sees every theme change the page raises.
  await context.addInitScript({
    content: `window.__themeChanges = 0; window.addEventListener("lw:themechange", () => { window.__themeChanges += 1; });`,
  });
  const stored = options.stored;
  if (stored && typeof stored === "object") {
    await context.addInitScript({
      content: `Object.defineProperty(window, "localStorage", { configurable: true, get() { throw new DOMException("storage is off", "SecurityError"); } });`,
    });
  } else if (stored !== undefined) {
    // Seeded once per context, before the first document of the origin runs its scripts.
    await context.addInitScript({
      content: `if (!sessionStorage.getItem("__seeded")) { sessionStorage.setItem("__seeded", "1"); ${
        stored === null ? `localStorage.removeItem("lw-appearance");` : `localStorage.setItem("lw-appearance", ${JSON.stringify(stored)});`
      } }`,
    });
  }

  for (const content of options.initScripts ?? []) await context.addInitScript({ content });
  if (options.clock !== undefined && options.clock !== false) {
    await context.clock.install({ time: options.clock === true ? 0 : options.clock });
  }

  const page = await context.newPage();
  /** @type {{type: string, text: string}[]} */
  const consoleLines = [];
  page.on("console", (message) => consoleLines.push({ type: message.type(), text: message.text() }));
  page.on("pageerror", (error) => consoleLines.push({ type: "pageerror", text: String(error) }));
  await page.goto(`${ORIGIN}/${file}`, { waitUntil: "load" });
  return { page, context, aborted, console: consoleLines };
}

/**
 * @param {import("playwright-core").Page} page
 * @returns {Promise<{cmd: string, args: any}[]>} the fake shell's log of calls
 */
export function shellCalls(page) {
  return page.evaluate(() =>
    /** @type {any} */ (window).__lumenwick_shell.calls.map((/** @type {any} */ c) => ({ cmd: c.cmd, args: c.args })),
  );
}

/**
 * @param {import("playwright-core").Page} page
 * @param {string} event
 * @param {unknown} [payload]
 */
export function emit(page, event, payload) {
  return page.evaluate(([e, p]) => /** @type {any} */ (window).__lumenwick_shell.emit(e, p), [event, payload]);
}

/**
 * Settles the oldest waiting call of a deferred command.
 * @param {import("playwright-core").Page} page
 * @param {string} cmd
 * @param {{value: unknown} | {error: unknown}} outcome
 */
export function settle(page, cmd, outcome) {
  return page.evaluate(([c, o]) => /** @type {any} */ (window).__lumenwick_shell.settle(c, o), /** @type {const} */ ([cmd, outcome]));
}

/**
 * Saves what the page shows as an artifact of the test run (under build/, never committed).
 * @param {import("playwright-core").Page} page
 * @param {string} name
 * @returns {Promise<string>} the file written
 */
export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const path = join(ARTIFACTS, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}

/**
 * The shared module of the build, as the page loaded it (the browser answers the same module
 * instance for the same URL), for tests that call its exports inside the page.
 * @param {import("playwright-core").Page} page
 * @returns {Promise<string>} its path ("/assets/base-XXXXXXXX.js")
 */
export async function sharedModulePath(page) {
  return page.evaluate(() => {
    const link = /** @type {HTMLLinkElement | null} */ (document.querySelector('link[rel="modulepreload"]'));
    if (!link) throw new Error("no modulepreload link");
    return new URL(link.href).pathname;
  });
}
