// The past-cutoff chart: per night, the minutes a watched application ran past the cutoff, on
// a scale of at least 10 minutes, with the grace allowance marked (or "Strict mode").

import { growUp } from "./animate.js";
import { barShapeElement } from "./bar.js";
import { prepareSlot, slotWidth, trackChart } from "./lifecycle.js";
import { graceSecondsOf, nightDateText, nightStatusText } from "./night-status.js";
import { roundedTopBar } from "./paths.js";
import { niceScale, numberOr0, thinnedLabels } from "./scale.js";
import { axisText, chartSvg, drawEmptyState, drawValueAxis, svgEl } from "./svg.js";
import { tokenReader } from "./tokens.js";
import { addTooltip } from "./tooltip.js";

/** @typedef {import("./night-status.js").NightLike} NightLike */

const LEFT = 30;
const RIGHT_EDGE = 588;
const TOP = 16;
/** Room between the grace marker's text and the edge of its backing, in drawing units. */
const MARKER_PAD = 3;

/**
 * @param {NightLike} night
 * @returns {string} the token of a night's bar
 */
export function pastCutoffColor(night) {
  if (night.status === "fall") return "--fall";
  if (night.closedWithinGrace === true || night.status === "pardoned") return "--grace";
  return "--ink-3";
}

/**
 * @param {NightLike[]} nights at least one
 * @param {{height: number, graceSeconds: unknown}} frame
 */
export function pastCutoffLayout(nights, frame) {
  const height = frame.height;
  const plotWidth = RIGHT_EDGE - LEFT;
  const plotHeight = height - TOP - 22;
  const baseline = TOP + plotHeight;
  const minutes = nights.map((night) => Math.round(numberOr0(night.pastCutoffSeconds) / 60));
  const scale = niceScale(Math.max(10, ...minutes), 4);
  const yOf = (/** @type {number} */ v) => baseline - (v / scale.max) * plotHeight;
  const grid = Array.from({ length: scale.steps + 1 }, (_, g) => {
    const value = g * scale.step;
    return { value, y: yOf(value), text: `${Math.round(value)}m` };
  });
  const band = plotWidth / nights.length;
  const barWidth = Math.min(16, band * 0.55);
  const bars = nights.map((night, i) => {
    const x = LEFT + i * band + (band - barWidth) / 2;
    const m = minutes[i];
    const barHeight = m > 0 ? Math.max(2, (m / scale.max) * plotHeight) : 0;
    return {
      night,
      minutes: m,
      x,
      width: barWidth,
      y: baseline - barHeight,
      height: barHeight,
      color: pastCutoffColor(night),
      dot:
        m > 0
          ? null
          : {
              cx: x + barWidth / 2,
              cy: baseline - 3,
              r: 2.5,
              color:
                night.status === "paused" || night.status === "unverified"
                  ? "--unverified"
                  : "--clean",
            },
      band: { x: LEFT + i * band, y: TOP, width: band, height: plotHeight },
      label: String(night.label || night.weekdayLabel || night.date || ""),
    };
  });

  const G = graceSecondsOf(frame.graceSeconds);
  const text = G === 0 ? "Strict mode" : `${Math.max(1, Math.round(G / 60))}m grace`;
  // The backing covers the text with a little room around it.
  const boxWidth = text.length * 5 + 6 + 2 * MARKER_PAD;
  /** @type {null | {text: string, box: {x: number, y: number, width: number, height: number}, textY: number, line: number | null}} */
  let marker = null;
  if (G === 0) {
    marker = {
      text,
      box: { x: RIGHT_EDGE + MARKER_PAD - boxWidth, y: TOP, width: boxWidth, height: 15 },
      textY: TOP + 11,
      line: null,
    };
  } else if (G / 60 <= scale.max) {
    const lineY = yOf(G / 60);
    marker = {
      text,
      box: {
        x: RIGHT_EDGE + MARKER_PAD - boxWidth,
        y: lineY - 2 - 15,
        width: boxWidth,
        height: 15,
      },
      textY: lineY - 6,
      line: lineY,
    };
  }
  return { height, baseline, max: scale.max, grid, bars, marker };
}

/**
 * @param {HTMLElement} slot
 * @param {NightLike[]} nights
 * @param {{height?: number, graceSeconds?: number}} [options]
 */
export function pastCutoffChart(slot, nights, options = {}) {
  trackChart(slot, () => pastCutoffChart(slot, nights, options), { followSize: true });
  prepareSlot(slot);
  const token = tokenReader();
  const height = options.height ?? 190;
  if (!Array.isArray(nights) || nights.length === 0) {
    drawEmptyState(slot, 600, height, token);
    return;
  }
  const layout = pastCutoffLayout(nights, { height, graceSeconds: options.graceSeconds });
  const ink3 = token("--ink-3");
  const svg = chartSvg(600, height);
  drawValueAxis(svg, layout.grid, {
    x1: LEFT,
    x2: RIGHT_EDGE,
    labelX: 24,
    stroke: token("--line"),
    ink: ink3,
  });
  const tooltip = addTooltip(slot);
  const written = thinnedLabels(layout.bars.length, slotWidth(slot));
  /** @type {SVGElement[]} */
  const groups = [];
  layout.bars.forEach((bar, i) => {
    const group = svgEl("g");
    if (bar.dot) {
      group.appendChild(
        svgEl("circle", {
          cx: bar.dot.cx,
          cy: bar.dot.cy,
          r: bar.dot.r,
          fill: token(bar.dot.color),
        }),
      );
    } else {
      const shape = barShapeElement(
        roundedTopBar(bar.x, bar.y, bar.width, bar.height, 3),
        token(bar.color),
      );
      if (shape) group.appendChild(shape);
    }
    svg.appendChild(group);
    groups.push(group);
    const hover = svgEl("rect", { ...bar.band, fill: "transparent" });
    const text = nightStatusText(bar.night);
    const dateText = nightDateText(bar.night);
    hover.addEventListener("mousemove", (event) =>
      tooltip.show(/** @type {MouseEvent} */ (event), text, dateText),
    );
    hover.addEventListener("mouseleave", () => tooltip.hide());
    svg.appendChild(hover);
    if (written[i])
      svg.appendChild(
        axisText(bar.x + bar.width / 2, height - 6, bar.label, {
          size: 9,
          anchor: "middle",
          fill: ink3,
        }),
      );
  });
  const marker = layout.marker;
  if (marker) {
    // Drawn over the bands, so the pointer passes through to the night under it.
    const group = svgEl("g", { "pointer-events": "none" });
    if (marker.line !== null) {
      group.appendChild(
        svgEl("line", {
          x1: LEFT,
          x2: RIGHT_EDGE,
          y1: marker.line,
          y2: marker.line,
          stroke: token("--grace"),
          "stroke-width": 1,
          "stroke-dasharray": "3,3",
        }),
      );
    }
    group.appendChild(svgEl("rect", { ...marker.box, rx: 3, fill: token("--card") }));
    group.appendChild(
      axisText(RIGHT_EDGE, marker.textY, marker.text, {
        size: 9,
        anchor: "end",
        fill: marker.line === null ? ink3 : token("--grace"),
      }),
    );
    svg.appendChild(group);
  }
  slot.insertBefore(svg, slot.firstChild);
  for (const group of groups) growUp(group);
}
