// The area chart: a line (smooth or straight) over a gradient area on a scale from 0, with an
// optional shaded stretch from one point to the right edge (the curfew), a grid with value
// texts, an end dot and a hover guide with its tooltip.

import { drawIn, fadeIn } from "./animate.js";
import { prepareSlot, trackChart } from "./lifecycle.js";
import { linePath, smoothPath } from "./paths.js";
import { niceScale, numberOr0 } from "./scale.js";
import { axisText, chartSvg, drawEmptyState, drawValueAxis, nextId, svgEl } from "./svg.js";
import { tokenReader } from "./tokens.js";
import { addTooltip } from "./tooltip.js";

/** @typedef {import("./bar.js").ChartPoint} ChartPoint */

/**
 * @typedef {object} AreaOptions
 * @property {string} [color] a colour token, "--lamp-mark" by default
 * @property {number} [height] 220 by default
 * @property {string} [curve] "smooth" for a curve, anything else straight lines
 * @property {number} [maxY] a fixed top of the scale (3 grid steps); else a nice scale
 * @property {(value: number) => string} [formatY] value to text
 * @property {number} [shadeFromIndex] shade from this point to the right edge
 * @property {string} [shadeLabel] "curfew" by default
 */

const LEFT = 40;
const RIGHT_EDGE = 588;
const TOP = 16;
const PLOT_WIDTH = 548;

/**
 * @typedef {object} AreaLayout
 * @property {number} height
 * @property {number} plotHeight
 * @property {number} max
 * @property {{x: number, y: number, value: number, label: string}[]} points
 * @property {{y: number, value: number}[]} grid
 * @property {number} baseline
 * @property {{x: number, width: number, labelX: number, labelAnchor: "start" | "end", onNight: boolean} | null} shade
 */

/**
 * @param {ChartPoint[]} points at least one
 * @param {{height: number, maxY?: number, shadeFromIndex?: number}} frame
 * @returns {AreaLayout}
 */
export function areaLayout(points, frame) {
  const n = points.length;
  const plotHeight = frame.height - 38;
  const values = points.map((p) => numberOr0(p.y));
  const fixed = typeof frame.maxY === "number" && frame.maxY > 0;
  const scale = niceScale(Math.max(0, ...values), 4);
  const max = fixed ? /** @type {number} */ (frame.maxY) : scale.max;
  const count = fixed ? 3 : scale.steps;
  const yOf = (/** @type {number} */ v) => TOP + plotHeight - (v / max) * plotHeight;
  const xOf = (/** @type {number} */ i) => (n === 1 ? 314 : LEFT + (i / (n - 1)) * PLOT_WIDTH);
  const grid = Array.from({ length: count + 1 }, (_, g) => {
    const value = (g / count) * max;
    return { value, y: yOf(value) };
  });
  let shade = null;
  const from = frame.shadeFromIndex;
  if (typeof from === "number" && Number.isFinite(from) && from < n) {
    const x = xOf(Math.max(0, from));
    const width = RIGHT_EDGE - x;
    const wide = width >= 44;
    shade = {
      x,
      width,
      labelX: wide ? x + 6 : x - 5,
      labelAnchor: /** @type {"start" | "end"} */ (wide ? "start" : "end"),
      onNight: wide,
    };
  }
  return {
    height: frame.height,
    plotHeight,
    max,
    points: points.map((p, i) => ({
      x: xOf(i),
      y: yOf(values[i]),
      value: values[i],
      label: String(p.label ?? p.x),
    })),
    grid,
    baseline: TOP + plotHeight,
    shade,
  };
}

/**
 * The nearest point to a position along the plot, in drawing units.
 * @param {number} x
 * @param {number} count the number of points
 * @returns {number}
 */
export function nearestIndex(x, count) {
  if (count <= 1) return 0;
  const i = Math.round(((x - LEFT) / PLOT_WIDTH) * (count - 1));
  return Math.min(count - 1, Math.max(0, i));
}

/**
 * @param {SVGElement} defs
 * @param {string} id
 * @param {string} color
 * @param {[number, number]} opacities top and bottom
 */
function verticalGradient(defs, id, color, opacities) {
  const gradient = svgEl("linearGradient", { id, x1: 0, y1: 0, x2: 0, y2: 1 });
  gradient.append(
    svgEl("stop", { offset: 0, "stop-color": color, "stop-opacity": opacities[0] }),
    svgEl("stop", { offset: 1, "stop-color": color, "stop-opacity": opacities[1] }),
  );
  defs.appendChild(gradient);
}

/** @typedef {(name: string) => string} Token */

/**
 * The curfew's stretch: a night gradient from its point to the right edge, with its label inside
 * when it is wide enough, else just left of it.
 * @param {SVGSVGElement} svg
 * @param {SVGElement} defs
 * @param {AreaLayout} layout
 * @param {string} label
 * @param {Token} token
 */
function drawShade(svg, defs, layout, label, token) {
  const shade = /** @type {NonNullable<AreaLayout["shade"]>} */ (layout.shade);
  const shadeId = nextId("al-shade");
  verticalGradient(defs, shadeId, token("--night"), [0.9, 0.78]);
  svg.appendChild(
    svgEl("rect", {
      x: shade.x,
      y: TOP,
      width: shade.width,
      height: layout.plotHeight,
      fill: `url(#${shadeId})`,
    }),
  );
  svg.appendChild(
    axisText(shade.labelX, TOP + 12, label, {
      size: 9,
      anchor: shade.labelAnchor,
      fill: shade.onNight ? token("--moon") : token("--ink-3"),
      weight: 600,
    }),
  );
}

/**
 * @param {number} x
 * @param {number} y
 * @param {{color: string, surface: string}} ink
 * @returns {SVGElement} a point's dot, ringed in the surface's colour
 */
function pointDot(x, y, ink) {
  return svgEl("circle", {
    cx: x,
    cy: y,
    r: 4,
    fill: ink.color,
    stroke: ink.surface,
    "stroke-width": 2,
  });
}

/**
 * The series: the gradient area down to the baseline, the line over it and the last point's dot.
 * @param {SVGSVGElement} svg
 * @param {AreaLayout} layout
 * @param {{smooth: boolean, gradientId: string, color: string, surface: string}} look
 * @returns {{area: SVGElement, stroke: SVGElement}} the two shapes that animate in
 */
function drawSeries(svg, layout, look) {
  const pts = layout.points;
  const d = look.smooth ? smoothPath(pts) : linePath(pts);
  const first = pts[0];
  const last = pts[pts.length - 1];
  const area = svgEl("path", {
    d: `${d} L${last.x},${layout.baseline} L${first.x},${layout.baseline} Z`,
    fill: `url(#${look.gradientId})`,
  });
  const stroke = svgEl("path", {
    d,
    fill: "none",
    stroke: look.color,
    "stroke-width": 1.75,
    "stroke-linecap": "round",
    "stroke-linejoin": "round",
  });
  svg.append(area, stroke, pointDot(last.x, last.y, look));
  return { area, stroke };
}

/**
 * The hover's shapes, hidden until the pointer is over the plot: the guide line and the dot at
 * the first point, and the transparent area over the plot that takes the pointer.
 * @param {AreaLayout} layout
 * @param {{color: string, surface: string, ink3: string}} look
 * @returns {{guide: SVGElement, hoverDot: SVGElement, hover: SVGElement}}
 */
function hoverShapes(layout, look) {
  const first = layout.points[0];
  const guide = svgEl("line", {
    x1: first.x,
    x2: first.x,
    y1: TOP,
    y2: layout.baseline,
    stroke: look.ink3,
    "stroke-width": 1,
    visibility: "hidden",
  });
  const hoverDot = pointDot(first.x, first.y, look);
  hoverDot.setAttribute("visibility", "hidden");
  const hover = svgEl("rect", {
    x: LEFT,
    y: 0,
    width: PLOT_WIDTH,
    height: layout.height,
    fill: "transparent",
  });
  return { guide, hoverDot, hover };
}

/**
 * The hover: over the plot, a guide line and a dot follow the nearest point and the tooltip
 * shows its value and label; both hide when the pointer leaves.
 * @param {HTMLElement} slot
 * @param {SVGSVGElement} svg
 * @param {AreaLayout} layout
 * @param {{color: string, surface: string, ink3: string, formatY: (value: number) => string}} look
 */
function addHoverGuide(slot, svg, layout, look) {
  const pts = layout.points;
  const { guide, hoverDot, hover } = hoverShapes(layout, look);
  svg.append(guide, hoverDot, hover);
  const tooltip = addTooltip(slot);
  hover.addEventListener("mousemove", (event) => {
    const pointer = /** @type {MouseEvent} */ (event);
    const box = svg.getBoundingClientRect();
    const x = box.width > 0 ? ((pointer.clientX - box.left) * 600) / box.width : 0;
    const point = pts[nearestIndex(x, pts.length)];
    for (const attr of ["x1", "x2"]) guide.setAttribute(attr, String(point.x));
    hoverDot.setAttribute("cx", String(point.x));
    hoverDot.setAttribute("cy", String(point.y));
    guide.setAttribute("visibility", "visible");
    hoverDot.setAttribute("visibility", "visible");
    tooltip.show(pointer, look.formatY(point.value), point.label);
  });
  hover.addEventListener("mouseleave", () => {
    guide.setAttribute("visibility", "hidden");
    hoverDot.setAttribute("visibility", "hidden");
    tooltip.hide();
  });
}

/**
 * @param {HTMLElement} slot
 * @param {ChartPoint[]} points
 * @param {AreaOptions} [options]
 */
export function areaChart(slot, points, options = {}) {
  trackChart(slot, () => areaChart(slot, points, options), { followSize: true });
  prepareSlot(slot);
  const token = tokenReader();
  const height = options.height ?? 220;
  if (!Array.isArray(points) || points.length === 0) {
    drawEmptyState(slot, 600, height, token);
    return;
  }
  const layout = areaLayout(points, {
    height,
    maxY: options.maxY,
    shadeFromIndex: options.shadeFromIndex,
  });
  const formatY = options.formatY ?? ((/** @type {number} */ v) => String(Math.round(v)));
  const color = token(options.color ?? "--lamp-mark");
  const surface = token("--surface");
  const ink3 = token("--ink-3");

  const svg = chartSvg(600, height);
  const defs = svgEl("defs");
  svg.appendChild(defs);
  const gradientId = nextId("al-grad");
  verticalGradient(defs, gradientId, color, [0.28, 0]);
  if (layout.shade) drawShade(svg, defs, layout, options.shadeLabel ?? "curfew", token);
  drawValueAxis(
    svg,
    layout.grid.map((g) => ({ y: g.y, text: formatY(g.value) })),
    { x1: LEFT, x2: RIGHT_EDGE, labelX: 34, stroke: token("--line"), ink: ink3 },
  );
  const smooth = options.curve === "smooth";
  const { area, stroke } = drawSeries(svg, layout, { smooth, gradientId, color, surface });
  addHoverGuide(slot, svg, layout, { color, surface, ink3, formatY });

  slot.insertBefore(svg, slot.firstChild);
  fadeIn(area);
  drawIn(stroke);
}
