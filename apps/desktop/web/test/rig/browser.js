// The page rig: the built pages in Debian's chromium through playwright-core, served from
// apps/desktop/dist by request routing (every other request is aborted and recorded), with the
// fake shell injected at document start. The machine's network is closed, so nothing may reach
// outside: the flags below keep chromium's own background traffic off as well.
import { mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

import { installFakeShell } from "./fake-shell.js";

export const ORIGIN = "http://lumenwick.test";
export const DIST = fileURLToPath(new URL("../../../dist/", import.meta.url));
const ARTIFACTS =
  process.env.LUMENWICK_WEB_ARTIFACTS ??
  fileURLToPath(new URL("../../../../../build/web-artifacts/", import.meta.url));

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

// Chromium builds its omnibox popup as a page of its own (a renderer process) for every window,
// and every page of the rig is a window: turned off, a new page costs about a third of the
// processor time it did.
const DISABLED_FEATURES = ["WebUIOmniboxPopup", "WebUIOmniboxAimPopup"];

/**
 * The features playwright turns off at every launch. Chromium takes the last --disable-features
 * alone, so the rig's own are added to this list rather than given beside it.
 * @returns {string[] | null} null where playwright's list is not found
 */
function playwrightDisabledFeatures() {
  const source = readFileSync(
    createRequire(import.meta.url).resolve("playwright-core/lib/coreBundle"),
    "utf8",
  );
  const list = /\bdisabledFeatures = \[([^\]]*)\]/.exec(source);
  const names = list ? [...list[1].matchAll(/^\s*"([^"]+)",?$/gm)].map((m) => m[1]) : [];
  return names.length > 0 ? names : null;
}

/**
 * A browser for one suite. Playwright gives every launch a new, empty profile folder of its
 * own (user-data-dir), removed when the browser closes.
 * @returns {Promise<import("playwright-core").Browser>}
 */
export function launchBrowser() {
  const playwrights = playwrightDisabledFeatures();
  // Without playwright's list the rig leaves the features as they are rather than lose its.
  const features = playwrights
    ? [`--disable-features=${[...playwrights, ...DISABLED_FEATURES].join(",")}`]
    : [];
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [...CHROMIUM_FLAGS, ...features],
  });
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
 * What a case holds of its browser context. A case closes it when it is done: that closes the
 * case's page, and the context too when the case had one of its own.
 * @typedef {object} CaseContext
 * @property {() => Promise<void>} close
 * @property {(page: import("playwright-core").Page) => Promise<import("playwright-core").CDPSession>} newCDPSession
 */

/**
 * @typedef {object} OpenedPage
 * @property {import("playwright-core").Page} page
 * @property {CaseContext} context
 * @property {string[]} aborted URLs of requests that were refused
 * @property {{type: string, text: string}[]} console the page's console lines
 */

/** @type {Map<string, Buffer> | undefined} the built front end, read once per suite */
let served;

/**
 * Contexts that no case holds, per browser and per what only a context can set. A context is
 * handed to one case at a time, and goes back here only when that case closed it.
 * @type {WeakMap<import("playwright-core").Browser, Map<string, import("playwright-core").BrowserContext[]>>}
 */
const idleContexts = new WeakMap();
/**
 * Where a shared context writes the requests it refused: the list of the case that holds it.
 * @type {WeakMap<import("playwright-core").BrowserContext, string[]>}
 */
const abortLists = new WeakMap();
/**
 * The clean-up of a context after its last case, true once done; the next case's page opens
 * while it runs, and loads after it.
 * @type {WeakMap<import("playwright-core").BrowserContext, Promise<boolean>>}
 */
const cleanUps = new WeakMap();

/** What every context starts with; a page of a shared context sets its own on top. */
const CONTEXT_DEFAULTS = /** @type {const} */ ({
  colorScheme: "light",
  reducedMotion: "no-preference",
  viewport: { width: 320, height: 480 },
  serviceWorkers: "block",
});

// Storage is the context's and so outlives a case's page: every tab starts with none. Keyed on
// sessionStorage, which is the tab's own, so a reload within the case keeps what the case stored.
const EMPTY_STORAGE_PER_TAB = `try {
  if (!sessionStorage.getItem("__tabStarted")) { sessionStorage.setItem("__tabStarted", "1"); localStorage.clear(); }
} catch {}`;

/**
 * Opens one page of the built front end. A case gets a page of its own; it shares its browser
 * context with the suite's other cases of the same time zone and user agent, one case at a time,
 * unless it runs the page clock, which belongs to a context and stays installed in it: such a
 * case gets a context of its own.
 * @param {import("playwright-core").Browser} browser
 * @param {PageOptions} [options]
 * @returns {Promise<OpenedPage>}
 */
export async function openPage(browser, options = {}) {
  const file = options.file ?? "index.html";
  const viewport =
    options.viewport ??
    (file === "index.html" ? { width: 320, height: 480 } : { width: 1100, height: 720 });
  const colorScheme = options.colorScheme ?? "light";
  const reducedMotion = options.reducedMotion ?? "no-preference";
  const contextOptions = { timezoneId: options.timezoneId ?? "UTC", userAgent: options.userAgent };
  /** @type {string[]} */
  const aborted = [];

  /** @type {import("playwright-core").Page} */
  let page;
  /** @type {CaseContext} */
  let handle;
  const clock = options.clock;
  if (clock !== undefined && clock !== false) {
    const context = await browser.newContext({
      ...CONTEXT_DEFAULTS,
      ...contextOptions,
      viewport,
      colorScheme,
      reducedMotion,
    });
    await context.route("**/*", (route) => serve(route, aborted));
    await addScripts(context, file, options);
    await context.clock.install({ time: clock === true ? 0 : clock });
    page = await context.newPage();
    handle = { close: () => context.close(), newCDPSession: (p) => context.newCDPSession(p) };
  } else {
    const key = JSON.stringify([contextOptions.timezoneId, contextOptions.userAgent ?? null]);
    const { context, tab } = await sharedContextPage(browser, key, contextOptions);
    abortLists.set(context, aborted);
    /** @type {Promise<void> | undefined} */
    let closing;
    handle = {
      close: () =>
        (closing ??= (async () => {
          await tab.close();
          // What a page may leave beyond its origin's storage (which every tab starts without):
          // the front end sets none of it, but no case hands any to the next.
          const cleanUp = Promise.all([context.clearCookies(), context.clearPermissions()]);
          cleanUps.set(
            context,
            cleanUp.then(
              () => true,
              () => false,
            ),
          );
          idleContexts.get(browser)?.get(key)?.push(context);
        })()),
      newCDPSession: (p) => context.newCDPSession(p),
    };
    // Installed, the clock would stay in the shared context for every later case.
    Object.defineProperty(tab, "clock", {
      configurable: true,
      get() {
        throw new Error(
          "this page shares its browser context: a case that runs the page clock opens it with the clock option",
        );
      },
    });
    await tab.setViewportSize(viewport);
    await tab.emulateMedia({ colorScheme, reducedMotion });
    await tab.addInitScript({ content: EMPTY_STORAGE_PER_TAB });
    await addScripts(tab, file, options);
    page = tab;
  }

  /** @type {{type: string, text: string}[]} */
  const consoleLines = [];
  page.on("console", (message) =>
    consoleLines.push({ type: message.type(), text: message.text() }),
  );
  page.on("pageerror", (error) => consoleLines.push({ type: "pageerror", text: String(error) }));
  await page.goto(`${ORIGIN}/${file}`, { waitUntil: "load" });
  return { page, context: handle, aborted, console: consoleLines };
}

/**
 * A new page in an idle shared context of that key, or in a new one.
 * @param {import("playwright-core").Browser} browser
 * @param {string} key
 * @param {import("playwright-core").BrowserContextOptions} contextOptions
 */
async function sharedContextPage(browser, key, contextOptions) {
  let pool = idleContexts.get(browser);
  if (!pool) idleContexts.set(browser, (pool = new Map()));
  const idle = pool.get(key) ?? [];
  pool.set(key, idle);
  for (let context = idle.pop(); context; context = idle.pop()) {
    const [tab, clean] = await Promise.all([context.newPage(), cleanUps.get(context)]);
    if (clean) return { context, tab };
    // Its clean-up failed: it is not used again.
    await context.close().catch(() => {});
  }
  const context = await browser.newContext({ ...CONTEXT_DEFAULTS, ...contextOptions });
  await context.route("**/*", (route) => serve(route, abortLists.get(context) ?? []));
  return { context, tab: await context.newPage() };
}

/**
 * Answers a request with the built file of its path, or refuses it and writes it down.
 * @param {import("playwright-core").Route} route
 * @param {string[]} aborted
 */
async function serve(route, aborted) {
  served ??= readDist();
  const url = new URL(route.request().url());
  const body =
    url.origin === ORIGIN
      ? served.get(url.pathname === "/" ? "/index.html" : url.pathname)
      : undefined;
  if (!body) {
    aborted.push(route.request().url());
    await route.abort("blockedbyclient");
    return;
  }
  const extension = url.pathname.slice(url.pathname.lastIndexOf(".") + 1);
  await route.fulfill({ status: 200, contentType: CONTENT_TYPES[extension] ?? "text/html", body });
}

/**
 * The document-start scripts of one case, on its own context or on its page.
 * @param {import("playwright-core").BrowserContext | import("playwright-core").Page} scope
 * @param {"index.html" | "reports.html"} file
 * @param {PageOptions} options
 */
async function addScripts(scope, file, options) {
  const shellConfig = {
    windowLabel: file === "index.html" ? "main" : "reports",
    ...(options.shell ?? {}),
  };
  await scope.addInitScript({
    content: `(${installFakeShell.toString()})(window, ${JSON.stringify(shellConfig)});`,
  });
  // A screen that wires an id its markup lacks throws here, where the product only logs it.
  await scope.addInitScript({ content: "window.__lumenwick_strict_wiring = true;" });
  // Counted from document start, so a test sees every theme change the page raises.
  await scope.addInitScript({
    content: `window.__themeChanges = 0; window.addEventListener("lw:themechange", () => { window.__themeChanges += 1; });`,
  });
  const stored = options.stored;
  if (stored && typeof stored === "object") {
    await scope.addInitScript({
      content: `Object.defineProperty(window, "localStorage", { configurable: true, get() { throw new DOMException("storage is off", "SecurityError"); } });`,
    });
  } else if (stored !== undefined) {
    // Seeded once per tab, before the first document of the origin runs its scripts.
    await scope.addInitScript({
      content: `if (!sessionStorage.getItem("__seeded")) { sessionStorage.setItem("__seeded", "1"); ${
        stored === null
          ? `localStorage.removeItem("lw-appearance");`
          : `localStorage.setItem("lw-appearance", ${JSON.stringify(stored)});`
      } }`,
    });
  }
  for (const content of options.initScripts ?? []) await scope.addInitScript({ content });
}

/**
 * @param {import("playwright-core").Page} page
 * @returns {Promise<{cmd: string, args: any}[]>} the fake shell's log of calls
 */
export function shellCalls(page) {
  return page.evaluate(() =>
    /** @type {any} */ (window).__lumenwick_shell.calls.map((/** @type {any} */ c) => ({
      cmd: c.cmd,
      args: c.args,
    })),
  );
}

/**
 * @param {import("playwright-core").Page} page
 * @param {string} event
 * @param {unknown} [payload]
 */
export function emit(page, event, payload) {
  return page.evaluate(
    ([e, p]) => /** @type {any} */ (window).__lumenwick_shell.emit(e, p),
    [event, payload],
  );
}

/**
 * Settles the oldest waiting call of a deferred command.
 * @param {import("playwright-core").Page} page
 * @param {string} cmd
 * @param {{value: unknown} | {error: unknown}} outcome
 */
export function settle(page, cmd, outcome) {
  return page.evaluate(
    ([c, o]) => /** @type {any} */ (window).__lumenwick_shell.settle(c, o),
    /** @type {const} */ ([cmd, outcome]),
  );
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
    const link = /** @type {HTMLLinkElement | null} */ (
      document.querySelector('link[rel="modulepreload"]')
    );
    if (!link) throw new Error("no modulepreload link");
    return new URL(link.href).pathname;
  });
}
