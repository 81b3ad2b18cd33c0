// The app bars: one row per application with its initial on the category's colour, its name
// and category, a bar of its share, its time, a trend icon and a sparkline of its days.
// Plain blocks; every name and label is written as text.

import { formatSeconds } from "../base/dates.js";
import { easeStyle } from "./animate.js";
import { isNarrowSlot, observeWidth, prepareSlot, trackChart } from "./lifecycle.js";
import { numberOr0 } from "./scale.js";
import { drawSparkline } from "./sparkline.js";
import { svgEl } from "./svg.js";
import { tokenReader } from "./tokens.js";

/**
 * @typedef {object} AppBar
 * @property {string} name
 * @property {string} category a category key
 * @property {string} initial
 * @property {number} seconds
 * @property {number} share 0-1
 * @property {number[]} sparkline
 */

/** @typedef {{key: string, label: string, varName: string}} CategoryRow */

/** @typedef {"up" | "down" | "flat"} Trend */

/**
 * The trend of a series: its second half against its first (an odd middle value counts with
 * the second half).
 * @param {number[]} values
 * @returns {Trend}
 */
export function trendOf(values) {
  if (!Array.isArray(values) || values.length < 4) return "flat";
  const nums = values.map(numberOr0);
  const half = Math.floor(nums.length / 2);
  const mean = (/** @type {number[]} */ list) => list.reduce((a, b) => a + b, 0) / list.length;
  const first = mean(nums.slice(0, half));
  const second = mean(nums.slice(half));
  if (second > 1.15 * first && second - first > 1) return "up";
  if (second < 0.85 * first && first - second > 1) return "down";
  return "flat";
}

/**
 * The colour token and label of a category key; a key the list lacks takes "--c-other" and
 * its own key as label.
 * @param {string} key
 * @param {readonly CategoryRow[] | undefined} categories
 * @returns {{varName: string, label: string}}
 */
export function categoryLook(key, categories) {
  const found = (categories ?? []).find((c) => c.key === key);
  return found
    ? { varName: found.varName, label: found.label }
    : { varName: "--c-other", label: String(key) };
}

/**
 * @param {number} share
 * @param {number} largest
 * @returns {number} the bar's width in per cent
 */
export function shareWidth(share, largest) {
  return Math.max(2, (numberOr0(share) / largest) * 100);
}

/**
 * @param {Trend} trend
 * @param {(name: string) => string} token
 * @returns {HTMLElement}
 */
function trendIcon(trend, token) {
  const icon = document.createElement("span");
  icon.className = `lw-trend lw-trend-${trend}`;
  icon.title = "Trend over the last 14 nights";
  icon.style.cssText =
    "display:inline-flex;align-items:center;justify-content:center;width:12px;height:12px;flex-shrink:0";
  const svg = svgEl("svg", { viewBox: "0 0 10 10", width: 9, height: 9 });
  if (trend === "up")
    svg.appendChild(svgEl("polygon", { points: "5,1 9.5,9 0.5,9", fill: token("--ink-2") }));
  else if (trend === "down")
    svg.appendChild(svgEl("polygon", { points: "0.5,1 9.5,1 5,9", fill: token("--ink-3") }));
  else
    svg.appendChild(
      svgEl("rect", { x: 1.5, y: 4, width: 7, height: 2, rx: 1, fill: token("--ink-3") }),
    );
  icon.appendChild(svg);
  return icon;
}

/**
 * @param {AppBar} app
 * @param {string} colour the category's colour
 * @returns {HTMLElement} the application's initial on its category's colour
 */
function appChip(app, colour) {
  const chip = document.createElement("span");
  chip.className = "app-chip";
  chip.style.background = colour;
  chip.style.flexShrink = "0";
  chip.textContent = String(app.initial ?? "");
  return chip;
}

/**
 * @param {AppBar} app
 * @param {string} categoryLabel
 * @returns {HTMLElement} the application's name over its category's label
 */
function appNames(app, categoryLabel) {
  const names = document.createElement("div");
  names.style.cssText = "width:126px;flex-shrink:0;min-width:0";
  const name = document.createElement("div");
  name.className = "lw-appbars-name";
  name.style.cssText =
    "font-size:13px;font-weight:500;color:var(--ink);white-space:nowrap;overflow:hidden;text-overflow:ellipsis";
  name.textContent = String(app.name ?? "");
  const category = document.createElement("div");
  category.className = "lw-appbars-category";
  category.style.cssText =
    "font-size:10.5px;color:var(--ink-3);margin-top:1px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis";
  category.textContent = categoryLabel;
  names.append(name, category);
  return names;
}

/**
 * The share's bar: a track with its fill, which starts empty and eases to its width.
 * @param {string} colour
 * @param {(name: string) => string} token
 * @returns {{track: HTMLElement, fill: HTMLElement}}
 */
function shareTrack(colour, token) {
  const track = document.createElement("div");
  track.className = "lw-appbars-track";
  track.style.cssText = "flex:1;min-width:24px;height:6px;border-radius:999px;overflow:hidden";
  track.style.background = token("--card-hi");
  const fill = document.createElement("div");
  fill.className = "lw-appbars-fill";
  fill.style.cssText = "height:100%;border-radius:999px";
  fill.style.background = colour;
  track.appendChild(fill);
  return { track, fill };
}

/**
 * @param {string} text
 * @returns {HTMLElement} the application's time
 */
function timeCell(text) {
  const value = document.createElement("span");
  value.className = "mono";
  value.style.cssText =
    "width:64px;flex-shrink:0;text-align:right;font-size:12px;color:var(--ink-2)";
  value.textContent = text;
  return value;
}

/**
 * @param {AppBar} app
 * @param {string} varName the category's colour token
 * @param {(name: string) => string} token
 * @returns {HTMLElement} the sparkline of the application's days
 */
function sparkCell(app, varName, token) {
  const spark = document.createElement("div");
  spark.className = "lw-appbars-spark";
  spark.style.cssText = "width:56px;height:24px;flex-shrink:0";
  drawSparkline(spark, app.sparkline ?? [], { color: varName, width: 56, height: 24 }, token);
  return spark;
}

/**
 * One application's row: chip, names, share bar, time, trend icon and sparkline.
 * @param {AppBar} app
 * @param {{largest: number, formatValue: (seconds: number) => string, categories?: readonly CategoryRow[], token: (name: string) => string}} draw
 * @returns {{row: HTMLElement, fill: HTMLElement, width: number, spark: HTMLElement}} the row,
 *   its bar's fill with the width it eases to, and its sparkline
 */
function appRow(app, draw) {
  const { token } = draw;
  const look = categoryLook(app.category, draw.categories);
  const colour = token(look.varName);
  const row = document.createElement("div");
  row.className = "lw-appbars-row";
  row.style.cssText = "display:flex;align-items:center;gap:10px";
  const { track, fill } = shareTrack(colour, token);
  const value = timeCell(draw.formatValue(numberOr0(app.seconds)));
  const spark = sparkCell(app, look.varName, token);
  const trend = trendIcon(trendOf(app.sparkline ?? []), token);
  row.append(appChip(app, colour), appNames(app, look.label), track, value, trend, spark);
  return { row, fill, width: shareWidth(app.share, draw.largest), spark };
}

/**
 * Hides the sparklines while the slot is narrow, now and as its width changes.
 * @param {HTMLElement} slot
 * @param {HTMLElement[]} sparks
 */
function hideSparksWhenNarrow(slot, sparks) {
  const showSparks = (/** @type {boolean} */ narrow) => {
    for (const spark of sparks) spark.style.display = narrow ? "none" : "";
  };
  showSparks(isNarrowSlot(slot));
  observeWidth(slot, showSparks);
}

/** @returns {HTMLElement} the note that stands in for a list without applications */
function noDataNote() {
  const note = document.createElement("div");
  note.className = "skeleton-note";
  note.textContent = "No data";
  return note;
}

/**
 * @param {HTMLElement} slot
 * @param {AppBar[]} apps
 * @param {{formatValue?: (seconds: number) => string, categories?: readonly CategoryRow[]}} [options]
 */
export function appBars(slot, apps, options = {}) {
  trackChart(slot, () => appBars(slot, apps, options), { followSize: false });
  prepareSlot(slot);
  if (!Array.isArray(apps) || apps.length === 0) {
    slot.appendChild(noDataNote());
    return;
  }
  const draw = {
    largest: Math.max(0.0001, ...apps.map((app) => numberOr0(app.share))),
    formatValue: options.formatValue ?? formatSeconds,
    categories: options.categories,
    token: tokenReader(),
  };
  const column = document.createElement("div");
  column.className = "lw-appbars";
  column.style.cssText = "display:flex;flex-direction:column;gap:12px";
  const rows = apps.map((app) => appRow(app, draw));
  for (const { row } of rows) column.appendChild(row);
  slot.appendChild(column);

  hideSparksWhenNarrow(
    slot,
    rows.map((row) => row.spark),
  );
  for (const { fill, width } of rows) easeStyle(fill, "width", "0%", `${width}%`);
}
