// The main screen: tonight's status, the rolling streak counter, tonight's cutoff, the "This
// week" card, and the pause flow with its confirmation and feedback.

import {
  getLocalUsageSummary,
  getWallSettings,
  html,
  openWallUrl,
  requestPauseToday,
  unwrapMarkup,
  wire,
} from "../base/index.js";
import { barChart } from "../charts/index.js";
import { icons, popoverFooter, popoverHeader } from "./chrome.js";
import { afterTimeLabel, allowanceLine, appDisplayName, formatTime12 } from "./format.js";
import {
  announce,
  openWall,
  prefersReducedMotion,
  refreshStatus,
  renderPopover,
  wireFooter,
} from "./frame.js";
import {
  FLASH_MS,
  MILESTONE_CAPTION_MS,
  PAUSE_FAILED_FEEDBACK,
  PAUSE_FEEDBACK_MS,
  ROLL_DIGIT_HEIGHT,
  WEEK_SUMMARY_FRESH_MS,
  appBarWidths,
  effectiveState,
  formatActiveTime,
  lateSeconds,
  milestoneCaptionText,
  pauseConfirmText,
  pauseFeedbackFor,
  planStreak,
  statusLine,
  streakAnnouncement,
  stripIndex,
  weekCardKind,
  weekChartPoints,
} from "./main-model.js";
import { siteUrl } from "./site.js";
import { fitWindowToContent } from "./sizing.js";
import { isPlaceholderStatus, popoverState } from "./state.js";
import { updateBannerMarkup, wireUpdateBanner } from "./update.js";

/** @typedef {import("./main-model.js").StreakPlan} StreakPlan */
/** @typedef {import("../base/html.js").Markup} Markup */

const STRIP_CELLS = ["\u00a0", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"];

/**
 * Plans the counter's move to the streak and starts a caption when a milestone was reached.
 * @param {number} streak
 * @returns {StreakPlan}
 */
function planStreakCounter(streak) {
  const status = popoverState.currentStatus;
  const planned = planStreak({
    placeholder: isPlaceholderStatus(popoverState),
    prevStreak: popoverState.prevStreak,
    streak,
    pardoned: status?.last_fall_pardoned === true,
  });
  if (planned.milestone !== null) {
    const caption = {
      text: milestoneCaptionText(planned.milestone),
      until: Date.now() + MILESTONE_CAPTION_MS,
    };
    popoverState.milestoneCaption = caption;
    setTimeout(() => {
      // A newer caption keeps its own ten seconds.
      const current = popoverState.milestoneCaption;
      if (current && current.until <= Date.now()) {
        popoverState.milestoneCaption = null;
        renderPopover();
      }
    }, MILESTONE_CAPTION_MS);
  }
  popoverState.prevStreak = planned.prevStreak;
  return planned;
}

/**
 * @param {number} streak
 * @param {StreakPlan} planned
 * @returns {Markup}
 */
function streakCounterMarkup(streak, planned) {
  const reduced = prefersReducedMotion();
  const { from, to, rolls } = planned.plan;
  const columns = [...to].map((target, i) => {
    const start = reduced ? target : from[i];
    const rolling = !reduced && rolls[i];
    const cells = STRIP_CELLS.map((cell) => html`<div class="roll-d">${cell}</div>`);
    return html`<span class="roll-col" data-roll="${rolling}" data-target="${target}"><span class="roll-strip" style="transform: translateY(-${stripIndex(start) * ROLL_DIGIT_HEIGHT}px)">${cells}</span></span>`;
  });
  let blockClass = "bigstat";
  if (planned.milestone !== null) blockClass += reduced ? " milestone-static" : " milestone-glow";
  const caption = popoverState.milestoneCaption;
  const captionMarkup =
    caption && caption.until > Date.now()
      ? html`<div class="milestone-caption">${caption.text}</div>`
      : "";
  return html`<div class="${blockClass}"><div class="num gold roll-num${planned.flash === "up" ? " flash-up" : ""}" id="streakNum" aria-hidden="true">${columns}</div><span class="sr-only">${streak} night streak</span><div class="lbl">night streak</div>${captionMarkup}</div>`;
}

/** Rolls the counter's changed columns from their painted start to their targets. */
function startStreakRoll(/** @type {HTMLElement | null} */ number) {
  if (!number) return;
  const columns = [...number.querySelectorAll('.roll-col[data-roll="true"]')];
  if (columns.length === 0) return;
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      for (const column of columns) {
        const strip = /** @type {HTMLElement | null} */ (column.querySelector(".roll-strip"));
        const target = /** @type {HTMLElement} */ (column).dataset.target;
        if (strip)
          strip.style.transform = `translateY(-${stripIndex(target) * ROLL_DIGIT_HEIGHT}px)`;
      }
    }),
  );
}

/** Fetches the week's usage when none has arrived or the last is a minute old. */
export async function loadWeekSummary() {
  if (popoverState.weekSummaryFetching) return;
  if (
    popoverState.weekSummary &&
    Date.now() - popoverState.weekSummaryFetchedAt < WEEK_SUMMARY_FRESH_MS
  )
    return;
  popoverState.weekSummaryFetching = true;
  try {
    const summary = await getLocalUsageSummary(7);
    popoverState.weekSummary = summary;
    popoverState.weekSummaryFetchedAt = Date.now();
    getWallSettings()
      .then((wall) => {
        popoverState.currentWallSettings = wall;
      })
      .catch(() => {});
    renderPopover();
  } catch (err) {
    console.error("Failed to load usage summary:", err);
    popoverState.weekSummaryFetchedAt = Date.now();
  } finally {
    popoverState.weekSummaryFetching = false;
  }
}

/** @returns {Markup} */
function weekFooter() {
  return html`<div class="week-foot"><span>Synced to your account as hourly totals.</span><button type="button" class="week-link" id="weekFooterLink" data-path="/dashboard">Dashboard ›</button></div>`;
}

/** @returns {Markup} the "This week" card, or nothing */
function weekCard() {
  const config = popoverState.currentConfig;
  const summary = popoverState.weekSummary;
  const eyebrow = html`<div class="week-eyebrow">This week</div>`;
  const kind = weekCardKind(config, summary);
  if (kind === "off") {
    return html`<div class="pv-card week">${eyebrow}<div class="week-empty">Counting is off. Turn it on in Settings.</div></div>`;
  }
  if (kind === "none" || !summary) return html``;
  if (kind === "empty") {
    return html`<div class="pv-card week">${eyebrow}<div class="week-empty">Tracking starts now. Come back tomorrow.</div>${weekFooter()}</div>`;
  }
  const late = lateSeconds(summary);
  const head = html`<div class="week-head"><div class="week-stat"><div class="week-stat-num">${formatActiveTime(summary.total_active_seconds)}</div><div class="week-stat-lbl">active this week</div></div><div class="week-stat week-stat-secondary${late > 0 ? " week-late-due" : ""}"><div class="week-stat-num">${formatActiveTime(late)}</div><div class="week-stat-lbl">${afterTimeLabel(config?.downtime_start)}</div></div></div>`;
  const chart =
    summary.days.length > 1 ? html`<div class="week-chart-slot" id="weekChart"></div>` : "";
  const top = summary.top_apps.slice(0, 3);
  const widths = appBarWidths(top.map((app) => app.active_seconds));
  const rows = top.map((app, i) => {
    const name = app.display_name || appDisplayName(app.app_id, popoverState.currentCatalog);
    return html`<div class="week-app-row"><div class="week-app-top"><span class="week-app-name">${name}</span><span class="week-app-min">${formatActiveTime(app.active_seconds)}</span></div><div class="week-app-bar-track"><div class="week-app-bar-fill" style="width: ${widths[i]}%"></div></div></div>`;
  });
  return html`<div class="pv-card week">${eyebrow}${head}${chart}<div class="week-apps">${rows}</div>${weekFooter()}</div>`;
}

function drawWeekChart() {
  const slot = document.getElementById("weekChart");
  const summary = popoverState.weekSummary;
  if (!slot || !summary) return;
  barChart(slot, weekChartPoints(summary.days), {
    color: "--lamp-mark",
    height: 64,
    fitWidth: true,
    formatY: (/** @type {number} */ minutes) => `${minutes}m`,
  });
}

/** @returns {Markup} */
function pauseConfirmMarkup() {
  const left = popoverState.currentStatus?.pauses_remaining ?? 0;
  const disabled = left === 0 ? html` disabled` : "";
  return html`<div class="warnbar" id="pauseConfirmPanel"><div class="wt">Pause detection for tonight?</div><div class="wd">${pauseConfirmText(popoverState.currentConfig, left)}</div><div class="pv-btnrow" style="margin-top: 9px"><button type="button" class="btn btn-secondary btn-sm" id="cancelPauseBtn">Cancel</button><button type="button" class="btn btn-primary btn-sm" id="confirmPauseBtn"${disabled}>Pause tonight</button></div></div>`;
}

/** Asks for tonight's pause, then shows for four seconds how it went. */
export async function confirmPause() {
  popoverState.pauseConfirmOpen = false;
  renderPopover();
  try {
    const answer = await requestPauseToday();
    await refreshStatus();
    popoverState.pauseFeedback = pauseFeedbackFor(answer, popoverState.currentStatus);
  } catch (err) {
    console.error("Failed to pause:", err);
    popoverState.pauseFeedback = { ...PAUSE_FAILED_FEEDBACK };
  }
  renderPopover();
  setTimeout(() => {
    popoverState.pauseFeedback = null;
    renderPopover();
  }, PAUSE_FEEDBACK_MS);
}

/**
 * @param {{applied: boolean, message: string}} feedback
 * @returns {Markup} how the pause request went, in the pause's colour or the warning's
 */
function pauseFeedbackLine(feedback) {
  const colour = feedback.applied ? "var(--clean)" : "var(--grace-ink)";
  return html`<div style="color: ${colour}; font-weight: 500; font-size: 12px">${feedback.applied ? "✓" : "⚠"} ${feedback.message}</div>`;
}

/** @returns {Markup} the line that says tonight is paused */
function pausedTodayLine() {
  return html`<div style="color: var(--grace-ink); font-weight: 500; font-size: 12px">✓ Paused today</div>`;
}

/** @returns {Markup} the card that says monitoring is suspended until the apps list syncs */
function suspendedCard() {
  return html`<div class="pv-card" style="color: var(--grace-ink); font-size: 12px; border-left: 3px solid var(--grace-ink)">Monitoring paused — this device's watched-apps list is out of date, so tonight won't count. Open Settings → Watched apps and hit Sync Now.</div>`;
}

/** @returns {Markup} the Pause today and View the Wall rows */
function mainMenu() {
  return html`<div class="menu-list"><button type="button" class="menu-row" id="pauseBtn"><span class="menu-icon">${icons.pause}</span><span class="menu-label">Pause today</span></button><button type="button" class="menu-row" id="viewWallBtn"><span class="menu-icon">${icons.globe}</span><span class="menu-label">View the Wall</span><span class="menu-chevron">›</span></button></div>`;
}

/**
 * Tonight at a glance: the status line, the streak counter, tonight's cutoff, the week's card
 * and the menu.
 * @param {number} streak
 * @param {StreakPlan} planned
 * @returns {Markup}
 */
function tonightMarkup(streak, planned) {
  const status = popoverState.currentStatus;
  const config = popoverState.currentConfig;
  const line = statusLine(effectiveState(status), status, config);
  const cutoff = `${formatTime12(config?.downtime_start) || "—"} → ${formatTime12(config?.downtime_end) || "—"}`;
  return html`<div class="pv-card"><div class="pv-row"><span class="pv-dot ${line.dot}"></span><span style="font-weight: 600">${line.text}</span></div></div>${streakCounterMarkup(streak, planned)}<div class="row"><span class="k">Tonight's cutoff</span><span class="v">${cutoff}</span></div>${weekCard()}${mainMenu()}`;
}

/**
 * The body's blocks in order: the update card, the pause confirmation, the pause's feedback,
 * the paused and suspended notes, and (unless the confirmation stands in for it) tonight.
 * @param {number} streak
 * @param {StreakPlan} planned
 * @returns {Markup[]}
 */
function mainBody(streak, planned) {
  const status = popoverState.currentStatus;
  const confirmOpen = popoverState.pauseConfirmOpen;
  const feedback = popoverState.pauseFeedback;
  /** @type {Markup[]} */
  const body = [updateBannerMarkup()];
  if (confirmOpen) body.push(pauseConfirmMarkup());
  if (feedback) body.push(pauseFeedbackLine(feedback));
  if (status?.paused_today) body.push(pausedTodayLine());
  if (popoverState.currentConfig?.monitoring_suspended) body.push(suspendedCard());
  if (!confirmOpen) body.push(tonightMarkup(streak, planned));
  return body;
}

/**
 * Wires the screen's buttons. The confirmation takes the place of the status, the counter, the
 * week and the menu; the week's card has its footer only when it has a week to show.
 * @param {boolean} confirmOpen
 */
function wireMain(confirmOpen) {
  wire(
    "pauseBtn",
    "click",
    () => {
      popoverState.pauseConfirmOpen = true;
      renderPopover();
    },
    { optional: confirmOpen },
  );
  wire(
    "cancelPauseBtn",
    "click",
    () => {
      popoverState.pauseConfirmOpen = false;
      renderPopover();
    },
    { optional: !confirmOpen },
  );
  wire("confirmPauseBtn", "click", () => void confirmPause(), { optional: !confirmOpen });
  wire("viewWallBtn", "click", () => void openWall(), { optional: confirmOpen });
  const link = wire(
    "weekFooterLink",
    "click",
    () => {
      openWallUrl(siteUrl(link?.dataset.path || "/")).catch((err) =>
        console.error("Failed to open wall page:", err),
      );
    },
    { optional: true },
  );
  wireUpdateBanner();
  wireFooter();
}

/**
 * Once tonight is on the page: draws the week's chart, rolls the counter, says a changed streak
 * aloud (not for the placeholder status) and ends the counter's flash.
 * @param {number | null} previous the streak the counter showed before (none at first)
 * @param {number} streak
 * @param {StreakPlan} planned
 */
function startTonight(previous, streak, planned) {
  drawWeekChart();
  startStreakRoll(document.getElementById("streakNum"));
  const pardoned = popoverState.currentStatus?.last_fall_pardoned === true;
  const spoken = streakAnnouncement(previous, streak, pardoned, planned.flash);
  if (spoken !== null && !isPlaceholderStatus(popoverState)) announce(spoken);
  if (planned.flash === "up") {
    setTimeout(() => document.getElementById("streakNum")?.classList.remove("flash-up"), FLASH_MS);
  }
}

/**
 * Draws the main screen into the container.
 * @param {HTMLElement} container
 */
export function renderMain(container) {
  const status = popoverState.currentStatus;
  const previous = popoverState.prevStreak;
  const streak = status?.streak ?? 0;
  const planned = planStreakCounter(streak);
  void loadWeekSummary();

  const handle = popoverState.currentWallSettings?.handle;
  const subtitle = typeof handle === "string" && handle !== "" ? `@${handle}` : "";
  const confirmOpen = popoverState.pauseConfirmOpen;
  const body = mainBody(streak, planned);
  const allowance = allowanceLine(status?.overrides_remaining ?? 0, status?.pauses_remaining ?? 0);
  container.innerHTML = unwrapMarkup(
    html`<div class="popover" data-screen="main">${popoverHeader({ subtitle })}<div class="pv-body">${body}</div><div class="foot-note">${allowance}</div>${popoverFooter()}</div>`,
  );

  wireMain(confirmOpen);
  if (!confirmOpen) startTonight(previous, streak, planned);
  fitWindowToContent();
}
