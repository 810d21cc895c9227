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
import { keepChildren } from "./kept_boxes.js";
import { stackBoxes } from "./stack_view.js";
import { heapBoxes } from "./store_view.js";
import { drawArrows, routeArrows } from "./arrows.js";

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
    placed: Layout.placesAt(diagram.layout, diagram.prepared, index),
    cells: new Map(), edges: [], focus: [],
    texts: Values.textStorage([...step.frames.flatMap((frame) => frame.variables.map((variable) => variable.value)),
      ...step.blocks.map((block) => block.value)]),
  };
  const marks = marksByBox(changes);
  keepChildren(diagram.stack, stackBoxes(diagram, index, drawing, marks));
  keepChildren(diagram.heap, heapBoxes(diagram, index, drawing, marks));
  drawing.focus.push(...diagram.container.querySelectorAll("[data-changed]"));
  const routes = routeArrows(diagram, drawing);
  const height = Math.max(diagram.layout.stackTop + diagram.stack.offsetHeight, drawing.placed.bottom);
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
