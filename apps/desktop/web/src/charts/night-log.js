// The night log: one row per night on a shared time axis from an hour before the cutoff to the
// curfew's end, with the curfew zone, the lead-in activity, the grace allowance, the night's
// mark, a glyph for kept nights and the night's text; the last 14 nights unless expanded.

import { fadeIn } from "./animate.js";
import { swatchLegend } from "./legend.js";
import { isNarrowSlot, prepareSlot, slotState, trackChart } from "./lifecycle.js";
import {
  graceSecondsOf,
  nightAxis,
  nightDateText,
  nightStatusText,
  statusLook,
} from "./night-status.js";
import { numberOr0 } from "./scale.js";
import { drawEmptyState, nextId, svgEl } from "./svg.js";
import { tokenReader } from "./tokens.js";
import { addTooltip } from "./tooltip.js";

/** @typedef {import("./night-status.js").NightLike} NightLike */

/**
 * @typedef {object} NightLogOptions
 * @property {number} [rowHeight] 30 by default
 * @property {(date: string) => NightLike} [getWindow] a night's hour cells by its date
 * @property {boolean} [legend] shown unless false
 * @property {string} [curfewStart] HH:MM
 * @property {string} [curfewEnd] HH:MM
 * @property {number} [graceSeconds]
 */

export const NIGHT_LOG_ROWS = 14;

/**
 * The record a row draws: the night itself when it carries hours, else its night window, else
 * a bare record; the night's own fields win over the window's.
 * @param {NightLike} night
 * @param {((date: string) => NightLike) | undefined} getWindow
 * @returns {NightLike}
 */
export function nightRow(night, getWindow) {
  if (Array.isArray(night.hours) && night.hours.length > 0) return night;
  const window = getWindow ? getWindow(String(night.date)) : null;
  /** @type {NightLike} */
  const row = window ? { ...window } : { date: night.date, hours: [], status: night.status };
  if (night.label) row.label = night.label;
  if (night.weekdayLabel) row.weekdayLabel = night.weekdayLabel;
  if (night.status) row.status = night.status;
  if (night.pastCutoffSeconds !== undefined) row.pastCutoffSeconds = night.pastCutoffSeconds;
  if (night.closedWithinGrace !== undefined) row.closedWithinGrace = night.closedWithinGrace;
  if (night.lateAppName !== undefined) row.lateAppName = night.lateAppName;
  return row;
}

/**
 * Which nights get a row: all of them when expanded or when there are at most 14, else the last 14.
 * @template T
 * @param {T[]} nights
 * @param {boolean} expanded
 * @returns {T[]}
 */
export function visibleNights(nights, expanded) {
  return expanded || nights.length <= NIGHT_LOG_ROWS ? nights : nights.slice(-NIGHT_LOG_ROWS);
}

/**
 * The shapes of one row's bar, in drawing order, on a 400-unit axis of height h.
 * @param {NightLike} row
 * @param {{axis: import("./night-status.js").NightAxis, height: number, graceMinutes: number}} frame
 */
export function nightBarShapes(row, frame) {
  const { axis, height: h, graceMinutes } = frame;
  const x = (/** @type {number} */ minutes) => (minutes / axis.span) * 400;
  const cutoffX = x(axis.cutoff);
  /** @type {{kind: string, x: number, y: number, width: number, height: number, rx: number}[]} */
  const shapes = [
    { kind: "track", x: 0, y: 0, width: 400, height: h, rx: 4 },
    { kind: "curfew", x: cutoffX, y: 0, width: 400 - cutoffX, height: h, rx: 4 },
  ];
  const lead = (row.hours ?? []).find((cell) => cell.hour === axis.startHour);
  if (lead && numberOr0(lead.seconds) > 0) {
    const leadHeight = Math.max(2, Math.min(0.6 * h, (numberOr0(lead.seconds) / 3600) * h));
    shapes.push({
      kind: "lead",
      x: 2,
      y: h - 2 - leadHeight,
      width: Math.max(2, cutoffX - 5),
      height: leadHeight,
      rx: 2,
    });
  }
  if (graceMinutes > 0)
    shapes.push({
      kind: "grace",
      x: cutoffX,
      y: 0,
      width: Math.max(3, x(graceMinutes)),
      height: h,
      rx: 0,
    });
  const past = numberOr0(row.pastCutoffSeconds);
  if (row.status === "paused") {
    shapes.push({
      kind: "paused",
      x: cutoffX,
      y: 0.3 * h,
      width: 400 - cutoffX,
      height: 0.4 * h,
      rx: 0.2 * h,
    });
  } else if (
    row.status === "fall" ||
    row.closedWithinGrace === true ||
    (row.status === "pardoned" && past > 0)
  ) {
    shapes.push({
      kind: row.status === "fall" ? "fall" : "late",
      x: cutoffX,
      y: (h - 0.62 * h) / 2,
      width: Math.max(4, x(Math.max(1, past / 60))),
      height: 0.62 * h,
      rx: Math.min(3, 0.31 * h),
    });
  }
  return { cutoffX, shapes };
}

/**
 * @param {NightLike} row
 * @returns {string} the token of a row's status text
 */
export function statusTextColor(row) {
  if (row.status === "fall") return "--fall";
  if (row.closedWithinGrace === true) return "--grace";
  if (row.status === "clean" || row.status === "pardoned") return "--clean";
  return "--ink-3";
}

/** @typedef {(name: string) => string} Token */

/**
 * The measures every row shares: the axis, the grace allowance, the bar's height and the widths
 * of the date and status columns (narrower in a narrow slot).
 * @typedef {object} NightLogFrame
 * @property {boolean} narrow
 * @property {import("./night-status.js").NightAxis} axis
 * @property {number} graceMinutes
 * @property {number} h the bar's height in px
 * @property {number} dateWidth
 * @property {number} statusWidth
 * @property {number} gap
 */

/**
 * What a bar is painted with: the grace hatching's id, the fill of each shape and the track's edge.
 * @typedef {object} NightLogPaint
 * @property {string} hatchId
 * @property {Record<string, string>} fills
 * @property {Record<string, string | number>} trackEdge
 */

/**
 * @param {HTMLElement} slot
 * @param {NightLogOptions} options
 * @returns {NightLogFrame}
 */
function nightLogFrame(slot, options) {
  const narrow = isNarrowSlot(slot);
  return {
    narrow,
    axis: nightAxis(options.curfewStart, options.curfewEnd),
    graceMinutes: graceSecondsOf(options.graceSeconds) / 60,
    h: Math.max(14, (options.rowHeight ?? 30) - 10),
    dateWidth: narrow ? 40 : 54,
    statusWidth: narrow ? 104 : 172,
    gap: narrow ? 6 : 10,
  };
}

/**
 * The legend: clean, closed in grace (when there is a grace allowance), fall and paused.
 * @param {number} graceMinutes
 * @param {Token} token
 * @returns {HTMLElement}
 */
function nightLogLegend(graceMinutes, token) {
  const entries = [{ glyph: "✓", label: "Clean", color: token("--clean") }];
  if (graceMinutes > 0)
    entries.push({ glyph: "△", label: "Closed in grace", color: token("--grace") });
  entries.push(
    { glyph: "✕", label: "Fall", color: token("--fall") },
    { glyph: "‖", label: "Paused", color: /** @type {any} */ (null) },
  );
  return swatchLegend(entries, token);
}

/**
 * @param {number} width px
 * @returns {HTMLElement} an empty cell that keeps a column's width in the axis row
 */
function spacerCell(width) {
  const cell = document.createElement("div");
  cell.style.cssText = `width:${width}px;flex-shrink:0`;
  return cell;
}

/**
 * One hour text of the axis, placed at its offset; the cutoff's text on the lamp's colour.
 * @param {import("./night-status.js").NightAxis["ticks"][number]} tick
 * @param {number} span the axis's length in minutes
 * @param {Token} token
 * @returns {HTMLElement}
 */
function axisTick(tick, span, token) {
  const label = document.createElement("span");
  label.className = tick.cutoff ? "lw-nightlog-tick is-cutoff" : "lw-nightlog-tick";
  const percent = (tick.offset / span) * 100;
  label.style.cssText = "position:absolute;bottom:0;white-space:nowrap;line-height:1.2";
  if (percent < 6) label.style.left = `${percent}%`;
  else if (percent > 94) label.style.right = `${100 - percent}%`;
  else {
    label.style.left = `${percent}%`;
    label.style.transform = "translateX(-50%)";
  }
  if (tick.cutoff) {
    label.style.cssText += ";font-size:9.5px;font-weight:700;padding:1px 4px;border-radius:4px";
    label.style.color = token("--lamp-ink");
    label.style.background = token("--lamp");
  } else {
    label.style.cssText += ";font-size:9px;font-weight:500";
    label.style.color = token("--ink-3");
  }
  label.textContent = tick.text;
  return label;
}

/**
 * The axis row above the nights: the hour texts over the bars' column (in a narrow slot only
 * the two ends and the cutoff), between the date and status columns' spacers.
 * @param {NightLogFrame} frame
 * @param {Token} token
 * @returns {HTMLElement}
 */
function axisHeader(frame, token) {
  const { axis, gap } = frame;
  const header = document.createElement("div");
  header.className = "lw-nightlog-axis";
  header.style.cssText = `display:flex;align-items:flex-end;gap:${gap}px;padding-bottom:5px;margin-bottom:3px`;
  header.style.borderBottom = `1px solid ${token("--line")}`;
  const axisCell = document.createElement("div");
  axisCell.style.cssText = "position:relative;flex:1;height:14px;min-width:0";
  const ticks = frame.narrow
    ? axis.ticks.filter((t) => t.offset === 0 || t.offset === axis.span || t.cutoff)
    : axis.ticks;
  for (const tick of ticks) axisCell.appendChild(axisTick(tick, axis.span, token));
  header.append(spacerCell(frame.dateWidth), axisCell, spacerCell(frame.statusWidth));
  return header;
}

/**
 * @param {Token} token
 * @returns {NightLogPaint}
 */
function nightLogPaint(token) {
  return {
    hatchId: nextId("nl-hatch"),
    fills: {
      track: token("--card"),
      curfew: token("--night"),
      lead: token("--ink-3"),
      fall: token("--fall"),
      late: token("--grace"),
      paused: token("--ink-3"),
    },
    // The track is the card's own colour: its edge is what shows where the row's axis lies.
    trackEdge: {
      stroke: token("--ink-2"),
      "stroke-opacity": 0.8,
      "stroke-width": 1,
      "vector-effect": "non-scaling-stroke",
    },
  };
}

/**
 * The grace allowance's hatching, defined once in the first row's drawing for every row.
 * @param {string} id
 * @param {Token} token
 * @returns {SVGElement}
 */
function graceHatch(id, token) {
  const defs = svgEl("defs");
  const pattern = svgEl("pattern", {
    id,
    width: 3,
    height: 3,
    patternUnits: "userSpaceOnUse",
    patternTransform: "rotate(45)",
  });
  pattern.appendChild(
    svgEl("line", {
      x1: 0,
      y1: 0,
      x2: 0,
      y2: 3,
      stroke: token("--grace"),
      "stroke-width": 1.3,
      "stroke-opacity": 0.65,
    }),
  );
  defs.appendChild(pattern);
  return defs;
}

/**
 * @param {string} kind a bar shape's kind
 * @returns {number | undefined} its fill's opacity (none: opaque)
 */
function shapeOpacity(kind) {
  if (kind === "curfew") return 0.11;
  if (kind === "lead") return 0.4;
  if (kind === "paused") return 0.3;
  return undefined;
}

/**
 * One of a bar's shapes as a rectangle; the track carries its edge, the grace its hatching.
 * @param {ReturnType<typeof nightBarShapes>["shapes"][number]} shape
 * @param {NightLogPaint} paint
 * @returns {SVGElement}
 */
function shapeRect(shape, paint) {
  const fill = shape.kind === "grace" ? `url(#${paint.hatchId})` : paint.fills[shape.kind];
  return svgEl("rect", {
    x: shape.x,
    y: shape.y,
    width: shape.width,
    height: shape.height,
    rx: shape.rx || undefined,
    fill,
    "fill-opacity": shapeOpacity(shape.kind),
    ...(shape.kind === "track" ? paint.trackEdge : {}),
    "data-kind": shape.kind,
  });
}

/**
 * The bar's drawing: its shapes on the 400-unit axis and the cutoff's line.
 * @param {NightLike} row
 * @param {boolean} withHatch whether this drawing defines the grace hatching
 * @param {NightLogFrame} frame
 * @param {NightLogPaint} paint
 * @param {Token} token
 * @returns {SVGElement}
 */
function barDrawing(row, withHatch, frame, paint, token) {
  const { h, graceMinutes } = frame;
  const svg = svgEl("svg", {
    viewBox: `0 0 400 ${h}`,
    preserveAspectRatio: "none",
    style: "width:100%;height:100%;display:block;overflow:visible",
  });
  const { cutoffX, shapes } = nightBarShapes(row, { axis: frame.axis, height: h, graceMinutes });
  if (withHatch) svg.appendChild(graceHatch(paint.hatchId, token));
  for (const shape of shapes) svg.appendChild(shapeRect(shape, paint));
  svg.appendChild(
    svgEl("line", {
      x1: cutoffX,
      x2: cutoffX,
      y1: 0,
      y2: h,
      stroke: token("--ink-3"),
      "stroke-width": 1,
      "stroke-opacity": 0.4,
      "vector-effect": "non-scaling-stroke",
    }),
  );
  return svg;
}

/**
 * @param {NightLike} row
 * @param {number} h the bar's height in px
 * @param {Token} token
 * @returns {HTMLElement} the kept night's glyph at the bar's right end
 */
function keptGlyph(row, h, token) {
  const glyph = document.createElement("span");
  glyph.className = "lw-nightlog-glyph";
  glyph.style.cssText = `position:absolute;right:2px;top:50%;transform:translateY(-50%);font-weight:700;line-height:1;font-size:${Math.min(13, Math.round(0.55 * h))}px`;
  glyph.style.color = token("--clean");
  glyph.textContent = /** @type {{glyph: string}} */ (statusLook(row.status)).glyph;
  return glyph;
}

/**
 * The row's bar column: the drawing, and the glyph when the night was kept.
 * @param {NightLike} row
 * @param {boolean} withHatch
 * @param {NightLogFrame} frame
 * @param {NightLogPaint} paint
 * @param {Token} token
 * @returns {HTMLElement}
 */
function barCell(row, withHatch, frame, paint, token) {
  const cell = document.createElement("div");
  cell.className = "lw-nightlog-bar";
  cell.style.cssText = `position:relative;flex:1;min-width:0;height:${frame.h}px`;
  cell.appendChild(barDrawing(row, withHatch, frame, paint, token));
  if (row.status === "clean" || row.status === "pardoned")
    cell.appendChild(keptGlyph(row, frame.h, token));
  return cell;
}

/**
 * @param {string} text
 * @param {number} width px
 * @param {Token} token
 * @returns {HTMLElement} the row's date column
 */
function dateCell(text, width, token) {
  const cell = document.createElement("div");
  cell.className = "lw-nightlog-date";
  cell.style.cssText = `width:${width}px;flex-shrink:0;font-size:11px;font-weight:500;white-space:nowrap;overflow:hidden`;
  cell.style.color = token("--ink-2");
  cell.textContent = text;
  return cell;
}

/**
 * @param {NightLike} row
 * @param {string} text
 * @param {number} width px
 * @param {Token} token
 * @returns {HTMLElement} the row's status column, coloured by the night's status
 */
function statusCell(row, text, width, token) {
  const cell = document.createElement("div");
  cell.className = "lw-nightlog-status";
  cell.style.cssText = `width:${width}px;flex-shrink:0;text-align:right;font-size:11px;font-weight:500;white-space:nowrap;overflow:hidden;text-overflow:ellipsis`;
  cell.style.color = token(statusTextColor(row));
  cell.textContent = text;
  return cell;
}

/**
 * One night's row: date, bar and status, with the night's tooltip under the pointer.
 * @param {NightLike} row
 * @param {boolean} withHatch
 * @param {{frame: NightLogFrame, paint: NightLogPaint, tooltip: import("./tooltip.js").Tooltip, token: Token}} draw
 * @returns {HTMLElement}
 */
function nightLine(row, withHatch, draw) {
  const { frame, paint, tooltip, token } = draw;
  const line = document.createElement("div");
  line.className = "lw-nightlog-row";
  line.style.cssText = `display:flex;align-items:center;gap:${frame.gap}px;padding:4px 0`;
  const dateText = nightDateText(row);
  const date = dateCell(dateText, frame.dateWidth, token);
  const bar = barCell(row, withHatch, frame, paint, token);
  const text = nightStatusText(row);
  line.append(date, bar, statusCell(row, text, frame.statusWidth, token));
  line.addEventListener("mousemove", (event) => tooltip.show(event, dateText, text));
  line.addEventListener("mouseleave", () => tooltip.hide());
  return line;
}

/**
 * The button under a long log: "Show all N" on the lamp's colour, or a plain "Show fewer".
 * @param {boolean} expanded
 * @param {number} count the nights in the log
 * @param {Token} token
 * @param {() => void} onToggle
 * @returns {HTMLButtonElement}
 */
function showMoreButton(expanded, count, token, onToggle) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "lw-nightlog-more";
  button.style.cssText =
    "display:block;margin:10px auto 0;padding:4px 10px;font-size:11px;font-weight:600;cursor:pointer;border:none";
  if (expanded) {
    button.textContent = "Show fewer";
    button.style.background = "none";
    button.style.color = token("--ink-2");
  } else {
    button.textContent = `Show all ${count}`;
    button.style.background = token("--lamp");
    button.style.borderRadius = "999px";
    button.style.color = token("--lamp-ink");
  }
  button.addEventListener("click", onToggle);
  return button;
}

/**
 * @param {HTMLElement} slot
 * @param {NightLike[]} nights
 * @param {NightLogOptions} [options]
 */
export function nightLog(slot, nights, options = {}) {
  trackChart(slot, () => nightLog(slot, nights, options), { followSize: true });
  prepareSlot(slot);
  const token = tokenReader();
  if (!Array.isArray(nights) || nights.length === 0) {
    drawEmptyState(slot, 600, 160, token);
    return;
  }
  const state = slotState(slot);
  const frame = nightLogFrame(slot, options);
  if (options.legend !== false) slot.appendChild(nightLogLegend(frame.graceMinutes, token));

  const block = document.createElement("div");
  block.className = "lw-nightlog";
  block.appendChild(axisHeader(frame, token));
  const tooltip = addTooltip(slot);
  const draw = { frame, paint: nightLogPaint(token), tooltip, token };
  const rows = visibleNights(nights, state.expanded).map((night) =>
    nightRow(night, options.getWindow),
  );
  rows.forEach((row, index) =>
    block.appendChild(nightLine(row, index === 0 && frame.graceMinutes > 0, draw)),
  );
  if (nights.length > NIGHT_LOG_ROWS) {
    block.appendChild(
      showMoreButton(state.expanded, nights.length, token, () => {
        state.expanded = !state.expanded;
        nightLog(slot, nights, options);
      }),
    );
  }
  slot.insertBefore(block, slot.querySelector(".lw-tooltip"));
  fadeIn(block);
}
