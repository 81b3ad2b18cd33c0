// The night calendar: one month grid per month met, each night's day coloured by its status
// (paused nights hatched), with the day number and the status glyph, and a legend of counts.

import { fadeIn } from "./animate.js";
import { swatchLegend } from "./legend.js";
import { prepareSlot, trackChart } from "./lifecycle.js";
import { MONTH_NAMES, WEEKDAY_INITIALS, nightStatusText, statusLook } from "./night-status.js";
import { drawEmptyState, nextId, svgEl } from "./svg.js";
import { tokenReader } from "./tokens.js";
import { addTooltip } from "./tooltip.js";

/** @typedef {import("./night-status.js").NightLike} NightLike */

const GAP = 3;
/** The smallest text the calendar writes, in px (it is drawn at its natural size). */
const MIN_TEXT_PX = 10;

/**
 * @typedef {object} CalendarMonth
 * @property {string} key YYYY-MM
 * @property {string} title "Mar 2025"
 * @property {number} width
 * @property {number} height
 * @property {{x: number, y: number, text: string}[]} initials
 * @property {{day: number, x: number, y: number, night: NightLike | null}[]} days
 */

/**
 * Months in the order first met, a later night of the same day replacing an earlier one, and
 * the count of each status over the nights shown.
 * @param {NightLike[]} nights
 * @param {number} cell
 * @returns {{months: CalendarMonth[], counts: Record<string, number>}}
 */
export function calendarLayout(nights, cell) {
  /** @type {Map<string, Map<number, NightLike>>} */
  const byMonth = new Map();
  for (const night of nights) {
    const date = String(night.date ?? "");
    const key = date.slice(0, 7);
    let days = byMonth.get(key);
    if (!days) {
      days = new Map();
      byMonth.set(key, days);
    }
    days.set(Number(date.slice(8, 10)), night);
  }
  /** @type {Record<string, number>} */
  const counts = { clean: 0, pardoned: 0, fall: 0, paused: 0, unverified: 0 };
  const step = cell + GAP;
  const months = [...byMonth.entries()].map(([key, days]) => {
    for (const night of days.values())
      if (Object.hasOwn(counts, night.status)) counts[night.status] += 1;
    const year = Number(key.slice(0, 4));
    const month = Number(key.slice(5, 7));
    const first = new Date(Date.UTC(year, month - 1, 1)).getUTCDay();
    const length = new Date(Date.UTC(year, month, 0)).getUTCDate();
    const weeks = Math.ceil((first + length) / 7);
    return {
      key,
      title: `${MONTH_NAMES[month - 1]} ${year}`,
      width: 7 * step - GAP,
      height: (weeks + 1) * step - GAP,
      initials: WEEKDAY_INITIALS.map((text, column) => ({
        x: column * step + cell / 2,
        y: 0.7 * cell,
        text,
      })),
      days: Array.from({ length }, (_, i) => {
        const day = i + 1;
        const position = first + day - 1;
        return {
          day,
          x: (position % 7) * step,
          y: (Math.floor(position / 7) + 1) * step,
          night: days.get(day) ?? null,
        };
      }),
    };
  });
  return { months, counts };
}

/** @typedef {(name: string) => string} Token */

/**
 * The colours a month is drawn with, read once per draw.
 * @typedef {object} CalendarInks
 * @property {string} card
 * @property {string} ink
 * @property {string} ink2
 * @property {string} ink3
 * @property {string} white
 */

/**
 * What every month's drawing shares: the cell's size, its colours, the tooltip and the reader.
 * @typedef {object} CalendarDraw
 * @property {number} c the cell's size in px
 * @property {CalendarInks} inks
 * @property {import("./tooltip.js").Tooltip} tooltip
 * @property {Token} token
 */

/**
 * The legend with the count of each status; pardoned and paused only when there are any.
 * @param {Record<string, number>} counts
 * @param {Token} token
 * @returns {HTMLElement}
 */
function calendarLegend(counts, token) {
  /** @type {import("./legend.js").SwatchEntry[]} */
  const legend = [{ glyph: "✓", label: "Clean", color: token("--clean"), count: counts.clean }];
  if (counts.pardoned > 0)
    legend.push({ glyph: "↺", label: "Pardoned", color: token("--clean"), count: counts.pardoned });
  legend.push({ glyph: "✕", label: "Fall", color: token("--fall"), count: counts.fall });
  if (counts.paused > 0)
    legend.push({ glyph: "‖", label: "Paused", color: null, count: counts.paused });
  legend.push({
    glyph: "?",
    label: "Unverified",
    color: token("--unverified"),
    count: counts.unverified,
  });
  return swatchLegend(legend, token);
}

/**
 * The paused nights' hatching, one per month's drawing.
 * @param {string} id
 * @param {CalendarInks} inks
 * @returns {SVGElement}
 */
function pausedHatch(id, inks) {
  const defs = svgEl("defs");
  const pattern = svgEl("pattern", {
    id,
    width: 4,
    height: 4,
    patternUnits: "userSpaceOnUse",
    patternTransform: "rotate(45)",
  });
  pattern.append(
    svgEl("rect", { x: 0, y: 0, width: 4, height: 4, fill: inks.card }),
    svgEl("line", {
      x1: 0,
      y1: 0,
      x2: 0,
      y2: 4,
      stroke: inks.ink3,
      "stroke-width": 1.4,
      "stroke-opacity": 0.45,
    }),
  );
  defs.appendChild(pattern);
  return defs;
}

/**
 * @param {CalendarMonth["initials"][number]} initial
 * @param {CalendarDraw} draw
 * @returns {SVGElement} a weekday's initial above its column
 */
function weekdayInitial(initial, draw) {
  const text = svgEl("text", {
    x: initial.x,
    y: initial.y,
    "text-anchor": "middle",
    "font-size": Math.max(MIN_TEXT_PX, 0.4 * draw.c),
    fill: draw.inks.ink3,
  });
  text.textContent = initial.text;
  return text;
}

/**
 * A day without a night: an outlined square, since a fill of the card's colour would not show
 * on the card.
 * @param {CalendarMonth["days"][number]} day
 * @param {CalendarDraw} draw
 * @returns {SVGElement}
 */
function noNightSquare(day, draw) {
  const { c } = draw;
  return svgEl("rect", {
    x: day.x + 0.5,
    y: day.y + 0.5,
    width: c - 1,
    height: c - 1,
    rx: 2.5,
    fill: "none",
    stroke: draw.inks.ink2,
    "stroke-opacity": 0.8,
    "stroke-width": 1,
    "data-kind": "no-night",
  });
}

/**
 * @param {NightLike} night
 * @param {ReturnType<typeof statusLook>} look
 * @param {string} hatchId
 * @param {Token} token
 * @returns {string} the day square's fill: the status's colour, the hatching for a paused
 *   night, the raised card's colour for a status without a look
 */
function dayFill(night, look, hatchId, token) {
  if (night.status === "paused") return `url(#${hatchId})`;
  return look && look.color ? token(look.color) : token("--card-hi");
}

/**
 * @param {CalendarMonth["days"][number]} day
 * @param {string} glyphText
 * @param {{paused: boolean, numberColour: string}} ink
 * @param {CalendarDraw} draw
 * @returns {SVGElement} the status glyph in the square's upper right
 */
function dayGlyph(day, glyphText, ink, draw) {
  const { c } = draw;
  const glyph = svgEl("text", {
    x: day.x + c - 2,
    y: day.y + 0.52 * c + 2,
    "text-anchor": "end",
    "font-size": Math.max(7, 0.42 * c),
    "font-weight": 700,
    fill: ink.paused ? draw.inks.ink2 : ink.numberColour,
    opacity: ink.paused ? 1 : 0.85,
  });
  glyph.textContent = glyphText;
  return glyph;
}

/**
 * A night's day: the square in its status's colour (paused hatched), the day's number, the
 * status glyph, and the night's tooltip under the pointer.
 * @param {CalendarMonth["days"][number]} day
 * @param {NightLike} night
 * @param {string} hatchId the month's paused hatching
 * @param {CalendarDraw} draw
 * @returns {SVGElement}
 */
function nightDay(day, night, hatchId, draw) {
  const { c, inks, tooltip } = draw;
  const look = statusLook(night.status);
  const paused = night.status === "paused";
  const group = svgEl("g", {
    class: `lw-calendar-day is-${paused ? "paused" : look ? night.status : "other"}`,
  });
  const fill = dayFill(night, look, hatchId, draw.token);
  const square = svgEl("rect", { x: day.x, y: day.y, width: c, height: c, rx: 3, fill });
  const onColour =
    night.status === "clean" || night.status === "pardoned" || night.status === "fall";
  const numberColour = onColour ? inks.white : inks.ink;
  const number = svgEl("text", {
    x: day.x + 3,
    y: day.y + c - 3,
    "font-size": Math.max(MIN_TEXT_PX, 0.32 * c),
    fill: numberColour,
    opacity: 0.9,
  });
  number.textContent = String(day.day);
  group.append(square, number);
  if (look) group.appendChild(dayGlyph(day, look.glyph, { paused, numberColour }, draw));
  const dateText = String(night.label || night.date || "");
  const text = nightStatusText(night);
  group.addEventListener("mousemove", (event) =>
    tooltip.show(/** @type {MouseEvent} */ (event), dateText, text),
  );
  group.addEventListener("mouseleave", () => tooltip.hide());
  return group;
}

/**
 * One month's block: its title over its grid of weekday initials and days.
 * @param {CalendarMonth} month
 * @param {CalendarDraw} draw
 * @returns {HTMLElement}
 */
function monthBlock(month, draw) {
  const block = document.createElement("div");
  block.className = "lw-calendar-month";
  const title = document.createElement("div");
  title.className = "lw-calendar-title";
  title.style.cssText = "font-size:10px;font-weight:600;margin-bottom:4px";
  title.style.color = draw.inks.ink2;
  title.textContent = month.title;
  const svg = svgEl("svg", {
    viewBox: `0 0 ${month.width} ${month.height}`,
    width: month.width,
    height: month.height,
    style: "display:block",
  });
  const hatchId = nextId("nc-hatch");
  svg.appendChild(pausedHatch(hatchId, draw.inks));
  for (const initial of month.initials) svg.appendChild(weekdayInitial(initial, draw));
  for (const day of month.days)
    svg.appendChild(day.night ? nightDay(day, day.night, hatchId, draw) : noNightSquare(day, draw));
  block.append(title, svg);
  return block;
}

/**
 * @param {HTMLElement} slot
 * @param {NightLike[]} nights
 * @param {{cellSize?: number}} [options]
 */
export function nightCalendar(slot, nights, options = {}) {
  trackChart(slot, () => nightCalendar(slot, nights, options), { followSize: true });
  prepareSlot(slot);
  const token = tokenReader();
  if (!Array.isArray(nights) || nights.length === 0) {
    drawEmptyState(slot, 300, 140, token);
    return;
  }
  const c = options.cellSize ?? 20;
  const { months, counts } = calendarLayout(nights, c);
  slot.appendChild(calendarLegend(counts, token));

  const row = document.createElement("div");
  row.className = "lw-calendar";
  row.style.cssText = "display:flex;flex-wrap:wrap;gap:16px";
  const tooltip = addTooltip(slot);
  /** @type {CalendarInks} */
  const inks = {
    card: token("--card"),
    ink: token("--ink"),
    ink2: token("--ink-2"),
    ink3: token("--ink-3"),
    white: "#FFFFFF",
  };
  const draw = { c, inks, tooltip, token };
  for (const month of months) row.appendChild(monthBlock(month, draw));
  slot.insertBefore(row, slot.querySelector(".lw-tooltip"));
  fadeIn(row);
}
