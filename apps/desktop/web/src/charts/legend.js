// The legends under and over the charts, built as plain blocks with their texts as text.

/**
 * The stacked bars' dot legend: a centred, wrapping row 10 px below the chart.
 * @param {{color: string, label: string}[]} entries colours already read from their tokens
 * @returns {HTMLElement}
 */
export function dotLegend(entries) {
  const row = document.createElement("div");
  row.className = "lw-legend";
  row.style.cssText =
    "display:flex;flex-wrap:wrap;justify-content:center;gap:8px 14px;margin-top:10px;font-size:12px;color:var(--ink-2)";
  for (const entry of entries) {
    const item = document.createElement("span");
    item.style.cssText = "display:inline-flex;align-items:center;gap:6px";
    const dot = document.createElement("span");
    dot.style.cssText = "display:inline-block;width:8px;height:8px;border-radius:50%;flex-shrink:0";
    dot.style.background = entry.color;
    const label = document.createElement("span");
    label.textContent = entry.label;
    item.append(dot, label);
    row.appendChild(item);
  }
  return row;
}

/**
 * @typedef {object} SwatchEntry
 * @property {string} glyph
 * @property {string} label
 * @property {string | null} color a colour value (already read from its token), or null for hatched
 * @property {number} [count]
 */

/**
 * The night charts' swatch legend: a wrapping row 10 px above the chart.
 * @param {SwatchEntry[]} entries
 * @param {(name: string) => string} token
 * @returns {HTMLElement}
 */
export function swatchLegend(entries, token) {
  const row = document.createElement("div");
  row.className = "lw-swatch-legend";
  row.style.cssText = "display:flex;flex-wrap:wrap;gap:8px 14px;margin-bottom:10px;font-size:11px";
  row.style.color = token("--ink-2");
  for (const entry of entries) {
    const item = document.createElement("span");
    item.style.cssText = "display:inline-flex;align-items:center;gap:6px";
    const swatch = document.createElement("span");
    swatch.className = "lw-swatch";
    swatch.style.cssText =
      "display:inline-flex;align-items:center;justify-content:center;width:14px;height:14px;border-radius:4px;font-size:9px;font-weight:700;line-height:1;flex-shrink:0;box-sizing:border-box";
    if (entry.color === null) {
      const stripe = token("--ink-3");
      swatch.style.background = `repeating-linear-gradient(45deg, ${stripe} 0 1.5px, transparent 1.5px 3.5px)`;
      swatch.style.border = `1px solid ${token("--line")}`;
      swatch.style.color = token("--ink-2");
    } else {
      swatch.style.background = entry.color;
      swatch.style.color = "#FFFFFF";
    }
    swatch.textContent = entry.glyph;
    const label = document.createElement("span");
    label.textContent = entry.count === undefined ? entry.label : `${entry.label} · ${entry.count}`;
    item.append(swatch, label);
    row.appendChild(item);
  }
  return row;
}
