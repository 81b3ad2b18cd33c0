// The sparkline: a small line with a faint area under it, on a range that always holds 0.

import { prepareSlot, trackChart } from "./lifecycle.js";
import { linePath } from "./paths.js";
import { numberOr0 } from "./scale.js";
import { chartSvg, svgEl } from "./svg.js";
import { tokenReader } from "./tokens.js";

/**
 * @param {(number | {y?: number})[]} values
 * @param {{width: number, height: number}} frame
 * @returns {{x: number, y: number}[]}
 */
export function sparklinePoints(values, frame) {
  const ys = values.map((v) =>
    typeof v === "object" && v !== null ? numberOr0(v.y) : numberOr0(v),
  );
  const high = Math.max(0, ...ys);
  const low = Math.min(0, ...ys);
  const range = high - low || 1;
  const n = ys.length;
  return ys.map((v, i) => ({
    x: n === 1 ? frame.width / 2 : 2 + (i / (n - 1)) * (frame.width - 4),
    y: 2 + (1 - (v - low) / range) * (frame.height - 4),
  }));
}

/**
 * @param {HTMLElement} slot
 * @param {(number | {y?: number})[]} values
 * @param {{color?: string, width?: number, height?: number}} [options]
 */
export function sparkline(slot, values, options = {}) {
  trackChart(slot, () => sparkline(slot, values, options), { followSize: false });
  prepareSlot(slot);
  drawSparkline(slot, values, options, tokenReader());
}

/**
 * Draws a sparkline into a block without arranging redraws (the app bars redraw it with their
 * own rows).
 * @param {HTMLElement} slot
 * @param {(number | {y?: number})[]} values
 * @param {{color?: string, width?: number, height?: number}} options
 * @param {(name: string) => string} token
 */
export function drawSparkline(slot, values, options, token) {
  if (!Array.isArray(values) || values.length === 0) return;
  const width = options.width ?? 100;
  const height = options.height ?? 28;
  const color = token(options.color ?? "--ink-2");
  const points = sparklinePoints(values, { width, height });
  const svg = chartSvg(width, height);
  const d = linePath(points);
  if (points.length >= 2) {
    const first = points[0];
    const last = points[points.length - 1];
    svg.appendChild(
      svgEl("path", {
        d: `${d} L${last.x},${height - 2} L${first.x},${height - 2} Z`,
        fill: color,
        "fill-opacity": 0.1,
      }),
    );
  }
  svg.appendChild(
    svgEl("path", {
      d,
      fill: "none",
      stroke: color,
      "stroke-width": 1.5,
      "stroke-linecap": "round",
      "stroke-linejoin": "round",
    }),
  );
  slot.appendChild(svg);
}
