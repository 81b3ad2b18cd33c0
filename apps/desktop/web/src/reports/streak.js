// The Streak tab: the current streak against the best, and the streak night by night.

import { formatDateShort } from "../base/dates.js";
import { html, unwrapMarkup } from "../base/html.js";
import { areaChart } from "../charts/area.js";
import { ringChart } from "../charts/ring.js";
import { streakFigures } from "./figures.js";
import { chartSlot, slotOf, viewHeader } from "./markup.js";
import { num } from "./source.js";

/** @typedef {import("./source.js").ReportsModel} ReportsModel */
/** @typedef {import("./source.js").ReportsSource} ReportsSource */
/** @typedef {Pick<ReportsModel, "user" | "streakHistory">} StreakModel */

/**
 * The streak and the streak at each of the last 120 nights.
 * @param {ReportsSource} source
 * @returns {StreakModel}
 */
export function streakModel(source) {
  return {
    user: source.user,
    streakHistory: source.lastNights(120).map((night) => ({
      date: night.date,
      label: formatDateShort(night.date),
      streak: num(night.streak_at_night),
    })),
  };
}

/**
 * @param {HTMLElement} view
 * @param {StreakModel} model
 */
export function drawStreak(view, model) {
  const f = streakFigures(model);
  view.className = "view-streak";
  view.innerHTML = unwrapMarkup(html`${viewHeader("Streak")}
<div class="row gap-24" style="align-items:center;flex-wrap:wrap;margin-bottom:18px">
  <div>
    <p class="hero-num" style="font-size:56px">${f.streak}</p>
    <p class="body ink-2">nights kept &middot; best ${f.best}</p>
  </div>
  ${chartSlot("sk-ring", "width:104px;margin-left:auto")}
</div>
<div class="card">
  <p class="micro ink-3" style="margin-bottom:10px">Streak history, last 120 nights</p>
  ${chartSlot("sk-area")}
</div>`);
  ringChart(slotOf(view, "sk-ring"), f.ring, {
    color: "--lamp-mark",
    centerText: String(f.streak),
    label: "of best",
  });
  areaChart(slotOf(view, "sk-area"), f.history, {
    color: "--lamp-mark",
    height: 200,
    curve: "smooth",
    formatY: (value) => `${Math.round(value)}d`,
  });
}
