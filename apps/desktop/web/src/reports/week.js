// The Week tab: this week's active time, late-night time against last week, active days, and
// the time by category of the last 7 days.

import { html, unwrapMarkup } from "../base/html.js";
import { stackedBarChart } from "../charts/stacked-bar.js";
import { weekFigures } from "./figures.js";
import { chartSlot, slotOf, statTile, viewHeader } from "./markup.js";

/**
 * @param {HTMLElement} view
 * @param {import("./model.js").ReportsModel} model
 */
export function drawWeek(view, model) {
  const f = weekFigures(model);
  view.className = "view-week";
  view.innerHTML = unwrapMarkup(html`${viewHeader("This week")}
<div class="grid grid-3" style="margin-bottom:18px">
  ${statTile("Active time", f.total, { sub: "this week" })}
  ${statTile("Late-night", f.lateNight, { delta: f.delta.text, className: f.delta.className })}
  ${statTile("Active days", f.activeDays, { sub: "this week" })}
</div>
<div class="card">
  <p class="micro ink-3" style="margin-bottom:10px">By category, last 7 nights</p>
  ${chartSlot("wk-stacked")}
</div>`);
  stackedBarChart(slotOf(view, "wk-stacked"), f.bars, { height: 200 });
}
