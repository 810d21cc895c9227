// The step-by-step page in a real browser: Debian's chromium, driven by playwright-core,
// with the flags of player/chromium.json.
//
//   PAGE=build/steps/index.html node --test player/tests/
//
// PAGE is the page that build_page.py wrote from the tracer's traces; it is opened from
// disk. The programs, scenarios and architectures are the build's, TRACES/runs.json
// (TRACES: the traces folder, by default `traces` beside the page). SCREENSHOT, when
// set, is where a picture of the reversal half done is saved, and steps-greyscale.png
// beside it a greyscale picture of a step with every kind of mark. A last group builds
// pages of its own from small traces written here.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { mkdtemp, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launch, watchedPage } from "../browser.mjs";
import { violations } from "./accessibility.mjs";

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const builder = here("../build_page.py");
const transcripts = here("../../tests/expected/");
const readme = readFileSync(here("../../README.md"), "utf8");

assert.ok(process.env.PAGE, "PAGE must name the page to test, such as build/steps/index.html");
const pageUrl = pathToFileURL(path.resolve(process.env.PAGE)).href;
const traces = process.env.TRACES || path.join(path.dirname(path.resolve(process.env.PAGE)), "traces");
const runs = JSON.parse(readFileSync(path.join(traces, "runs.json"), "utf8"));
const SIZES = [{ width: 800, height: 900 }, { width: 1280, height: 720 }];

function traceOf(name, architecture) {
  return JSON.parse(readFileSync(path.join(traces, architecture, name + ".json"), "utf8"));
}

// The step addresses that the README links to, such as "reverse_list/x86-64/45".
const readmeSteps = [...readme.matchAll(/index\.html#([^)\s]+)/g)].map((match) => match[1]);

let browser;
let profile;
let page;
const requests = [];
const errors = [];

before(async () => {
  profile = await mkdtemp(path.join(os.tmpdir(), "step-page-profile-"));
  browser = await launch(profile);
  browser.on("request", (request) => requests.push(request.url()));
  // Whatever the page might ask of the network is refused here and caught by the last test.
  await browser.route((url) => url.protocol !== "file:", (route) => route.abort());
  page = await newPage();
});

after(async () => {
  await browser?.close();
  if (profile) await rm(profile, { recursive: true, force: true });
});

const newPage = () => watchedPage(browser, errors);

async function openAt(where, address, on = page) {
  await on.goto("about:blank");
  await on.goto(where + "#" + address);
  await on.waitForSelector("#step-number[data-step]");
}

async function press(key, times = 1, on = page) {
  for (let count = 0; count < times; count++) await on.keyboard.press(key);
}

// What the page shows at its step, read from what a person sees and from the
// attributes that name each drawn thing.
function shown(on = page) {
  return on.evaluate(() => {
    const text = (selector) => document.querySelector(selector)?.textContent ?? null;
    const frames = [...document.querySelectorAll("#diagram .frame:not(.returning)")];
    const targets = {};
    for (const cell of document.querySelectorAll("#diagram .cell[data-target]")) {
      targets[cell.dataset.path] = cell.dataset.target;
    }
    return {
      step: Number(document.querySelector("#step-number").dataset.step),
      body: { ...document.body.dataset },
      last: Number(document.querySelector("#step-slider").max),
      line: text("#code .line[data-current] .text")?.trim() ?? null,
      running: frames.length ? frames[frames.length - 1].querySelector(".function").textContent : null,
      depth: frames.length - 1,
      output: text("#output"),
      held: document.querySelector("#held-box").hidden ? null : text("#held"),
      status: text("#status"),
      runEnd: text("#run-end"),
      targets,
      marked: [...document.querySelectorAll("#diagram [data-changed]")]
        .map((marked) => marked.dataset.path || marked.dataset.edge || marked.dataset.block ||
          marked.dataset.var || marked.dataset.frame),
      markedCells: [...document.querySelectorAll("#diagram .cell[data-changed]")]
        .map((cell) => cell.dataset.path),
      markedEdges: [...document.querySelectorAll("#diagram path[data-changed]")]
        .map((edge) => edge.dataset.edge),
      blocks: [...document.querySelectorAll("#diagram .block:not([data-released])")].map((block) => ({
        id: block.dataset.block,
        head: block.querySelector(".block-head").textContent,
        address: block.querySelector(".block-where").textContent.replace(/^at /, ""),
      })),
    };
  });
}

// The page down to the end of its panels, without the empty window below them (the steps'
// area is at least a window tall).
async function screenshot(file, on = page) {
  const bottom = await on.evaluate(() => Math.max(...["#source-side", "#memory-panel"]
    .map((panel) => document.querySelector(panel).getBoundingClientRect().bottom)) + scrollY);
  const width = on.viewportSize().width;
  await on.screenshot({ path: file, fullPage: true, clip: { x: 0, y: 0, width, height: Math.ceil(bottom) + 16 } });
}

function blockBoxes(on = page) {
  return on.evaluate(() => Object.fromEntries([...document.querySelectorAll("#diagram [data-block]")]
    .map((block) => {
      const box = block.getBoundingClientRect();
      return [block.dataset.block, [box.left + scrollX, box.top + scrollY, box.width, box.height,
        block.classList.contains("marker")]];
    })));
}

test("stepping with the keyboard to the end of each program shows its transcript", async (t) => {
  for (const program of runs.programs) {
    await t.test(program, async () => {
      const transcript = await readFile(path.join(transcripts, program + ".txt"), "utf8");
      await openAt(pageUrl, program + "/x86-64/0");
      const first = await shown();
      assert.equal(first.output, "", "nothing is written before main's first line runs");
      assert.ok(first.last > 10);

      await press("ArrowRight", first.last);
      const end = await shown();
      assert.equal(end.step, first.last);
      assert.equal(end.output, transcript);
      assert.equal(end.runEnd, traceOf(program, "x86-64").end.sentence);
      assert.ok(end.status.endsWith(end.runEnd), "the last step says how the run ended");
      await press("ArrowRight");
      assert.equal((await shown()).step, first.last, "the last step is as far as it goes");

      // The 32-bit run writes the same; End reaches it at once, Home goes back.
      await page.check('input[name="architecture"][value="i386"]');
      await press("End");
      assert.equal((await shown()).output, transcript);
      await press("Home");
      assert.equal((await shown()).step, 0);
      await press("ArrowLeft");
      assert.equal((await shown()).step, 0, "the first step is as far back as it goes");
    });
  }
});

test("each step of the reversal that turns a link marks that link, and no other step does", async () => {
  await openAt(pageUrl, "reverse_list/x86-64/0");
  let before = await shown();
  const turned = [];
  while (before.step < before.last) {
    await press("ArrowRight");
    const now = await shown();
    const wasReversing = before.running === "Linked_list::reverse";
    const markedLinks = now.markedCells.filter((cell) => cell.endsWith(".link"));
    if (wasReversing && before.line === "current->link = previous;") {
      const node = before.targets["#1.current"];
      assert.deepEqual(markedLinks, [node + ".link"], "step " + now.step);
      assert.equal(now.targets[node + ".link"], before.targets["#1.previous"],
        "the link now points where previous did");
      assert.ok(now.status.includes("current->link: "), "the sentence names the link: " + now.status);
      if (now.targets[node + ".link"] !== "null") {
        assert.deepEqual(now.markedEdges.filter((edge) => edge.endsWith(".link")), [node + ".link"],
          "its arrow is marked too");
      }
      turned.push(node);
      if (turned.length === 2 && process.env.SCREENSHOT) await screenshot(process.env.SCREENSHOT);
    } else if (wasReversing) {
      assert.deepEqual(markedLinks, [], "step " + now.step + " turns no link");
    }
    before = now;
  }
  assert.equal(turned.length, 3, "three nodes, each turned once");
  assert.equal(new Set(turned).size, 3);
});

// A block moves only up, and only at a step where a block above it became a marker, the
// room it gave back taken by what was below it; a marker is small.
test("blocks keep their place from step to step but for the room that released blocks give back", async (t) => {
  for (const program of runs.programs) {
    await t.test(program, async () => {
      await openAt(pageUrl, program + "/x86-64/0");
      const last = (await shown()).last;
      const places = {};
      let before = {};
      let compared = 0;
      for (let step = 0; step <= last; step++) {
        const boxes = await blockBoxes();
        const shrunk = Object.entries(boxes).filter(([id, box]) => box[4] && before[id] && !before[id][4]);
        for (const [id, box] of Object.entries(boxes)) {
          if (box[4]) assert.ok(box[2] < 130 && box[3] < 30, id + " is a small marker at step " + step + ": " + box);
          if (places[id]) {
            const was = before[id] ?? places[id];
            assert.equal(box[0], was[0], id + " keeps its column at step " + step);
            if (box[1] !== was[1]) {
              assert.ok(box[1] < was[1], id + " moves only up, at step " + step);
              assert.ok(shrunk.some(([, marker]) => marker[1] < was[1]),
                id + " moves up at step " + step + " only for a block above it that became a marker");
            }
            compared++;
          } else {
            places[id] = box;
          }
        }
        before = boxes;
        await press("ArrowRight");
      }
      // Every block of the trace was drawn, and compared at every step after its first: a
      // block is drawn from the step it appears (released, in outline, after).
      const firstSeen = new Map();
      traceOf(program, "x86-64").steps.forEach((step, index) => {
        for (const block of step.blocks) if (!firstSeen.has(block.id)) firstSeen.set(block.id, index);
      });
      assert.deepEqual(Object.keys(places).sort(), [...firstSeen.keys()].sort());
      const expected = [...firstSeen.values()].reduce((sum, first) => sum + last - first, 0);
      assert.equal(compared, expected, "each block compared at each step after its first");
    });
  }
});

// What of the output panel the step's sentence speaks of and the learner cannot see, in
// words: a box it names outside the window or under the controls, text it says was just
// written or held that its box is not scrolled to (the end), or text just read that the
// input's box is not scrolled to. Runs in the page.
function unseenOutput() {
  const status = document.querySelector("#status").textContent;
  const top = document.querySelector("#controls").getBoundingClientRect().bottom;
  const spoken = [
    [/Delivered to the output/, "#output", "#output"],
    [/(Added to|Held in) the buffer/, "#held-box", "#held"],
    [/Read from the input|to the end of its input|standard input is empty|std::cin/, "#input-box", "#input"],
    [/Written to standard error/, "#errors-box", "#errors"],
    [/Held for standard error/, "#held-errors-box", "#held-errors"],
  ];
  const faults = [];
  for (const [said, box, scroller] of spoken) {
    if (!said.test(status)) continue;
    const rect = document.querySelector(box).getBoundingClientRect();
    if (!document.querySelector(box).checkVisibility() || rect.top < top - 0.5 || rect.bottom > innerHeight + 0.5) {
      faults.push(box + ", which the sentence speaks of, is out of view");
    }
    const inside = document.querySelector(scroller);
    const mark = box === "#input-box" ? inside.querySelector("mark") : null;
    if (mark) {
      const seen = inside.getBoundingClientRect();
      const read = mark.getBoundingClientRect();
      if (read.top < seen.top + inside.clientTop - 0.5 || read.bottom > seen.top + inside.clientTop + inside.clientHeight + 0.5) {
        faults.push("the input just read is scrolled out of its box");
      }
    } else if (box !== "#input-box" && inside.scrollTop + inside.clientHeight < inside.scrollHeight - 1) {
      faults.push(scroller + " is not scrolled to its end, where the text just written is");
    }
  }
  return faults;
}

// Draws every step of every trace through the player and reports, per step, what a
// learner could not see or read: the page wider than the window; a box whose text is cut,
// because the box hides what overflows it (overflow hidden or clip, or a clip-path, as the
// diagram's blocks have) or because it is a cell that its text runs out of (a box that
// scrolls, as the source and the call chain do, cuts nothing); the line about to run
// outside its source box or the window, a running frame or marked cell outside the window
// (below the controls, and below the source where it stays over the memory), a pointer
// cell without its target's name, and an arrow that runs through a cell or a label.
function checkEveryStep(on) {
  return on.evaluate((unseenSource) => {
    const unseenOutput = (0, eval)("(" + unseenSource + ")");
    const faults = [];
    // The boxes that may cut their text: the cells, and those that the style's rules let
    // hide what overflows them.
    const hiding = /overflow(-x|-y)?:\s*(hidden|clip)|clip-path:|text-overflow:/;
    const cutting = ["#diagram .cell", "#diagram .label"];
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (rule.selectorText && hiding.test(rule.style.cssText)) {
          cutting.push(...rule.selectorText.split(",").flatMap((one) => ["#controls " + one, "#steps " + one]));
        }
      }
    }
    const cuttingNow = cutting.join(", ");
    const cuts = (where) => {
      if (document.documentElement.scrollWidth > innerWidth) {
        faults.push(where + ": the page is " + document.documentElement.scrollWidth + " px wide in a window of " + innerWidth);
      }
      for (const box of document.querySelectorAll(cuttingNow)) {
        if (!box.checkVisibility()) continue;
        // A pixel of rounding either way is no cut.
        const cut = Math.max(box.scrollWidth - box.clientWidth, box.scrollHeight - box.clientHeight);
        if (cut > 1) {
          const owner = box.closest("[data-block]")?.dataset.block ?? box.closest("[data-frame]")?.dataset.frame ?? "";
          faults.push(where + ": " + box.className + " " + owner + " cuts " + cut + " px of " +
            JSON.stringify(box.textContent.trim().slice(0, 50)));
        }
      }
    };
    const player = window.stepPlayer;
    const within = (rect, top) => rect.top >= top - 0.5 && rect.bottom <= innerHeight + 0.5 &&
      rect.left >= -0.5 && rect.right <= innerWidth + 0.5;
    const inside = (x, y, rect) => x > rect.left + 0.5 && x < rect.right - 0.5 && y > rect.top + 0.5 && y < rect.bottom - 0.5;
    let steps = 0;
    for (const trace of player.traces().filter((each) => each.steps > 0)) {
      player.open(trace.name, trace.architecture);
      for (let index = 0; index < trace.steps; index++) {
        player.show(index);
        steps++;
        const where = trace.name + "/" + trace.architecture + "/" + index;
        cuts(where);
        const top = document.querySelector("#controls").getBoundingClientRect().bottom;
        const line = document.querySelector("#code .line[data-current]");
        if (line) {
          const code = document.querySelector("#code");
          const box = code.getBoundingClientRect();
          const seen = { top: box.top + code.clientTop, left: box.left, right: box.right };
          seen.bottom = seen.top + code.clientHeight;
          const rect = line.getBoundingClientRect();
          if (rect.top < seen.top - 0.5 || rect.bottom > seen.bottom + 0.5) faults.push(where + ": the line about to run is outside its source box");
          if (!within(rect, top)) faults.push(where + ": the line about to run is outside the window");
        }
        for (const fault of unseenOutput()) faults.push(where + ": " + fault);
        const side = document.querySelector("#source-side").getBoundingClientRect();
        const memory = document.querySelector("#memory-panel").getBoundingClientRect();
        const memoryTop = side.right > memory.left && side.left < memory.right ? Math.max(top, side.bottom) : top;
        const needed = [...document.querySelectorAll("#diagram .frame.running, #diagram .cell[data-changed]")]
          .filter((shown) => shown.checkVisibility());
        for (const shown of needed) {
          // A frame taller than the window below the controls is in view by its head.
          const tall = !shown.dataset.path && shown.getBoundingClientRect().height > innerHeight - memoryTop;
          const seen = tall ? shown.querySelector(".frame-head") : shown;
          if (!within(seen.getBoundingClientRect(), memoryTop)) faults.push(where + ": out of view: " + (shown.dataset.path || "the running frame"));
        }
        for (const cell of document.querySelectorAll("#diagram .cell[data-target]")) {
          if (!cell.textContent.includes(cell.dataset.target)) faults.push(where + ": " + cell.dataset.path + " does not name " + cell.dataset.target);
        }
        const svg = document.querySelector("#diagram .arrows").getBoundingClientRect();
        // What is folded away is no obstacle.
        const edges = document.querySelectorAll("#diagram path[data-edge]");
        const obstacles = edges.length === 0 ? [] : [...document.querySelectorAll("#diagram .cell, #diagram .label, #diagram .name, #diagram .frame-head, #diagram .block-head")]
          .filter((obstacle) => obstacle.checkVisibility()).map((obstacle) => [obstacle, obstacle.getBoundingClientRect()]);
        for (const edge of edges) {
          const from = document.querySelector('#diagram .cell[data-path="' + CSS.escape(edge.dataset.edge) + '"]');
          // Only what overlaps the box around the arrow's points can have one of them inside.
          const around = edge.getBBox();
          const [left, top] = [svg.left + around.x, svg.top + around.y];
          const rects = obstacles.filter(([obstacle, rect]) => obstacle !== from && !obstacle.contains(from) &&
            rect.right > left && rect.left < left + around.width && rect.bottom > top && rect.top < top + around.height)
            .map(([, rect]) => rect);
          if (rects.length === 0) continue;
          const length = edge.getTotalLength();
          for (let along = 4; along < length - 8; along += 3) {
            const point = edge.getPointAtLength(along);
            const x = svg.left + point.x;
            const y = svg.top + point.y;
            if (rects.some((rect) => inside(x, y, rect))) {
              faults.push(where + ": the arrow of " + edge.dataset.edge + " runs through a cell or label");
              break;
            }
          }
        }
      }
    }
    return { faults: faults.slice(0, 12), count: faults.length, steps };
  }, unseenOutput.toString());
}

for (const size of SIZES) {
  test("at " + size.width + "x" + size.height + " every step shows its changes and its running frame, and fits", async (t) => {
    const sized = await newPage();
    t.after(() => sized.close());
    await sized.setViewportSize(size);

    await t.test("the README's linked steps, opened from their links", async () => {
      assert.ok(readmeSteps.length >= 3, "the README links to steps");
      for (const address of readmeSteps) {
        await openAt(pageUrl, address, sized);
        const view = await shown(sized);
        // "end" names the last step, wherever a budget put it.
        const [name, architecture, step] = address.split("/");
        const wanted = step === "end" ? traceOf(name, architecture).steps.length - 1 : Number(step);
        assert.equal(view.step, wanted, address);
        // The memory is seen below the controls, and below the source where it stays over it.
        const top = await sized.evaluate(() => {
          const controls = document.querySelector("#controls").getBoundingClientRect().bottom;
          const side = document.querySelector("#source-side").getBoundingClientRect();
          const memory = document.querySelector("#memory-panel").getBoundingClientRect();
          return side.right > memory.left && side.left < memory.right ? Math.max(controls, side.bottom) : controls;
        });
        for (const selector of ["#diagram .frame.running", "#diagram .cell[data-changed]"]) {
          for (const box of await sized.locator(selector).evaluateAll((all) => all.map((one) => one.getBoundingClientRect().toJSON()))) {
            assert.ok(box.top >= top - 0.5 && box.bottom <= size.height + 0.5 && box.right <= size.width + 0.5,
              address + ": " + selector + " in view: " + JSON.stringify(box));
          }
        }
      }
    });

    await t.test("every step of every trace", async () => {
      await openAt(pageUrl, "reverse_list/x86-64/0", sized);
      const checked = await checkEveryStep(sized);
      assert.deepEqual(checked.faults, [], checked.count + " faults");
      assert.ok(checked.steps > 1000, checked.steps + " steps drawn");
    });
  });
}

test("the ring scenario says it was stopped, and the ring it names is one", async () => {
  await openAt(pageUrl, "ring/x86-64/0");
  await press("End");
  const end = await shown();
  const trace = traceOf("ring", "x86-64");
  assert.equal(end.runEnd, trace.end.sentence);
  assert.ok(Array.isArray(trace.end.ring), "the tracer stopped it and named its ring");
  assert.equal(end.last + 1, trace.steps.length);
  const ring = (await page.getAttribute("#run-end", "data-ring")).split(" ");
  assert.deepEqual(ring, trace.end.ring);
  ring.forEach((id, number) => {
    assert.equal(end.targets[id + ".link"], ring[(number + 1) % ring.length], id + "'s link");
  });
  assert.equal(await page.locator("#diagram .block[data-ring]").count(), ring.length);

  // The ring is marked from the step whose link closes it, and not before.
  await press("Home");
  const ringed = () => page.locator("#diagram .block[data-ring]").count();
  let view = await shown();
  while ((await ringed()) === 0) {
    await press("ArrowRight");
    view = await shown();
  }
  const closing = ring.find((id, number) => view.markedCells.includes(id + ".link") &&
    view.targets[id + ".link"] === ring[(number + 1) % ring.length]);
  assert.ok(closing, "step " + view.step + " closes the ring with a link it marks");
  assert.equal(await ringed(), ring.length);
  await press("ArrowLeft");
  assert.equal(await ringed(), 0, "before that step there is no ring");
});

test("the architecture switch shows each one's node size and addresses", async () => {
  await openAt(pageUrl, "reverse_list/x86-64/0");
  // One choice for each architecture the build traced, in its order, named by pointer size.
  const offered = await page.$$eval('#architecture label', (labels) => labels.map((label) =>
    [label.querySelector("input").value, label.textContent.trim()]));
  assert.deepEqual(offered, runs.architectures.map((architecture) => [architecture,
    traceOf("reverse_list", architecture).pointer_size * 8 + "-bit (" + architecture + ")"]));
  await press("End");
  const wide = await shown();
  const nodes = (view) => view.blocks.filter((block) => / Node /.test(block.head));
  // The addresses shown are those that the trace of each architecture holds.
  const addresses = (architecture) => traceOf("reverse_list", architecture).steps.at(-1).blocks
    .filter((block) => block.type === "Node").map((block) => block.address).sort();
  assert.deepEqual(nodes(wide).map((node) => node.address).sort(), addresses("x86-64"));
  assert.equal(nodes(wide).length, 3);
  for (const node of nodes(wide)) {
    assert.match(node.head, /Node · 16 bytes/);
  }
  assert.match(await page.textContent("#pointer-size"), /8 bytes/);

  await page.check('input[name="architecture"][value="i386"]');
  const narrow = await shown();
  assert.equal(narrow.step, wide.step, "the same step of the other run");
  assert.equal(nodes(narrow).length, 3);
  assert.deepEqual(nodes(narrow).map((node) => node.address).sort(), addresses("i386"));
  for (const node of nodes(narrow)) {
    assert.match(node.head, /Node · 8 bytes/);
    assert.ok(BigInt(node.address) <= 0xffffffffn, node.address + " is a 32-bit address");
  }
  assert.match(await page.textContent("#pointer-size"), /4 bytes/);
});

test("the address and the body name the step, and opening the address shows that step", async () => {
  await openAt(pageUrl, "reverse_list/i386/0");
  await press("ArrowRight", 40);
  const walked = await shown();
  assert.deepEqual(walked.body, { program: "reverse_list", architecture: "i386", step: "40" });
  await page.waitForFunction(() => location.hash === "#reverse_list/i386/40");

  const opened = await newPage();
  await openAt(pageUrl, "reverse_list/i386/40", opened);
  const jumped = await shown(opened);
  assert.deepEqual(jumped, walked);
  assert.equal(await opened.inputValue("#trace-choice"), "reverse_list");
  assert.ok(await opened.isChecked('input[name="architecture"][value="i386"]'));

  await opened.evaluate(() => { location.hash = "#concat_lists/x86-64/7"; });
  await opened.waitForFunction(() => document.body.dataset.program === "concat_lists");
  assert.equal((await shown(opened)).step, 7);
  await opened.selectOption("#trace-choice", "jagged_sum");
  await opened.waitForFunction(() => location.hash === "#jagged_sum/x86-64/0");

  await opened.close();
});

test("an address that names nothing says what it asked for and opens nothing else", async () => {
  const last = traceOf("reverse_list", "x86-64").steps.length - 1;
  const nothing = [
    ["no_such_program/x86-64/12", "no run is named no_such_program"],
    ["no_such_program", "no run is named no_such_program"],
    ["reverse_list/nowhere/3", "no architecture is named nowhere"],
    ["reverse_list/x86-64/three", "no step is named three"],
    ["reverse_list/x86-64/" + (last + 1),
      "reverse_list on 64-bit (x86-64) has no step " + (last + 1) + ": its steps are 0 to " + last],
  ];
  const seen = () => page.evaluate(() => ({
    said: document.querySelector("#no-steps").hidden ? null : document.querySelector("#no-steps").textContent,
    program: document.body.dataset.program, hash: decodeURIComponent(location.hash),
    drawn: document.querySelectorAll("#diagram .block, #diagram .frame, #code .line").length,
    choice: document.querySelector("#trace-choice").value,
  }));
  for (const [address, said] of nothing) {
    await openAt(pageUrl, address);
    const view = await seen();
    assert.ok(view.said?.includes(said), address + " says " + JSON.stringify(view.said));
    assert.deepEqual([view.program, view.drawn, view.choice, view.hash], ["", 0, "", "#" + address], address);
  }
  // Followed from a run that is shown, and left by choosing a run.
  await openAt(pageUrl, "reverse_list/x86-64/3");
  await page.evaluate(() => { location.hash = "#nosuch/x86-64/4"; });
  await page.waitForFunction(() => document.body.dataset.program === "");
  assert.ok((await seen()).said.includes("no run is named nosuch"));
  await page.selectOption("#trace-choice", "jagged_sum");
  await page.waitForFunction(() => location.hash === "#jagged_sum/x86-64/0");
  assert.equal((await seen()).said, null);
});

test("the chooser changes the run only when a choice is confirmed", async () => {
  await openAt(pageUrl, "concat_lists/x86-64/3");
  await page.focus("#trace-choice");
  await press("ArrowDown");
  const moved = await page.inputValue("#trace-choice");
  assert.notEqual(moved, "concat_lists", "the arrow moves the choice");
  const still = await shown();
  assert.deepEqual([still.body.program, still.step], ["concat_lists", 3], "but the run shown stays");
  assert.ok(await page.evaluate(() => document.activeElement.id === "trace-choice"), "and focus stays on the chooser");
  await press("Enter");
  assert.equal((await shown()).body.program, moved, "Enter confirms it");

  await press("ArrowDown");
  await press("Tab");
  assert.equal(await page.inputValue("#trace-choice"), moved, "a choice left unconfirmed is put back");
});

test("next change in memory skips only steps that change nothing", async () => {
  await openAt(pageUrl, "jagged_sum/x86-64/0");
  const last = (await shown()).last;
  let from = 0;
  let jumps = 0;
  while (from < last) {
    await page.click("#next-change");
    const to = (await shown()).step;
    assert.ok(to > from);
    const landed = await shown();
    assert.ok(landed.marked.length > 0 || to === last, "step " + to + " changes memory");
    // Every step jumped over marks nothing in memory (a value just returned is not in it).
    await press("ArrowLeft", to - from - 1);
    for (let step = from + 1; step < to; step++) {
      const skipped = await shown();
      assert.equal(skipped.step, step);
      assert.deepEqual(skipped.marked, [], "step " + step + " was skipped but changes memory");
      await press("ArrowRight");
    }
    if (to - from > 1) jumps++;
    from = to;
  }
  assert.ok(jumps > 0, "some steps change nothing in memory and are skipped");
});

test("the slider moves one step per key, and the buttons move as they say", async () => {
  await openAt(pageUrl, "reverse_list/x86-64/5");
  await page.focus("#step-slider");
  await press("ArrowRight");
  assert.equal((await shown()).step, 6);
  await page.click("#forward");
  assert.equal((await shown()).step, 7);
  await page.click("#back");
  assert.equal((await shown()).step, 6);
  await page.click("#last");
  const end = await shown();
  assert.equal(end.step, end.last);
  assert.ok(await page.isDisabled("#forward"));
  await page.click("#first");
  assert.equal((await shown()).step, 0);
});

test("a return step shows the call that returned, what it handed back and to whom", async () => {
  await openAt(pageUrl, "jagged_sum/x86-64/0");
  let view = await shown();
  const sums = [];
  while (view.step < view.last) {
    await press("ArrowRight");
    view = await shown();
    const box = page.locator("#diagram .frame.returning");
    if (!view.status.includes(" returned ")) {
      assert.equal(await box.count(), 0, "step " + view.step);
      continue;
    }
    const said = (await box.locator(".handed").textContent()).trim();
    assert.ok(view.status.startsWith(said.replace(/\.$/, "")), said + " is the step's sentence");
    const [, call, value, caller, line] = said.match(/^(\S+\(.*?\)) returned (.+) to (\S+\(.*?\)), line (\d+)$/);
    assert.equal(call.split("(")[0], await box.getAttribute("data-returned"));
    assert.equal(caller.split("(")[0], view.running);
    assert.equal(Number(line), await page.evaluate(() => Number(
      [...document.querySelectorAll("#diagram .frame:not(.returning)")].pop().querySelector(".where").textContent.slice(5))));
    if (call.startsWith("recursiveArraySum")) {
      sums.push(Number(value));
      // The next step marks where the caller keeps it.
      await press("ArrowRight");
      const next = await shown();
      const received = await page.locator("#diagram [data-received]").count();
      if (next.status.includes(" = " + value) || next.status.includes("\u2192 " + value)) assert.ok(received > 0, "step " + next.step);
      await press("ArrowLeft");
    }
  }
  assert.equal(sums[0], 0, "the innermost sum returns 0");
  assert.equal(sums[sums.length - 1], 55, "and main gets 55");
});

test("the help explains every sign, and opens by key and by button", async () => {
  await openAt(pageUrl, "reverse_list/x86-64/45");
  assert.ok(await page.isHidden("#help"));
  await press("?");
  assert.ok(await page.isVisible("#help"));
  const help = await page.textContent("#help");
  for (const sign of ["counted from 0", "Italic", "this", "running", "b0", "→ null", "reference", "changed",
    "new", "released", "dangling", "not set", "← from", "in the ring", "buffer", "waits", "not shown",
    "unreadable", "outside", "type not known yet", "+ 3 bytes", "… 90 more", "returned", "new call", "keeps for delete[]",
    "history", "W", "/b1.link", "runs", "main → recursiveArraySum(2)"]) {
    assert.ok(help.includes(sign), "the help explains " + sign);
  }
  // Its samples stand in the words: none as wide as a bar across the panel.
  const widths = await page.$$eval("#help .sample", (samples) => samples.map((sample) =>
    [sample.textContent, sample.getBoundingClientRect().width, sample.closest("li").getBoundingClientRect().width]));
  for (const [text, width, line] of widths) assert.ok(width < line / 2, text + " is " + width + "px of " + line);
  await press("Escape");
  assert.ok(await page.isHidden("#help"));
  assert.equal(await page.evaluate(() => document.activeElement.id), "help-button");
  await page.click("#help-button");
  assert.ok(await page.isVisible("#help"));
  assert.equal(await page.getAttribute("#help-button", "aria-expanded"), "true");
  await page.click("#help-close");
  assert.ok(await page.isHidden("#help"));
});

// ---- why a value is what it is ----

// The steps at which the running function's name includes `name`.
const stepsIn = (steps, name) => steps.map((step, index) => [step, index])
  .filter(([step]) => step.frames.length && step.frames[step.frames.length - 1].function.includes(name))
  .map(([, index]) => index);

// The step at which `name` returns for the `count`th time.
const nthReturn = (steps, name, count) => steps.map((step, index) => [step, index])
  .filter(([step]) => step.event === "return" && step.returned.function === name)[count - 1][1];

// Values of the reversal, the recursion and the ring, each at a step of each architecture.
const HISTORY_CASES = [
  { name: "reverse_list", path: "b1.link", at: (steps) => stepsIn(steps, "reverse").pop() },
  { name: "reverse_list", path: "main.list.front", at: (steps) => stepsIn(steps, "reverse").pop() + 1 },
  { name: "reverse_list", path: "Linked_list::reverse.previous", at: (steps) => stepsIn(steps, "reverse").pop() },
  { name: "jagged_sum", path: "recursiveArraySum.row_total",
    at: (steps) => nthReturn(steps, "recursiveArraySum", 2) - 1 },
  { name: "jagged_sum", path: "main.rows[1]", at: (steps) => nthReturn(steps, "recursiveArraySum", 1) },
  { name: "ring", path: "b3.link", at: (steps) => steps.length - 1 },
  { name: "ring", path: "LinkedList::display.node", at: (steps) => steps.length - 1 },
];

// The histories the project's Python reader reads for `asked`, each { name, architecture,
// step, path }.
function pythonHistories(asked) {
  const run = spawnSync("python3", [here("value_histories.py"), traces], { input: JSON.stringify(asked), encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

// The history the page shows: its entries, each [step, kind, line], and how many it left out before them.
function historyShown(on = page) {
  return on.evaluate(() => ({
    open: !document.querySelector("#history").hidden,
    entries: [...document.querySelectorAll("#history-entries button")].map((button) =>
      [Number(button.dataset.go), button.dataset.kind, button.dataset.line ? Number(button.dataset.line) : null]),
    earlier: Number((document.querySelector("#history-entries li.note")?.textContent.match(/(\d+) earlier/) || [0, 0])[1]),
    later: Number((document.querySelector("#history-entries li.note:last-child")?.textContent.match(/(\d+) later/) || [0, 0])[1]),
  }));
}

test("a value's history on the page is the one the Python reader reads from the trace", async (t) => {
  const asked = HISTORY_CASES.flatMap((each) => runs.architectures.map((architecture) =>
    ({ name: each.name, architecture, path: each.path, step: each.at(traceOf(each.name, architecture).steps) })));
  const expected = pythonHistories(asked);
  for (const [number, each] of asked.entries()) {
    const where = each.name + "/" + each.architecture + "/" + each.step + "/" + each.path;
    await t.test(where, async () => {
      await openAt(pageUrl, where);
      const found = await historyShown();
      assert.ok(found.open, "the address opens the history");
      const wanted = expected[number].map((entry) => [entry.step, entry.kind, entry.line && entry.line[1]]);
      assert.ok(wanted.length > 1, "a value that changed");
      assert.equal(found.earlier + found.entries.length + found.later, wanted.length, "every entry listed or counted");
      assert.deepEqual(found.entries, wanted.slice(found.earlier, found.earlier + found.entries.length));
    });
  }
});

test("a value's history opens by click and by Enter, W goes to what gave it its content, Esc closes it", async () => {
  await openAt(pageUrl, "reverse_list/x86-64/45");
  const [history] = pythonHistories([{ name: "reverse_list", architecture: "x86-64", step: 45, path: "b1.link" }]);
  await page.click('#diagram .cell[data-path="b1.link"]');
  assert.ok((await historyShown()).open);
  await page.waitForFunction(() => location.hash === "#reverse_list/x86-64/45/b1.link");
  await press("End");
  await press("w");
  // What gave it its content: not its block's loss at the end, nor a release.
  const present = history.filter((entry) => entry.kind === "appeared" || entry.kind === "changed").pop().step;
  assert.equal((await shown()).step, present, "W goes to the step that gave the link its target");
  assert.equal(await page.getAttribute("#history-entries button.present", "data-go"), String(present));
  await page.click('#history-entries button[data-go="' + history[0].step + '"]');
  assert.equal((await shown()).step, history[0].step, "an entry goes to its step");
  await press("Escape");
  assert.ok(!(await historyShown()).open);
  await page.waitForFunction(() => location.hash === "#reverse_list/x86-64/" + document.body.dataset.step);

  await openAt(pageUrl, "jagged_sum/x86-64/60");
  await page.focus('#diagram [data-ask="#0.row_lengths"]');
  await press("Enter");
  assert.ok((await historyShown()).open, "Enter opens it");
  assert.match(await page.textContent("#history-title"), /History of row_lengths in main/);
});

test("a click on a source line goes to its next run, Shift to its previous, and the margin counts its runs", async () => {
  const steps = traceOf("jagged_sum", "x86-64").steps;
  const runsOf = (at) => steps.map((step, index) => [step, index]).filter(([step]) => step.event === "line" &&
    step.file === steps[at].file && step.line === steps[at].line).map(([, index]) => index);
  // A line of the recursion that ran before this step and runs again after it.
  const at = stepsIn(steps, "recursiveArraySum").find((index) => runsOf(index)[0] < index && runsOf(index).pop() > index);
  const line = steps[at].line;
  const runs = runsOf(at);
  await openAt(pageUrl, "jagged_sum/x86-64/" + at);
  const counted = await page.getAttribute('#code .line[data-current] .number', "data-runs");
  assert.equal(Number(counted), runs.filter((index) => index < at).length, "runs before this step");
  await page.click('#code .line[data-current] .text');
  const next = runs.find((index) => index > at);
  assert.equal((await shown()).step, next);
  await page.click('#code .line[data-line="' + line + '"] .text', { modifiers: ["Shift"] });
  assert.equal((await shown()).step, at, "Shift goes back to the run before");
  await page.focus("#code");
  await press("ArrowDown");
  await press("ArrowUp");
  await press("Enter");
  assert.equal((await shown()).step, next, "the keys do what the click does");
});

test("the call chain names each call, stays in view, and goes to its frame", async () => {
  const steps = traceOf("jagged_sum", "x86-64").steps;
  const deepest = steps.reduce((best, step, index) => step.frames.length > steps[best].frames.length ? index : best, 0);
  await openAt(pageUrl, "jagged_sum/x86-64/" + deepest);
  const calls = await page.$$eval("#call-chain button", (buttons) => buttons.map((button) => button.textContent));
  assert.equal(calls[0], "main");
  const lasts = steps[deepest].frames.slice(1).map((frame) =>
    frame.variables.find((variable) => variable.name === "last_row").value);
  assert.deepEqual(calls.slice(1), lasts.map((last) => "recursiveArraySum(" + last + ")").slice(-(calls.length - 1)));
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  const box = await page.$eval("#call-chain", (chain) => chain.getBoundingClientRect().toJSON());
  assert.ok(box.top >= 0 && box.bottom <= (await page.viewportSize()).height, "in view: " + JSON.stringify(box));
  await page.click("#call-chain button:last-of-type");
  assert.equal(await page.evaluate(() => document.activeElement.closest(".frame").dataset.frame),
    String(steps[deepest].frames.length - 1));
});

test("axe-core finds no WCAG 2.1 A or AA violation at several steps of each trace", async (t) => {
  const names = runs.programs.concat(runs.scenarios);
  for (const name of names) {
    await t.test(name, async () => {
      for (const architecture of runs.architectures) {
        const steps = traceOf(name, architecture).steps;
        const returning = steps.findIndex((step) => step.event === "return");
        for (const index of new Set([0, Math.floor(steps.length / 2), steps.length - 1, returning].filter((i) => i >= 0))) {
          await openAt(pageUrl, name + "/" + architecture + "/" + index);
          assert.deepEqual(await violations(page), [], name + "/" + architecture + "/" + index);
        }
      }
    });
  }
  await openAt(pageUrl, "reverse_list/x86-64/45");
  await page.click("#help-button");
  assert.deepEqual(await violations(page), [], "with the help open");
  await openAt(pageUrl, "jagged_sum/x86-64/60/recursiveArraySum.row_total");
  assert.deepEqual(await violations(page), [], "with a history open");
});

// ---- pages built here from small traces ----

const SOURCE = "int main() {\n    int n;\n    int* p = new int[100];\n    std::vector<int> v{7, 8};\n" +
  "    delete[] p;\n    n = 6;\n    int k = 1;\n}\n";

// A run as the tracer would record it, small enough to read: a value not set, an array
// shown with a gap, a vector and a string, a block released while a pointer still points
// into it, output held in the buffer, and markup in the output that must stay text.
function marksTrace(architecture, pointerSize) {
  const file = "marks/main.cpp";
  const address = (offset) => "0x" + (0x5000 + offset).toString(16);
  const variable = (name, type, value, size = 4, kind = "local") =>
    ({ name, kind, type, address: address(0x900 + name.length * 8), size, value });
  const array = { elements: [1, 2, 3, 98, 99], count: 100, gap: 3 };
  const block = { id: "b0", address: address(0), size: 400, by: "new[]", type: "int[100]", value: array };
  const intoBlock = { pointer: address(0), block: "b0", offset: 0 };
  const dangling = { pointer: address(0), outside: true, released: "b0", offset: 0 };
  const vector = { library: "std::vector<int>", summary: "std::vector of length 2", elements: [7, 8], count: 2 };
  const text = { library: "std::string", summary: null, text: "hi" };
  const unknown = { unknown: "std::thread" };
  const reference = { reference: address(0x900), frame: 0, variable: "n", offset: 0, value: 5 };
  const output = "<b>bold</b></script><script>window.injected = true</script>\n";
  const frame = (line, variables) => ({ function: "main", file, line, variables });
  const step = (line, variables, blocks, extra = {}) => ({
    event: "line", file, line, frames: [frame(line, variables)], blocks, released: [],
    input: 0, output: 0, held: "", errors: 0, held_errors: "", ...extra,
  });
  const held = "<i>held</i>" + " and more".repeat(40);
  const settled = [variable("n", "int", 5), variable("p", "int *", intoBlock, pointerSize),
    variable("v", "std::vector<int>", vector, 3 * pointerSize), variable("s", "std::string", text, 32),
    variable("t", "std::thread", unknown, 8), variable("r", "int &", reference, pointerSize)];
  return {
    format: "list-demos-trace/2", program: "marks", about: "Every <em>mark</em> of the page.",
    architecture, pointer_size: pointerSize, definedness: { known: true }, blocks_cut: false,
    input: "", input_cut: 0, output, output_cut: 0, errors: "warning\n", errors_cut: 0, sources: { [file]: SOURCE },
    budgets: { steps: 2000, seconds: 30, bytes: 4000000 },
    steps: [
      step(2, [], []),
      step(3, [variable("n", "int", { unset: true })], [], { held }),
      step(4, [variable("n", "int", { unset: true }), variable("p", "int *", intoBlock, pointerSize)], [block],
        { held, errors: 8 }),
      step(5, settled, [block], { output: output.length, errors: 8 }),
      step(6, [variable("n", "int", 6), variable("p", "int *", dangling, pointerSize),
        ...settled.slice(2), variable("k", "int", { unset: true })], [],
      { released: [block], output: output.length, held: "more", errors: 8 }),
      { event: "exited", file: null, line: null, frames: [], blocks: [], released: [],
        input: 0, output: output.length, held: "", errors: 8, held_errors: "" },
    ],
    end: { reason: "exited", status: 0, sentence: "The program ran to its end and exited with status 0." },
  };
}

// A run whose blocks' types are learnt a step after a pointer into each is seen, one of
// them an array of vectors that new[] made, after the count of them that it keeps; whose
// vector then shrinks and is emptied, as the second of that array grows.
function learntTrace(architecture, pointerSize) {
  const file = "learnt/main.cpp";
  const into = { pointer: "0x5008", block: "b0", offset: 8 };
  const vector = (...elements) => ({ library: "std::vector<int>", summary: null, elements, count: elements.length });
  const unknown = { id: "b0", address: "0x5000", size: 16, by: "new[]", type: null, value: null };
  const known = { ...unknown, type: "int[4]", value: { elements: [1, 2, 3, 4], count: 4 } };
  const counted = { id: "b1", address: "0x5100", size: pointerSize + 6 * pointerSize, by: "new[]", type: null, value: null };
  const countedKnown = (second) => ({ ...counted, type: "std::vector<int>[2]", start: pointerSize,
    value: { elements: [vector(), vector(...second)], count: 2 } });
  const first = { pointer: "0x" + (0x5100 + pointerSize).toString(16), block: "b1", offset: pointerSize };
  const step = (line, elements, blocks) => ({
    event: "line", file, line, blocks, released: [], input: 0, output: 0, held: "", errors: 0, held_errors: "",
    frames: [{ function: "main", file, line: 2, variables: [
      { name: "p", kind: "local", type: "void *", address: "0x7ff0", size: pointerSize, value: into },
      { name: "v", kind: "local", type: "std::vector<int>", address: "0x7fe0", size: 3 * pointerSize,
        value: vector(...elements) },
      { name: "rows", kind: "local", type: "std::vector<int> *", address: "0x7fd0", size: pointerSize,
        value: first }] }],
  });
  return {
    format: "list-demos-trace/2", program: "learnt", about: "A type learnt late.", architecture,
    pointer_size: pointerSize, definedness: { known: true }, blocks_cut: false, input: "", input_cut: 0,
    output: "", output_cut: 0,
    errors: "", errors_cut: 0, sources: { [file]: "int main() {\n    a();\n    b();\n    c();\n}\n" },
    budgets: { steps: 2000, seconds: 30, bytes: 4000000 },
    steps: [step(2, [7, 8], [unknown, counted]), step(2, [7, 8], [known, countedKnown([])]),
      step(3, [7], [known, countedKnown([5])]), step(4, [], [known, countedKnown([5])]),
      { event: "exited", file: null, line: null, frames: [], blocks: [], released: [], input: 0, output: 0, held: "",
        errors: 0, held_errors: "" }],
    end: { reason: "exited", status: 0, sentence: "The program ran to its end and exited with status 0." },
  };
}

// A run that loses a tail of two nodes when the link to them is overwritten, and a read
// from std::cin that fails.
function lostTrace(architecture, pointerSize) {
  const file = "lost/main.cpp";
  const at = (offset) => "0x" + (0x5000 + offset).toString(16);
  const to = (id) => ({ pointer: at(32 * Number(id.slice(1))), block: id, offset: 0 });
  const NULL = { pointer: "0x0", null: true };
  const node = (id, link, lost = false) => ({ id, address: at(32 * Number(id.slice(1))), size: 16, by: "new",
    type: "Node", value: { fields: [{ name: "item", value: Number(id.slice(1)) }, { name: "link", value: link }] },
    ...(lost ? { lost: true } : {}) });
  const step = (line, head, blocks, extra = {}) => ({
    event: "line", file, line, blocks, released: [], input: 0, output: 0, held: "", errors: 0, held_errors: "",
    frames: [{ function: "main", file, line, variables: [
      { name: "head", kind: "local", type: "Node *", address: "0x7ff0", size: pointerSize, value: head }] }], ...extra,
  });
  return {
    format: "list-demos-trace/2", program: "lost", about: "A tail lost.", architecture,
    pointer_size: pointerSize, definedness: { known: true }, blocks_cut: false, input: "x\n", input_cut: 0,
    output: "", output_cut: 0, errors: "", errors_cut: 0,
    sources: { [file]: "int main() {\n    build();\n    head->link = nullptr;\n    std::cin >> n;\n    return 0;\n}\n" },
    budgets: { steps: 2000, seconds: 30, bytes: 4000000 },
    steps: [step(2, NULL, []),
      step(3, to("b2"), [node("b0", NULL), node("b1", to("b0")), node("b2", to("b1"))]),
      step(4, to("b2"), [node("b0", NULL, true), node("b1", to("b0"), true), node("b2", NULL)]),
      step(5, to("b2"), [node("b0", NULL, true), node("b1", to("b0"), true), node("b2", NULL)], { input_failed: ["fail"] }),
      { event: "exited", file: null, line: null, frames: [], blocks: [node("b0", NULL, true), node("b1", to("b0"), true),
        node("b2", NULL, true)], released: [], input: 0, output: 0, held: "", errors: 0, held_errors: "" }],
    end: { reason: "exited", status: 0, sentence: "The program ended with status 0." },
  };
}

// A run that reads a number a line, holds a line of output for each, and keeps them in
// storage that moves to a block twice as large whenever it is full, as a vector's does:
// the input and the output held outgrow their boxes, and four blocks are released.
function growsTrace(architecture, pointerSize) {
  const file = "grows/main.cpp";
  const numbers = [5, 3, 9, 1, 7, 8, 2, 6, 4, 0];
  const capacity = (count) => 2 ** Math.ceil(Math.log2(Math.max(count, 1)));
  const storage = (count) => {
    const size = capacity(count);
    const elements = Array.from({ length: size }, (_, index) => index < count ? numbers[index] : { unset: true });
    return { id: "b" + Math.log2(size), address: "0x" + (0x5000 + 0x100 * Math.log2(size)).toString(16), size: 4 * size,
      by: "new", type: "int[" + size + "]", value: { elements, count: size } };
  };
  const step = (count) => {
    const blocks = count ? [storage(count)] : [];
    const data = count ? { pointer: blocks[0].address, block: blocks[0].id, offset: 0 } : { pointer: "0x0", null: true };
    return {
      event: "line", file, line: count ? 4 : 2, blocks, input: 2 * count, output: 0, errors: 0, held_errors: "",
      released: count > 1 && capacity(count) !== capacity(count - 1) ? [storage(count - 1)] : [],
      held: numbers.slice(0, count).map((number) => "read " + number + "\n").join(""),
      frames: [{ function: "main", file, line: count ? 4 : 2, variables: [
        { name: "data", kind: "local", type: "int *", address: "0x7ff0", size: pointerSize, value: data }] }],
    };
  };
  return {
    format: "list-demos-trace/2", program: "grows", about: "Storage that grows.", architecture,
    pointer_size: pointerSize, definedness: { known: true }, blocks_cut: false, input: numbers.map((number) => number + "\n").join(""),
    input_cut: 0, output: "", output_cut: 0, errors: "", errors_cut: 0,
    sources: { [file]: "int main() {\n    int* data = nullptr;\n    while (std::cin >> n) {\n        keep(data, n);\n    }\n}\n" },
    budgets: { steps: 2000, seconds: 30, bytes: 4000000 },
    steps: numbers.map((_, count) => step(count)).concat([step(numbers.length)]),
    end: { reason: "exited", status: 0, sentence: "The program ended with status 0." },
  };
}

test("a page built from small traces shows each form truthfully", async (t) => {
  const folder = await mkdtemp(path.join(os.tmpdir(), "step-page-forms-"));
  t.after(() => rm(folder, { recursive: true, force: true }));
  await mkdir(path.join(folder, "x86-64"));
  await mkdir(path.join(folder, "i386"));
  await writeFile(path.join(folder, "x86-64", "marks.json"), JSON.stringify(marksTrace("x86-64", 8)));
  const guessed = marksTrace("i386", 4);
  guessed.definedness = { known: false, why: "no memcheck under qemu-i386" };
  guessed.blocks_cut = true;
  guessed.steps.forEach((step) => step.frames.forEach((frame) => frame.variables.forEach((variable) => {
    if (variable.value.unset) variable.value = 0;
  })));
  await writeFile(path.join(folder, "i386", "marks.json"), JSON.stringify(guessed));
  await writeFile(path.join(folder, "x86-64", "broken.build-error.txt"),
    "scenarios/broken.cpp:3:9: error: unused variable 'x' [-Werror=unused-variable]\n");
  await writeFile(path.join(folder, "i386", "broken.trace-error.txt"),
    "trace: scenarios/broken: GDB had not reached main after 60 s\n");
  await writeFile(path.join(folder, "x86-64", "learnt.json"), JSON.stringify(learntTrace("x86-64", 8)));
  await writeFile(path.join(folder, "x86-64", "lost.json"), JSON.stringify(lostTrace("x86-64", 8)));
  await writeFile(path.join(folder, "x86-64", "grows.json"), JSON.stringify(growsTrace("x86-64", 8)));
  await writeFile(path.join(folder, "i386", "grows.json"), JSON.stringify(growsTrace("i386", 4)));
  await writeFile(path.join(folder, "i386", "lost.json"), JSON.stringify(lostTrace("i386", 4)));
  await writeFile(path.join(folder, "i386", "learnt.json"), JSON.stringify(learntTrace("i386", 4)));
  for (const architecture of ["x86-64", "i386"]) {
    await writeFile(path.join(folder, architecture, "old.json"), JSON.stringify({ format: "list-demos-trace/1", steps: [] }));
  }
  await writeFile(path.join(folder, "runs.json"), JSON.stringify(
    { programs: [], scenarios: ["broken", "grows", "learnt", "lost", "marks", "old"], architectures: ["x86-64", "i386"] }));
  const built = path.join(folder, "page.html");
  const run = spawnSync("python3", [builder, folder, built], { encoding: "utf8" });
  assert.equal(run.status, 1, "a trace that is not one is a fault: " + run.stderr);
  assert.deepEqual(run.stderr.trim().split("\n").map((line) => line.includes("old.json is not a trace")), [true, true],
    "one line for each, naming the file: " + run.stderr);
  const where = pathToFileURL(built).href;
  const small = await newPage();
  t.after(() => small.close());
  const cell = (selector) => small.locator("#diagram " + selector);

  await t.test("the chooser lists the runs, those not built or not traced too, and not the refused trace", async () => {
    await openAt(where, "marks/x86-64/0", small);
    const names = await small.$$eval("#trace-choice option", (options) => options.map((option) => option.value));
    assert.deepEqual(names.sort(), ["broken", "grows", "learnt", "lost", "marks"]);
    await openAt(where, "broken/x86-64/0", small);
    assert.ok(await small.isVisible("#no-steps") && !(await small.isVisible("#memory-panel")));
    assert.match(await small.textContent("#no-steps"), /could not be built.*unused variable 'x'/s);
    await openAt(where, "broken/i386/0", small);
    assert.match(await small.textContent("#no-steps"), /could not be traced.*had not reached main/s);
  });

  await t.test("a value not set, an array with a gap, held output and standard error", async () => {
    await openAt(where, "marks/x86-64/2", small);
    assert.equal((await cell('.cell[data-path="#0.n"]').textContent()), "?not set");
    assert.ok(await small.isHidden("#definedness"));
    assert.equal(await cell('.cell[data-path="#0.p"]').textContent(), "\u2192 b0[0]", "element 0 by its index, as element 1");
    const block = await cell('[data-block="b0"] .cells').textContent();
    assert.match(block, /\[0\]1\[1\]2\[2\]3…… 95 more\[98\]98\[99\]99/);
    const view = await shown(small);
    assert.equal(view.output, "");
    assert.equal(view.held, marksTrace("x86-64", 8).steps[2].held, "held text shown apart, as text");
    assert.doesNotMatch(view.status, /buffer/, "the buffer holds what it held a step before");
    assert.match(await small.textContent("#held-box h3"), /in the buffer, not yet written out/i);
    assert.equal(await small.textContent("#errors"), "warning\n");
    assert.equal(await small.locator("#errors mark").textContent(), "warning\n", "written at this step");
  });

  await t.test("library values by their contents, a reference and a value not shown", async () => {
    await openAt(where, "marks/x86-64/3", small);
    assert.equal(await cell('[data-var="#0.v"] .library-type').textContent(), "std::vector<int>");
    assert.equal(await cell('[data-var="#0.v"] .cells').textContent(), "[0]7[1]8");
    assert.equal(await cell('.cell[data-path="#0.s"]').textContent(), '"hi"');
    assert.match(await cell('.cell[data-path="#0.t"]').textContent(), /not shown.*std::thread/);
    const reference = cell('.cell[data-path="#0.r"]');
    assert.equal(await reference.textContent(), "is main.n");
    assert.ok((await reference.getAttribute("class")).includes("reference"));
    assert.equal(await small.locator('#diagram path[data-edge="#0.r"]').count(), 0, "a reference has no arrow");
    const view = await shown(small);
    assert.equal(view.held, null, "the buffer was written out");
    assert.equal(view.output, marksTrace("x86-64", 8).output, "markup in the output stays text");
    assert.equal(await small.evaluate(() => window.injected), undefined);
  });

  await t.test("blocks lost at the step that lost them, drawn lost from then on; a read that failed, said", async () => {
    await openAt(where, "lost/x86-64/2", small);
    assert.match((await shown(small)).status, /b1 and b0 are lost: nothing the program holds points to them any more\./);
    assert.match(await cell('[data-block="b1"][data-lost]').textContent(), /lost now/);
    assert.equal(await cell('[data-block="b2"][data-lost]').count(), 0);
    await openAt(where, "lost/x86-64/3", small);
    assert.match(await cell('[data-block="b0"][data-lost]').textContent(), /lost/);
    const status = (await shown(small)).status;
    assert.doesNotMatch(status, /are lost/);
    assert.match(status, /A read from std::cin failed.*std::cin is now in a failed state/);
  });

  await t.test("a released block in outline, the pointer into it dangling, not changed", async () => {
    await openAt(where, "marks/x86-64/4", small);
    const view = await shown(small);
    assert.deepEqual(view.blocks, [], "no live block");
    assert.match(await cell('[data-block="b0"][data-released][data-changed="released"]').textContent(), /released now/);
    const pointer = cell('.cell[data-path="#0.p"]');
    assert.equal(await pointer.getAttribute("data-changed"), "dangling");
    assert.match(await pointer.textContent(), /b0 \(released\).*now dangling/);
    assert.equal(await cell('.cell[data-path="#0.n"]').getAttribute("data-changed"), "changed");
    assert.equal(await cell('.cell[data-path="#0.k"]').textContent(), "?not set");
    assert.equal(view.held, "more");
    assert.match(view.status, /released b0/);
    assert.match(view.status, /p now dangling/);
    assert.match(view.status, /n: 5 → 6/);
    await small.evaluate(() => { document.documentElement.style.filter = "grayscale(1)"; });
    if (process.env.SCREENSHOT) {
      await screenshot(path.join(path.dirname(process.env.SCREENSHOT), "steps-greyscale.png"), small);
    }
    await small.evaluate(() => { document.documentElement.style.filter = ""; });
  });

  await t.test("a pointer into a block named by its element once the block's type is known", async () => {
    await openAt(where, "learnt/x86-64/0", small);
    const pointer = cell('.cell[data-path="#0.p"]');
    assert.equal(await pointer.textContent(), "\u2192 b0 + 8 bytes");
    assert.match(await cell('[data-block="b0"]').textContent(), /type not known yet/);
    await press("ArrowRight", 1, small);
    assert.equal(await pointer.textContent(), "\u2192 b0[2]", "the frame, unchanged, is drawn again");
    assert.match(await small.textContent("#status"), /b0 now known as int\[4\]: \{1, 2, 3, 4\}/);
  });

  await t.test("an array after the count that new[] keeps: a pointer to the first is [0], the count said in words", async () => {
    await openAt(where, "learnt/x86-64/0", small);
    const rows = cell('.cell[data-path="#0.rows"]');
    assert.equal(await rows.textContent(), "\u2192 b1 + 8 bytes");
    await press("ArrowRight", 1, small);
    assert.equal(await rows.textContent(), "\u2192 b1[0]");
    const cells = await cell('[data-block="b1"] > .cells').evaluate((row) =>
      [...row.children].map((part) => part.firstElementChild.textContent));
    assert.deepEqual(cells, ["new[]", "[0]", "[1]"], "the count's cell before the elements");
    assert.match(await cell('[data-block="b1"] .kept-count').getAttribute("title"), /new\[\] keeps in the 8 bytes before \[0\]/);
    await press("ArrowRight", 1, small);
    assert.equal(await cell('[data-path="b1[1]"][data-changed="changed"]').count(), 1);
    assert.match(await small.textContent("#status"), /b1\[1\]: \{\} \u2192 \{5\}/);
    await openAt(where, "learnt/i386/1", small);
    assert.equal(await rows.textContent(), "\u2192 b1[0]", "after 4 bytes of count on i386");
  });

  await t.test("a vector that shrinks and is emptied is marked and said", async () => {
    await openAt(where, "learnt/x86-64/2", small);
    assert.equal(await cell('[data-path="#0.v"][data-changed="changed"]').count(), 1);
    assert.match(await small.textContent("#status"), /v: \{7, 8\} \u2192 \{7\}/);
    await press("ArrowRight", 1, small);
    assert.equal(await cell('.cell[data-path="#0.v"]').getAttribute("data-changed"), "changed");
    assert.equal(await cell('.cell[data-path="#0.v"]').textContent(), "empty");
    assert.match(await small.textContent("#status"), /v: \{7\} \u2192 \{\}/);
    await press("Home", 1, small);
    await small.click("#next-change");
    assert.equal((await shown(small)).step, 1, "N stops where the type became known");
    await small.click("#next-change");
    await small.click("#next-change");
    assert.equal((await shown(small)).step, 3, "and where the vector was emptied");
  });

  await t.test("the last step says how the run ended", async () => {
    await openAt(where, "marks/x86-64/5", small);
    assert.match(await small.textContent("#status"), /exited with status 0\.$/);
  });

  await t.test("a trace that cannot tell which values are set says so, once", async () => {
    await openAt(where, "marks/i386/1", small);
    assert.ok(await small.isVisible("#definedness"));
    assert.match(await small.textContent("#definedness"), /cannot tell which values.*no memcheck under qemu-i386/);
    assert.equal(await small.locator("text=cannot tell which values").count(), 1);
    assert.match(await small.textContent("#blocks-cut"), /more blocks at once than a trace follows/);
    await openAt(where, "marks/x86-64/1", small);
    assert.ok(await small.isHidden("#definedness") && await small.isHidden("#blocks-cut"));
  });

  await t.test("at 800x900 the input just read and the output just held are in view; released blocks shrink to markers", async () => {
    const narrow = await newPage();
    t.after(() => narrow.close());
    await narrow.setViewportSize({ width: 800, height: 900 });
    await openAt(where, "grows/x86-64/0", narrow);
    const last = (await shown(narrow)).last;
    let before = await blockBoxes(narrow);
    for (let step = 1; step <= last; step++) {
      await press("ArrowRight", 1, narrow);
      assert.deepEqual(await narrow.evaluate(unseenOutput), [], "step " + step);
      const boxes = await blockBoxes(narrow);
      for (const [id, box] of Object.entries(boxes)) {
        if (!before[id] || before[id][4] || !box[4]) continue;
        // Its room given back: each block below it moves up by its height and more.
        assert.ok(box[2] < 130 && box[3] < 30, id + " is a small marker: " + box);
        for (const [other, place] of Object.entries(boxes)) {
          if (!before[other] || before[other][1] <= before[id][1]) continue;
          assert.ok(before[other][1] - place[1] >= before[id][3] - box[3], other + " moves up by " + id + "'s room at step " + step);
        }
      }
      before = boxes;
    }
    const markers = Object.entries(before).filter(([, box]) => box[4]).map(([id]) => id);
    assert.deepEqual(markers.sort(), ["b0", "b1", "b2", "b3"]);
    assert.match(await narrow.textContent('#diagram [data-block="b2"]'), /^b2\s*released$/i);
    // Its history is one click away.
    await narrow.click('#diagram [data-block="b2"] [data-ask]');
    assert.match(await narrow.textContent("#history-title"), /b2/);
    const checked = await checkEveryStep(narrow);
    assert.deepEqual(checked.faults, [], checked.count + " faults");
  });

  await t.test("a folder without traces gives a page that says so", async () => {
    const emptyPage = path.join(folder, "empty.html");
    assert.equal(spawnSync("python3", [builder, path.join(folder, "nothing-here"), emptyPage]).status, 0);
    await openAt(pathToFileURL(emptyPage).href, "", small);
    assert.match(await small.textContent("#no-steps"), /holds no traces/);
    assert.ok(await small.isHidden("#architecture"), "no architecture to choose");
  });
});

test("nothing was asked of the network and no error reached the console", () => {
  assert.ok(requests.length > 0, "the pages' own loads are seen");
  assert.deepEqual(requests.filter((url) => !url.startsWith("file:")), []);
  assert.deepEqual(errors, []);
});
