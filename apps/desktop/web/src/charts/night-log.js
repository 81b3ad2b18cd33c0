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
  const narrow = isNarrowSlot(slot);
  const axis = nightAxis(options.curfewStart, options.curfewEnd);
  const graceMinutes = graceSecondsOf(options.graceSeconds) / 60;
  const h = Math.max(14, (options.rowHeight ?? 30) - 10);
  const dateWidth = narrow ? 40 : 54;
  const statusWidth = narrow ? 104 : 172;
  const gap = narrow ? 6 : 10;

  if (options.legend !== false) {
    const entries = [{ glyph: "✓", label: "Clean", color: token("--clean") }];
    if (graceMinutes > 0)
      entries.push({ glyph: "△", label: "Closed in grace", color: token("--grace") });
    entries.push(
      { glyph: "✕", label: "Fall", color: token("--fall") },
      { glyph: "‖", label: "Paused", color: /** @type {any} */ (null) },
    );
    slot.appendChild(swatchLegend(entries, token));
  }

  const block = document.createElement("div");
  block.className = "lw-nightlog";

  const header = document.createElement("div");
  header.className = "lw-nightlog-axis";
  header.style.cssText = `display:flex;align-items:flex-end;gap:${gap}px;padding-bottom:5px;margin-bottom:3px`;
  header.style.borderBottom = `1px solid ${token("--line")}`;
  const spacer = (/** @type {number} */ width) => {
    const cell = document.createElement("div");
    cell.style.cssText = `width:${width}px;flex-shrink:0`;
    return cell;
  };
  const axisCell = document.createElement("div");
  axisCell.style.cssText = "position:relative;flex:1;height:14px;min-width:0";
  const ticks = narrow
    ? axis.ticks.filter((t) => t.offset === 0 || t.offset === axis.span || t.cutoff)
    : axis.ticks;
  for (const tick of ticks) {
    const label = document.createElement("span");
    label.className = tick.cutoff ? "lw-nightlog-tick is-cutoff" : "lw-nightlog-tick";
    const percent = (tick.offset / axis.span) * 100;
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
    axisCell.appendChild(label);
  }
  header.append(spacer(dateWidth), axisCell, spacer(statusWidth));
  block.appendChild(header);

  const tooltip = addTooltip(slot);
  const hatchId = nextId("nl-hatch");
  const fills = {
    track: token("--card"),
    curfew: token("--night"),
    lead: token("--ink-3"),
    fall: token("--fall"),
    late: token("--grace"),
    paused: token("--ink-3"),
  };
  // The track is the card's own colour: its edge is what shows where the row's axis lies.
  const trackEdge = {
    stroke: token("--ink-2"),
    "stroke-opacity": 0.8,
    "stroke-width": 1,
    "vector-effect": "non-scaling-stroke",
  };
  const rows = visibleNights(nights, state.expanded).map((night) =>
    nightRow(night, options.getWindow),
  );
  rows.forEach((row, index) => {
    const line = document.createElement("div");
    line.className = "lw-nightlog-row";
    line.style.cssText = `display:flex;align-items:center;gap:${gap}px;padding:4px 0`;

    const dateCell = document.createElement("div");
    dateCell.className = "lw-nightlog-date";
    dateCell.style.cssText = `width:${dateWidth}px;flex-shrink:0;font-size:11px;font-weight:500;white-space:nowrap;overflow:hidden`;
    dateCell.style.color = token("--ink-2");
    const dateText = nightDateText(row);
    dateCell.textContent = dateText;

    const barCell = document.createElement("div");
    barCell.className = "lw-nightlog-bar";
    barCell.style.cssText = `position:relative;flex:1;min-width:0;height:${h}px`;
    const svg = svgEl("svg", {
      viewBox: `0 0 400 ${h}`,
      preserveAspectRatio: "none",
      style: "width:100%;height:100%;display:block;overflow:visible",
    });
    const { cutoffX, shapes } = nightBarShapes(row, { axis, height: h, graceMinutes });
    if (index === 0 && graceMinutes > 0) {
      const defs = svgEl("defs");
      const pattern = svgEl("pattern", {
        id: hatchId,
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
      svg.appendChild(defs);
    }
    for (const shape of shapes) {
      const fill =
        shape.kind === "grace"
          ? `url(#${hatchId})`
          : fills[/** @type {keyof typeof fills} */ (shape.kind)];
      const opacity =
        shape.kind === "curfew"
          ? 0.11
          : shape.kind === "lead"
            ? 0.4
            : shape.kind === "paused"
              ? 0.3
              : undefined;
      svg.appendChild(
        svgEl("rect", {
          x: shape.x,
          y: shape.y,
          width: shape.width,
          height: shape.height,
          rx: shape.rx || undefined,
          fill,
          "fill-opacity": opacity,
          ...(shape.kind === "track" ? trackEdge : {}),
          "data-kind": shape.kind,
        }),
      );
    }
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
    barCell.appendChild(svg);
    if (row.status === "clean" || row.status === "pardoned") {
      const glyph = document.createElement("span");
      glyph.className = "lw-nightlog-glyph";
      glyph.style.cssText = `position:absolute;right:2px;top:50%;transform:translateY(-50%);font-weight:700;line-height:1;font-size:${Math.min(13, Math.round(0.55 * h))}px`;
      glyph.style.color = token("--clean");
      glyph.textContent = /** @type {{glyph: string}} */ (statusLook(row.status)).glyph;
      barCell.appendChild(glyph);
    }

    const statusCell = document.createElement("div");
    statusCell.className = "lw-nightlog-status";
    statusCell.style.cssText = `width:${statusWidth}px;flex-shrink:0;text-align:right;font-size:11px;font-weight:500;white-space:nowrap;overflow:hidden;text-overflow:ellipsis`;
    statusCell.style.color = token(statusTextColor(row));
    const text = nightStatusText(row);
    statusCell.textContent = text;

    line.append(dateCell, barCell, statusCell);
    line.addEventListener("mousemove", (event) => tooltip.show(event, dateText, text));
    line.addEventListener("mouseleave", () => tooltip.hide());
    block.appendChild(line);
  });

  if (nights.length > NIGHT_LOG_ROWS) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "lw-nightlog-more";
    button.style.cssText =
      "display:block;margin:10px auto 0;padding:4px 10px;font-size:11px;font-weight:600;cursor:pointer;border:none";
    if (state.expanded) {
      button.textContent = "Show fewer";
      button.style.background = "none";
      button.style.color = token("--ink-2");
    } else {
      button.textContent = `Show all ${nights.length}`;
      button.style.background = token("--lamp");
      button.style.borderRadius = "999px";
      button.style.color = token("--lamp-ink");
    }
    button.addEventListener("click", () => {
      state.expanded = !state.expanded;
      nightLog(slot, nights, options);
    });
    block.appendChild(button);
  }
  slot.insertBefore(block, slot.querySelector(".lw-tooltip"));
  fadeIn(block);
}
