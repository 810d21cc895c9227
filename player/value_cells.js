// A value as the diagram draws it: a scalar in a cell, a pointer as a cell naming where it
// leads (and an arrow to a block, which arrows.js routes), a reference by what it refers to,
// an aggregate as its labelled parts, a library value under its type's name. The same for
// a variable of a frame and for a block.

import * as Dom from "./dom.js";
import * as Values from "./values.js";
import * as TraceModel from "./trace_model.js";
import { askable } from "./history_view.js";

const element = Dom.element;

// A value as cells: a number in a cell, a pointer as a cell naming its target, a struct
// as its fields and an array as its elements, each labelled. A pointer gets an arrow
// only where nothing is drawn to its right (`arrowed`): a lone pointer or a last field.
export function drawValue(value, path, drawing, arrowed) {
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
  if (typeof value.text === "string") {
    // A string within a container or a record goes without its type's name, which the
    // container's says; one that is a variable or a block of its own keeps it.
    const cell = drawCell(Values.cellText(value), "text", path, drawing);
    return value.storage === undefined && path !== TraceModel.ownerOf(path) ? cell : wrapLibrary(value, cell, path, drawing);
  }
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

export function drawParts(value, parts, path, drawing, arrowed) {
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

// The block that holds a string's characters, drawn as the string's text (`quoted`, as
// Values.cellText writes it): marked changed when any of its characters changed.
export function drawStorageText(block, quoted, drawing) {
  const cell = drawCell(quoted, "text", block.id, drawing);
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
  if (Values.isReference(value) && Values.namesNoPart(target) && "value" in value) {
    // A structured binding's part of a library pair: its value, which the binding names.
    const cell = drawCell(Values.brief(value.value, drawing.step.frames, drawing.arrays), "reference", path, drawing);
    cell.title = "a reference to the object at " + target + " (" + address + "), which holds this value";
    return cell;
  }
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
