// Colours come from the design tokens on the root element, read at each draw, so that a redraw
// after a theme change picks up the other palette.

export const TOKEN_FALLBACK = "#888888";

/**
 * A token reader over the root element's style as it stands now. Make one per draw.
 * @returns {(name: string, fallback?: string) => string} the token's value, trimmed; when that
 *   is empty, the fallback, else #888888
 */
export function tokenReader() {
  const style = getComputedStyle(document.documentElement);
  return (name, fallback) => style.getPropertyValue(name).trim() || fallback || TOKEN_FALLBACK;
}

/**
 * One token's value as it stands now.
 * @param {string} name such as "--lamp"
 * @param {string} [fallback]
 * @returns {string}
 */
export function readToken(name, fallback) {
  return tokenReader()(name, fallback);
}
