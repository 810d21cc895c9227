// The step-by-step page in a real browser: Debian's chromium, driven by playwright-core.
//
//   PAGE=build/steps/index.html node --test player/tests/
//
// PAGE is the page that build_page.py wrote from the tracer's traces; it is opened from
// disk. SCREENSHOT, when set, is where a picture of the reversal half done is saved.
// A last group builds pages of its own from broken traces, to see what the page says.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtemp, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const builder = fileURLToPath(new URL("../build_page.py", import.meta.url));
const transcripts = new URL("../../tests/expected/", import.meta.url);
const programs = ["concat_lists", "reverse_list", "jagged_sum"];

assert.ok(process.env.PAGE, "PAGE must name the page to test, such as build/steps/index.html");
const pageUrl = pathToFileURL(path.resolve(process.env.PAGE)).href;

let browser;
let profile;
let page;
const requests = [];
const errors = [];

before(async () => {
  profile = await mkdtemp(path.join(os.tmpdir(), "step-page-profile-"));
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1440, height: 1000 },
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  browser.on("request", (request) => requests.push(request.url()));
  // Whatever the page might ask of the network is refused here and caught by the last test.
  await browser.route((url) => url.protocol !== "file:", (route) => route.abort());
  page = await newPage();
});

after(async () => {
  await browser?.close();
  if (profile) await rm(profile, { recursive: true, force: true });
});

async function newPage() {
  const opened = await browser.newPage();
  opened.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  opened.on("pageerror", (error) => errors.push(error.message));
  return opened;
}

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
    const frames = [...document.querySelectorAll("#diagram .frame")];
    const targets = {};
    for (const edge of document.querySelectorAll("#diagram path[data-edge]")) {
      targets[edge.dataset.edge] = edge.dataset.target;
    }
    for (const cell of document.querySelectorAll("#diagram .cell.null")) {
      targets[cell.dataset.path] = "null";
    }
    return {
      step: Number(document.querySelector("#step-number").dataset.step),
      last: Number(document.querySelector("#step-slider").max),
      line: text("#code .line[data-current] .text")?.trim() ?? null,
      running: frames.length ? frames[frames.length - 1].querySelector(".function").textContent : null,
      depth: frames.length - 1,
      output: text("#output"),
      status: text("#status"),
      runEnd: text("#run-end"),
      targets,
      marked: [...document.querySelectorAll("#diagram [data-changed]:not([data-returned])")]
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

// The page down to the end of its panels, without the empty window below them.
async function screenshot(file) {
  const bottom = await page.evaluate(() => document.querySelector("#steps").getBoundingClientRect().bottom);
  await page.screenshot({ path: file, clip: { x: 0, y: 0, width: 1440, height: Math.ceil(bottom) + 16 } });
}

function blockBoxes(on = page) {
  return on.evaluate(() => Object.fromEntries([...document.querySelectorAll("#diagram [data-block]")]
    .map((block) => {
      const box = block.getBoundingClientRect();
      return [block.dataset.block, [box.left, box.top, box.width, box.height]];
    })));
}

test("stepping with the keyboard to the end of each program shows its transcript", async (t) => {
  for (const program of programs) {
    await t.test(program, async () => {
      const transcript = await readFile(new URL(program + ".txt", transcripts), "utf8");
      await openAt(pageUrl, program + "/x86-64/0");
      const first = await shown();
      assert.equal(first.output, "", "nothing is written before main's first line runs");
      assert.ok(first.last > 10);

      await press("ArrowRight", first.last);
      const end = await shown();
      assert.equal(end.step, first.last);
      assert.equal(end.output, transcript);
      assert.match(end.runEnd, /exited with status 0/);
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
      if (now.targets[node + ".link"] !== "null") {
        const markedLinkArrows = now.markedEdges.filter((edge) => edge.endsWith(".link"));
        assert.deepEqual(markedLinkArrows, [node + ".link"], "its arrow is marked too");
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

test("blocks keep their place from step to step", async (t) => {
  for (const program of ["reverse_list", "concat_lists", "jagged_sum"]) {
    await t.test(program, async () => {
      await openAt(pageUrl, program + "/x86-64/0");
      const last = (await shown()).last;
      const places = {};
      let compared = 0;
      for (let step = 0; step <= last; step++) {
        for (const [id, box] of Object.entries(await blockBoxes())) {
          if (places[id]) {
            assert.deepEqual(box.slice(0, 2), places[id].slice(0, 2), id + " at step " + step);
            compared++;
          } else {
            places[id] = box;
          }
        }
        await press("ArrowRight");
      }
      assert.ok(Object.keys(places).length >= 3 && compared > 3 * 20);
    });
  }
});

test("the ring scenario says it was stopped, and the ring it names is one", async () => {
  await openAt(pageUrl, "ring/x86-64/0");
  await press("End");
  const end = await shown();
  assert.match(end.runEnd, /Stopped after \d+ steps, the step cap/);
  assert.equal(Number(end.runEnd.match(/after (\d+) steps/)[1]), end.last + 1);
  assert.match(end.status, /step cap/);
  const ring = (await page.getAttribute("#run-end", "data-ring")).split(" ");
  assert.ok(ring.length >= 2);
  assert.ok(end.runEnd.includes(ring.concat(ring[0]).join(" \u2192 ")), "the ring is named in words");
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
  await press("End");
  const wide = await shown();
  const nodes = (view) => view.blocks.filter((block) => / Node /.test(block.head));
  assert.equal(nodes(wide).length, 3);
  for (const node of nodes(wide)) {
    assert.match(node.head, /Node · 16 bytes/);
    assert.ok(BigInt(node.address) > 0xffffffffn, node.address + " is a 64-bit address");
  }
  assert.match(await page.textContent("#pointer-size"), /8 bytes/);

  await page.check('input[name="architecture"][value="i386"]');
  const narrow = await shown();
  assert.equal(narrow.step, wide.step, "the same step of the other run");
  assert.equal(nodes(narrow).length, 3);
  for (const node of nodes(narrow)) {
    assert.match(node.head, /Node · 8 bytes/);
    assert.ok(BigInt(node.address) <= 0xffffffffn, node.address + " is a 32-bit address");
  }
  assert.match(await page.textContent("#pointer-size"), /4 bytes/);

  await page.check('input[name="architecture"][value="x86-64"]');
  assert.match(nodes(await shown())[0].head, /Node · 16 bytes/);
});

test("the address names the step, and opening it shows that step", async () => {
  await openAt(pageUrl, "reverse_list/i386/0");
  await press("ArrowRight", 40);
  const walked = await shown();
  assert.equal(new URL(page.url()).hash, "#reverse_list/i386/40");

  const opened = await newPage();
  await openAt(pageUrl, "reverse_list/i386/40", opened);
  const jumped = await shown(opened);
  assert.deepEqual(jumped, walked);
  assert.equal(await opened.inputValue("#trace-choice"), "reverse_list");
  assert.ok(await opened.isChecked('input[name="architecture"][value="i386"]'));

  await opened.evaluate(() => { location.hash = "#concat_lists/x86-64/7"; });
  await opened.waitForFunction(() => document.querySelector("#trace-choice").value === "concat_lists");
  assert.equal((await shown(opened)).step, 7);
  await opened.selectOption("#trace-choice", "jagged_sum");
  assert.equal(new URL(opened.url()).hash, "#jagged_sum/x86-64/0");

  await openAt(pageUrl, "no_such_program/nowhere/12", opened);
  const fallback = await shown(opened);
  assert.equal(fallback.step, 12, "an unknown name opens the first trace, at the step asked");
  assert.equal(await opened.inputValue("#trace-choice"), programs.slice().sort()[0]);
  await opened.close();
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

test("a return step shows the value returned", async () => {
  await openAt(pageUrl, "jagged_sum/x86-64/0");
  let view = await shown();
  const returns = [];
  while (view.step < view.last) {
    await press("ArrowRight");
    view = await shown();
    const box = await page.$("#diagram [data-returned]");
    if (view.status.includes("has returned")) {
      assert.ok(box, "step " + view.step + " shows what was returned");
      returns.push([await box.getAttribute("data-returned"), (await box.textContent()).trim()]);
    } else {
      assert.equal(box, null);
    }
  }
  // The rows come back from make_row as pointers; the innermost sum returns 0 and main gets 55.
  assert.deepEqual(returns.filter(([name]) => name === "make_row").length, 3);
  const sums = returns.filter(([name]) => name === "recursiveArraySum")
    .map(([, text]) => text.replace(/\D+/g, " ").trim());
  assert.equal(sums[0], "0");
  assert.equal(sums[sums.length - 1], "55");
});

// ---- pages built here from traces that are broken on purpose ----

// A run as the tracer would record it: two nodes put at the front of a list, and an
// output with markup in it that must stay text.
function smallTrace(architecture, pointerSize) {
  const address = (offset) => "0x" + (0x5000 + offset).toString(16);
  const node = (id, item, link) => ({
    id, address: address(id === "b0" ? 0 : 32), size: 2 * pointerSize, by: "new", type: "Node",
    value: { fields: [{ name: "item", value: item },
      { name: "link", value: link ? { pointer: address(0), block: link, offset: 0 }
        : { pointer: "0x0", null: true } }] },
  });
  const main = (front) => ({
    function: "main", file: "small/main.cpp", line: 3,
    variables: [{ name: "front", kind: "local", type: "Node *", address: "0x7000", size: pointerSize,
      value: front ? { pointer: address(32), block: front, offset: 0 } : { pointer: "0x0", null: true } }],
  });
  const output = "<b>bold</b></script><script>window.injected = true</script>\n";
  const step = (line, front, blocks, written, frames = [main(front)]) =>
    ({ event: "line", file: "small/main.cpp", line, frames, blocks, output: written });
  return {
    format: "list-demos-trace/1", program: "small", about: "Two <em>nodes</em> at the front.",
    architecture, pointer_size: pointerSize, output,
    sources: {
      "small/main.cpp": "int main() {\n    Node* front = nullptr;\n    front = new Node(1, front);\n" +
        "    front = new Node(2, front);\n    std::cout << text;\n}\n",
    },
    end: { reason: "exited", status: 0 },
    steps: [
      step(2, null, [], 0, [{ function: "main", file: "small/main.cpp", line: 2, variables: [] }]),
      step(3, null, [], 0, [main(null), { function: "Node<int>::Node", file: "small/main.cpp", line: 3,
        variables: [{ name: "<i>value</i>", kind: "argument", type: "int", address: "0x6ff0", size: 4,
          value: 1 }] }]),
      step(4, "b0", [node("b0", 1, null)], 0),
      step(5, "b1", [node("b0", 1, null), node("b1", 2, "b0")], 0),
      step(6, "b1", [node("b0", 1, null), node("b1", 2, "b0")], output.length),
      { event: "exited", file: null, line: null, frames: [],
        blocks: [node("b0", 1, null), node("b1", 2, "b0")], output: output.length },
    ],
  };
}

test("broken, cut short and missing traces are said so where the steps would be", async (t) => {
  const folder = await mkdtemp(path.join(os.tmpdir(), "step-page-broken-"));
  t.after(() => rm(folder, { recursive: true, force: true }));
  await mkdir(path.join(folder, "x86-64"));
  await mkdir(path.join(folder, "i386"));
  const whole = JSON.stringify(smallTrace("x86-64", 8), null, 1);
  const cut = whole.slice(0, whole.indexOf('"event": "line"', whole.indexOf('"line": 5')) + 4);
  const stepless = smallTrace("x86-64", 8);
  delete stepless.steps[3].frames;
  await writeFile(path.join(folder, "x86-64", "small.json"), cut);
  await writeFile(path.join(folder, "i386", "small.json"), JSON.stringify(smallTrace("i386", 4)));
  await writeFile(path.join(folder, "x86-64", "broken.json"), "this is not JSON {");
  await writeFile(path.join(folder, "x86-64", "keyless.json"),
    JSON.stringify({ format: "list-demos-trace/1" }));
  await writeFile(path.join(folder, "x86-64", "stepless.json"), JSON.stringify(stepless));
  const built = path.join(folder, "page.html");
  const run = spawnSync("python3", [builder, folder, built], { encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stderr, /broken\.json/, "the builder names what it could not read");
  const where = pathToFileURL(built).href;
  const broken = await newPage();

  await t.test("the list holds every trace, the unreadable ones too", async () => {
    await openAt(where, "small/x86-64/0", broken);
    const names = await broken.$$eval("#trace-choice option",
      (options) => options.map((option) => option.value));
    assert.deepEqual(names.slice().sort(), ["broken", "keyless", "small", "stepless"]);
  });

  await t.test("an unreadable trace says why in place of its steps", async () => {
    const unreadable = [["broken", /could not be read: it is not a JSON document/],
      ["keyless", /could not be read: it has no steps/]];
    for (const [name, why] of unreadable) {
      await openAt(where, name + "/x86-64/0", broken);
      assert.ok(await broken.isVisible("#no-steps"));
      assert.match(await broken.textContent("#no-steps"), why);
      assert.ok(!(await broken.isVisible("#memory-panel")) && !(await broken.isVisible("#code-panel")));
      assert.ok(await broken.isDisabled("#forward"));
      await broken.check('input[name="architecture"][value="i386"]');
      assert.match(await broken.textContent("#no-steps"),
        new RegExp("There is no 32-bit x86 trace of " + name));
    }
  });

  await t.test("a trace cut short shows the steps it has and says it was cut short", async () => {
    await openAt(where, "small/x86-64/0", broken);
    assert.match(await broken.textContent("#problem"), /cut short/);
    assert.ok(await broken.isVisible("#problem") && !(await broken.isVisible("#no-steps")));
    await press("End", 1, broken);
    const end = await shown(broken);
    assert.ok(end.last >= 2 && end.last < smallTrace("x86-64", 8).steps.length - 1, "steps " + end.last);
    assert.ok(end.blocks.length > 0, "the blocks it has are drawn");
    assert.match(end.status, /breaks off here/);

    await openAt(where, "stepless/x86-64/0", broken);
    assert.match(await broken.textContent("#problem"), /Step 3 cannot be shown \(it has no list of frames\)/);
    assert.equal((await shown(broken)).last, 2);
  });

  await t.test("text from a trace stays text", async () => {
    await openAt(where, "small/i386/0", broken);
    assert.ok(await broken.isHidden("#problem"));
    const output = smallTrace("i386", 4).output;
    let view = await shown(broken);
    while (view.step < view.last) {
      await press("ArrowRight", 1, broken);
      view = await shown(broken);
      assert.ok(output.startsWith(view.output), "step " + view.step);
      assert.equal(await broken.locator("#output *:not(span), #diagram i").count(), 0);
      if (view.step === 1) {
        assert.equal(await broken.textContent("#diagram .frame.running .function"), "Node<int>::Node");
        assert.equal(await broken.textContent("#diagram .frame.running .name"), "<i>value</i>");
      }
    }
    assert.equal(view.output, output);
    assert.equal(await broken.textContent("#about"), "Two <em>nodes</em> at the front.");
    assert.equal(await broken.evaluate(() => window.injected), undefined);
    assert.match(await broken.textContent("#run-end"), /exited with status 0/);
  });

  await t.test("a folder without traces gives a page that says so", async () => {
    const empty = path.join(folder, "nothing-here");
    const emptyPage = path.join(folder, "empty.html");
    assert.equal(spawnSync("python3", [builder, empty, emptyPage]).status, 0);
    await openAt(pathToFileURL(emptyPage).href, "", broken);
    assert.match(await broken.textContent("#no-steps"), /holds no traces/);
  });
  await broken.close();
});

test("nothing was asked of the network and no error reached the console", () => {
  assert.ok(requests.length > 0, "the pages' own loads are seen");
  assert.deepEqual(requests.filter((url) => !url.startsWith("file:")), []);
  assert.deepEqual(errors, []);
});
