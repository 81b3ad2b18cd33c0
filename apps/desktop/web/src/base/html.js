// Markup built by the `html` tag, the only markup that enters the page: every value put into the
// template is written as text (escaped as escapeHtml does) unless it is itself markup made by the
// tag; an array puts in each of its items the same way, one after the other. The text of a piece
// of markup reaches an element through unwrapMarkup, which takes nothing else:
//
//   element.innerHTML = unwrapMarkup(paneMarkup());
//
// (the linter lets only the tag's output and unwrapMarkup's answer reach innerHTML).

import { escapeHtml } from "./escape.js";

/** A piece of markup made by the tag (never from outside text). */
export class Markup {
  /** @type {string} */
  #text;

  /** @param {string} text */
  constructor(text) {
    this.#text = text;
    Object.freeze(this);
  }

  /** @returns {string} the markup's text */
  toString() {
    return this.#text;
  }
}

/** @typedef {Markup | string | number | boolean | null | undefined} HtmlItem */
/** @typedef {HtmlItem | readonly HtmlItem[]} HtmlValue a value put into the tag's template */

/**
 * @param {unknown} value
 * @returns {string}
 */
function written(value) {
  if (value instanceof Markup) return value.toString();
  if (Array.isArray(value)) return value.map(written).join("");
  return escapeHtml(value);
}

/**
 * The tag: `html\`<b>${name}</b>\`` is the markup with the name written as text.
 * @param {TemplateStringsArray} strings
 * @param {...HtmlValue} values
 * @returns {Markup}
 */
export function html(strings, ...values) {
  let text = strings[0];
  values.forEach((value, i) => {
    text += written(value) + strings[i + 1];
  });
  return new Markup(text);
}

/**
 * The text of a piece of markup, for an element's innerHTML.
 * @param {Markup} markup
 * @returns {string}
 */
export function unwrapMarkup(markup) {
  if (!(markup instanceof Markup))
    throw new TypeError("only markup made by the html tag is written");
  return markup.toString();
}
