// How long the step-by-step page takes to draw a step: every step of every trace, on
// each architecture, in headless Chromium. A benchmark, not a test: it prints a
// Markdown table and judges nothing.
//
//   node player/bench.mjs build/steps/index.html      (or PAGE=... node player/bench.mjs)
//
// A draw is timed inside the page, around the same call that the controls make: the
// diagram, source, output and controls rebuilt, with the style and layout that the
// arrows need to find their ends. Painting comes after and is not in the figure.

import { mkdtemp, rm, stat } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const pagePath = process.argv[2] || process.env.PAGE;
if (!pagePath) {
  console.error("usage: node player/bench.mjs PAGE.html");
  process.exit(2);
}

const profile = await mkdtemp(path.join(os.tmpdir(), "step-page-bench-"));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  viewport: { width: 1440, height: 1000 },
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run"],
});

try {
  const page = await browser.newPage();
  const opening = Date.now();
  await page.goto(pathToFileURL(path.resolve(pagePath)).href);
  await page.waitForSelector("#step-number");
  const loaded = Date.now() - opening;

  const rows = await page.evaluate(async () => {
    const player = window.stepPlayer;
    // Each draw is a task of its own, as a key press is, with the browser free between
    // them to collect garbage and paint, as it is between a person's presses.
    const timed = async (action) => {
      await new Promise((resolve) => setTimeout(resolve, 0));
      const start = performance.now();
      action();
      document.body.getBoundingClientRect();
      return performance.now() - start;
    };
    // The time below which that share of the draws fell (0.5: the median).
    const share = (times, part) => {
      const sorted = times.slice().sort((one, other) => one - other);
      return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * part))];
    };
    const rows = [];
    for (const trace of player.traces().filter((each) => each.steps > 0)) {
      // Opening draws step 0 and lays the blocks out; each later step is drawn from the
      // one before it, as stepping forward does, and step 0 once more from the last.
      const opening = await timed(() => player.open(trace.name, trace.architecture));
      const times = [];
      for (let step = 1; step < trace.steps; step++) times.push(await timed(() => player.show(step)));
      times.push(await timed(() => player.show(0)));
      rows.push({ ...trace, opening, median: share(times, 0.5), most: share(times, 0.95),
        max: Math.max(...times), over: times.filter((time) => time > 16).length });
    }
    return rows;
  });

  const size = (await stat(pagePath)).size;
  const format = (ms) => ms.toFixed(2);
  console.log("| Trace | Architecture | Steps | Median ms per step | 95% of steps within ms " +
    "| Max ms per step | Steps over 16 ms | Opening ms |");
  console.log("|---|---|---:|---:|---:|---:|---:|---:|");
  for (const row of rows) {
    console.log(`| ${row.name} | ${row.architecture} | ${row.steps} | ${format(row.median)} ` +
      `| ${format(row.most)} | ${format(row.max)} | ${row.over} | ${format(row.opening)} |`);
  }
  const all = rows.reduce((sum, row) => sum + row.steps, 0);
  const worst = Math.max(...rows.map((row) => row.max));
  console.log("");
  console.log(`Steps drawn: ${all}; the slowest took ${format(worst)} ms.`);
  console.log(`Page: ${size} bytes; loaded and first step drawn in ${loaded} ms.`);
} finally {
  await browser.close();
  await rm(profile, { recursive: true, force: true });
}
