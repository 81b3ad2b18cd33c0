// The ring: a fraction as an arc that runs clockwise from the top over a track, with a centre
// text and an optional label. Drawn again with a new value, it glides from the value it showed
// before. The grace countdown draws it every second: a ring drawn again in the same slot with
// the same shape and palette keeps its elements and changes only the arc's offset and colour and
// the centre's characters that turned, so that a second costs the repaint of what moved.

import { afterTwoFrames, transitionOf } from "./animate.js";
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
 * What a drawn ring keeps on its slot, so that the next drawing of the same ring changes only
 * what moved: the arc's offset and colour, and the characters of the centre text that differ.
 * @typedef {object} DrawnRing
 * @property {SVGSVGElement} svg
 * @property {SVGElement} arc
 * @property {SVGElement} centre the centre text
 * @property {string} shape everything else the drawing depends on; another shape is drawn anew
 * @property {number} glide counts the arc's moves, so that a move overtaken by the next does nothing
 */

/** @type {WeakMap<HTMLElement, DrawnRing>} */
const drawnRings = new WeakMap();

/** @returns {boolean} whether the page is asked for reduced motion */
function reducedMotion() {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/**
 * Brings the centre text to `text`, keeping its text node and replacing only the characters that
 * differ from those it shows (a text of another length is written whole).
 * @param {SVGElement} centre
 * @param {string} text
 */
function setCentreText(centre, text) {
  const node = centre.firstChild;
  if (!(node instanceof Text) || centre.childNodes.length !== 1) {
    centre.textContent = text;
    return;
  }
  const shown = node.data;
  if (shown === text) return;
  if (shown.length !== text.length) {
    node.data = text;
    return;
  }
  for (let i = 0; i < text.length; i++) {
    if (shown[i] !== text[i]) node.replaceData(i, 1, text[i]);
  }
}

/**
 * Moves the arc from one dash offset to another: at once under reduced motion or when its end
 * moves less than a device pixel (the frames of such a glide would show nothing the last one does
 * not, as a second of a long countdown), else easing after two frames (the start painted first).
 * A later move cancels one still waiting for its frames.
 * @param {DrawnRing} ring
 * @param {number} from
 * @param {number} to
 * @param {number} pixelsPerUnit device pixels per unit of the drawing
 */
function moveArc(ring, from, to, pixelsPerUnit) {
  const glide = ++ring.glide;
  const style = ring.arc.style;
  style.transition = "";
  if (reducedMotion() || Math.abs(to - from) * pixelsPerUnit < 1) {
    style.setProperty("stroke-dashoffset", String(to));
    return;
  }
  style.setProperty("stroke-dashoffset", String(from));
  if (from === to) return;
  afterTwoFrames(() => {
    if (ring.glide !== glide) return;
    style.transition = transitionOf("stroke-dashoffset");
    style.setProperty("stroke-dashoffset", String(to));
  });
}

/**
 * @param {HTMLElement} slot
 * @param {number} fraction
 * @param {RingOptions} [options]
 */
export function ringChart(slot, fraction, options = {}) {
  trackChart(slot, () => ringChart(slot, fraction, options), { followSize: false });
  const token = tokenReader();
  const state = slotState(slot);
  const drawnWidth = slot.getBoundingClientRect().width;
  const hasLabel = options.label !== undefined && options.label !== null && options.label !== "";
  const layout = ringLayout(fraction, {
    size: options.height ?? 140,
    thickness: options.thickness ?? 12,
    previous: state.ringValue,
    centerText: options.centerText,
    hasLabel,
    drawnWidth,
  });
  state.ringValue = layout.value;
  const thickness = options.thickness ?? 12;
  const pixelsPerUnit =
    ((drawnWidth > 0 ? drawnWidth : layout.size) / layout.size) * (window.devicePixelRatio || 1);
  const color = token(options.color ?? "--lamp-mark");
  const shape = JSON.stringify([
    layout.size,
    thickness,
    layout.labelSize,
    hasLabel ? String(options.label) : null,
    token("--card-hi"),
    token("--ink"),
    token("--ink-3"),
  ]);

  // The same ring drawn again (the grace countdown, every second): only what changed moves.
  const drawn = drawnRings.get(slot);
  if (drawn && drawn.shape === shape && drawn.svg.parentNode === slot) {
    if (drawn.arc.getAttribute("stroke") !== color) drawn.arc.setAttribute("stroke", color);
    setCentreText(drawn.centre, layout.centerText);
    // The same value again leaves the arc where it is, or gliding where it was going.
    if (layout.fromOffset !== layout.toOffset)
      moveArc(drawn, layout.fromOffset, layout.toOffset, pixelsPerUnit);
    return;
  }

  prepareSlot(slot);
  const { center, radius, size } = layout;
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
    stroke: color,
    "stroke-width": thickness,
    "stroke-linecap": "round",
    transform: `rotate(-90 ${center} ${center})`,
    "stroke-dasharray": layout.circumference,
  });
  svg.appendChild(arc);

  const centre = svgEl("text", {
    x: center,
    y: layout.centerY,
    "text-anchor": "middle",
    "font-size": layout.centerSize,
    "font-weight": 600,
    fill: token("--ink"),
  });
  setCentreText(centre, layout.centerText);
  svg.appendChild(centre);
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
  /** @type {DrawnRing} */
  const ring = { svg, arc, centre, shape, glide: 0 };
  drawnRings.set(slot, ring);
  moveArc(ring, layout.fromOffset, layout.toOffset, pixelsPerUnit);
}
