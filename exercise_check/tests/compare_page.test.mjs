// The page of a failing case of an exercise (exercise_check/compare_page.py, compare.js) in
// Debian's chromium (player/browser.mjs), as a learner gets it: a reversal that loses its
// tail is written into a copy of exercises/, the check is run on it as the learner runs it,
// and the page that its output links is opened. Checked there: the two runs side by side;
// each difference of the final memories marked in both; each finding's link opening the
// learner's step with the line that made it so marked; each run stepped alone; the lockstep,
// with equal memories on both sides while the runs go together, and its parting said; no
// text cut and no page wider than the window at 1280x720 and 800x900; and axe-core.
//
//   node --test exercise_check/tests/compare_page.test.mjs
//
// Needs what the check needs (tracer/trace.sh), and `npm ci --prefix player`. The copy lies
// below EXERCISE_CHECK_BUILD (by default build/exercise-tests), inside the project's folder,
// where the tracer steps through a learner's file; CXX is the compiler, g++ by default.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { cpSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launch, watchedPage } from "../../player/browser.mjs";
import { violations } from "../../player/tests/accessibility.mjs";
import * as TraceModel from "../../player/trace_model.js";
import * as Predict from "../../player/predict.js";
import { prepared } from "../../player/tests/prepared.mjs";

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const root = here("../../");
const SIZES = [{ width: 1280, height: 720 }, { width: 800, height: 900 }];

// The learner's reversal: it turns the first node's link before it has kept the next one,
// so the walk ends there, and the nodes behind are lost.
const BODY = `    Node* previous = nullptr;
    Node* current = list.front;
    while (current != nullptr) {
        current->link = previous;
        previous = current;
        current = current->link;
    }
    list.front = previous;
`;
const CASE = "the program's list";

let folder;
let learnerLines;
let pageUrl;
let output;
let browser;
let profile;
let page;
const errors = [];

before(async () => {
  const builds = process.env.EXERCISE_CHECK_BUILD || path.join(root, "build", "exercise-tests");
  mkdirSync(builds, { recursive: true });
  folder = await mkdtemp(path.join(builds, "compare-page-"));
  const exercises = path.join(folder, "exercises");
  cpSync(path.join(root, "exercises"), exercises, { recursive: true });
  const file = path.join(exercises, "reverse_list.cpp");
  const shipped = readFileSync(file, "utf8");
  assert.ok(shipped.includes("    // Your code here.\n"), "the shipped exercise waits for its body");
  const written = shipped.replace("    // Your code here.\n", BODY);
  writeFileSync(file, written);
  learnerLines = written.split("\n");

  const checked = spawnSync("python3", [path.join(root, "exercise_check", "check.py"), "--folder", exercises,
    "--build", path.join(folder, "out"), "reverse_list"], { cwd: root, encoding: "utf8" });
  output = checked.stdout;
  assert.equal(checked.status, 1, checked.stdout + checked.stderr);
  // The case's lines, up to the next case.
  const lines = output.split("\n");
  const first = lines.indexOf("  FAILED  " + CASE);
  assert.ok(first >= 0, output);
  const rest = lines.slice(first + 1);
  const own = rest.slice(0, rest.findIndex((line) => !line.startsWith("      ")));
  const link = own.map((line) => /^ {6}both runs side by side: (.+)$/.exec(line)).find(Boolean);
  assert.ok(link, "the check's output links the page:\n" + output);
  pageUrl = pathToFileURL(path.resolve(root, link[1])).href;

  profile = await mkdtemp(path.join(os.tmpdir(), "compare-page-profile-"));
  browser = await launch(profile);
  await browser.route((url) => url.protocol !== "file:", (route) => route.abort());
  page = await watchedPage(browser, errors);
  await page.setViewportSize(SIZES[0]);
});

after(async () => {
  await browser?.close();
  if (profile) await rm(profile, { recursive: true, force: true });
  if (folder) await rm(folder, { recursive: true, force: true });
  assert.deepEqual(errors, [], "the page reported no error");
});

// The line of the learner's file that holds `text`, by number.
const lineOf = (text) => learnerLines.findIndex((line) => line.includes(text)) + 1;

async function open(address = "") {
  await page.goto("about:blank");
  await page.goto(pageUrl + address);
  await page.waitForSelector("#project .step-number:not(:empty)");
}

// The case as the page holds it: its steps, pairs and findings.
const caseData = () => page.evaluate(() => JSON.parse(document.querySelector("#case-data").textContent));

// Each side's step, and the lockstep's state.
function state() {
  return page.evaluate(() => {
    const stepOf = (side) => Number(/step (\d+) of/.exec(document.querySelector("#" + side + " .step-number").textContent)[1]);
    const said = document.querySelector("#lockstep-state");
    return { learner: stepOf("learner"), project: stepOf("project"), parted: said.dataset.parted === "true", said: said.textContent };
  });
}

// What a side's diagram shows of the case's memory, the free store's blocks and main's
// variables, cell by cell: the operation's own frames are each run's business.
function memory(side) {
  return page.evaluate((side) => Object.fromEntries([...document.querySelectorAll("#" + side + " .diagram .cell[data-path]")]
    .filter((cell) => /^(#0\.|b\d)/.test(cell.dataset.path) && cell.checkVisibility())
    .map((cell) => [cell.dataset.path, cell.textContent])), side);
}

const click = (side, button) => page.click("#" + side + " ." + button);

test("the check's output names the lines that lost the tail, and the page shows both runs side by side", async () => {
  assert.match(output, new RegExp("reverse_list\\.cpp:" + lineOf("current->link = previous;") + ": step \\d+: lost b0 \\(Node, item 10\\) and b1"));
  await open();
  const data = await caseData();
  const sides = await page.evaluate(() => ["learner", "project"].map((side) => {
    const box = document.querySelector("#" + side).getBoundingClientRect();
    return { left: box.left, right: box.right, top: box.top, heading: document.querySelector("#" + side + " h2").textContent,
      line: document.querySelector("#" + side + " .code .line.current .text")?.textContent.trim() };
  }));
  assert.deepEqual(sides.map((side) => side.heading), ["Your run", "The project's run"]);
  assert.ok(sides[0].right <= sides[1].left && Math.abs(sides[0].top - sides[1].top) < 1, JSON.stringify(sides));
  // Both open where the case calls the operation.
  assert.deepEqual(await state().then(({ learner, project }) => [learner, project]), [data.before.learner, data.before.project]);
  for (const side of sides) assert.equal(side.line, "reverse(list);  // the operation");
  assert.deepEqual(await memory("learner"), await memory("project"));
});

test("every difference of the final memories is marked in both, once the operation is done", async () => {
  await open();
  assert.equal(await page.locator(".side .differs, .side .differs-tag").count(), 0, "nothing is marked before the operation");
  await click("learner", "done");
  await click("project", "done");
  const data = await caseData();
  assert.deepEqual(await state().then(({ learner, project }) => [learner, project]), [data.after.learner, data.after.project]);
  const marked = (side) => page.evaluate((side) => ({
    outlined: [...document.querySelectorAll("#" + side + " .diagram .differs")].map((box) => box.dataset.path || box.dataset.block || box.dataset.var),
    tagged: [...document.querySelectorAll("#" + side + " .diagram .differs-tag")].map((tag) => tag.closest("[data-block], [data-var]")).map((box) => box.dataset.block || box.dataset.var),
  }), side);
  const shown = { learner: await marked("learner"), project: await marked("project") };
  // What this reversal does wrong: the list's front names the old first node, and the
  // nodes behind it are lost; the project's run holds all of them in its chain.
  for (const side of ["learner", "project"]) {
    for (const wanted of ["#0.list.front", "b0", "b1"]) assert.ok(shown[side].outlined.includes(wanted), side + " marks " + wanted + ": " + JSON.stringify(shown[side]));
    assert.ok(shown[side].tagged.includes("#0.list"), side + " tags the list");
  }
  assert.ok(data.differences.length > 0);
  for (const difference of data.differences) {
    for (const side of ["learner", "project"]) {
      assert.ok(difference[side].length > 0, "each difference is marked in both: " + JSON.stringify(difference));
      for (const where of difference[side]) assert.ok(shown[side].outlined.includes(where), side + " marks " + where);
    }
  }
  // Stepped back into the operation, neither run is marked.
  await page.uncheck("#lockstep");
  await click("learner", "back");
  await click("project", "back");
  assert.equal(await page.locator(".side .differs, .side .differs-tag").count(), 0, "nothing is marked before the operation is done");
});

test("each finding's link opens the learner's step with the line that made it so marked", async () => {
  await open();
  const links = await page.locator("#findings a").allTextContents();
  const named = links.map((text) => /reverse_list\.cpp:(\d+), step (\d+)$/.exec(text));
  assert.ok(named.length >= 2 && named.every(Boolean), JSON.stringify(links));
  // The lost tail is the turned link's doing; the front left as it was, the last line's.
  const lines = named.map((found) => Number(found[1]));
  assert.ok(lines.includes(lineOf("current->link = previous;")), JSON.stringify(links));
  assert.ok(lines.includes(lineOf("list.front = previous;")), JSON.stringify(links));
  for (const [index, found] of named.entries()) {
    await page.locator("#findings a").nth(index).click();
    const shown = await page.evaluate(() => {
      const code = document.querySelector("#learner .code");
      const origin = code.querySelector(".line.origin");
      const box = code.getBoundingClientRect();
      const rect = origin?.getBoundingClientRect();
      return { file: document.querySelector("#learner .code-file").textContent, line: origin?.dataset.line,
        text: origin?.querySelector(".text").textContent, seen: rect && rect.top >= box.top - 0.5 && rect.bottom <= box.bottom + 0.5 };
    });
    assert.equal((await state()).learner, Number(found[2]), links[index]);
    assert.match(shown.file, /reverse_list\.cpp$/);
    assert.equal(shown.line, found[1], links[index]);
    assert.equal(shown.text, learnerLines[Number(found[1]) - 1], links[index]);
    assert.ok(shown.seen, "the line is in view: " + links[index]);
  }
});

test("each run steps on its own, the other staying where it is", async () => {
  await open();
  await page.uncheck("#lockstep");
  const start = await state();
  await click("learner", "forward");
  assert.deepEqual(await state().then(({ learner, project }) => [learner, project]), [start.learner + 1, start.project]);
  await click("project", "forward");
  await click("project", "forward");
  assert.deepEqual(await state().then(({ learner, project }) => [learner, project]), [start.learner + 1, start.project + 2]);
  await click("learner", "back");
  assert.deepEqual(await state().then(({ learner, project }) => [learner, project]), [start.learner, start.project + 2]);
});

test("in lockstep both move while their changes to memory agree, and the page says where they part", async () => {
  await open();
  assert.ok(await page.isChecked("#lockstep"));
  const data = await caseData();
  let now = await state();
  let projectMoves = 0;
  let learnerChanges = 0;
  let mine = await memory("learner");
  while (!now.parted) {
    assert.match(now.said, /^In lockstep until the runs part: /);
    await click("learner", "forward");
    const next = await state();
    assert.equal(next.learner, now.learner + 1, "the learner's run steps");
    if (next.parted) {
      now = next;
      break;
    }
    const seen = await memory("learner");
    if (JSON.stringify(seen) !== JSON.stringify(mine)) learnerChanges++;
    mine = seen;
    if (next.project !== now.project) projectMoves++;
    assert.ok(next.project >= now.project, "the project's run never goes back");
    assert.deepEqual(await memory("project"), seen, "the same memory at the learner's step " + next.learner + " and the project's " + next.project);
    now = next;
  }
  assert.ok(learnerChanges >= 1 && projectMoves >= learnerChanges, "the runs went together through a change");
  // This reversal's operation ends before the project's run turns its second link.
  assert.equal(now.learner, data.after.learner);
  assert.match(now.said, new RegExp("^The runs have parted: the project's step " + data.parted[1] +
    " changes memory, and your operation has ended by your step " + data.after.learner));
  // From here each run steps alone.
  const held = now.project;
  await click("learner", "forward");
  assert.equal((await state()).project, held, "the project's run stays");
  await click("project", "forward");
  await click("project", "forward");
  const parted = await state();
  assert.equal(parted.learner, now.learner + 1, "the learner's run stays");
  assert.notDeepEqual(await memory("project"), await memory("learner"));
  // Back before the parting, the lockstep takes both again.
  await click("learner", "first");
  assert.deepEqual(await state().then(({ learner, project }) => [learner, project]), [0, 0]);
});

// Each box of the page that cuts its text (one whose style hides what overflows, or a cell
// or label of a diagram that its text runs out of), and a page wider than the window.
function cuts(where) {
  return page.evaluate((where) => {
    const faults = [];
    const hiding = /overflow(-x|-y)?:\s*(hidden|clip)|clip-path:|text-overflow:/;
    const cutting = [".diagram .cell", ".diagram .label"];
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (rule.selectorText && hiding.test(rule.style.cssText)) cutting.push(...rule.selectorText.split(",").map((one) => "body " + one));
      }
    }
    if (document.documentElement.scrollWidth > innerWidth) {
      faults.push(where + ": the page is " + document.documentElement.scrollWidth + " px wide in a window of " + innerWidth);
    }
    for (const box of document.querySelectorAll(cutting.join(", "))) {
      if (!box.checkVisibility()) continue;
      const cut = Math.max(box.scrollWidth - box.clientWidth, box.scrollHeight - box.clientHeight);
      if (cut > 1) faults.push(where + ": " + box.className + " cuts " + cut + " px of " + JSON.stringify(box.textContent.trim().slice(0, 50)));
    }
    return faults;
  }, where);
}

test("Predict first asks about the learner's own steps, holding each back until it is answered", async () => {
  const data = await caseData();
  // The questions that the step page would ask of this run, within the operation.
  const questions = Predict.questionsOf(TraceModel.prepare(data.learner))
    .filter((question) => question.step > data.before.learner && question.step <= data.after.learner);
  assert.ok(questions.length > 0, "the learner's operation has a question");
  let paired = 0;
  for (const question of questions.slice(0, 3)) {
    await open("#learner/" + (question.step - 1));
    await page.click("#predict-mode");
    const before = await state();
    const sentence = await page.textContent("#learner .sentence");
    await click("learner", "forward");
    assert.equal(await page.textContent("#predict-question legend"), question.prompt);
    assert.equal((await state()).learner, question.step - 1, "the step asked about is not drawn");
    assert.equal(await page.textContent("#learner .sentence"), sentence);
    // The project's run, stepped meanwhile up to its step that goes with the one asked
    // about, does not lead the learner's onto it.
    const pair = data.lockstep.find(([mine]) => mine === question.step);
    const target = pair ? pair[1] : before.project + 1;
    while ((await state()).project < target) await click("project", "forward");
    assert.deepEqual(await state().then(({ learner, project }) => [learner, project]), [question.step - 1, target]);
    paired += pair ? 1 : 0;
    if (question.choices) await page.click('#predict-question button[data-key="' + question.answer + '"]');
    else {
      await page.fill("#predict-question input", question.answer);
      await page.click("#predict-question button[type=submit]");
    }
    assert.equal((await state()).learner, question.step, "answered, the step is drawn");
    assert.equal(await page.getAttribute("#predict-result", "data-right"), "true");
    assert.match(await page.textContent("#predict-tally"), /1 question answered, 1 right/);
  }
  assert.ok(paired > 0, "a question's step is one that the lockstep pairs");
});

test("every question of every run that the check traced, the learner's and the project's, has the trace's answer", () => {
  const traces = [];
  const walk = (at) => {
    for (const entry of readdirSync(at, { withFileTypes: true })) {
      const found = path.join(at, entry.name);
      if (entry.isDirectory()) walk(found);
      else if (/^(case|project)-\d+\.json$/.test(entry.name)) traces.push(found);
    }
  };
  walk(path.join(folder, "out"));
  assert.equal(traces.length, 10, "the five cases' runs, the learner's and the project's: " + traces);
  const asked = traces.map((trace) => ({ name: path.relative(folder, trace), path: trace,
    questions: Predict.questionsOf(prepared(JSON.parse(readFileSync(trace, "utf8")))) }));
  // An empty list's reversal may change nothing worth asking; the runs of lists do.
  assert.ok(asked.filter((run) => run.questions.length > 0).length >= 6, "the runs ask something");
  const checked = spawnSync("python3", [path.join(root, "player", "tests", "predictions.py"), folder],
    { input: JSON.stringify(asked), encoding: "utf8" });
  assert.equal(checked.status, 0, checked.stderr);
  assert.deepEqual(JSON.parse(checked.stdout), []);
});

test("at 1280x720 and 800x900 nothing is cut and the page fits its window, and axe-core finds nothing", async () => {
  await open();
  const data = await caseData();
  // The learner's steps shown: the operation called, each finding's, the operation done
  // and the run's end; the project's follow or stay.
  const steps = [data.before.learner, ...data.findings.map((finding) => finding.step).filter((step) => step !== null),
    data.after.learner, data.learner.steps.length - 1];
  const faults = [];
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const step of steps) {
      await open("#learner/" + step);
      faults.push(...await cuts(size.width + "x" + size.height + ", your step " + step));
      for (const found of await violations(page)) faults.push(size.width + "x" + size.height + ", your step " + step + ": " + found);
    }
    await click("project", "last");
    faults.push(...await cuts(size.width + "x" + size.height + ", both at the end"));
  }
  await page.setViewportSize(SIZES[0]);
  assert.deepEqual(faults, []);
});
