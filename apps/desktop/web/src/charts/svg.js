// SVG building blocks shared by the charts: elements, the chart's drawing surface, axis texts,
// the value axis with its gridlines, the empty state and the page-wide ids of gradients and patterns.

export const SVG_NS = "http://www.w3.org/2000/svg";

/**
 * An SVG element with its attributes written as text (null and undefined ones left out).
 * @param {string} tag
 * @param {Record<string, string | number | null | undefined>} [attrs]
 * @returns {SVGElement}
 */
export function svgEl(tag, attrs = {}) {
  const el = /** @type {SVGElement} */ (document.createElementNS(SVG_NS, tag));
  for (const [name, value] of Object.entries(attrs)) {
    if (value !== null && value !== undefined) el.setAttribute(name, String(value));
  }
  return el;
}

/**
 * A chart's drawing surface of W × H units, scaled to the slot's width.
 * @param {number} width
 * @param {number} height
 * @returns {SVGSVGElement}
 */
export function chartSvg(width, height) {
  return /** @type {SVGSVGElement} */ (
    svgEl("svg", {
      viewBox: `0 0 ${width} ${height}`,
      style: "width:100%;height:auto;display:block",
    })
  );
}

/**
 * An axis text (written as text, never as markup).
 * @param {number} x
 * @param {number} y
 * @param {string} text
 * @param {{size?: number, anchor?: "start" | "middle" | "end", fill: string, weight?: number}} style
 * @returns {SVGElement}
 */
export function axisText(x, y, text, style) {
  const el = svgEl("text", {
    x,
    y,
    "font-size": style.size ?? 10,
    "text-anchor": style.anchor ?? "start",
    fill: style.fill,
    "font-weight": style.weight,
  });
  el.textContent = text;
  return el;
}

/**
 * The value axis of a chart: a gridline at each row's height, from x1 to x2 (the row's own, or
 * the axis's), and the row's value written right-aligned at labelX when the row has a text.
 * @param {SVGElement} svg
 * @param {readonly {y: number, text?: string, x1?: number, x2?: number}[]} rows
 * @param {{x1?: number, x2?: number, labelX?: number, stroke: string, ink: string}} axis
 */
export function drawValueAxis(svg, rows, axis) {
  for (const row of rows) {
    svg.appendChild(
      svgEl("line", {
        x1: row.x1 ?? axis.x1,
        x2: row.x2 ?? axis.x2,
        y1: row.y,
        y2: row.y,
        stroke: axis.stroke,
        "stroke-width": 1,
      }),
    );
    if (row.text !== undefined && axis.labelX !== undefined) {
      svg.appendChild(
        axisText(axis.labelX, row.y + 3, row.text, { size: 9, anchor: "end", fill: axis.ink }),
      );
    }
  }
}

/**
 * What a chart without data shows: "No data" centred in a W × H drawing.
 * @param {HTMLElement} slot
 * @param {number} width
 * @param {number} height
 * @param {(name: string) => string} token
 */
export function drawEmptyState(slot, width, height, token) {
  const svg = chartSvg(width, height);
  // At its own size in a wider slot (a chart's drawing grows with the slot; a note does not).
  svg.style.maxWidth = `${width}px`;
  svg.style.margin = "0 auto";
  const text = axisText(width / 2, height / 2, "No data", {
    size: 13,
    anchor: "middle",
    fill: token("--ink-3"),
  });
  text.setAttribute("dominant-baseline", "middle");
  svg.appendChild(text);
  slot.appendChild(svg);
}

let lastId = 0;

/**
 * An id unique across the page, for gradients and patterns: the prefix, "-" and the next
 * number of one counter shared by all charts.
 * @param {string} prefix
 * @returns {string}
 */
export function nextId(prefix) {
  lastId += 1;
  return `${prefix}-${lastId}`;
}
