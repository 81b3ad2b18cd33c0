import { launchBrowser, readDist, ORIGIN } from "./browser.js";
const b = await launchBrowser();
const ms = (a, z) => (Number(z - a) / 1e6).toFixed(0);
const files = readDist();
for (let i = 0; i < 6; i++) {
  const t0 = process.hrtime.bigint();
  readDist();
  const t1 = process.hrtime.bigint();
  const context = await b.newContext({ viewport: { width: 320, height: 480 } });
  const t2 = process.hrtime.bigint();
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    const body = files.get(url.pathname === "/" ? "/index.html" : url.pathname);
    if (!body) return route.abort();
    const ext = url.pathname.slice(url.pathname.lastIndexOf(".") + 1);
    await route.fulfill({ status: 200, contentType: { html: "text/html", js: "text/javascript", css: "text/css" }[ext] ?? "font/woff2", body });
  });
  const page = await context.newPage();
  const t3 = process.hrtime.bigint();
  let n = 0; page.on("request", () => n++);
  await page.goto(`${ORIGIN}/index.html`, { waitUntil: "load" });
  const t4 = process.hrtime.bigint();
  await context.close();
  console.log(`readDist ${ms(t0,t1)} ctx ${ms(t1,t2)} page ${ms(t2,t3)} goto ${ms(t3,t4)} requests ${n}`);
}
await b.close();
