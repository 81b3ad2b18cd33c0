// The chart kit: one function per chart, each called as chart(slot, data, options).

export { areaChart } from "./area.js";
export { barChart } from "./bar.js";
export { stackedBarChart } from "./stacked-bar.js";
export { ringChart } from "./ring.js";
export { sparkline } from "./sparkline.js";
export { appBars } from "./app-bars.js";
export { nightLog } from "./night-log.js";
export { pastCutoffChart } from "./past-cutoff.js";
export { nightCalendar } from "./night-calendar.js";
export { nightStatusText } from "./night-status.js";
