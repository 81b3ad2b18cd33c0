// The stacked bar chart: one bar per day, its segments (categories) stacked from the bottom on
// a scale in hours, a tooltip listing the segments, labels under the bars and a dot legend.

import { growUp } from "./animate.js";
import { barShapeElement } from "./bar.js";
import { dotLegend } from "./legend.js";
import { prepareSlot, slotWidth, trackChart } from "./lifecycle.js";
import { roundedTopBar } from "./paths.js";
import { niceScale, numberOr0, thinnedLabels } from "./scale.js";
import { axisText, chartSvg, drawEmptyState, svgEl } from "./svg.js";
import { tokenReader } from "./tokens.js";
import { addTooltip } from "./tooltip.js";

/**
 * @typedef {object} Segment
 * @property {string} key
 * @property {number} value seconds
 * @property {string} color a colour token
 * @property {string} label
 */

/**
 * @typedef {object} StackedBar
 * @property {string} x
 * @property {string} [label]
 * @property {Segment[]} segments
 */

const LEFT = 34;
const RIGHT = 12;
const TOP = 16;
const WIDTH = 600;

/** @param {number} seconds @returns {string} whole hours: "3h" */
export function hoursText(seconds) {
  return `${Math.round(seconds / 3600)}h`;
}

/**
 * @typedef {object} StackedLayout
 * @property {string[]} keys every segment key, in the order first met
 * @property {{key: string, color: string, label: string}[]} legend empty with fewer than 2 keys
 * @property {{y: number, value: number, text: string | null}[]} grid
 * @property {{x: number, width: number, label: string, total: number, totalHeight: number,
 *   segments: {segment: Segment, y: number, height: number, top: boolean}[],
 *   hover: {x: number, y: number, width: number, height: number}}[]} bars
 * @property {number} baseline
 * @property {number} height
 */

/**
 * @param {StackedBar[]} bars at least one
 * @param {number} height
 * @returns {StackedLayout}
 */
export function stackedLayout(bars, height) {
  const plotWidth = WIDTH - LEFT - RIGHT;
  const plotHeight = height - TOP - 22;
  const baseline = TOP + plotHeight;
  /** @type {Map<string, {key: string, color: string, label: string}>} */
  const keys = new Map();
  for (const bar of bars) {
    for (const segment of bar.segments ?? []) {
      if (!keys.has(segment.key))
        keys.set(segment.key, { key: segment.key, color: segment.color, label: segment.label });
    }
  }
  const totals = bars.map((bar) =>
    (bar.segments ?? []).reduce((sum, s) => sum + numberOr0(s.value), 0),
  );
  const hours = niceScale(Math.max(0, ...totals) / 3600, 4);
  const max = hours.max * 3600;
  const step = hours.step * 3600;
  const grid = Array.from({ length: hours.steps + 1 }, (_, g) => {
    const value = g * step;
    return {
      value,
      y: baseline - (value / max) * plotHeight,
      text: g > 0 ? hoursText(value) : null,
    };
  });
  const band = plotWidth / bars.length;
  const width = Math.min(24, band * 0.6);
  return {
    keys: [...keys.keys()],
    legend: keys.size >= 2 ? [...keys.values()] : [],
    grid,
    baseline,
    height,
    bars: bars.map((bar, i) => {
      const x = LEFT + i * band + (band - width) / 2;
      const drawn = (bar.segments ?? []).filter((s) => numberOr0(s.value) > 0);
      let top = baseline;
      const segments = drawn.map((segment, j) => {
        const h = (numberOr0(segment.value) / max) * plotHeight;
        top -= h;
        return { segment, y: top, height: h, top: j === drawn.length - 1 };
      });
      const totalHeight = baseline - top;
      const hoverTop = baseline - Math.max(2, totalHeight);
      return {
        x,
        width,
        label: String(bar.label ?? bar.x),
        total: totals[i],
        totalHeight,
        segments,
        hover: { x: x - 2, y: hoverTop, width: width + 4, height: baseline + 2 - hoverTop },
      };
    }),
  };
}

/**
 * @param {HTMLElement} slot
 * @param {StackedBar[]} bars
 * @param {{height?: number}} [options]
 */
export function stackedBarChart(slot, bars, options = {}) {
  trackChart(slot, () => stackedBarChart(slot, bars, options), { followSize: true });
  prepareSlot(slot);
  const token = tokenReader();
  const height = options.height ?? 220;
  if (!Array.isArray(bars) || bars.length === 0) {
    drawEmptyState(slot, WIDTH, height, token);
    return;
  }
  const layout = stackedLayout(bars, height);
  const ink3 = token("--ink-3");
  const surface = token("--surface");
  const line = token("--line");

  const svg = chartSvg(WIDTH, height);
  for (const g of layout.grid) {
    svg.appendChild(
      svgEl("line", { x1: LEFT, x2: 588, y1: g.y, y2: g.y, stroke: line, "stroke-width": 1 }),
    );
    if (g.text !== null)
      svg.appendChild(axisText(28, g.y + 3, g.text, { size: 9, anchor: "end", fill: ink3 }));
  }
  const tooltip = addTooltip(slot);
  const written = thinnedLabels(layout.bars.length, slotWidth(slot));
  /** @type {SVGElement[]} */
  const groups = [];
  layout.bars.forEach((bar, i) => {
    const group = svgEl("g");
    bar.segments.forEach(({ segment, y, height: h, top }, j) => {
      const fill = token(segment.color);
      const shape = top
        ? barShapeElement(roundedTopBar(bar.x, y, bar.width, h, 4), fill)
        : svgEl("rect", { x: bar.x, y, width: bar.width, height: h, fill });
      if (shape) group.appendChild(shape);
      if (j > 0) {
        const boundary = y + h;
        group.appendChild(
          svgEl("line", {
            x1: bar.x,
            x2: bar.x + bar.width,
            y1: boundary,
            y2: boundary,
            stroke: surface,
            "stroke-width": 1,
          }),
        );
      }
    });
    if (group.childNodes.length > 0) {
      svg.appendChild(group);
      groups.push(group);
    }
    const hover = svgEl("rect", { ...bar.hover, fill: "transparent" });
    const rows = bar.segments.map(({ segment }) => ({
      color: token(segment.color),
      text: `${segment.label}: ${hoursText(numberOr0(segment.value))}`,
    }));
    hover.addEventListener("mousemove", (event) =>
      tooltip.showRows(/** @type {MouseEvent} */ (event), bar.label, rows),
    );
    hover.addEventListener("mouseleave", () => tooltip.hide());
    svg.appendChild(hover);
    if (written[i]) {
      svg.appendChild(
        axisText(bar.x + bar.width / 2, height - 6, bar.label, {
          size: 9,
          anchor: "middle",
          fill: ink3,
        }),
      );
    }
  });
  slot.insertBefore(svg, slot.firstChild);
  if (layout.legend.length > 0) {
    slot.appendChild(
      dotLegend(layout.legend.map((entry) => ({ color: token(entry.color), label: entry.label }))),
    );
  }
  for (const group of groups) growUp(group);
}
