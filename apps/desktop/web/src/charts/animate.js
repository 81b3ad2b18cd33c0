// The kit's entry animations: 250 ms on one timing function, started two animation frames
// after drawing so that the starting state is painted first. They are CSS transitions, so the
// reduced-motion rule of the shared sheet cuts them short.

export const ANIMATION_MS = 250;
export const ANIMATION_EASING = "cubic-bezier(.22,1,.36,1)";

/** @param {string} property a CSS property @returns {string} its transition */
export function transitionOf(property) {
  return `${property} ${ANIMATION_MS}ms ${ANIMATION_EASING}`;
}

/** @param {() => void} fn */
export function afterTwoFrames(fn) {
  requestAnimationFrame(() => requestAnimationFrame(fn));
}

/**
 * Sets a style property to its starting value now and eases it to its end value after two
 * frames.
 * @param {HTMLElement | SVGElement} el
 * @param {string} property a CSS property ("stroke-dashoffset", "width")
 * @param {string} from
 * @param {string} to
 */
export function easeStyle(el, property, from, to) {
  el.style.setProperty(property, from);
  afterTwoFrames(() => {
    el.style.transition = transitionOf(property);
    el.style.setProperty(property, to);
  });
}

/**
 * A line draws itself in: dashes as long as the line, the offset easing from that length to 0.
 * Nothing happens to a line without length.
 * @param {SVGElement} line a path or another geometry element, already in the page
 */
export function drawIn(line) {
  let length = 0;
  try {
    length = /** @type {SVGGeometryElement} */ (line).getTotalLength();
  } catch {
    length = 0;
  }
  if (!(length > 0)) return;
  line.style.strokeDasharray = String(length);
  easeStyle(line, "stroke-dashoffset", String(length), "0");
}

/** @param {HTMLElement | SVGElement} el */
export function fadeIn(el) {
  easeStyle(el, "opacity", "0", "1");
}

/**
 * The element grows from its own bottom edge, vertically, from next to nothing to full height.
 * @param {SVGElement} el
 */
export function growUp(el) {
  el.style.transformBox = "fill-box";
  el.style.transformOrigin = "50% 100%";
  easeStyle(el, "transform", "scaleY(0.001)", "scaleY(1)");
}
