// The stack's side of the memory diagram: a box for each frame of the program's own code,
// main first, with its variables; the library code a call went through, drawn small; and
// the call that has just returned.

import * as Dom from "./dom.js";
import * as Values from "./values.js";
import * as TraceModel from "./trace_model.js";
import { askable } from "./history_view.js";
import { keptBox } from "./kept_boxes.js";
import { drawValue } from "./value_cells.js";

const element = Dom.element;

export function stackBoxes(diagram, index, drawing, marks) {
  const step = drawing.step;
  const last = step.frames.length - 1;
  const boxes = step.frames.map((frame, depth) => {
    const received = depth === last ? drawing.received : null;
    const signature = step.frameNumbers[depth] + " " + (depth === last) + " " + received + " " +
      (marks.get("#" + depth) || "");
    const box = keptBox(diagram, "frame " + depth, signature, drawing,
      (part) => drawFrame(frame, depth, depth === last, received, part));
    if (depth === last) drawing.focus.push(box);
    return box;
  });
  // The library code between two frames of the program's own, drawn small, above the
  // frame it called: it is not the learner's, but the calls go through it.
  for (let depth = last; depth >= 0; depth--) {
    const through = step.frames[depth].through;
    if (through) boxes.splice(depth, 0, keptBox(diagram, "through " + depth, through, drawing,
      () => element("div", "library-frame", through + ", library code")));
  }
  const returning = TraceModel.returningFrame(diagram.prepared, index);
  if (returning) {
    boxes.push(keptBox(diagram, "returning", "step " + index, drawing,
      () => drawReturning(returning, step, drawing.arrays)));
    drawing.focus.push(boxes[boxes.length - 1]);
  } else if (step.returned) {
    boxes.push(keptBox(diagram, "returned", "step " + index, drawing, () => element("div", "returning",
      step.returned.function + " returned " + Values.brief(step.returned.value, step.frames, drawing.arrays))));
  }
  if (step.event === "exited") {
    boxes.push(keptBox(diagram, "ended", "", drawing,
      () => element("div", "ended", "The process has ended: its stack is gone.")));
  }
  return boxes;
}

function drawFrame(frame, depth, running, received, drawing) {
  const box = element("div", "frame" + (running ? " running" : ""));
  box.dataset.frame = String(depth);
  const head = element("div", "frame-head");
  head.append(askable(element("span", "function", frame.function), "#" + depth));
  if (drawing.changes.frames.has(depth)) {
    box.dataset.changed = "new";
    head.append(element("span", "tag", "new call"));
  }
  if (running) head.append(element("span", "tag running-tag", "running"));
  head.append(element("span", "where", frame.line === null ? "" : "line " + frame.line));
  box.append(head);
  drawVariables(box, frame, depth, received, drawing);
  return box;
}

function drawVariables(box, frame, depth, received, drawing) {
  const variables = TraceModel.variablesWithPaths(frame, depth);
  if (variables.length === 0) box.append(element("div", "note", "no variables yet"));
  for (const [variable, path] of variables) {
    const row = element("div", "variable");
    row.dataset.var = path;
    const name = askable(element("span", "name", variable.name), path);
    name.dataset.kind = variable.kind;
    name.title = (variable.kind ? variable.kind + ", " : "") + variable.type +
      (variable.size === null ? "" : ": " + variable.size + " bytes") +
      (variable.address ? " at " + variable.address : "");
    // Its marks go under its name, so that nothing stands right of the value, where
    // an arrow leaves.
    const named = element("div", "named");
    named.append(name);
    const isNew = drawing.changes.variables.has(path);
    if (isNew) {
      row.dataset.changed = "new";
      named.append(element("span", "tag", "new"));
    }
    const changedHere = isNew || [...drawing.changes.leaves.keys()].some((leaf) => TraceModel.ownerOf(leaf) === path);
    if (received && changedHere) {
      row.dataset.received = received;
      named.append(element("span", "tag received", "\u2190 from " + received));
    }
    row.append(named, drawValue(variable.value, path, drawing, true));
    box.append(row);
  }
}

// The call that has just returned, faded, with its arguments and what it handed back,
// in one sentence.
function drawReturning(frame, step, arrays) {
  const box = element("div", "frame returning");
  box.dataset.returned = step.returned.function;
  const head = element("div", "frame-head");
  head.append(element("span", "function", frame.function), element("span", "tag", "returned"));
  box.append(head);
  const caller = step.frames[step.frames.length - 1];
  box.append(element("div", "handed", TraceModel.callOf(frame) + " returned " +
    Values.brief(step.returned.value, step.frames, arrays) + " to " + TraceModel.callOf(caller) + ", line " + caller.line));
  return box;
}
