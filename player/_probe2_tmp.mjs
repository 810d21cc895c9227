import { launch } from "./browser.mjs";
import { mkdtemp } from "node:fs/promises";
const browser = await launch(await mkdtemp("/tmp/i37prof-"));
for (let i=0;i<3;i++){
const page = await browser.newPage();
const session = await browser.newCDPSession(page);
await session.send("Performance.enable", { timeDomain: "threadTicks" });
await page.goto("file://" + process.argv[2]);
await page.waitForSelector("#step-number[data-step]");
const m = (await session.send("Performance.getMetrics")).metrics;
console.log(JSON.stringify(await page.evaluate(() => __t.map(([a,b])=>a+":"+b.toFixed(0)))), "cpu", (m.find(x=>x.name==="ThreadTime").value*1000).toFixed(0), m.filter(x=>/Duration/.test(x.name)).map(x=>x.name+"="+(x.value*1000).toFixed(0)).join(" "));
await page.close();}
await browser.close();
