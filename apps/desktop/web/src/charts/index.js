// The chart kit: one function per chart, each called as chart(slot, data, options).

export { barChart } from "./bar.js";
export { ringChart } from "./ring.js";
