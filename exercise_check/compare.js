// The page of one failing case of an exercise: the learner's run and the project's run of
// the same case side by side, each steppable on its own with the player's own source view
// and memory diagram, and in lockstep while the two make the same changes to memory in the
// same order (the pairs of steps come from exercise_check/compare_page.py). The check's
// findings are listed above, each a link to the step of the learner's run that made it so,
// whose line is marked in the learner's source; the values that differ in the end are
// marked in both diagrams, each with its block or variable. "Predict first" asks about the
// learner's run, as the step page asks about any run.

import * as TraceModel from "./trace_model.js";
import * as Diagram from "./diagram.js";
import * as Panels from "./panels.js";
import * as PredictView from "./predict_view.js";
import { element, byId } from "./dom.js";

const data = JSON.parse(byId("case-data").textContent);
const panes = { learner: pane("learner"), project: pane("project") };
// Stepping the learner's run forward onto a step that a question of "Predict first" is
// about holds the step back until the question is answered. While the mode is on, only the
// learner's steps lead the lockstep, so that the project's run never draws the learner's
// next step first. The page has no history of values to open with the answer.
const predict = PredictView.start({ toggle: byId("predict-mode"), panel: byId("predict"), tally: byId("predict-tally"),
  question: byId("predict-question"), result: byId("predict-result"), again: byId("predict-again"),
  history: element("div", "", "") }, {
  go: (index) => show("learner", index, true),
  now: () => ({ ready: panes.learner.ready, step: panes.learner.step, run: "learner" }),
  why: () => {},
  hide: () => {},
});

// A side of the page: its trace, its source view, its diagram and its step.
function pane(side) {
  const trace = data[side];
  const root = byId(side);
  const ready = TraceModel.prepare(trace);
  const source = { container: root.querySelector(".code"), title: root.querySelector(".code-file"),
    texts: trace.sources || {}, views: new Map(), marked: [], file: undefined, view: null };
  Panels.prepareSources(source);
  const diagramBox = root.querySelector(".diagram");
  // What this run's trace could not see (a run under qemu-i386), said with the run.
  if (trace.definedness && !trace.definedness.known) {
    const note = root.querySelector(".note-run");
    note.hidden = false;
    note.textContent = "Not watched by memcheck: " + trace.definedness.why + ".";
  }
  return { side, trace, ready, root, source, diagramBox, diagram: Diagram.start(diagramBox, trace, ready), step: -1 };
}

// The step of the other side that goes with step `index` of `side`: past the pair of the
// lockstep at or before it by as many steps, short of the next pair's; null once the two
// runs have parted. Before the operation both runs are the case's own code on the same
// input, step for step.
function partner(side, index) {
  const mine = side === "learner" ? 0 : 1;
  if (data.parted && index >= data.parted[mine]) return null;
  const pairs = data.lockstep;
  if (index < pairs[0][mine]) return Math.max(0, index - pairs[0][mine] + pairs[0][1 - mine]);
  let at = 0;
  while (at + 1 < pairs.length && pairs[at + 1][mine] <= index) at++;
  const limit = at + 1 < pairs.length ? pairs[at + 1][1 - mine] - 1
    : data.parted ? data.parted[1 - mine] - 1 : Infinity;
  return Math.max(pairs[at][1 - mine], Math.min(pairs[at][1 - mine] + index - pairs[at][mine], limit));
}

function show(side, index, follow) {
  const shown = panes[side];
  const steps = shown.ready.steps;
  index = Math.max(0, Math.min(steps.length - 1, index));
  shown.step = index;
  const step = steps[index];
  const changes = TraceModel.changesAt(shown.ready, index);
  // The file of a finding's line at its step, else the file that the step stands in.
  const origins = originsAt(side, index);
  let file = origins.length ? origins[0].file : null;
  for (let back = index; back >= 0 && file === null; back--) file = steps[back].file;
  const line = Panels.drawSource(shown.source, step, file);
  shown.root.querySelector(".step-number").textContent = "step " + index + " of " + (steps.length - 1);
  shown.root.querySelector(".sentence").textContent = Panels.sentence(shown.trace, shown.ready, index, changes);
  const drawn = Diagram.draw(shown.diagram, index, changes);
  const origin = markOrigins(shown, origins);
  const scroll = Panels.scrollToShow(shown.source.container, origin || line);
  drawn.finish();
  if (scroll !== null) shown.source.container.scrollTop = scroll;
  markDifferences(shown, index >= data.after[side]);
  if (side === "learner") PredictView.moved(predict);
  if (follow && byId("lockstep").checked && !(predict.on && side === "project")) {
    const other = side === "learner" ? "project" : "learner";
    const paired = partner(side, index);
    if (paired !== null) show(other, paired, false);
  }
  const parted = data.parted && partner("learner", panes.learner.step) === null;
  const state = byId("lockstep-state");
  state.dataset.parted = String(Boolean(parted));
  state.textContent = !data.parted ? "The two runs make the same changes to memory, in the same order."
    : parted ? "The runs have parted: " + data.parting + ". Step each on its own from here."
      : "In lockstep until the runs part: " + data.parting + ".";
}

// The lines that made the findings at step `index` of `side` so: the learner's only.
function originsAt(side, index) {
  if (side !== "learner") return [];
  return data.findings.filter((finding) => finding.step === index && finding.origin).map((finding) => finding.origin);
}

// Marks the lines of `origins` in the source shown; returns the first one's element.
function markOrigins(shown, origins) {
  for (const marked of shown.root.querySelectorAll(".code .origin")) marked.classList.remove("origin");
  let first = null;
  for (const origin of origins) {
    if (origin.file !== shown.source.file) continue;
    const line = shown.source.view.querySelector('.line[data-line="' + origin.line + '"]');
    if (!line) continue;
    line.classList.add("origin");
    first = first || line;
  }
  return first;
}

// Marks, in the final memory of a side, the values that differ from the other side's: a
// difference names a cell of the diagram by its path ("#0.list.front", "b2.link") or a
// whole block or variable ("b0", "#0.list"). Each is outlined, and its block or variable
// carries the word, as the diagram's other marks do.
function markDifferences(shown, final) {
  // The diagram keeps the boxes that stay from step to step, and their marks with them.
  for (const marked of shown.diagramBox.querySelectorAll(".differs")) marked.classList.remove("differs");
  for (const tag of shown.diagramBox.querySelectorAll(".differs-tag")) tag.remove();
  if (!final) return;
  for (const difference of data.differences) {
    for (const path of difference[shown.side] || []) {
      const owner = /^#/.test(path) ? '[data-var="' + CSS.escape(TraceModel.ownerOf(path)) + '"]' : '[data-block="' + CSS.escape(TraceModel.ownerOf(path)) + '"]';
      const cell = shown.diagramBox.querySelector('.cell[data-path="' + CSS.escape(path) + '"]');
      const box = shown.diagramBox.querySelector(owner);
      if (!box) continue;
      (cell || box).classList.add("differs");
      if (box.querySelector(".differs-tag")) continue;
      const tag = element("span", "tag differs-tag", "differs");
      tag.title = "differs from the other run's at the end of the operation";
      (box.querySelector(":scope > .tags") || box.querySelector(".named") || box).append(tag);
    }
  }
}

function controls(side) {
  const root = panes[side].root;
  const go = (by) => () => show(side, panes[side].step + by, true);
  root.querySelector(".back").addEventListener("click", go(-1));
  root.querySelector(".forward").addEventListener("click", () => {
    if (side === "learner" && PredictView.holdBack(predict, panes.learner.step + 1)) return;
    show(side, panes[side].step + 1, true);
  });
  root.querySelector(".first").addEventListener("click", () => show(side, 0, true));
  root.querySelector(".last").addEventListener("click", () => show(side, Infinity, true));
  // Where the final memories are compared: the run's end is past main's return.
  root.querySelector(".done").addEventListener("click", () => show(side, data.after[side], true));
}

function listFindings() {
  const list = byId("findings");
  for (const finding of data.findings) {
    const item = element("li", "", "");
    if (finding.step !== null) {
      const link = element("a", "", (finding.place ? finding.place + ", " : "") + "step " + finding.step);
      link.href = "#learner/" + finding.step;
      link.addEventListener("click", (event) => {
        event.preventDefault();
        show("learner", finding.step, true);
        panes.learner.root.scrollIntoView({ block: "start" });
      });
      item.append(link, document.createTextNode(": "));
    }
    item.append(document.createTextNode(finding.text));
    list.append(item);
  }
}

controls("learner");
controls("project");
listFindings();
const opened = /^#learner\/(\d+)$/.exec(location.hash);
show("learner", opened ? Number(opened[1]) : data.before.learner, true);
// A step of the learner's past the parting has no partner: the project's run shows where
// it parted.
if (panes.project.step < 0) show("project", data.parted ? data.parted[1] : data.before.project, false);
