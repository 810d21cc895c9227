import { launch } from "./browser.mjs";
import { mkdtemp } from "node:fs/promises";
const browser = await launch(await mkdtemp("/tmp/i37prof-"));
async function cost(file) {
  const page = await browser.newPage();
  const session = await browser.newCDPSession(page);
  await session.send("Performance.enable", { timeDomain: "threadTicks" });
  const t = async () => { const m = (await session.send("Performance.getMetrics")).metrics; const g = (n) => (m.find((x) => x.name === n)?.value ?? 0) * 1000; return [g("ThreadTime") - g("DevToolsCommandDuration"), g("TaskOtherDuration"), g("ScriptDuration"), g("LayoutDuration")]; };
  const b = await t(); const w = Date.now();
  await page.goto("file://" + file, { waitUntil: "load" });
  const a = await t(); const step = await page.evaluate(() => document.querySelector("#step-number").dataset.step);
  await page.close();
  return a.map((x, i) => (x - b[i]).toFixed(0)).join("/") + " wall " + (Date.now() - w) + " step " + step;
}
for (let r = 0; r < 3; r++) for (const f of process.argv.slice(2)) console.log(f, await cost(f));
await browser.close();
