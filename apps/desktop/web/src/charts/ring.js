// The ring: a fraction as an arc that runs clockwise from the top over a track, with a centre
// text and an optional label. Drawn again with a new value, it glides from the value it showed
// before (the grace countdown redraws it every second).

import { easeStyle } from "./animate.js";
import { prepareSlot, slotState, trackChart } from "./lifecycle.js";
import { numberOr0 } from "./scale.js";
import { chartSvg, svgEl } from "./svg.js";
import { tokenReader } from "./tokens.js";

/**
 * @typedef {object} RingOptions
 * @property {string} [color] a colour token, "--lamp-mark" by default
 * @property {string} [centerText] the value in per cent by default
 * @property {string} [label]
 * @property {number} [height] the drawing's side, 140 by default
 * @property {number} [thickness] the arc's width, 12 by default
 */

/**
 * @typedef {object} RingLayout
 * @property {number} size
 * @property {number} center
 * @property {number} radius
 * @property {number} circumference
 * @property {number} value the fraction drawn, within 0 … 1
 * @property {number} fromOffset the dash offset the arc starts from
 * @property {number} toOffset the dash offset it eases to
 * @property {string} centerText
 * @property {number} centerY
 * @property {number} centerSize
 * @property {number} labelY
 * @property {number} labelSize
 */

/** The smallest size of the ring's label on the page, in px. */
export const MIN_LABEL_PX = 10;

/**
 * @param {number} fraction
 * @returns {number} within 0 … 1 (anything else that is not a number is 0)
 */
export function clampFraction(fraction) {
  return Math.min(1, Math.max(0, numberOr0(fraction)));
}

/**
 * @param {number} fraction
 * @param {{size: number, thickness: number, previous: number | undefined, centerText?: string, hasLabel: boolean, drawnWidth?: number}} frame
 *   drawnWidth: the px the drawing takes on the page, when known
 * @returns {RingLayout}
 */
export function ringLayout(fraction, frame) {
  const value = clampFraction(fraction);
  const size = frame.size;
  const center = size / 2;
  const radius = size / 2 - frame.thickness / 2 - 2;
  const circumference = 2 * Math.PI * radius;
  const previous = frame.previous === undefined ? 0 : frame.previous;
  return {
    size,
    center,
    radius,
    circumference,
    value,
    fromOffset: circumference * (1 - previous),
    toOffset: circumference * (1 - value),
    centerText: frame.centerText ?? `${Math.round(value * 100)}%`,
    centerY: frame.hasLabel ? center - 2 : center + 6,
    centerSize: 0.19 * size,
    labelY: center + 0.14 * size,
    // The drawing scales to its slot; the label stays readable in a small one.
    labelSize: Math.max(
      0.075 * size,
      frame.drawnWidth && frame.drawnWidth > 0 ? (MIN_LABEL_PX * size) / frame.drawnWidth : 0,
    ),
  };
}

/**
 * @param {HTMLElement} slot
 * @param {number} fraction
 * @param {RingOptions} [options]
 */
export function ringChart(slot, fraction, options = {}) {
  trackChart(slot, () => ringChart(slot, fraction, options), { followSize: false });
  prepareSlot(slot);
  const token = tokenReader();
  const state = slotState(slot);
  const hasLabel = options.label !== undefined && options.label !== null && options.label !== "";
  const layout = ringLayout(fraction, {
    size: options.height ?? 140,
    thickness: options.thickness ?? 12,
    previous: state.ringValue,
    centerText: options.centerText,
    hasLabel,
    drawnWidth: slot.getBoundingClientRect().width,
  });
  state.ringValue = layout.value;

  const { center, radius, size } = layout;
  const thickness = options.thickness ?? 12;
  const svg = chartSvg(size, size);
  svg.appendChild(
    svgEl("circle", {
      cx: center,
      cy: center,
      r: radius,
      fill: "none",
      stroke: token("--card-hi"),
      "stroke-width": thickness,
    }),
  );
  const arc = svgEl("circle", {
    cx: center,
    cy: center,
    r: radius,
    fill: "none",
    stroke: token(options.color ?? "--lamp-mark"),
    "stroke-width": thickness,
    "stroke-linecap": "round",
    transform: `rotate(-90 ${center} ${center})`,
    "stroke-dasharray": layout.circumference,
  });
  svg.appendChild(arc);

  const text = svgEl("text", {
    x: center,
    y: layout.centerY,
    "text-anchor": "middle",
    "font-size": layout.centerSize,
    "font-weight": 600,
    fill: token("--ink"),
  });
  text.textContent = layout.centerText;
  svg.appendChild(text);
  if (hasLabel) {
    const label = svgEl("text", {
      x: center,
      y: layout.labelY,
      "text-anchor": "middle",
      "font-size": layout.labelSize,
      fill: token("--ink-3"),
    });
    label.textContent = String(options.label);
    svg.appendChild(label);
  }
  slot.appendChild(svg);
  easeStyle(arc, "stroke-dashoffset", String(layout.fromOffset), String(layout.toOffset));
}
