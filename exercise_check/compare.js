// The page of one failing case of an exercise: the learner's run and the project's run of
// the same case side by side, each steppable on its own with the player's own source view
// and memory diagram, and in lockstep while the two make the same changes to memory in the
// same order (the pairs of steps come from exercise_check/compare_page.py). The check's
// findings are listed above, each a link to the step of the learner's run that made it so;
// the blocks and variables that differ in the end are marked in both diagrams.

import * as TraceModel from "./trace_model.js";
import * as Diagram from "./diagram.js";
import * as Panels from "./panels.js";
import { element, byId } from "./dom.js";

const data = JSON.parse(byId("case-data").textContent);
const panes = { learner: pane("learner"), project: pane("project") };

// A side of the page: its trace, its source view, its diagram and its step.
function pane(side) {
  const trace = data[side];
  const root = byId(side);
  const ready = TraceModel.prepare(trace);
  const source = { container: root.querySelector(".code"), title: root.querySelector(".code-file"),
    texts: trace.sources || {}, views: new Map(), marked: [], file: undefined, view: null };
  Panels.prepareSources(source);
  const diagramBox = root.querySelector(".diagram");
  return { side, trace, ready, root, source, diagramBox, diagram: Diagram.start(diagramBox, trace, ready), step: -1 };
}

// The step of the other side that goes with step `index` of `side`: past the pair of the
// lockstep at or before it by as many steps, short of the next pair's; null once the two
// runs have parted.
function partner(side, index) {
  const mine = side === "learner" ? 0 : 1;
  if (data.parted && index >= data.parted[mine]) return null;
  const pairs = data.lockstep;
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
  let file = null;
  for (let back = index; back >= 0 && file === null; back--) file = steps[back].file;
  const line = Panels.drawSource(shown.source, step, file);
  shown.root.querySelector(".step-number").textContent = "step " + index + " of " + (steps.length - 1);
  shown.root.querySelector(".sentence").textContent = Panels.sentence(shown.trace, shown.ready, index, changes);
  const drawn = Diagram.draw(shown.diagram, index, changes);
  const scroll = Panels.scrollToShow(shown.source.container, line);
  drawn.finish();
  if (scroll !== null) shown.source.container.scrollTop = scroll;
  markDifferences(shown, index === steps.length - 1 || index === data.after[side]);
  if (follow && byId("lockstep").checked) {
    const other = side === "learner" ? "project" : "learner";
    const paired = partner(side, index);
    if (paired !== null) show(other, paired, false);
  }
  const parted = data.parted && partner("learner", panes.learner.step) === null;
  byId("lockstep-state").textContent = !data.parted ? "The two runs make the same changes to memory, in the same order."
    : parted ? "The runs have parted: at step " + data.parted[0] + " of yours and step " + data.parted[1]
      + " of the project's they first change memory differently. Step each on its own from here."
      : "In lockstep until your step " + data.parted[0] + ", where the runs first change memory differently.";
}

// Marks, in the final memory of a side, the blocks and variables whose content differs
// from the other side's.
function markDifferences(shown, final) {
  for (const marked of shown.diagramBox.querySelectorAll(".differs")) marked.classList.remove("differs");
  if (!final) return;
  for (const difference of data.differences) {
    for (const id of difference[shown.side] || []) {
      const selector = id.startsWith("#") ? '[data-var="' + id + '"]' : '[data-block="' + id + '"]';
      for (const box of shown.diagramBox.querySelectorAll(selector)) box.classList.add("differs");
    }
  }
}

function controls(side) {
  const root = panes[side].root;
  const go = (by) => () => show(side, panes[side].step + by, true);
  root.querySelector(".back").addEventListener("click", go(-1));
  root.querySelector(".forward").addEventListener("click", go(1));
  root.querySelector(".first").addEventListener("click", () => show(side, 0, true));
  root.querySelector(".last").addEventListener("click", () => show(side, Infinity, true));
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
if (!opened) show("project", data.before.project, false);
