// The html tag: every value written as text, exactly as escapeHtml writes it, unless it is markup
// the tag made; and only such markup is unwrapped for an element.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { escapeHtml, html, unwrapMarkup } from "../../src/base/index.js";
import { escapeCases } from "../cases/helpers.js";

/** @typedef {import("../../src/base/html.js").Markup} Markup */

const HOSTILE = `<img src=x onerror="window.__injected=1">"'&`;

describe("html tag", () => {
  for (const [input] of escapeCases) {
    test(`writes ${JSON.stringify(input)} as escapeHtml does, in content and in attributes`, () => {
      const markup = html`<p title="${input}">${input}</p>`;
      assert.equal(
        unwrapMarkup(markup),
        `<p title="${escapeHtml(input)}">${escapeHtml(input)}</p>`,
      );
    });
  }

  /** @type {[string, Markup, string][]} */
  const cases = [
    ["markup from the tag is put in as it is", html`<b>${html`<i>x</i>`}</b>`, "<b><i>x</i></b>"],
    [
      "an array puts in each item, markup as it is and text escaped",
      html`<ul>${[html`<li>a</li>`, HOSTILE, 3]}</ul>`,
      `<ul><li>a</li>${escapeHtml(HOSTILE)}3</ul>`,
    ],
    [
      "a value that only looks like markup is text",
      html`${{ toString: () => "<b>" }}`,
      "&lt;b&gt;",
    ],
    ["numbers, booleans and the empty text", html`${0}|${false}|${""}`, "0|false|"],
    ["a template without values is its text", html`<br>&amp;`, "<br>&amp;"],
  ];
  for (const [name, markup, expected] of cases) {
    test(name, () => assert.equal(unwrapMarkup(markup), expected));
  }

  test("unwrapMarkup takes nothing but the tag's markup", () => {
    for (const value of ["<b>x</b>", { toString: () => "<b>x</b>" }, null, undefined]) {
      assert.throws(() => unwrapMarkup(/** @type {any} */ (value)), TypeError);
    }
  });
});
