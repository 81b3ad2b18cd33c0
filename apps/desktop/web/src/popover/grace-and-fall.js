// The screens of a night that goes wrong: the grace countdown with its ring and the override,
// and the fall (or its pardoned variant) with the share card.

import {
  hideWindow,
  html,
  openWallUrl,
  requestOverride,
  unwrapMarkup,
  wire,
} from "../base/index.js";
import { ringChart } from "../charts/index.js";
import { popoverFooter, popoverHeader } from "./chrome.js";
import { seeYouText } from "./format.js";
import { wireFooter } from "./frame.js";
import {
  GRACE_TICK_MS,
  RING_SIZE,
  RING_THICKNESS,
  graceTimeLeftText,
  graceValues,
  isRingRed,
  ringCenterText,
  ringFraction,
  shareIntentUrl,
} from "./grace-model.js";
import { statusLine } from "./main-model.js";
import { fitWindowToContent } from "./sizing.js";
import { popoverState } from "./state.js";

/** @type {ReturnType<typeof setInterval> | null} */
let graceTick = null;

/**
 * Draws the countdown's ring and says its value to assistive technology.
 * @param {HTMLElement} element
 * @param {number} remaining seconds
 * @param {number} total seconds
 */
export function drawGraceRing(element, remaining, total) {
  ringChart(element, ringFraction(remaining, total), {
    color: isRingRed(remaining) ? "--fall" : "--grace",
    centerText: ringCenterText(remaining),
    label: "left",
    height: RING_SIZE,
    thickness: RING_THICKNESS,
  });
  setChanged(element, "role", "progressbar");
  setChanged(element, "aria-valuemin", "0");
  setChanged(element, "aria-valuemax", String(total));
  setChanged(element, "aria-valuenow", String(remaining));
  setChanged(element, "aria-valuetext", graceTimeLeftText(remaining));
}

/**
 * Sets an attribute only when its value differs, so that a second that changes nothing there
 * touches nothing.
 * @param {HTMLElement} element
 * @param {string} name
 * @param {string} value
 */
function setChanged(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

/**
 * Redraws the ring every second from the status as it stands; the tick counts nothing itself.
 * It runs only while the page is shown: a hidden page stops it, and the screen is drawn again,
 * with its tick, when the page is shown.
 * @param {HTMLElement} container
 * @param {number} total
 */
export function startGraceTick(container, total) {
  stopGraceTick();
  if (document.visibilityState === "hidden") return;
  const ring = /** @type {HTMLElement | null} */ (container.querySelector("#graceRing"));
  if (!ring) return;
  graceTick = setInterval(() => {
    drawGraceRing(ring, popoverState.currentStatus?.grace_remaining_seconds ?? 0, total);
  }, GRACE_TICK_MS);
}

export function stopGraceTick() {
  if (graceTick === null) return;
  clearInterval(graceTick);
  graceTick = null;
}

function hideOwnWindow() {
  hideWindow().catch((err) => console.error("Failed to hide window:", err));
}

/**
 * The parts of the grace screen that follow the status, each as text.
 * @param {import("./grace-model.js").GraceValues} values
 */
function graceTexts(values) {
  return {
    warning: `${values.appName} is open — past your curfew.`,
    streak: `${values.streak}-night streak`,
    detected: `${values.appName} · foreground`,
    override: `Override (${values.overrides})`,
  };
}

/**
 * Puts the status's numbers into a grace screen already on the page, so that nothing under the
 * pointer is replaced (a click on the override is never lost) and the ring glides on.
 * @param {HTMLElement} screen
 * @param {import("./grace-model.js").GraceValues} values
 */
function updateGraceInPlace(screen, values) {
  const texts = graceTexts(values);
  /** @param {string} part @param {string} text */
  const set = (part, text) => {
    for (const el of screen.querySelectorAll(`[data-part="${part}"]`)) {
      if (el.textContent !== text) el.textContent = text;
    }
  };
  set("warning", texts.warning);
  set("streak", texts.streak);
  set("detected", texts.detected);
  set("override", texts.override);
  const override = /** @type {HTMLButtonElement | null} */ (screen.querySelector("#overrideBtn"));
  if (override) override.disabled = values.overrides === 0;
}

/**
 * Draws the grace screen, or brings the one on the page up to date.
 * @param {HTMLElement} container
 */
export function renderGrace(container) {
  const values = graceValues(
    popoverState.currentStatus,
    popoverState.currentConfig,
    popoverState.currentCatalog,
  );
  const onPage = /** @type {HTMLElement | null} */ (
    container.querySelector('.popover[data-screen="grace"]')
  );
  if (onPage) {
    updateGraceInPlace(onPage, values);
  } else {
    const texts = graceTexts(values);
    const header = popoverHeader({
      subtitle: statusLine("grace", popoverState.currentStatus, popoverState.currentConfig).text,
    });
    const disabled = values.overrides === 0 ? html` disabled` : "";
    container.innerHTML = unwrapMarkup(
      html`<div class="popover" data-screen="grace">${header}<div class="pv-body"><div class="warnbar"><div class="wt" data-part="warning">${texts.warning}</div><div class="wd">Close it or this goes on the blotter and your <b data-part="streak">${texts.streak}</b> dies.</div></div><div class="pv-timer"><div class="ring-slot" id="graceRing"></div></div><div class="roast">&quot;Just checking one thing,&quot; is it? We've heard that one before.</div><div class="row"><span class="k">At risk</span><span class="v" style="color: var(--fall-ink)" data-part="streak">${texts.streak}</span></div><div class="row"><span class="k">Detected</span><span class="v mono" data-part="detected">${texts.detected}</span></div><div class="pv-btnrow"><button type="button" class="btn btn-primary btn-sm" id="dismissBtn">I'm closing it, I swear</button><button type="button" class="btn btn-secondary btn-sm" id="overrideBtn" data-part="override"${disabled}>${texts.override}</button></div></div><div class="foot-note">Overrides skip the blotter and the roast. Lying about prod fires is between you and your conscience.</div>${popoverFooter()}</div>`,
    );
    wire("dismissBtn", "click", hideOwnWindow);
    wire("overrideBtn", "click", () => {
      requestOverride().catch((err) => console.error("Failed to request override:", err));
    });
    wireFooter();
  }
  const ring = /** @type {HTMLElement} */ (container.querySelector("#graceRing"));
  drawGraceRing(ring, values.remaining, values.total);
  startGraceTick(container, values.total);
  fitWindowToContent();
}

/** Opens the post composer with the fall's share text and the user's page. */
export async function shareFall() {
  try {
    await openWallUrl(shareIntentUrl(popoverState.currentWallSettings?.handle));
  } catch (err) {
    console.error("Failed to open share intent:", err);
  }
}

const SHARE_CARD = html`<div class="sharecard-mini"><div class="lw">LUMENWICK</div><div class="q">The wall never forgets. It just waits for night 7.</div></div>`;

/**
 * Draws the fall screen, or its pardoned variant when the service pardoned the fall.
 * @param {HTMLElement} container
 */
export function renderFall(container) {
  const status = popoverState.currentStatus;
  const pardoned = status?.last_fall_pardoned === true;
  const subtitle = statusLine("violation", status, popoverState.currentConfig).text;
  let body;
  let foot;
  if (pardoned) {
    body = html`<div class="bustbar pardoned"><div class="wt">Pardoned.</div><div class="wd">This fall was covered automatically. The wall still remembers.</div></div><div class="bigstat"><div class="num green">${status?.streak ?? 0}</div><div class="lbl">night streak kept</div></div>${SHARE_CARD}<div class="pv-btnrow"><button type="button" class="btn btn-secondary btn-sm" id="shareBtn">Own it — share the card</button></div>`;
    foot = "The wall covered this one. It does not forget the next.";
  } else {
    body = html`<div class="bustbar"><div class="wt">Streak lost.</div><div class="wd">You are now #1 on a different wall.</div></div><div class="bigstat"><div class="num red">0</div><div class="lbl">nights since last incident</div></div>${SHARE_CARD}<div class="row"><span class="k">Redemption</span><span class="v">back on the Wall at night 7</span></div><div class="pv-btnrow"><button type="button" class="btn btn-secondary btn-sm" id="shareBtn">Own it — share the card</button><button type="button" class="btn btn-primary btn-sm" id="startDayBtn">Start night 1 · lights out</button></div>`;
    foot = `The wall forgives. It does not forget. ${seeYouText(popoverState.currentConfig?.downtime_end)}`;
  }
  container.innerHTML = unwrapMarkup(
    html`<div class="popover" data-screen="fall">${popoverHeader({ subtitle })}<div class="pv-body">${body}</div><div class="foot-note">${foot}</div>${popoverFooter()}</div>`,
  );
  wire("shareBtn", "click", () => void shareFall());
  wire("startDayBtn", "click", hideOwnWindow, { optional: pardoned });
  wireFooter();
  fitWindowToContent();
}
