// Shapes shared by the charts: the bar with a rounded top and the lines through points. Pure:
// each answers what to draw, as numbers and SVG path data.

/**
 * @typedef {{kind: "none"} | {kind: "rect", x: number, y: number, width: number, height: number} | {kind: "path", d: string}} BarShape
 */

/**
 * A bar whose two top corners are rounded and whose bottom is square.
 * @param {number} x
 * @param {number} y the top
 * @param {number} w
 * @param {number} h
 * @param {number} r the corner radius asked for
 * @returns {BarShape}
 */
export function roundedTopBar(x, y, w, h, r) {
  if (!(w > 0) || !(h > 0)) return { kind: "none" };
  const radius = Math.max(0, Math.min(r, w / 2, h));
  if (radius <= 0.01) return { kind: "rect", x, y, width: w, height: h };
  const right = x + w;
  const bottom = y + h;
  return {
    kind: "path",
    d:
      `M${x},${bottom} L${x},${y + radius} Q${x},${y} ${x + radius},${y} ` +
      `L${right - radius},${y} Q${right},${y} ${right},${y + radius} L${right},${bottom} Z`,
  };
}

/** @typedef {{x: number, y: number}} Point */

/**
 * Straight segments through the points.
 * @param {Point[]} points
 * @returns {string}
 */
export function linePath(points) {
  return points.map((p, i) => `${i === 0 ? "M" : "L"}${p.x},${p.y}`).join(" ");
}

/**
 * A monotone cubic curve through the points (Fritsch–Carlson), so that the curve never
 * overshoots between two points: a flat stretch stays flat and a rise never dips.
 * @param {Point[]} points
 * @returns {string}
 */
export function smoothPath(points) {
  const n = points.length;
  if (n === 0) return "";
  if (n === 1) return `M${points[0].x},${points[0].y}`;
  if (n === 2) return linePath(points);
  /** @type {number[]} */
  const secants = [];
  for (let i = 0; i < n - 1; i++) {
    const dx = points[i + 1].x - points[i].x;
    secants.push(dx === 0 ? 0 : (points[i + 1].y - points[i].y) / dx);
  }
  /** @type {number[]} */
  const tangents = [secants[0]];
  for (let i = 1; i < n - 1; i++) {
    const left = secants[i - 1];
    const right = secants[i];
    tangents.push(
      left === 0 || right === 0 || Math.sign(left) !== Math.sign(right) ? 0 : (left + right) / 2,
    );
  }
  tangents.push(secants[n - 2]);
  for (let i = 0; i < n - 1; i++) {
    const d = secants[i];
    if (d === 0) {
      tangents[i] = 0;
      tangents[i + 1] = 0;
      continue;
    }
    const a = tangents[i] / d;
    const b = tangents[i + 1] / d;
    const s = a * a + b * b;
    if (s > 9) {
      const t = 3 / Math.sqrt(s);
      tangents[i] = t * a * d;
      tangents[i + 1] = t * b * d;
    }
  }
  let d = `M${points[0].x},${points[0].y}`;
  for (let i = 0; i < n - 1; i++) {
    const p0 = points[i];
    const p1 = points[i + 1];
    const third = (p1.x - p0.x) / 3;
    d +=
      ` C${p0.x + third},${p0.y + tangents[i] * third}` +
      ` ${p1.x - third},${p1.y - tangents[i + 1] * third} ${p1.x},${p1.y}`;
  }
  return d;
}
