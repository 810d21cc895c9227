// The free store's side of the memory diagram: each block at the place layout.js gave it,
// its value, what memcheck found in it, and a block released, at its release in outline and
// after it as a marker of where it was.

import * as Dom from "./dom.js";
import * as Values from "./values.js";
import * as Layout from "./layout.js";
import { askable } from "./history_view.js";
import { keptBox } from "./kept_boxes.js";
import { drawParts, drawStorageText, drawValue } from "./value_cells.js";

const element = Dom.element;

export function heapBoxes(diagram, index, drawing, marks) {
  const step = drawing.step;
  const prepared = diagram.prepared;
  const live = new Map(step.blocks.map((block, number) => [block.id, number]));
  const releasedNow = new Map(step.released.map((block) => [block.id, block]));
  const ring = ringAt(diagram.trace, step);
  const boxes = [];
  // What memcheck found at this step, by the block it concerns.
  const found = new Map(step.findings.filter((finding) => finding.block).map((finding) => [finding.block, Layout.noteOf(finding, prepared)]));
  for (const [id, place] of drawing.placed.places) {
    const signature = (ring.has(id) ? "ring " : "") + (marks.get(id) || "") + (found.get(id) || "");
    let box = null;
    if (live.has(id)) {
      const number = live.get(id);
      box = keptBox(diagram, "block " + id, step.blockNumbers[number] + " " + signature, drawing,
        (part) => withFinding(drawBlock(step.blocks[number], ring.has(id), part), found.get(id)));
    } else if (releasedNow.has(id)) {
      box = keptBox(diagram, "block " + id, "released now " + index + signature, drawing,
        (part) => withFinding(drawReleased(releasedNow.get(id), id, part), found.get(id)));
    } else if (drawing.placed.markers.has(id)) {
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

// A box at its place, as tall as the layout made it at least: a note or a long value that
// needs more grows it rather than being cut. A block released before this step is only a
// marker of where it was, as wide as its words.
function placed(box, place) {
  box.style.left = place.x + "px";
  box.style.top = place.y + "px";
  if (!box.classList.contains("marker")) box.style.width = place.width + "px";
  box.style.minHeight = place.height + "px";
  return box;
}

function drawBlock(block, inRing, drawing) {
  const box = element("div", "block");
  box.dataset.block = block.id;
  const node = Values.libraryNode(block);
  const head = element("div", "block-head");
  head.append(askable(element("span", "id", block.id), block.id), " " + Layout.headOf(block));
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
    (node ? ", the library's " + block.type : "") +
    (block.lost ? "; lost: nothing the program holds points to it any more, so it can never be released" : "");
  box.append(head, element("div", "block-where", "at " + block.address), tags);
  if (block.value === null) box.append(element("div", "note", "not known until a typed pointer reaches it"));
  else if (drawing.texts.has(block.id)) box.append(drawStorageText(block, drawing.texts.get(block.id), drawing));
  else if (node) box.append(...drawNode(node, block.id, drawing));
  else box.append(withKeptCount(block, drawValue(block.value, block.id, drawing, true)));
  return box;
}

// A library container's element in its node (Values.libraryNode): a map's key → value, a
// set's key, a list's element and the link to the next; the links that the library keeps
// for itself folded, one click away, their changes said on the fold.
function drawNode(node, id, drawing) {
  const row = element("div", "cells");
  node.parts.forEach((part, number) => {
    if (node.pair && number === 1) row.append(element("span", "maps-to", "\u2192"));
    const labelled = element("div", "labelled");
    labelled.append(element("span", "label", part.label), drawValue(part.value, part.path, drawing, part.label === "next"));
    row.append(labelled);
  });
  if (node.folded.length === 0) return [row];
  const folded = element("details", "links");
  const summary = element("summary", "", "the library's links");
  const changed = node.folded.filter((part) => [...drawing.changes.leaves.keys()].some((path) => path === part.path || path.startsWith(part.path + ".")));
  if (changed.length) {
    summary.dataset.changed = "changed";
    summary.textContent += " (" + changed.map((part) => part.label).join(", ") + " changed)";
  }
  const inert = { ...drawing, cells: new Map(), edges: [], changes: { ...drawing.changes, leaves: new Map() } };
  folded.append(summary, drawParts({ fields: [] }, node.folded, id, inert, false));
  return [row, folded];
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
  const box = element("div", block ? "block" : "block marker");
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
