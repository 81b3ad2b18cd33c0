// Every text from outside the page enters markup through here.

/** @type {Record<string, string>} */
const REFERENCES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

/**
 * The text with "&", "<", ">", '"' and "'" written as character references: safe inside
 * element content and inside an attribute value in either kind of quotes.
 * @param {unknown} text
 * @returns {string}
 */
export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (ch) => REFERENCES[ch]);
}
