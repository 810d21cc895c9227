import { launch } from "./browser.mjs";
import { mkdtemp } from "node:fs/promises";
const browser = await launch(await mkdtemp("/tmp/i37prof-"));
const page = await browser.newPage();
await page.goto("file://" + process.argv[2]);
await page.waitForSelector("#step-number[data-step]");
console.log(await page.evaluate(() => {
  const t = document.getElementById("trace-data").textContent;
  let s = performance.now(); const d = JSON.parse(t); const parse = performance.now() - s;
  s = performance.now(); window.stepPlayer.open("concat_lists", "x86-64"); document.body.getBoundingClientRect(); const open1 = performance.now() - s;
  s = performance.now(); window.stepPlayer.open("ring", "x86-64"); document.body.getBoundingClientRect(); const open2 = performance.now() - s;
  const nav = performance.getEntriesByType("navigation")[0];
  return { len: t.length, parse, open1, open2, domInteractive: nav.domInteractive, domContentLoaded: nav.domContentLoadedEventEnd, load: nav.loadEventEnd };
}));
await browser.close();
