import { launchBrowser, readDist, ORIGIN } from "./browser.js";
const b = await launchBrowser();
const files = readDist();
const ms = (a, z) => (Number(z - a) / 1e6).toFixed(0);
const context = await b.newContext({ viewport: { width: 320, height: 480 } });
await context.route("**/*", async (route) => {
  const url = new URL(route.request().url());
  const body = files.get(url.pathname === "/" ? "/index.html" : url.pathname);
  if (!body) return route.abort();
  const ext = url.pathname.slice(url.pathname.lastIndexOf(".") + 1);
  await route.fulfill({ status: 200, contentType: { html: "text/html", js: "text/javascript", css: "text/css" }[ext] ?? "font/woff2", body });
});
const page0 = await context.newPage();
for (let i = 0; i < 6; i++) {
  const t1 = process.hrtime.bigint();
  const page = await context.newPage();
  const t3 = process.hrtime.bigint();
  await page.goto(`${ORIGIN}/index.html`, { waitUntil: "load" });
  const t4 = process.hrtime.bigint();
  await page.reload({ waitUntil: "load" });
  const t5 = process.hrtime.bigint();
  await page.close();
  console.log(`newPage ${ms(t1,t3)} goto ${ms(t3,t4)} reload ${ms(t4,t5)}`);
}
await b.close();
