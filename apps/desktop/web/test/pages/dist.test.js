// What the build leaves in apps/desktop/dist: exactly the two pages, the three modules and the
// three style sheets, the pages' heads in their fixed order, and pages, modules and style
// sheets that refer to each other by the names of this one build.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { readDist } from "../rig/browser.js";

const files = readDist();
const text = (/** @type {string} */ path) => {
  const data = files.get(path);
  assert.ok(data, `${path} is built`);
  return data.toString("utf8");
};
const TAG = "[A-Za-z0-9_-]{8}";

/** @param {string} base @param {string} ext @returns {string} the one built file of that name */
function asset(base, ext) {
  const found = [...files.keys()].filter((path) =>
    new RegExp(`^/assets/${base}-${TAG}\\.${ext}$`).test(path),
  );
  assert.equal(found.length, 1, `one /assets/${base}-*.${ext}: ${found}`);
  return found[0];
}

/**
 * The elements of a document's head in order, with their attributes and inner text.
 * @param {string} html
 */
function headOf(html) {
  const head = /<head>([\s\S]*?)<\/head>/.exec(html);
  assert.ok(head, "a head");
  /** @type {{tag: string, attrs: Record<string, string>, inner: string}[]} */
  const elements = [];
  const pattern = /<(meta|title|script|link|style|base)\b([^>]*)>(?:([\s\S]*?)<\/\1>)?/g;
  for (const match of head[1].matchAll(pattern)) {
    /** @type {Record<string, string>} */
    const attrs = {};
    for (const attr of match[2].matchAll(/([a-z-]+)(?:="([^"]*)")?/g))
      attrs[attr[1]] = attr[2] ?? "";
    elements.push({ tag: match[1], attrs, inner: match[3] ?? "" });
  }
  const rest = head[1].replace(pattern, "").trim();
  assert.equal(rest, "", "nothing else in the head");
  return elements;
}

const NO_FLASH = `try {
        var theme = localStorage.getItem("lw-appearance");
        if (theme === "light" || theme === "dark") {
          document.documentElement.setAttribute("data-theme", theme);
        }
      } catch (e) {}`;

describe("the built front end", () => {
  test("holds exactly the two pages and the six assets, named base-name, tag, extension", () => {
    const expected = [
      "/index.html",
      "/reports.html",
      asset("main", "js"),
      asset("reports", "js"),
      asset("base", "js"),
      asset("base", "css"),
      asset("main", "css"),
      asset("reports", "css"),
    ];
    assert.deepEqual([...files.keys()].sort(), expected.sort());
  });

  for (const [page, title, module, sheet] of [
    ["/index.html", "Lumenwick", "main", "main"],
    ["/reports.html", "Lumenwick Reports", "reports", "reports"],
  ]) {
    test(`${page}: the head in its order, the no-flash script first of the scripts`, () => {
      const html = text(page);
      assert.match(html, /^<!doctype html>\s*<html lang="en">/i);
      const head = headOf(html);
      assert.deepEqual(
        head.map(({ tag, attrs }) => [tag, attrs]),
        [
          ["meta", { charset: "UTF-8" }],
          ["meta", { name: "viewport", content: "width=device-width, initial-scale=1.0" }],
          ["title", {}],
          ["script", {}],
          ["script", { type: "module", crossorigin: "", src: asset(module, "js") }],
          ["link", { rel: "modulepreload", crossorigin: "", href: asset("base", "js") }],
          ["link", { rel: "stylesheet", crossorigin: "", href: asset("base", "css") }],
          ["link", { rel: "stylesheet", crossorigin: "", href: asset(sheet, "css") }],
        ],
      );
      assert.equal(head[2].inner, title);
      assert.equal(head[3].inner.trim(), NO_FLASH, "the same no-flash script, word for word");
      assert.match(html, /<body>\s*<div id="app"><\/div>\s*<\/body>/);
    });
  }

  test("each page module starts with a static import of the shared module of this build", () => {
    const shared = asset("base", "js").slice("/assets/".length);
    for (const module of [asset("main", "js"), asset("reports", "js")]) {
      const source = text(module);
      assert.match(
        source,
        new RegExp(`^import\\s*\\{[^}]+\\}\\s*from\\s*"\\./${shared.replace(/[.-]/g, "\\$&")}";`),
        module,
      );
    }
  });

  test("no module imports at run time or names a page; no sheet loads anything from outside", () => {
    for (const base of ["main", "reports", "base"]) {
      const source = text(asset(base, "js"));
      assert.doesNotMatch(source, /\bimport\s*\(/, `${base} imports nothing at run time`);
      assert.doesNotMatch(source, /(index|reports)\.html/, `${base} names no page`);
    }
    for (const base of ["main", "reports", "base"]) {
      const sheet = text(asset(base, "css"));
      assert.doesNotMatch(sheet, /@import/, `${base} imports no sheet`);
      const urls = [...sheet.matchAll(/url\(\s*["']?([^"')]*)/g)].map((m) => m[1]);
      assert.ok(
        urls.every((url) => url.startsWith("data:")),
        `${base} refers to no file: ${urls.filter((u) => !u.startsWith("data:"))}`,
      );
    }
  });

  test("the shared module carries the whole command layer and every helper", () => {
    const exported = /export\s*\{([^}]*)\}\s*;?\s*$/.exec(text(asset("base", "js")));
    assert.ok(exported, "the shared module ends with its exports");
    const names = new Set(
      exported[1].split(",").map((part) =>
        part
          .trim()
          .split(/\s+as\s+/)
          .pop(),
      ),
    );
    for (const name of [
      "invokeCommand",
      "listenEvent",
      "getStatus",
      "setConfig",
      "quitApp",
      "showAccountSettings",
      "onStatusChanged",
      "onShowAccountSettings",
      "applyAppearance",
      "initAppearance",
      "APPEARANCE_STORAGE_KEY",
      "addDays",
      "dateUtil",
      "curfewRangeText",
      "untrackedSummary",
      "reportCategories",
      "categoryKeyOf",
      "reportAppName",
      "escapeHtml",
      "setWindowSize",
      "Channel",
    ]) {
      assert.ok(names.has(name), `exports ${name}`);
    }
  });

  test("the fonts travel inside the shared sheet: Geist and Geist Mono, 400 to 700", () => {
    const sheet = text(asset("base", "css"));
    const faces = [...sheet.matchAll(/@font-face\s*\{([^}]*)\}/g)].map((m) => m[1]);
    const weights = (/** @type {string} */ family) =>
      [
        ...new Set(
          faces
            .filter((f) => new RegExp(`font-family:\\s*"?${family}"?;`).test(f))
            .map((f) => /font-weight:\s*(\d+)/.exec(f)?.[1]),
        ),
      ].sort();
    assert.deepEqual(weights("Geist"), ["400", "500", "600", "700"]);
    assert.deepEqual(weights("Geist Mono"), ["400", "500", "600", "700"]);
    assert.ok(
      faces.every((f) => /font-display:\s*swap/.test(f) && /url\(data:font\/woff2;base64,/.test(f)),
    );
  });
});
