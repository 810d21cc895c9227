// The memory diagram of one step: the frames of the stack, the blocks of the free store at
// the places layout.js gave them, and arrows for the pointers that lead from a variable or
// a node to a block, with what changed since the step before marked. Every pointer also
// names its target in its cell, so no arrow is needed to read it: pointers into the stack,
// and pointers among the cells of an array, have none. Boxes that did not change are kept
// from the step before instead of drawn anew.

import * as Dom from "./dom.js";
import * as Values from "./values.js";
import * as TraceModel from "./trace_model.js";
import * as Layout from "./layout.js";
import { askable } from "./history_view.js";

const SVG = "http://www.w3.org/2000/svg";
const element = Dom.element;

// The parts of the diagram that stay for the whole trace, in `container`, laid out for
// its width: the labels, the column of frames, the layer of blocks and the arrows.
export function start(container, trace, prepared) {
  const layout = Layout.layoutFor(prepared, container.clientWidth);
  const stackLabel = element("h3", "area-label", "Stack");
  stackLabel.style.top = layout.stackTop - Layout.AREA_TOP + "px";
  const heapLabel = element("h3", "area-label", "Free store");
  heapLabel.style.left = layout.heapLeft + "px";
  const stack = element("div", "stack");
  stack.style.top = layout.stackTop + "px";
  stack.style.width = layout.stackWidth + "px";
  const heap = element("div", "heap");
  const arrows = document.createElementNS(SVG, "svg");
  arrows.setAttribute("class", "arrows");
  arrows.setAttribute("aria-hidden", "true");
  for (const [name, value] of Object.entries(Layout.styleProperties())) container.style.setProperty(name, value);
  container.replaceChildren(stackLabel, heapLabel, stack, heap, arrows);
  return { container, trace, prepared, layout, stack, heap, arrows, boxes: new Map() };
}

// Draws the boxes of step `index` with its `changes` marked and measures where its arrows
// run. Returns the elements that the step is about (the running frame and every marked
// thing), for the page to keep in view, and `finish`, which draws the arrows: the page
// calls it once all its measuring is done, so that the browser lays it out only once.
export function draw(diagram, index, changes) {
  const step = diagram.prepared.steps[index];
  const arrays = TraceModel.arraysOf(step);
  const drawing = {
    step, changes, received: TraceModel.receivedFrom(diagram.prepared, index), arrays,
    arraysKey: [...arrays].map(([key, array]) => key + "=" + array.size + "@" + array.start).join(" "),
    cells: new Map(), edges: [], focus: [],
    texts: Values.textStorage([...step.frames.flatMap((frame) => frame.variables.map((variable) => variable.value)),
      ...step.blocks.map((block) => block.value)]),
  };
  const marks = marksByBox(changes);
  keepChildren(diagram.stack, stackBoxes(diagram, index, drawing, marks));
  keepChildren(diagram.heap, heapBoxes(diagram, index, drawing, marks));
  drawing.focus.push(...diagram.container.querySelectorAll("[data-changed]"));
  const routes = routeArrows(diagram, drawing);
  const height = Math.max(diagram.layout.stackTop + diagram.stack.offsetHeight, diagram.layout.bottom);
  return { focus: drawing.focus, finish: () => drawArrows(diagram, drawing, routes, height) };
}

// Every mark of the step, gathered by the box that shows it: "#1" for frame 1, or a
// block's id. Two drawings of a box with the same marks are the same drawing.
function marksByBox(changes) {
  const marks = new Map();
  const add = (box, mark) => marks.set(box, (marks.get(box) || "") + mark + ";");
  const boxOf = (path) => {
    const owner = TraceModel.ownerOf(path);
    return owner.startsWith("#") ? "#" + TraceModel.depthOf(owner) : owner;
  };
  changes.frames.forEach((depth) => add("#" + depth, "new"));
  changes.variables.forEach((path) => add(boxOf(path), path + " new"));
  changes.blocks.forEach((id) => add(id, "new"));
  changes.released.forEach((id) => add(id, "released"));
  changes.dangling.forEach((path) => add(boxOf(path), path + " dangling"));
  for (const [path, mark] of changes.leaves) add(boxOf(path), path + " " + mark);
  return marks;
}

// The box kept under `key` if it was drawn with the same signature, else a new one drawn
// by `paint`; either way, its cells and arrows join the drawing of the step. The arrays'
// element sizes and starts are part of every signature: they name where a pointer into an
// array points ("b0[2]"), and change when a block's type is learnt.
function keptBox(diagram, key, boxSignature, drawing, paint) {
  const signature = boxSignature + " | " + drawing.arraysKey;
  let kept = diagram.boxes.get(key);
  if (!kept || kept.signature !== signature) {
    const part = { ...drawing, cells: new Map(), edges: [] };
    kept = { signature, element: paint(part), part };
    diagram.boxes.set(key, kept);
  }
  for (const [path, cell] of kept.part.cells) drawing.cells.set(path, cell);
  drawing.edges.push(...kept.part.edges);
  return kept.element;
}

// Makes `boxes` the children of `parent`, in order, moving none that is already in place.
function keepChildren(parent, boxes) {
  boxes.forEach((box, position) => {
    if (parent.children[position] !== box) parent.insertBefore(box, parent.children[position] || null);
  });
  while (parent.children.length > boxes.length) parent.lastElementChild.remove();
}

// ---- the stack ----

function stackBoxes(diagram, index, drawing, marks) {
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

// ---- the free store ----

function heapBoxes(diagram, index, drawing, marks) {
  const step = drawing.step;
  const prepared = diagram.prepared;
  const live = new Map(step.blocks.map((block, number) => [block.id, number]));
  const releasedNow = new Map(step.released.map((block) => [block.id, block]));
  const ring = ringAt(diagram.trace, step);
  const boxes = [];
  // What memcheck found at this step, by the block it concerns.
  const found = new Map(step.findings.filter((finding) => finding.block).map((finding) => [finding.block, "memcheck: " + TraceModel.findingInWords(finding, prepared)]));
  for (const [id, place] of diagram.layout.places) {
    const signature = (ring.has(id) ? "ring " : "") + (marks.get(id) || "") + (found.get(id) || "");
    let box = null;
    if (live.has(id)) {
      const number = live.get(id);
      box = keptBox(diagram, "block " + id, step.blockNumbers[number] + " " + signature, drawing,
        (part) => withFinding(drawBlock(step.blocks[number], ring.has(id), part), found.get(id)));
    } else if (releasedNow.has(id)) {
      box = keptBox(diagram, "block " + id, "released now " + index + signature, drawing,
        (part) => withFinding(drawReleased(releasedNow.get(id), id, part), found.get(id)));
    } else if (prepared.firstSeen.get(id) < index) {
      box = keptBox(diagram, "block " + id, "released" + (found.get(id) || ""), drawing,
        (part) => withFinding(drawReleased(null, id, part), found.get(id)));
    }
    if (box) boxes.push(placed(box, place));
  }
  if (boxes.length === 0) {
    boxes.push(keptBox(diagram, "nothing held", "", drawing, () => {
      const empty = element("p", "note empty-heap", prepared.firstSeen.size === 0
        ? "This run obtains nothing with new." : "Nothing obtained with new yet.");
      empty.style.left = diagram.layout.heapLeft + "px";
      empty.style.top = Layout.AREA_TOP + "px";
      return empty;
    }));
  }
  return boxes;
}

// `box` with memcheck's finding about its block, if there is one, in words under its head.
function withFinding(box, words) {
  if (words) box.insertBefore(element("div", "finding", words), box.children[1] || null);
  return box;
}

function placed(box, place) {
  box.style.left = place.x + "px";
  box.style.top = place.y + "px";
  box.style.width = place.width + "px";
  box.style.height = place.height + "px";
  return box;
}

function drawBlock(block, inRing, drawing) {
  const box = element("div", "block");
  box.dataset.block = block.id;
  const head = element("div", "block-head");
  head.append(askable(element("span", "id", block.id), block.id), " " + (block.type || "type not known yet") +
    (block.size === null ? "" : " \u00b7 " + block.size + " bytes"));
  // Its marks sit on the top edge of the box (player.css).
  const tags = element("div", "tags");
  if (drawing.changes.blocks.has(block.id)) {
    box.dataset.changed = "new";
    tags.append(element("span", "tag", "new"));
  }
  if (inRing) {
    box.dataset.ring = "";
    tags.append(element("span", "tag", "in the ring"));
  }
  if (block.lost) {
    box.dataset.lost = "";
    tags.append(element("span", "tag", drawing.changes.lost.has(block.id) ? "lost now" : "lost"));
  }
  box.title = block.id + ", made by " + block.by + ": " + block.size + " bytes at " + block.address +
    (block.start ? ", the first " + block.start + " of them the count of its elements that new[] keeps" : "") +
    (block.lost ? "; lost: nothing the program holds points to it any more, so it can never be released" : "");
  box.append(head, element("div", "block-where", "at " + block.address), tags);
  if (block.value === null) box.append(element("div", "note", "not known until a typed pointer reaches it"));
  else if (drawing.texts.has(block.id)) box.append(drawStorageText(block, drawing.texts.get(block.id), drawing));
  else box.append(withKeptCount(block, drawValue(block.value, block.id, drawing, true)));
  return box;
}

// The cells of a block's elements, led by the count that new[] keeps before them where it
// keeps one. That count is said in words: the trace shows its bytes as no value, and the
// number the type states is only what it held when the block was typed.
function withKeptCount(block, cells) {
  if (!block.start) return cells;
  const count = element("div", "labelled");
  const cell = element("span", "cell odd kept-count", "count");
  cell.title = "the count of elements, which new[] keeps in the " + block.start +
    " bytes before [0] so that delete[] knows how many to destroy";
  count.append(element("span", "label", "new[]"), cell);
  cells.prepend(count);
  return cells;
}

// A released block: at the step of its release, as it was last seen, in outline; after
// it, only its name where it was.
function drawReleased(block, id, drawing) {
  const box = element("div", "block");
  box.dataset.block = id;
  box.dataset.released = "";
  const head = element("div", "block-head");
  head.append(askable(element("span", "id", id), id), " ", element("span", "tag", block ? "released now" : "released"));
  box.append(head);
  if (block) {
    box.dataset.changed = "released";
    if (block.value !== null) {
      const inert = { ...drawing, cells: new Map(), edges: [], changes: { ...drawing.changes, leaves: new Map() } };
      box.append(drawValue(block.value, id + "~released", inert, false));
    }
  }
  box.title = id + " was released: its memory is no longer the program's";
  return box;
}

// The ring that stopped the run, from the step where its last link closes it.
function ringAt(trace, step) {
  const ring = trace.end && trace.end.ring;
  if (!ring || ring.length === 0) return new Set();
  const links = new Map(step.blocks.map((block) => [block.id, Values.linkOf(block)]));
  const closed = ring.every((id, number) => links.get(id) === ring[(number + 1) % ring.length]);
  return closed ? new Set(ring) : new Set();
}

// ---- values ----

// A value as cells: a number in a cell, a pointer as a cell naming its target, a struct
// as its fields and an array as its elements, each labelled. A pointer gets an arrow
// only where nothing is drawn to its right (`arrowed`): a lone pointer or a last field.
function drawValue(value, path, drawing, arrowed) {
  const scalar = Values.scalarText(value);
  if (scalar !== null) return drawCell(scalar, "", path, drawing);
  if (Values.isAddress(value)) return drawAddress(value, path, drawing, arrowed);
  const parts = Values.partsOf(value, path);
  if (parts !== null) {
    const drawn = wrapLibrary(value, drawParts(value, parts, path, drawing, arrowed), path, drawing);
    // An empty one is a cell, marked as a cell is.
    const change = drawing.changes.leaves.get(path);
    if (change && parts.length) {
      drawn.dataset.changed = change;
      drawn.dataset.path = path;
    }
    return drawn;
  }
  if (typeof value.text === "string") return wrapLibrary(value, drawCell(JSON.stringify(value.text), "text", path, drawing), path, drawing);
  if (value.unset) {
    const cell = drawCell("?", "unset", path, drawing);
    cell.append(element("span", "cell-word", "not set"));
    cell.title = "a value the program has not set: in C++ it is indeterminate";
    return cell;
  }
  if (value.unreadable) return drawCell("unreadable", "odd", path, drawing);
  if (value.unknown !== undefined) {
    const cell = drawCell("not shown", "odd", path, drawing);
    cell.append(element("span", "cell-word", value.unknown));
    cell.title = "a value of type " + value.unknown + ", which the trace does not show";
    return cell;
  }
  return wrapLibrary(value, drawCell(value.summary || "?", "odd", path, drawing), path, drawing);
}

function drawParts(value, parts, path, drawing, arrowed) {
  const row = element("div", "cells");
  const isArray = !Array.isArray(value.fields);
  parts.forEach((part, number) => {
    if (part.gap) {
      const gap = element("div", "labelled");
      gap.append(element("span", "label", "\u2026"), element("span", "cell gap", "\u2026 " + part.left + " more"));
      row.append(gap);
      return;
    }
    const labelled = element("div", "labelled");
    const last = number === parts.length - 1;
    labelled.append(element("span", "label", part.label),
      drawValue(part.value, part.path, drawing, arrowed && last && !isArray));
    row.append(labelled);
  });
  if (parts.length === 0) row.append(drawCell("empty", "odd", path, drawing));
  return row;
}

// A standard library value is its contents under its type's name; one whose elements lie
// in a block of the program's has an arrow from its name to that block.
function wrapLibrary(value, contents, path, drawing) {
  if (typeof value.library !== "string") return contents;
  const box = element("div", "library");
  const name = element("span", "library-type", value.library);
  box.append(name, contents);
  if (typeof value.storage === "string") {
    name.title = "its elements lie in " + value.storage;
    drawing.edges.push({ from: name, path, value, into: value.storage });
  }
  return box;
}

// The block that holds a string's characters, drawn as the string's text: marked changed
// when any of its characters changed.
function drawStorageText(block, text, drawing) {
  const cell = drawCell(JSON.stringify(text), "text", block.id, drawing);
  const prefix = block.id + "[";
  for (const [path, change] of drawing.changes.leaves) {
    if (path.startsWith(prefix)) cell.dataset.changed = change;
  }
  cell.append(element("span", "cell-word", "a string's characters"));
  return cell;
}

function drawCell(text, className, path, drawing) {
  const cell = element("span", "cell" + (className ? " " + className : ""), text);
  cell.dataset.path = path;
  // A released block's last values are not its own any more: it has a history, they do not.
  if (!path.includes("~released")) askable(cell, path);
  const change = drawing.changes.leaves.get(path);
  if (change) cell.dataset.changed = change;
  drawing.cells.set(path, cell);
  return cell;
}

function drawAddress(value, path, drawing, arrowed) {
  const address = value.pointer || value.reference;
  const target = Values.targetName(value, drawing.step.frames, drawing.arrays);
  if (Values.isReference(value)) {
    const cell = drawCell("is " + target, "reference", path, drawing);
    cell.dataset.target = target;
    cell.title = "a reference: the object " + target + " itself, under another name (at " + address + ")";
    return cell;
  }
  let className = "pointer";
  if (value.null) className = "null";
  else if (value.released !== undefined) className = "pointer dangling";
  else if (value.outside) className = "outside";
  const cell = drawCell("\u2192 " + target, className, path, drawing);
  cell.dataset.target = value.block !== undefined ? value.block : value.null ? "null" : target;
  cell.title = value.null ? "the null pointer" : value.released !== undefined
    ? "dangling: points to " + address + ", inside " + value.released + ", which was released"
    : "points to " + target + " at " + address;
  if (drawing.changes.dangling.has(path)) {
    cell.dataset.changed = "dangling";
    cell.append(element("span", "cell-word", "now dangling"));
  }
  const into = value.block !== undefined ? value.block : value.released;
  if (arrowed && into !== undefined) drawing.edges.push({ from: cell, path, value, into });
  return cell;
}

// ---- the arrows ----

// Lines that run only through the lanes the layout leaves free: the gap between stack
// and free store, the gaps between rows, and the margin right of the last column.
function routeArrows(diagram, drawing) {
  const layout = diagram.layout;
  const origin = diagram.container.getBoundingClientRect();
  const routes = [];
  drawing.edges.forEach((edge, number) => {
    const place = layout.places.get(edge.into);
    const fromStack = edge.path.startsWith("#");
    if (!place || (fromStack && layout.stacked)) return;
    const rect = edge.from.getBoundingClientRect();
    const from = { x: rect.right - origin.left, y: rect.top - origin.top + rect.height / 2 };
    const lane = (number % 5) * 5;
    const points = fromStack ? fromStackTo(from, place, layout, lane)
      : fromBlockTo(from, layout.places.get(TraceModel.ownerOf(edge.path)), place, layout, lane);
    routes.push({ edge, d: "M" + points.map((point) => point[0].toFixed(1) + "," + point[1].toFixed(1)).join(" L") });
  });
  return routes;
}

function drawArrows(diagram, drawing, routes, height) {
  diagram.container.style.height = height + "px";
  const svg = diagram.arrows;
  svg.setAttribute("width", diagram.layout.width);
  svg.setAttribute("height", height);
  svg.replaceChildren(...routes.map(({ edge, d }) => {
    const path = document.createElementNS(SVG, "path");
    path.setAttribute("d", d);
    path.setAttribute("data-edge", edge.path);
    path.setAttribute("data-target", edge.into);
    const change = drawing.changes.leaves.get(edge.path);
    const dangling = edge.value.released !== undefined;
    path.setAttribute("class", "edge" + (dangling ? " dangling" : ""));
    if (change) path.setAttribute("data-changed", change);
    path.setAttribute("marker-end", "url(#" + (change ? "head-changed" : dangling ? "head-dangling" : "head") + ")");
    return path;
  }));
}

// From a variable's cell, across to the lane before the free store, then into the block:
// from the side for the first column, from above for the others.
function fromStackTo(from, to, layout, lane) {
  const laneX = layout.heapLeft - Layout.STACK_GAP / 2 - 10 + lane;
  if (to.x === layout.heapLeft) {
    const y = Math.min(Math.max(from.y, to.y + 12), to.y + to.height - 12);
    return [[from.x, from.y], [laneX, from.y], [laneX, y], [to.x, y]];
  }
  const aboveY = to.y - 14 - lane;
  return [[from.x, from.y], [laneX, from.y], [laneX, aboveY], [to.x + 24 + lane, aboveY], [to.x + 24 + lane, to.y]];
}

// From a node's last field to another block: straight to the next block of the row,
// else out through the gap after the node and along the lanes between rows.
function fromBlockTo(from, source, to, layout, lane) {
  const exitX = source.x + source.width + 12 + lane;
  const sameRow = to.y === source.y;
  if (sameRow && to.x === source.x + source.width + Layout.COLUMN_GAP) return [[from.x, from.y], [to.x, from.y]];
  const belowSource = source.y + source.height + 14 + lane;
  const intoX = to.x + 24 + lane;
  if (sameRow) {
    return [[from.x, from.y], [exitX, from.y], [exitX, belowSource], [intoX, belowSource], [intoX, to.y + to.height]];
  }
  const aboveTarget = to.y - 14 - lane;
  if (to.y > source.y && to.y - (source.y + source.height) <= Layout.ROW_GAP + 1) {
    return [[from.x, from.y], [exitX, from.y], [exitX, aboveTarget], [intoX, aboveTarget], [intoX, to.y]];
  }
  const rightX = layout.heapRight + 16 + lane;
  return [[from.x, from.y], [exitX, from.y], [exitX, belowSource], [rightX, belowSource],
    [rightX, aboveTarget], [intoX, aboveTarget], [intoX, to.y]];
}
