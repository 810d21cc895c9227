// Where the memory diagram puts things, in pixels: the stack's column, and a place for
// every block the trace ever holds, fixed for the whole trace at a given width, so that
// a block stays put from step to step and a link that turns is seen turning. Only a
// release moves blocks: a block released before the step is a small marker, and a row of
// nothing else gives its room to the rows below it (placesAt). The sizes of blocks are
// set here and given to each box as it is drawn: player.css has none, and draws a block's
// padding, border and cells with the sizes that styleProperties gives it.

import * as Values from "./values.js";
import * as TraceModel from "./trace_model.js";

export const AREA_TOP = 22;          // below the "stack" and "free store" labels
const STACK_WIDTH = 260;
export const STACK_GAP = 60;         // between the stack and the free store: the arrows' lane
const HEAP_MARGIN = 30;       // above the first row and right of the last column: lanes too
const HEAD_HEIGHT = 38;       // a block's id, type and address
const CELL_ROW = 40;          // a row of labelled cells
export const CELL_WIDTH = 64;       // a labelled cell of a block and the gap after it
const BLOCK_PADDING_X = 6;
const BLOCK_PADDING_Y = 3;
const BLOCK_BORDER = 1;
const CELLS_SPARE = 2;        // across a block's cells, beyond their widths
const RECORD_WIDTH = 150;
export const COLUMN_GAP = 40;
export const ROW_GAP = 60;           // room between rows for the links that run between them
const RECORDS_PER_ROW = 3;
const NARROW = STACK_WIDTH + STACK_GAP + RECORD_WIDTH + HEAP_MARGIN;
const HEAD_CHARACTER = 7.4;   // a block head's characters, at most, at their size (player.css)
const HEAD_LINE = 17;
const NOTE_CHARACTER = 6.2;   // a note's characters, on average, at its size
const NOTE_LINE = 15;
const NOTE_SPARE = 8;         // a note's padding and margins
const FOLD_HEIGHT = 20;       // the line that unfolds a node's own links
const MAPS_TO = 20;           // the arrow between a map entry's key and value
const TEXT_PER_CELL = 16;     // a string's characters that cover a cell's area, wrapped (player.css)
export const MARKER_HEIGHT = 26;     // a released block's marker: its id and "released"
const MARKER_GAP = 40;        // below a row of markers: room for the lanes into the next row

// The layout of `prepared` for a diagram `width` pixels wide, computed once per width.
export function layoutFor(prepared, width) {
  const key = Math.round(width);
  if (!prepared.layouts.has(key)) prepared.layouts.set(key, layoutOf(prepared.steps, key));
  return prepared.layouts.get(key);
}

// Linked records (a Node) are laid in rows in chain order, as the chains stand when most
// records are live and, among such steps, fewest chains: a list reads from its front,
// left to right, over several rows when long. Records never in those chains follow, and
// then every other block on a row of its own. Narrower than a stack and a block side by
// side, the free store goes above the stack.
function layoutOf(steps, width) {
  const known = lastShapes(steps);
  const notes = notesOf(steps);
  const stacked = width < NARROW;
  const heapLeft = stacked ? 0 : STACK_WIDTH + STACK_GAP;
  const heapWidth = Math.max(RECORD_WIDTH, width - heapLeft - HEAP_MARGIN);
  const perRow = Math.max(1, Math.min(RECORDS_PER_ROW,
    Math.floor((heapWidth + COLUMN_GAP) / (RECORD_WIDTH + COLUMN_GAP))));
  const rows = rowsOf(steps, known, perRow);

  // The rows as drawn: a row whose blocks do not fit across goes on over more lines.
  const lines = [];
  const sizes = new Map();
  let right = 0;
  rows.forEach((row) => {
    let x = heapLeft;
    let line = null;
    for (const id of row) {
      const size = sizeOf(known.get(id), heapWidth, notes.get(id));
      // Blocks wider than a record's width go on over another row, never past the width.
      if (!line || (x > heapLeft && x + size.width > heapLeft + heapWidth)) {
        line = { ids: [], height: 0 };
        lines.push(line);
        x = heapLeft;
      }
      sizes.set(id, { x, width: size.width, height: size.height });
      line.ids.push(id);
      line.height = Math.max(line.height, size.height);
      x += size.width + COLUMN_GAP;
      right = Math.max(right, x - COLUMN_GAP);
    }
  });
  const { places, bottom } = linesPlaced(lines, sizes, new Set());
  const heapBottom = bottom - HEAP_MARGIN;
  return { places, lines, sizes, shrunk: new Map(), stacked, heapLeft, heapRight: right, heapBottom, bottom,
    stackLeft: 0, stackTop: stacked ? bottom : AREA_TOP, stackWidth: stacked ? width : STACK_WIDTH, width };
}

// The places of the blocks at step `index` of `prepared`, and the bottom of the free store
// then: a block released before that step is a marker, and a line of nothing but markers
// is only as tall as one, so that the lines below move up. Where the free store lies above
// the stack (a narrow diagram), every line keeps its room, so that the stack stays put.
export function placesAt(layout, prepared, index) {
  const step = prepared.steps[index];
  const markers = [];
  const held = new Set();
  for (const block of step.blocks) held.add(block.id);
  for (const block of step.released) held.add(block.id);
  for (const id of layout.places.keys()) {
    if (!held.has(id) && prepared.firstSeen.get(id) < index) markers.push(id);
  }
  const key = markers.join(" ");
  if (!layout.shrunk.has(key)) {
    const placed = linesPlaced(layout.lines, layout.sizes, new Set(markers), layout.stacked);
    layout.shrunk.set(key, { ...placed, markers: new Set(markers) });
  }
  return layout.shrunk.get(key);
}

// Each line below the one before, with room between them for the arrows' lanes; `markers`
// drawn as markers, and, unless `keepRoom`, a line of nothing else as tall as a marker.
function linesPlaced(lines, sizes, markers, keepRoom = false) {
  const places = new Map();
  let y = AREA_TOP + HEAP_MARGIN;
  let gap = 0;
  for (const line of lines) {
    y += gap;
    const marked = !keepRoom && line.ids.every((id) => markers.has(id));
    for (const id of line.ids) {
      const size = sizes.get(id);
      places.set(id, { x: size.x, y, width: size.width, height: markers.has(id) ? MARKER_HEIGHT : size.height });
    }
    y += marked ? MARKER_HEIGHT : line.height;
    gap = marked ? MARKER_GAP : ROW_GAP;
  }
  return { places, bottom: (lines.length ? y : AREA_TOP) + HEAP_MARGIN };
}

// What a block's head says after its id: its type (a library container's node by the
// container), and its size.
export function headOf(block) {
  return (Values.blockType(block) || "type not known yet") +
    (block.size === null ? "" : " \u00b7 " + block.size + " bytes");
}

// A block's note of what memcheck found in it, as its box says it; with the run `prepared`,
// naming the steps of the block's making and release.
export function noteOf(finding, prepared = null) {
  return "memcheck: " + TraceModel.findingInWords(finding, prepared);
}

// Each block's notes at the step where they are longest.
function notesOf(steps) {
  const notes = new Map();
  const length = (texts) => texts.reduce((sum, text) => sum + text.length, 0);
  for (const step of steps) {
    const now = new Map();
    for (const finding of step.findings) {
      if (finding.block) now.set(finding.block, (now.get(finding.block) || []).concat(noteOf(finding)));
    }
    for (const [id, texts] of now) if (length(texts) > length(notes.get(id) || [])) notes.set(id, texts);
  }
  return notes;
}

// Each block in its widest shape, the one with the most parts, last seen among equals: a
// block is as large at every step as it ever needs to be.
function lastShapes(steps) {
  const known = new Map();
  // Steps share the blocks that did not change: each is counted once.
  const counted = new Map();
  const partsIn = (block) => {
    if (!counted.has(block)) {
      counted.set(block, block.value === null ? -1 : measure(block.value).cells);
    }
    return counted.get(block);
  };
  for (const step of steps) {
    for (const block of step.blocks.concat(step.released)) {
      const before = known.get(block.id);
      if (!before || partsIn(block) >= partsIn(before)) known.set(block.id, block);
    }
  }
  return known;
}

function rowsOf(steps, known, perRow) {
  let best = null;
  for (const step of steps) {
    const chains = chainsOf(step.blocks);
    const count = chains.reduce((sum, chain) => sum + chain.length, 0);
    if (count > 0 && (!best || count > best.count ||
        (count === best.count && chains.length < best.chains.length))) {
      best = { count, chains };
    }
  }
  const rows = [];
  const placed = new Set();
  for (const chain of best ? best.chains : []) {
    // A library container's nodes go with its other entries below, as its own rows.
    if (Values.libraryNode(known.get(chain[0]))) continue;
    rows.push(...splitIntoRows(chain, perRow));
    chain.forEach((id) => placed.add(id));
  }
  // Each library container's entries on rows of their own, in the order they were made: a
  // list's nodes in its order, as it grows at its end.
  const otherRecords = [...known.keys()].filter((id) => !placed.has(id) && Values.isRecord(known.get(id)));
  const byContainer = new Map();
  for (const id of otherRecords) {
    const container = Values.libraryNode(known.get(id))?.container ?? "";
    byContainer.set(container, (byContainer.get(container) || []).concat(id));
  }
  for (const ids of byContainer.values()) rows.push(...splitIntoRows(ids, perRow));
  otherRecords.forEach((id) => placed.add(id));
  for (const id of known.keys()) if (!placed.has(id)) rows.push([id]);
  return rows;
}

// The chains of records among `blocks`, each from its front. A ring has no front; it is
// read from its oldest record.
export function chainsOf(blocks) {
  const records = blocks.filter(Values.isRecord);
  const ids = new Set(records.map((block) => block.id));
  const next = new Map();
  for (const block of records) {
    const link = Values.linkOf(block);
    if (ids.has(link)) next.set(block.id, link);
  }
  const linkedTo = new Set(next.values());
  const taken = new Set();
  const chainFrom = (start) => {
    const chain = [];
    for (let id = start; id !== undefined && !taken.has(id); id = next.get(id)) {
      taken.add(id);
      chain.push(id);
    }
    return chain;
  };
  const chains = [];
  for (const block of records) if (!linkedTo.has(block.id)) chains.push(chainFrom(block.id));
  for (const block of records) if (!taken.has(block.id)) chains.push(chainFrom(block.id));
  return chains;
}

// Rows of at most `perRow`, as even as can be: six records make two rows of three.
function splitIntoRows(ids, perRow) {
  const rows = [];
  if (ids.length === 0) return rows;
  const size = Math.ceil(ids.length / Math.ceil(ids.length / perRow));
  for (let start = 0; start < ids.length; start += size) rows.push(ids.slice(start, start + size));
  return rows;
}

// A block's box: wide enough for its cells up to `widest`, beyond which its cells go on
// over more rows; a row more for the name of each aggregate nested in it (a vector's); a
// cell more for the count that new[] keeps before the elements, where it keeps one.
// A library container's node is measured as drawn: its element, and its next link where it
// has one (its other links are folded). Its notes (what memcheck found in it) add their
// lines; the box grows past this on the page if a note or a value needs more, but then it
// may reach into the lane below.
function sizeOf(block, widest, notes = []) {
  const node = Values.libraryNode(block);
  const shown = node ? { fields: node.parts.map((part) => ({ name: part.label, value: part.value })) } : block.value;
  const { cells: valueCells, nested } = shown === null ? { cells: 1, nested: 0 } : measure(shown);
  const cells = valueCells + (block.start ? 1 : 0);
  const across = 2 * (BLOCK_PADDING_X + BLOCK_BORDER) + CELLS_SPARE + (node && node.pair ? MAPS_TO : 0);
  const width = Math.min(widest, Math.max(RECORD_WIDTH, cells * CELL_WIDTH + across));
  const perRow = Math.max(1, Math.floor((width - across) / CELL_WIDTH));
  const lines = (text, character) => Math.ceil(text.length * character / (width - across));
  const noted = notes.reduce((sum, text) => sum + lines(text, NOTE_CHARACTER) * NOTE_LINE + NOTE_SPARE, 0);
  const head = (lines(block.id + " " + headOf(block), HEAD_CHARACTER) - 1) * HEAD_LINE;
  return { width, height: HEAD_HEIGHT + head + (Math.ceil(cells / perRow) + nested) * CELL_ROW + noted +
    (node && node.folded.length ? FOLD_HEIGHT : 0) + 2 * (BLOCK_PADDING_Y + BLOCK_BORDER) };
}

// The innermost cells of a value, at least one, and the aggregates nested in it. A string
// wraps within its block, so it counts as the cells that its text covers.
function measure(value) {
  if (typeof value?.text === "string") return { cells: Math.max(1, Math.ceil(Values.cellText(value).length / TEXT_PER_CELL)), nested: 0 };
  const parts = Values.partsOf(value, "");
  if (parts === null) return { cells: 1, nested: 0 };
  let cells = 0;
  let nested = 0;
  for (const part of parts) {
    const inner = part.gap ? { cells: 1, nested: 0 } : measure(part.value);
    cells += inner.cells;
    nested += inner.nested + (part.gap || Values.partsOf(part.value, "") === null ? 0 : 1);
  }
  return { cells: Math.max(cells, 1), nested };
}

// The sizes that player.css draws a block with, as the custom properties the diagram sets.
export function styleProperties() {
  return { "--cell-width": CELL_WIDTH + "px", "--block-padding-x": BLOCK_PADDING_X + "px",
    "--block-padding-y": BLOCK_PADDING_Y + "px", "--block-border": BLOCK_BORDER + "px" };
}
