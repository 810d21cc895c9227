"use strict";
// The memory diagram of one step: the frames of the stack on the left, the blocks of the
// free store on the right, each at the place that trace_model.js gave it, and the arrows
// of the pointers between them, with what changed since the step before marked. Boxes
// that did not change are kept from the step before instead of drawn anew.

const SVG = "http://www.w3.org/2000/svg";

// ---- the memory diagram: frames on the left, blocks of the free store on the right ----

// The labels, the column of frames, the layer of blocks and the arrows over them.
function startDiagram() {
  const stackLabel = element("h3", "area-label", "Stack");
  const heapLabel = element("h3", "area-label", "Free store");
  heapLabel.style.left = HEAP_LEFT + "px";
  const stack = element("div", "stack");
  stack.style.top = AREA_TOP + "px";
  stack.style.width = STACK_WIDTH + "px";
  const heap = element("div", "heap");
  const arrows = document.createElementNS(SVG, "svg");
  arrows.setAttribute("class", "arrows");
  page.diagram.replaceChildren(stackLabel, heapLabel, stack, heap, arrows);
  return { stack, heap, arrows };
}

// Draws the boxes of the step. A box whose frame or block is the same as at the step
// before, with the same marks, is left where it is: the browser then has only the
// boxes that changed to lay out again. Returns what the arrows need: where each
// pointer's dot is, and the boxes and cells that pointers can point at.
function drawDiagram(index, changes) {
  const step = state.ready.steps[index];
  const drawing = {
    changes,
    cells: new Map(),      // path -> the element showing that value
    variables: new Map(),  // "#0.list" -> the row of that variable
    blocks: new Map(),     // id -> the box of that block, live or released
    elementSizes: new Map(),
    edges: [],
  };
  const marks = marksByBox(changes);

  const frames = step.frames.map((frame, depth) => {
    const running = depth === step.frames.length - 1;
    const signature = step.frameNumbers[depth] + " " + running + " " + (marks.get("#" + depth) || "");
    return keptBox("frame " + depth, signature, "stack", drawing,
      (part) => drawFrame(frame, depth, running, part));
  });
  if (step.returned) {
    frames.push(keptBox("returned", "step " + index, "stack", drawing,
      (part) => drawReturned(step.returned, part)));
  }
  if (step.event === "exited") {
    frames.push(keptBox("ended", "", "stack", drawing,
      () => element("div", "ended", "The process has ended: its stack is gone.")));
  }

  const blocks = [];
  const live = new Map(step.blocks.map((block, number) => [block.id, number]));
  const ring = ringAt(step);
  for (const [id, place] of state.ready.layout.places) {
    const inRing = ring.has(id);
    const signature = (inRing ? "ring " : "") + (marks.get(id) || "");
    if (live.has(id)) {
      const number = live.get(id);
      blocks.push(keptBox("block " + id, step.blockNumbers[number] + " " + signature, "heap", drawing,
        (part) => placed(drawBlock(step.blocks[number], part), place, inRing)));
    } else if (state.ready.firstSeen.get(id) < index) {
      blocks.push(keptBox("block " + id, "released " + signature, "heap", drawing,
        (part) => placed(drawReleased(id, part), place, false)));
    }
  }
  if (blocks.length === 0) {
    blocks.push(keptBox("nothing held", "", "heap", drawing, () => {
      const empty = element("p", "note empty-heap", state.ready.firstSeen.size === 0
        ? "This run obtains nothing with new." : "Nothing obtained with new yet.");
      empty.style.left = HEAP_LEFT + "px";
      empty.style.top = AREA_TOP + "px";
      return empty;
    }));
  }
  keepChildren(state.diagram.stack, frames);
  keepChildren(state.diagram.heap, blocks);
  return drawing;
}

// Every mark of the step, gathered by the box that shows it: "#1" for frame 1, or a
// block's id. Two drawings of a box with the same marks are the same drawing.
function marksByBox(changes) {
  const marks = new Map();
  const add = (box, mark) => marks.set(box, (marks.get(box) || "") + mark + ";");
  changes.frames.forEach((depth) => add("#" + depth, "new"));
  changes.variables.forEach((path) => add("#" + depthOf(path), path + " new"));
  changes.blocks.forEach((id) => add(id, "new"));
  changes.released.forEach((id) => add(id, "released"));
  for (const [path, mark] of changes.leaves) {
    const owner = ownerOf(path);
    add(owner.startsWith("#") ? "#" + depthOf(owner) : owner, path + " " + mark);
  }
  return marks;
}

// The box kept under `key` if it was drawn with the same signature, else a new one drawn
// by `draw`; either way, what it holds is added to the drawing of the step.
function keptBox(key, signature, area, drawing, draw) {
  let kept = state.boxes.get(key);
  if (!kept || kept.signature !== signature) {
    const part = { changes: drawing.changes, area, cells: new Map(), variables: new Map(),
      blocks: new Map(), elementSizes: new Map(), edges: [] };
    kept = { signature, element: draw(part), part };
    state.boxes.set(key, kept);
  }
  for (const name of ["cells", "variables", "blocks", "elementSizes"]) {
    for (const [path, shown] of kept.part[name]) drawing[name].set(path, shown);
  }
  drawing.edges.push(...kept.part.edges);
  return kept.element;
}

function placed(box, place, inRing) {
  box.style.left = HEAP_LEFT + place.x + "px";
  box.style.top = HEAP_TOP + place.y + "px";
  box.style.minWidth = place.width + "px";
  if (inRing) box.dataset.ring = "";
  return box;
}

// Makes `boxes` the children of `parent`, in order, moving none that is already in place.
function keepChildren(parent, boxes) {
  boxes.forEach((box, position) => {
    if (parent.children[position] !== box) parent.insertBefore(box, parent.children[position] || null);
  });
  while (parent.children.length > boxes.length) parent.lastElementChild.remove();
}

function drawFrame(frame, depth, running, drawing) {
  const box = element("div", "frame" + (running ? " running" : ""));
  box.dataset.frame = String(depth);
  if (drawing.changes.frames.has(depth)) box.dataset.changed = "new";
  const head = element("div", "frame-head");
  const where = element("span", "where", frame.line === null ? "" : "line " + frame.line);
  if (frame.file) where.title = frame.file + ":" + frame.line;
  head.append(element("span", "function", frame.function), where);
  box.append(head);
  const variables = variablesWithPaths(frame, depth);
  if (variables.length === 0) box.append(element("div", "note", "no variables yet"));
  for (const [variable, path] of variables) {
    const row = element("div", "variable");
    row.dataset.var = path;
    if (drawing.changes.variables.has(path)) row.dataset.changed = "new";
    const name = element("span", "name", variable.name);
    name.dataset.kind = variable.kind;
    name.title = (variable.kind ? variable.kind + ", " : "") + variable.type +
      (variable.size === null ? "" : ": " + variable.size + " bytes") +
      (variable.address ? " at " + variable.address : "");
    if (Array.isArray(variable.value.elements) && variable.size) {
      drawing.elementSizes.set(path, variable.size / Math.max(variable.value.elements.length, 1));
    }
    row.append(name, drawValue(variable.value, path, drawing));
    drawing.variables.set(path, row);
    box.append(row);
  }
  return box;
}

function drawReturned(returned, drawing) {
  const box = element("div", "returned");
  box.dataset.returned = returned.function;
  box.dataset.changed = "returned";
  box.append(element("span", "", returned.function + " returned"),
    drawValue(returned.value, "returned", drawing));
  box.title = "the value just returned, of type " + returned.type;
  return box;
}

function drawBlock(block, drawing) {
  const box = element("div", "block");
  box.dataset.block = block.id;
  if (drawing.changes.blocks.has(block.id)) box.dataset.changed = "new";
  const head = element("div", "block-head");
  head.append(element("span", "id", block.id), " " + (block.type || "type not known yet") +
    (block.size === null ? "" : " \u00b7 " + block.size + " bytes"));
  const where = element("div", "block-where", "at " + block.address);
  box.title = block.id + ", made by " + block.by + ": " + block.size + " bytes at " + block.address;
  box.append(head, where);
  if (block.value === null) {
    box.append(element("div", "note", "not known until a typed pointer reaches it"));
  } else {
    if (Array.isArray(block.value.elements) && block.size) {
      drawing.elementSizes.set(block.id, block.size / Math.max(block.value.elements.length, 1));
    }
    box.append(drawValue(block.value, block.id, drawing));
  }
  drawing.blocks.set(block.id, box);
  return box;
}

function drawReleased(id, drawing) {
  const box = element("div", "block");
  box.dataset.block = id;
  box.dataset.released = "";
  if (drawing.changes.released.has(id)) box.dataset.changed = "released";
  box.append(element("div", "block-head", id), element("div", "released-label", "released"));
  box.title = id + " was released: its memory is no longer the program's";
  drawing.blocks.set(id, box);
  return box;
}

// The ring that stopped the run, from the step where its last link closed it.
function ringAt(step) {
  const ring = state.trace.end && state.trace.end.ring;
  if (!ring || ring.length === 0) return new Set();
  const links = new Map();
  for (const block of step.blocks) {
    if (!isRecord(block)) continue;
    const link = block.value.fields.find((field) => isPointer(field.value) && field.value.block !== undefined);
    if (link) links.set(block.id, link.value.block);
  }
  const closed = ring.every((id, number) => links.get(id) === ring[(number + 1) % ring.length]);
  return closed ? new Set(ring) : new Set();
}

// A value as cells: a number in a cell, a pointer as a dot that an arrow leaves from,
// a struct as its fields and an array as its elements, each labelled.
function drawValue(value, path, drawing) {
  if (typeof value === "number") return drawCell(String(value), "", path, drawing);
  if (Array.isArray(value.fields) || Array.isArray(value.elements)) {
    const row = element("div", "cells");
    const parts = value.fields
      ? value.fields.map((field) => [field.name, field.value, path + "." + field.name])
      : value.elements.map((item, number) => ["[" + number + "]", item, path + "[" + number + "]"]);
    for (const [label, item, itemPath] of parts) {
      const labelled = element("div", "labelled");
      labelled.append(element("span", "label", label), drawValue(item, itemPath, drawing));
      row.append(labelled);
    }
    if (parts.length === 0) row.append(drawCell("empty", "odd", path, drawing));
    return row;
  }
  if (isPointer(value)) return drawPointer(value, path, drawing);
  if (value.unreadable) return drawCell("unreadable", "odd", path, drawing);
  const cell = drawCell("?", "odd", path, drawing);
  cell.title = "a value of type " + value.unknown + ", which this page does not show";
  return cell;
}

function drawCell(text, className, path, drawing) {
  const cell = element("span", "cell" + (className ? " " + className : ""), text);
  cell.dataset.path = path;
  const change = drawing.changes.leaves.get(path);
  if (change) cell.dataset.changed = change;
  drawing.cells.set(path, cell);
  return cell;
}

function drawPointer(value, path, drawing) {
  const address = value.pointer || value.reference;
  const kind = "reference" in value ? "refers" : "points";
  if (value.null) {
    const cell = drawCell("null", "null", path, drawing);
    cell.title = "the null pointer";
    return cell;
  }
  if (value.outside && value.text !== undefined) {
    const cell = drawCell(JSON.stringify(value.text), "outside", path, drawing);
    cell.title = kind + " to text at " + address + ", outside the program's own memory";
    return cell;
  }
  if (value.outside && value.released === undefined) {
    const cell = drawCell("outside", "outside", path, drawing);
    cell.append(element("span", "address", address));
    cell.title = kind + " to " + address + ", into nothing the program owns";
    return cell;
  }
  const cell = drawCell("", "pointer", path, drawing);
  if (value.released !== undefined) {
    cell.title = "dangling: " + kind + " to " + address + ", inside " + value.released + ", released earlier";
  } else if (value.block !== undefined) {
    cell.title = kind + " to " + value.block + offsetText(value) + " (" + address + ")";
  } else {
    cell.title = kind + " to " + value.variable + " of frame " + value.frame + " (" + address + ")";
  }
  drawing.edges.push({ from: cell, path, value, area: drawing.area });
  return cell;
}

// ---- the arrows ----

// Where each arrow starts and ends, and how tall the stack came out: the measuring.
function measureArrows(drawing) {
  const origin = page.diagram.getBoundingClientRect();
  const ends = [];
  for (const edge of drawing.edges) {
    const target = targetOf(edge.value, drawing);
    if (target) ends.push({ edge, target, from: boxOf(edge.from, origin), to: boxOf(target.element, origin) });
  }
  return { ends, stackHeight: state.diagram.stack.offsetHeight };
}

function drawArrows(drawing, measured) {
  const layout = state.ready.layout;
  const width = HEAP_LEFT + Math.max(layout.width, 200) + 60;
  const height = Math.max(AREA_TOP + measured.stackHeight, HEAP_TOP + layout.height + 50);
  page.diagram.style.width = width + "px";
  page.diagram.style.height = height + "px";
  const svg = state.diagram.arrows;
  svg.setAttribute("width", width);
  svg.setAttribute("height", height);
  const paths = [];

  const heapRight = HEAP_LEFT + layout.width + 28;
  for (const { edge, target, from, to } of measured.ends) {
    const path = document.createElementNS(SVG, "path");
    path.setAttribute("d", route(from, to, edge.area, target, heapRight));
    path.setAttribute("data-edge", edge.path);
    path.setAttribute("data-target", target.name);
    let marker = "head";
    let className = "edge";
    if (target.area === "stack") {
      className += " into-stack";
      marker = "head-stack";
    }
    if (edge.value.released !== undefined) {
      className += " dangling";
      marker = "head-dangling";
    }
    const change = drawing.changes.leaves.get(edge.path);
    if (change) {
      path.setAttribute("data-changed", change);
      marker = "head-changed";
    }
    path.setAttribute("class", className);
    path.setAttribute("marker-end", "url(#" + marker + ")");
    paths.push(path);
  }
  svg.replaceChildren(...paths);
}

// What a pointer's arrow ends at: a block (or the element it points into), or a
// variable of a frame (or its element).
function targetOf(value, drawing) {
  if (value.block !== undefined || value.released !== undefined) {
    const id = value.block !== undefined ? value.block : value.released;
    const box = drawing.blocks.get(id);
    if (!box) return null;
    const size = drawing.elementSizes.get(id);
    const cell = size && value.offset ? drawing.cells.get(id + "[" + value.offset / size + "]") : null;
    return { element: cell || box, name: id, area: "heap", whole: !cell };
  }
  if (value.frame !== undefined) {
    const name = "#" + value.frame + "." + value.variable;
    const row = drawing.variables.get(name);
    if (!row) return null;
    const size = drawing.elementSizes.get(name);
    const cell = size && value.offset ? drawing.cells.get(name + "[" + value.offset / size + "]") : null;
    return { element: cell || row, name, area: "stack", whole: !cell };
  }
  return null;
}

function boxOf(shown, origin) {
  const rect = shown.getBoundingClientRect();
  const left = rect.left - origin.left;
  const top = rect.top - origin.top;
  return { left, top, right: left + rect.width, bottom: top + rect.height,
    x: left + rect.width / 2, y: top + rect.height / 2 };
}

// A line from a pointer's dot to what it points at, bent so as to pass between the
// boxes rather than through them where it can.
function route(from, to, area, target, heapRight) {
  const start = "M" + point(from.x, from.y);
  const curve = (x1, y1, x2, y2, x3, y3) =>
    start + " C" + point(x1, y1) + " " + point(x2, y2) + " " + point(x3, y3);

  if (target.area === "stack") {
    // Into a frame: along the row to the stack's edge, then out and back like a bracket.
    const out = STACK_WIDTH + 22 + Math.min(80, Math.abs(from.y - to.y) * 0.15);
    return start + " L" + point(STACK_WIDTH, from.y) + " C" + point(out, from.y) + " " +
      point(out, to.y) + " " + point(to.right, to.y);
  }
  if (area === "stack") {
    if (target.whole && to.left <= HEAP_LEFT + 1) {
      const middle = (from.x + to.left) / 2;
      return curve(middle, from.y, middle, to.top + 44, to.left, to.top + 44);
    }
    // Past the first column: in from below or above, through the gap between rows.
    const middle = (from.x + to.left) / 2;
    if (from.y > to.bottom) return curve(middle, from.y, to.left + 18, to.bottom + 50, to.left + 18, to.bottom);
    return curve(middle, from.y, to.left + 18, to.top - 50, to.left + 18, to.top);
  }
  const sameRow = from.y > to.top && from.y < to.bottom;
  if (sameRow && to.left >= from.right) {
    return start + " L" + point(to.left, from.y);
  }
  if (sameRow) {
    // Back along the row: under the boxes, deeper the farther it goes.
    const depth = to.bottom + 22 + Math.min(30, Math.abs(from.x - to.x) * 0.06);
    return curve(from.x, depth, to.x, depth, to.x, to.bottom);
  }
  if (to.top > from.y) {
    // Down to a later row: into the box from above.
    return curve(from.x, from.y + 70, to.left + 24, to.top - 50, to.left + 24, to.top);
  }
  // Up to an earlier row: out past the right of every block, over the row, and down in.
  return corners([[from.x, from.y], [heapRight, from.y], [heapRight, to.top - 24],
    [to.left + 24, to.top - 24], [to.left + 24, to.top]]);
}

function point(x, y) {
  return x.toFixed(1) + "," + y.toFixed(1);
}

// A line through `points` with its corners rounded.
function corners(points) {
  const radius = 12;
  let path = "M" + point(...points[0]);
  for (let index = 1; index < points.length - 1; index++) {
    const [x, y] = points[index];
    const [fromX, fromY] = points[index - 1];
    const [toX, toY] = points[index + 1];
    const inward = Math.min(radius, Math.hypot(x - fromX, y - fromY) / 2);
    const outward = Math.min(radius, Math.hypot(toX - x, toY - y) / 2);
    const before = [x - Math.sign(x - fromX) * inward, y - Math.sign(y - fromY) * inward];
    const after = [x + Math.sign(toX - x) * outward, y + Math.sign(toY - y) * outward];
    path += " L" + point(...before) + " Q" + point(x, y) + " " + point(...after);
  }
  return path + " L" + point(...points[points.length - 1]);
}
