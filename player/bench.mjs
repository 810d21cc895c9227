// What the step-by-step page costs to draw a step: every step of every trace, on each
// architecture, in headless Chromium (with the flags of chromium.json). A benchmark, not
// a test: it prints a Markdown table and judges nothing.
//
//   node player/bench.mjs PAGE.html [OTHER.html]
//
// A draw is the same call that the controls make, followed by the layout that the page
// needs to show it; painting comes after and is not in the figures. Two figures per draw:
// the main thread's CPU time (Chromium's ThreadTime, through the DevTools protocol, less
// what an empty call costs), which the machine's other work barely moves, and the wall
// time inside the page. Each trace is drawn ROUNDS times (3 unless the environment says)
// and each step's figure is its least over the rounds: a collection of garbage or another
// process that lands on one draw is not that step's cost. Given two pages (say, an older
// build), both are drawn in the same run, trace by trace, in turn, and the CPU of the
// second is also given as a ratio.
//
// Before any of that, what opening each page costs: from the request to the first step
// drawn, the main thread's CPU (less what the protocol's own commands took) and the wall
// time, each the least of OPENINGS openings (ROUNDS unless the environment says) in a new
// tab, the pages in turn.
//
// Then, on the first page, what opening a value's history costs: at the middle step of each
// trace and at the last before its end, the history of every value drawn (each cell,
// variable, block and frame), each opened ROUNDS times and its least taken, as the steps'
// figures are.

import { mkdtemp, rm, stat } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { launch } from "./browser.mjs";

const pages = process.argv.slice(2);
if (pages.length === 0 && process.env.PAGE) pages.push(process.env.PAGE);
if (pages.length === 0 || pages.length > 2) {
  console.error("usage: node player/bench.mjs PAGE.html [OTHER.html]");
  process.exit(2);
}

const profile = await mkdtemp(path.join(os.tmpdir(), "step-page-bench-"));
const browser = await launch(profile);

// The main thread's CPU time of `session`'s page so far, in ms, less the protocol's share.
async function threadTime(session) {
  const { metrics } = await session.send("Performance.getMetrics");
  const metric = (name) => (metrics.find((each) => each.name === name)?.value ?? 0) * 1000;
  return metric("ThreadTime") - metric("DevToolsCommandDuration");
}

// Opening `file` in a new tab: [CPU ms, wall ms] until its first step is drawn. The page
// draws it in the script that ends its loading, so the load event marks it.
async function openingCost(file) {
  const page = await browser.newPage();
  const session = await browser.newCDPSession(page);
  await session.send("Performance.enable", { timeDomain: "threadTicks" });
  const before = await threadTime(session);
  const start = Date.now();
  await page.goto(pathToFileURL(path.resolve(file)).href, { waitUntil: "load" });
  const wall = Date.now() - start;
  const cpu = (await threadTime(session)) - before;
  const drawn = await page.evaluate(() => document.querySelector("#step-number")?.dataset.step !== undefined);
  await page.close();
  if (!drawn) throw new Error(file + " drew no step by the end of its loading");
  return [cpu, wall];
}

// A page opened with a DevTools session that reads its main thread's CPU time, in ms.
async function opened(file) {
  const page = await browser.newPage();
  const session = await browser.newCDPSession(page);
  await session.send("Performance.enable", { timeDomain: "threadTicks" });
  const cpu = async () => {
    const { metrics } = await session.send("Performance.getMetrics");
    return metrics.find((metric) => metric.name === "ThreadTime").value * 1000;
  };
  await page.goto(pathToFileURL(path.resolve(file)).href);
  await page.waitForSelector("#step-number");
  const traces = await page.evaluate(() => window.stepPlayer.traces().length);
  return { file, page, cpu, traces, size: (await stat(file)).size };
}

// One draw: the call and the layout after it. Returns [CPU ms, wall ms].
async function draw(shown, action, argument) {
  const before = await shown.cpu();
  const wall = await shown.page.evaluate(([action, argument]) => {
    const start = performance.now();
    if (action === "open") window.stepPlayer.open(argument.name, argument.architecture);
    else if (action === "show") window.stepPlayer.show(argument);
    else if (action === "history") window.stepPlayer.history(argument);
    document.body.getBoundingClientRect();
    return performance.now() - start;
  }, [action, argument]);
  return [(await shown.cpu()) - before, wall];
}

// The time below which that share of the draws fell (0.5: the median).
function share(times, part) {
  const sorted = times.slice().sort((one, other) => one - other);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * part))];
}

const ROUNDS = Number(process.env.ROUNDS) || 3;
const OPENINGS = Number(process.env.OPENINGS) || ROUNDS;

async function drawTrace(shown, trace, idle) {
  let opening = Infinity;
  const cpu = [];
  const wall = [];
  for (let round = 0; round < ROUNDS; round++) {
    opening = Math.min(opening, (await draw(shown, "open", trace))[0]);
    // Each later step is drawn from the one before it, as stepping forward does, and step
    // 0 once more from the last.
    const order = [...Array(trace.steps).keys()].slice(1).concat([0]);
    for (const [number, step] of order.entries()) {
      const [spent, took] = await draw(shown, "show", step);
      cpu[number] = Math.min(cpu[number] ?? Infinity, Math.max(0, spent - idle));
      wall[number] = Math.min(wall[number] ?? Infinity, took);
    }
  }
  return { opening, cpu, wall };
}

// The CPU of opening the history of each value drawn at two steps of `trace`.
async function openHistories(shown, trace, idle) {
  await draw(shown, "open", trace);
  const cpu = [];
  for (const step of new Set([Math.floor(trace.steps / 2), Math.max(trace.steps - 2, 0)])) {
    await draw(shown, "show", step);
    const paths = await shown.page.evaluate(() =>
      [...new Set([...document.querySelectorAll("#diagram [data-ask]")].map((asked) => asked.dataset.ask))]);
    const least = paths.map(() => Infinity);
    for (let round = 0; round < ROUNDS; round++) {
      for (const [number, asked] of paths.entries()) {
        least[number] = Math.min(least[number], Math.max(0, (await draw(shown, "history", asked))[0] - idle));
      }
    }
    cpu.push(...least);
  }
  return cpu;
}

try {
  const openings = pages.map(() => [Infinity, Infinity]);
  for (let round = 0; round < OPENINGS; round++) {
    for (const [number, file] of pages.entries()) {
      const [cpu, wall] = await openingCost(file);
      openings[number] = [Math.min(openings[number][0], cpu), Math.min(openings[number][1], wall)];
    }
  }
  const shown = [];
  for (const file of pages) shown.push(await opened(file));
  // The tab in front paints what a draw changed, on the main thread, before its CPU is read:
  // the last page opened took half as long again as the other, whichever it was. An empty
  // tab in front leaves every page measured behind it, as the figures mean: no painting.
  await browser.newPage();
  // What an empty call costs: the protocol's own share of each figure.
  const idle = [];
  for (let time = 0; time < 50; time++) idle.push((await draw(shown[0], "none", null))[0]);
  const overhead = share(idle, 0.5);

  const traces = await shown[0].page.evaluate(() => window.stepPlayer.traces().filter((trace) => trace.steps > 0));
  const rows = [];
  for (const trace of traces) {
    const row = { ...trace, results: [] };
    for (const each of shown) row.results.push(await drawTrace(each, trace, overhead));
    rows.push(row);
  }

  const format = (ms) => ms.toFixed(2);
  const columns = ["Trace", "Architecture", "Steps", "Median CPU ms", "Max CPU ms", "CPU over 16 ms",
    "Median wall ms", "Max wall ms", "Wall over 16 ms", "Opening CPU ms"];
  if (shown.length === 2) columns.push("CPU, second / first");
  console.log("| " + columns.join(" | ") + " |");
  console.log("|---|---|" + "---:|".repeat(columns.length - 2));
  for (const [number, each] of shown.entries()) {
    for (const row of rows) {
      const result = row.results[number];
      const cells = [row.name + (shown.length === 2 ? " (" + (number + 1) + ")" : ""), row.architecture, row.steps,
        format(share(result.cpu, 0.5)), format(Math.max(...result.cpu)),
        result.cpu.filter((time) => time > 16).length, format(share(result.wall, 0.5)),
        format(Math.max(...result.wall)), result.wall.filter((time) => time > 16).length, format(result.opening)];
      if (shown.length === 2) {
        const total = (part) => row.results[part].cpu.reduce((sum, time) => sum + time, 0);
        cells.push(number === 1 ? (total(1) / total(0)).toFixed(2) : "");
      }
      console.log("| " + cells.join(" | ") + " |");
    }
  }
  console.log("");
  for (const [number, each] of shown.entries()) {
    const cpu = rows.flatMap((row) => row.results[number].cpu);
    const wall = rows.flatMap((row) => row.results[number].wall);
    console.log(`Page ${number + 1} (${each.file}): ${each.size} bytes, ${each.traces} traces; opened and first ` +
      `step drawn in ${format(openings[number][0])} ms of CPU, ${openings[number][1]} ms of wall time; ${cpu.length} steps, CPU per step median ${format(share(cpu, 0.5))} ms, ` +
      `slowest ${format(Math.max(...cpu))} ms, ${cpu.filter((time) => time > 16).length} over 16 ms; ` +
      `wall slowest ${format(Math.max(...wall))} ms, ${wall.filter((time) => time > 16).length} over 16 ms.`);
  }
  console.log(`Each step's least of ${ROUNDS} rounds; an empty call's CPU, taken off each figure: ${format(overhead)} ms.`);

  console.log("");
  console.log("| Trace | Architecture | Steps | Values | Median history CPU ms | Max history CPU ms | Over 16 ms |");
  console.log("|---|---|---:|---:|---:|---:|---:|");
  for (const trace of traces) {
    const cpu = await openHistories(shown[0], trace, overhead);
    if (cpu.length === 0) continue;
    console.log("| " + [trace.name, trace.architecture, trace.steps, cpu.length, format(share(cpu, 0.5)),
      format(Math.max(...cpu)), cpu.filter((time) => time > 16).length].join(" | ") + " |");
  }
} finally {
  await browser.close();
  await rm(profile, { recursive: true, force: true });
}
