// The Tonight tab: the streak on the line, tonight's state (with the grace ring while a
// countdown runs), the curfew window and tonight's timeline. It follows the live status.

import { formatClockTime } from "../base/dates.js";
import { html, unwrapMarkup } from "../base/html.js";
import { ringChart } from "../charts/ring.js";
import { tonightFigures } from "./figures.js";
import { chartSlot, slotOf, viewHeader } from "./markup.js";
import { num } from "./source.js";

/** @typedef {import("./source.js").ReportsModel} ReportsModel */
/** @typedef {import("./source.js").ReportsSource} ReportsSource */
/** @typedef {Pick<ReportsModel, "user" | "tonight">} TonightModel */

/**
 * Tonight as the live status shows it: the state, the grace countdown, the application being
 * watched and the timeline so far.
 * @param {ReportsSource} source
 * @returns {TonightModel}
 */
export function tonightModel(source) {
  const { data: d, live } = source;
  /** @type {ReportsModel["tonight"]["state"]} */
  const state =
    live?.state === "grace"
      ? "grace"
      : live?.state === "violation"
        ? "violation"
        : live?.state === "monitoring" || live?.state === "overridden"
          ? "monitoring"
          : "upcoming";
  const watched = live?.watched_app_in_grace;
  const currentApp =
    typeof watched === "string" && watched !== "" ? source.displayName(watched) : null;
  const timeline = [
    { time: /** @type {string} */ (formatClockTime(source.start, 0)), label: "Duzudi starts" },
  ];
  const nowText = /** @type {string} */ (
    formatClockTime(num(d.now_local_hour), num(d.now_local_minute))
  );
  if (state === "grace" && currentApp !== null)
    timeline.push({ time: nowText, label: "Grace started" });
  else if (state === "violation") timeline.push({ time: nowText, label: "Fall recorded" });
  const numberOrNull = (/** @type {unknown} */ v) => (typeof v === "number" ? v : null);
  return {
    user: source.user,
    tonight: {
      state,
      downtimeStart: /** @type {string} */ (d.downtime_start),
      downtimeEnd: /** @type {string} */ (d.downtime_end),
      graceTotalSeconds: numberOrNull(live?.grace_total_seconds),
      graceRemainingSeconds: numberOrNull(live?.grace_remaining_seconds),
      currentApp,
      currentStreak: typeof live?.streak === "number" ? live.streak : num(d.streak_current_days),
      timeline,
    },
  };
}

/**
 * @param {HTMLElement} view
 * @param {TonightModel} model
 */
export function drawTonight(view, model) {
  const f = tonightFigures(model);
  const app =
    f.currentApp !== null ? html`<p class="body" style="margin-top:8px">${f.currentApp}</p>` : "";
  const ring = f.isGrace ? chartSlot("tn-ring", "width:120px;margin:0 auto") : "";
  const timeline = f.timeline.map(
    (entry) =>
      html`<li class="timeline-item"><span class="mono timeline-time">${entry.time}</span><span class="timeline-label">${entry.label}</span></li>`,
  );
  view.className = "view-tonight";
  view.innerHTML = unwrapMarkup(html`${viewHeader("Tonight")}
<div class="card text-center" style="margin-bottom:16px">
  <p class="hero-num" style="font-size:48px">${String(f.streak)}</p>
  <p class="micro ink-3" style="margin-top:2px;margin-bottom:14px">nights on the line tonight</p>
  <div style="margin-bottom:10px"><span class="chip ${f.state.chip}">${f.state.text}</span></div>
  ${app}
  ${ring}
  <p class="micro ink-3" style="margin-top:10px">${f.window}</p>
</div>
<div class="card">
  <p class="micro ink-3" style="margin-bottom:10px">Duzudi timeline tonight</p>
  <ul class="timeline-list" id="tn-timeline">${timeline}</ul>
</div>`);

  if (f.isGrace) {
    const slot = slotOf(view, "tn-ring");
    if (f.ring)
      ringChart(slot, f.ring.value, {
        color: "--grace",
        centerText: f.ring.centerText,
        label: "grace left",
      });
  }
}
