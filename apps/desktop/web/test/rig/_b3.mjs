import { chromium } from "playwright-core";
import { readDist, ORIGIN } from "./browser.js";
const base = ["--headless","--no-sandbox","--disable-gpu","--disable-quic","--no-first-run","--disable-background-networking","--disable-component-update","--disable-sync"];
const variants = { base: [], limit1: ["--renderer-process-limit=1"], pps: ["--process-per-site"], nosi: ["--disable-site-isolation-trials","--disable-features=IsolateOrigins,site-per-process"], feat: ["--disable-features=Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider,AutofillServerCommunication,BackForwardCache", "--disable-extensions"] };
const files = readDist();
const ms = (a, z) => Number(z - a) / 1e6;
for (const [name, extra] of Object.entries(variants)) {
  const b = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: [...base, ...extra] });
  const pages = [], gotos = [];
  const cpu0 = process.cpuUsage();
  for (let i = 0; i < 6; i++) {
    const t1 = process.hrtime.bigint();
    const context = await b.newContext({ viewport: { width: 320, height: 480 } });
    await context.route("**/*", async (route) => {
      const url = new URL(route.request().url());
      const body = files.get(url.pathname === "/" ? "/index.html" : url.pathname);
      if (!body) return route.abort();
      const ext = url.pathname.slice(url.pathname.lastIndexOf(".") + 1);
      await route.fulfill({ status: 200, contentType: { html: "text/html", js: "text/javascript", css: "text/css" }[ext] ?? "font/woff2", body });
    });
    const page = await context.newPage();
    const t3 = process.hrtime.bigint();
    await page.goto(`${ORIGIN}/index.html`, { waitUntil: "load" });
    const t4 = process.hrtime.bigint();
    await context.close();
    if (i > 0) { pages.push(ms(t1,t3)); gotos.push(ms(t3,t4)); }
  }
  const med = (a) => a.sort((x,y)=>x-y)[a.length>>1].toFixed(0);
  console.log(`${name}: ctx+page ${med(pages)} goto ${med(gotos)}`);
  await b.close();
}
