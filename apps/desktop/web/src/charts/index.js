// The chart kit, as the popover calls it.

// FIXME: the chart kit (bar chart, ring and the rest) is not here yet; until it is, a chart
// leaves its slot empty.

/**
 * @param {HTMLElement} slot
 * @param {{x: number | string, y: number, label?: string}[]} _points
 * @param {Record<string, unknown>} [_options]
 */
export function barChart(slot, _points, _options) {
  slot.replaceChildren();
}

/**
 * @param {HTMLElement} slot
 * @param {number} _value
 * @param {Record<string, unknown>} [_options]
 */
export function ringChart(slot, _value, _options) {
  slot.replaceChildren();
}
