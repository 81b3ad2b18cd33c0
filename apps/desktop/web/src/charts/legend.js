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
