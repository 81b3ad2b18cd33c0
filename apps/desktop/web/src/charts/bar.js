// The bar chart: one rounded bar per point on a nice scale, labels under the bars, a tooltip
// per band. The popover's week card draws it to the slot's own width (fitWidth).

import { formatSeconds } from "../base/dates.js";
import { growUp } from "./animate.js";
import { prepareSlot, slotWidth, trackChart } from "./lifecycle.js";
import { roundedTopBar } from "./paths.js";
import { niceScale, numberOr0, thinnedLabels } from "./scale.js";
import { axisText, chartSvg, drawEmptyState, drawValueAxis, svgEl } from "./svg.js";
import { tokenReader } from "./tokens.js";
import { addTooltip } from "./tooltip.js";

/**
 * @typedef {object} ChartPoint
 * @property {string | number} x the key, and the label when `label` is missing
 * @property {number} [y] missing counts as 0
 * @property {string} [label]
 */

/**
 * @typedef {object} BarOptions
 * @property {string} [color] a colour token, "--lamp-mark" by default
 * @property {number} [height] 220 by default
 * @property {boolean} [fitWidth] draw as wide as the slot is, in px
 * @property {(value: number) => string} [formatY] the tooltip's value text; formatSeconds by default
 */

/**
 * @typedef {object} BarLayout
 * @property {number} width
 * @property {number} height
 * @property {{x1: number, x2: number, y: number}[]} grid
 * @property {{x: number, y: number, width: number, height: number, drawn: boolean,
 *   band: {x: number, y: number, width: number, height: number}, labelX: number,
 *   label: string, value: number}[]} bars
 * @property {number} labelY
 * @property {number} labelSize
 */

/**
 * Where everything of a bar chart goes.
 * @param {ChartPoint[]} points at least one
 * @param {{height: number, fitWidth: boolean, slotWidth: number}} frame
 * @returns {BarLayout}
 */
export function barLayout(points, frame) {
  const width = frame.fitWidth && frame.slotWidth > 0 ? frame.slotWidth : 600;
  const height = frame.height;
  const left = frame.fitWidth ? 4 : 24;
  const right = frame.fitWidth ? 4 : 12;
  const top = 16;
  const plotWidth = width - left - right;
  const plotHeight = height - top - 22;
  const values = points.map((p) => numberOr0(p.y));
  const scale = niceScale(Math.max(0, ...values), 4);
  const grid = Array.from({ length: scale.steps + 1 }, (_, g) => ({
    x1: left,
    x2: width - right,
    y: top + plotHeight - ((g * scale.step) / scale.max) * plotHeight,
  }));
  const band = plotWidth / points.length;
  const barWidth = Math.min(24, band * 0.6);
  const bars = points.map((point, i) => {
    const x = left + i * band + (band - barWidth) / 2;
    const barHeight = (values[i] / scale.max) * plotHeight;
    return {
      x,
      y: top + plotHeight - barHeight,
      width: barWidth,
      height: barHeight,
      drawn: barHeight > 0.5,
      band: { x: left + i * band, y: top, width: band, height: plotHeight },
      labelX: x + barWidth / 2,
      label: String(point.label ?? point.x),
      value: values[i],
    };
  });
  return { width, height, grid, bars, labelY: height - 6, labelSize: frame.fitWidth ? 10 : 9 };
}

/**
 * Draws an SVG shape of the bar with a rounded top, or nothing.
 * @param {import("./paths.js").BarShape} shape
 * @param {string} fill
 * @returns {SVGElement | null}
 */
export function barShapeElement(shape, fill) {
  if (shape.kind === "none") return null;
  if (shape.kind === "rect") {
    return svgEl("rect", {
      x: shape.x,
      y: shape.y,
      width: shape.width,
      height: shape.height,
      fill,
    });
  }
  return svgEl("path", { d: shape.d, fill });
}

/**
 * @param {HTMLElement} slot
 * @param {ChartPoint[]} points
 * @param {BarOptions} [options]
 */
export function barChart(slot, points, options = {}) {
  trackChart(slot, () => barChart(slot, points, options), { followSize: true });
  prepareSlot(slot);
  const token = tokenReader();
  const height = options.height ?? 220;
  if (!Array.isArray(points) || points.length === 0) {
    drawEmptyState(slot, 600, height, token);
    return;
  }
  const width = slotWidth(slot);
  const layout = barLayout(points, {
    height,
    fitWidth: options.fitWidth === true,
    slotWidth: width,
  });
  const formatY = options.formatY ?? formatSeconds;
  const color = token(options.color ?? "--lamp-mark");
  const line = token("--line");
  const ink3 = token("--ink-3");

  const svg = chartSvg(layout.width, layout.height);
  drawValueAxis(svg, layout.grid, { stroke: line, ink: ink3 });
  const tooltip = addTooltip(slot);
  const written = thinnedLabels(layout.bars.length, width);
  /** @type {SVGElement[]} */
  const growing = [];
  layout.bars.forEach((bar, i) => {
    if (bar.drawn) {
      const shape = barShapeElement(roundedTopBar(bar.x, bar.y, bar.width, bar.height, 4), color);
      if (shape) {
        svg.appendChild(shape);
        growing.push(shape);
      }
    }
    const hover = svgEl("rect", { ...bar.band, fill: "transparent" });
    hover.addEventListener("mousemove", (event) =>
      tooltip.show(/** @type {MouseEvent} */ (event), formatY(bar.value), bar.label),
    );
    hover.addEventListener("mouseleave", () => tooltip.hide());
    svg.appendChild(hover);
    if (written[i]) {
      svg.appendChild(
        axisText(bar.labelX, layout.labelY, bar.label, {
          size: layout.labelSize,
          anchor: "middle",
          fill: ink3,
        }),
      );
    }
  });
  slot.insertBefore(svg, slot.firstChild);
  for (const shape of growing) growUp(shape);
}
