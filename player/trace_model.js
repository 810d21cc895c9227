"use strict";
// What a trace means for the page: its steps made whole again from the packed form that
// build_page.py writes, the place of each block, fixed once per trace, and the facts of
// each step, compared with the step before to find what changed. Loaded before
// diagram.js and player.js, which draw with it.

// ---- sizes of the memory diagram, in pixels ----
// Blocks sit at places computed once per trace, so these fix where each block is drawn.

const STACK_WIDTH = 250;
const HEAP_LEFT = 340;         // the gap before it carries the arrows between frames
const AREA_TOP = 22;           // below the "stack" and "free store" labels
const HEAP_TOP = AREA_TOP + 44; // room above the blocks for arrows that come from above
const BLOCK_HEIGHT = 84;
const RECORD_WIDTH = 140;
const ELEMENT_WIDTH = 48;
const COLUMN_GAP = 50;
const ROW_GAP = 76;            // room below a row for links that point back along it
const RECORDS_PER_ROW = 3;

// ---- a trace made ready: its steps whole, the place of each block, the facts of each step ----

function prepare(trace) {
  if (trace.ready) return trace.ready;
  // A step without frames or blocks has the same ones as the step before. Their numbers
  // are kept too: the same number is the same frame or block, drawn the same.
  let frameNumbers = [];
  let blockNumbers = [];
  const steps = trace.steps.map((step) => {
    frameNumbers = step.frames || frameNumbers;
    blockNumbers = step.blocks || blockNumbers;
    return { event: step.event, file: step.file, line: step.line, output: step.output,
      returned: step.returned || null, frameNumbers, blockNumbers,
      frames: frameNumbers.map((number) => trace.frames[number]),
      blocks: blockNumbers.map((number) => trace.blocks[number]) };
  });
  const firstSeen = new Map();
  steps.forEach((step, index) => {
    for (const block of step.blocks) {
      if (!firstSeen.has(block.id)) firstSeen.set(block.id, index);
    }
  });
  trace.ready = { steps, layout: layoutOf(steps), firstSeen, facts: [], codeViews: new Map() };
  return trace.ready;
}

// The place of every block the trace ever holds, so that a block stays put from step
// to step and a link that turns is seen turning. Linked records (a Node) are laid in
// rows in chain order, as the chains stand when most records are live and, among such
// steps, fewest chains (the first such step): a list reads from its front, left to right.
// A long chain goes on over several rows. Records never seen in those chains follow, and
// then every other block (an array: a row of its elements) on a row of its own.
function layoutOf(steps) {
  const known = new Map();
  for (const step of steps) {
    for (const block of step.blocks) {
      const before = known.get(block.id);
      if (!before || (before.value === null && block.value !== null)) known.set(block.id, block);
    }
  }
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
    rows.push(...splitIntoRows(chain));
    chain.forEach((id) => placed.add(id));
  }
  const otherRecords = [...known.keys()].filter((id) => !placed.has(id) && isRecord(known.get(id)));
  rows.push(...splitIntoRows(otherRecords));
  otherRecords.forEach((id) => placed.add(id));
  for (const id of known.keys()) {
    if (!placed.has(id)) rows.push([id]);
  }

  const places = new Map();
  let width = 0;
  rows.forEach((row, rowNumber) => {
    let x = 0;
    for (const id of row) {
      const blockWidth = widthOf(known.get(id));
      places.set(id, { x, y: rowNumber * (BLOCK_HEIGHT + ROW_GAP), width: blockWidth });
      x += blockWidth + COLUMN_GAP;
    }
    width = Math.max(width, x - COLUMN_GAP);
  });
  const height = rows.length ? rows.length * (BLOCK_HEIGHT + ROW_GAP) - ROW_GAP : 0;
  return { places, width, height };
}

function isRecord(block) {
  return block.value !== null && Array.isArray(block.value.fields);
}

// The chains of records among `blocks`, each from its front: a record's first pointer
// field that points to another record is its link. A ring has no front; it is read from
// its oldest record.
function chainsOf(blocks) {
  const records = blocks.filter(isRecord);
  const ids = new Set(records.map((block) => block.id));
  const next = new Map();
  for (const block of records) {
    const link = block.value.fields.find((field) =>
      isPointer(field.value) && ids.has(field.value.block) && field.value.offset === 0);
    if (link) next.set(block.id, link.value.block);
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
  for (const block of records) {
    if (!linkedTo.has(block.id)) chains.push(chainFrom(block.id));
  }
  for (const block of records) {
    if (!taken.has(block.id)) chains.push(chainFrom(block.id));
  }
  return chains;
}

// Rows of at most RECORDS_PER_ROW, as even as can be: six records make two rows of three.
function splitIntoRows(ids) {
  const rows = [];
  if (ids.length === 0) return rows;
  const perRow = Math.ceil(ids.length / Math.ceil(ids.length / RECORDS_PER_ROW));
  for (let start = 0; start < ids.length; start += perRow) rows.push(ids.slice(start, start + perRow));
  return rows;
}

function widthOf(block) {
  const value = block.value;
  let cells = 0;
  if (value !== null && Array.isArray(value.elements)) cells = value.elements.length;
  if (value !== null && Array.isArray(value.fields)) cells = value.fields.length;
  return Math.max(RECORD_WIDTH, cells * ELEMENT_WIDTH + 16);
}

function isPointer(value) {
  return typeof value === "object" && value !== null && ("pointer" in value || "reference" in value);
}

// ---- what a step holds, as facts to compare ----
// Each value is flattened into leaves named by path: "#1.current" is variable current
// of frame 1 (main is frame 0), "b2.link" a field of block b2, "#0.rows[2]" an element.

function factsAt(prepared, index) {
  if (!prepared.facts[index]) prepared.facts[index] = factsOf(prepared.steps[index]);
  return prepared.facts[index];
}

function factsOf(step) {
  const facts = { frames: [], variables: new Set(), blocks: new Map(), leaves: new Map() };
  step.frames.forEach((frame, depth) => {
    facts.frames.push(frame.function);
    for (const [variable, path] of variablesWithPaths(frame, depth)) {
      facts.variables.add(path);
      flatten(variable.value, path, facts.leaves);
    }
  });
  for (const block of step.blocks) {
    facts.blocks.set(block.id, block.type);
    if (block.value !== null) flatten(block.value, block.id, facts.leaves);
  }
  return facts;
}

// A name met twice in one frame (a variable of an inner scope hiding one of an outer
// scope) gets a suffix, so that each has a path of its own.
function variablesWithPaths(frame, depth) {
  const times = new Map();
  return frame.variables.map((variable) => {
    const count = (times.get(variable.name) || 0) + 1;
    times.set(variable.name, count);
    const path = "#" + depth + "." + variable.name + (count > 1 ? "~" + count : "");
    return [variable, path];
  });
}

function flatten(value, path, leaves) {
  if (typeof value === "number") {
    leaves.set(path, String(value));
  } else if (Array.isArray(value.fields)) {
    for (const field of value.fields) flatten(field.value, path + "." + field.name, leaves);
  } else if (Array.isArray(value.elements)) {
    value.elements.forEach((item, number) => flatten(item, path + "[" + number + "]", leaves));
  } else if (isPointer(value)) {
    leaves.set(path, "-> " + targetName(value) + " " + (value.pointer || value.reference));
  } else if (value.unreadable) {
    leaves.set(path, "unreadable");
  } else {
    leaves.set(path, "unknown " + value.unknown);
  }
}

function targetName(pointer) {
  if (pointer.null) return "null";
  if (pointer.block !== undefined) return pointer.block + "+" + pointer.offset;
  if (pointer.frame !== undefined) return "#" + pointer.frame + "." + pointer.variable + "+" + pointer.offset;
  return "outside";
}

function changesAt(prepared, index) {
  return changesBetween(index > 0 ? factsAt(prepared, index - 1) : null, factsAt(prepared, index));
}

// What differs from the step before. A frame or block that is new is marked as a whole,
// not value by value; a variable that came into scope likewise. What went away (a frame
// whose call ended, a variable whose scope closed) is simply no longer drawn.
function changesBetween(before, after) {
  const changes = {
    frames: new Set(), variables: new Set(), blocks: new Set(), released: new Set(),
    leaves: new Map(),
  };
  if (before === null) return changes;
  after.frames.forEach((name, depth) => {
    if (before.frames[depth] !== name) changes.frames.add(depth);
  });
  for (const path of after.variables) {
    if (!before.variables.has(path) && !changes.frames.has(depthOf(path))) changes.variables.add(path);
  }
  for (const id of after.blocks.keys()) {
    if (!before.blocks.has(id)) changes.blocks.add(id);
  }
  for (const id of before.blocks.keys()) {
    if (!after.blocks.has(id)) changes.released.add(id);
  }
  for (const [path, value] of after.leaves) {
    const owner = ownerOf(path);
    if (changes.blocks.has(owner) || changes.variables.has(owner) ||
        changes.frames.has(depthOf(owner))) continue;
    const was = before.leaves.get(path);
    if (was === undefined) changes.leaves.set(path, "new");
    else if (was !== value) changes.leaves.set(path, "changed");
  }
  return changes;
}

// A step changes memory when it has something to mark; a value just returned is not
// in memory until the caller stores it.
function changesMemory(changes) {
  return changes.frames.size + changes.variables.size + changes.blocks.size +
    changes.released.size + changes.leaves.size > 0;
}

// The variable or block a leaf belongs to: "#0.list" for "#0.list.front", "b0" for "b0[3]".
function ownerOf(path) {
  return (path.match(/^#\d+\.[^.[]+|^[^.[]+/) || [path])[0];
}

function depthOf(path) {
  return path.startsWith("#") ? Number(path.slice(1, path.indexOf("."))) : -1;
}
