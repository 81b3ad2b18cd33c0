// The reports page's first full draw of 150 days in chromium, against the time of
// get_reports_data itself, measured in one run, alternating the two. Run by hand:
//
//   cmake --build --preset dev --target bench_reports_answer
//   (cd apps/desktop/web && npm run build)
//   node bench/reports_page/run.mjs [build/dev/bench/reports_page/bench_reports_answer] [rounds]
//
// Each round asks the native program for one answer (it builds the reports data of a generated
// 150-day event log and writes it as JSON, timed), then opens the built reports page in
// chromium with the fake shell handing it that very answer, and times:
//   draw   from the moment get_reports_data answers to the first frame after the Overview with
//          all its charts is in the page (the model built, the markup written, the charts drawn);
//   load   from the start of navigation to that same frame.
// It prints the medians and the ratio of draw to the native answer.

import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const web = fileURLToPath(new URL("../../apps/desktop/web/", import.meta.url));
const { launchBrowser, openPage } = await import(`${web}test/rig/browser.js`);

const program = process.argv[2] ?? fileURLToPath(new URL("../../build/dev/bench/reports_page/bench_reports_answer", import.meta.url));
const rounds = Number(process.argv[3] ?? 15);

const native = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"] });
const lines = createInterface({ input: native.stdout })[Symbol.asyncIterator]();
/** @returns {Promise<{ms: number, json: string}>} */
async function answer() {
  native.stdin.write("go\n");
  const { value, done } = await lines.next();
  if (done) throw new Error("the native program ended");
  const space = value.indexOf(" ");
  return { ms: Number(value.slice(0, space)), json: value.slice(space + 1) };
}

// Marks the moment get_reports_data answers, and the first frame after the Overview is drawn.
const TIMING = `{
  const shell = window.__lumenwick_shell;
  const invoke = shell.invoke.bind(shell);
  shell.invoke = (cmd, args, options) => {
    const p = invoke(cmd, args, options);
    if (cmd === "get_reports_data") p.then(() => { window.__answered = performance.now(); });
    return p;
  };
  new MutationObserver(() => {
    if (window.__drawn || !document.querySelector(".view-overview #ov-apps > *")) return;
    window.__drawn = -1;
    requestAnimationFrame(() => { window.__drawn = performance.now(); });
  }).observe(document, { childList: true, subtree: true });
}`;

const browser = await launchBrowser();
/** @type {{native: number[], draw: number[], load: number[]}} */
const times = { native: [], draw: [], load: [] };
let shape = "";
try {
  for (let round = 0; round <= rounds; round++) {
    const { ms, json } = await answer();
    const data = JSON.parse(json);
    const { page, context } = await openPage(browser, {
      file: "reports.html",
      shell: { answers: { get_reports_data: { value: data } } },
      initScripts: [TIMING],
    });
    await page.waitForFunction(() => /** @type {any} */ (window).__drawn > 0, null, { timeout: 60_000 });
    const { answered, drawn } = await page.evaluate(() => ({ answered: /** @type {any} */ (window).__answered, drawn: /** @type {any} */ (window).__drawn }));
    await context.close();
    if (round === 0) {
      shape = `${data.nights.length} nights, ${data.usage_hours.length} usage hours, ${json.length} bytes of JSON`;
      continue; // the first round warms both sides up
    }
    times.native.push(ms);
    times.draw.push(drawn - answered);
    times.load.push(drawn);
  }
} finally {
  await browser.close();
  native.stdin.end();
}

const median = (/** @type {number[]} */ xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const n = median(times.native);
const d = median(times.draw);
const l = median(times.load);
console.log(`reports page, 150 days (${shape}), ${rounds} rounds`);
console.log(`get_reports_data (native, build + JSON)  median ${n.toFixed(2)} ms`);
console.log(`first full draw after the answer         median ${d.toFixed(2)} ms   ratio ${(d / n).toFixed(2)}`);
console.log(`navigation start to the drawn Overview   median ${l.toFixed(2)} ms   ratio ${(l / n).toFixed(2)}`);
