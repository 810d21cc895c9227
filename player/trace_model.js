// What a trace means for the page: its steps made whole again from the packed form that
// build_page.py writes, and the facts of each step, compared with the step before to
// find what changed. Nothing here knows about pixels; layout.js places the blocks.

import * as Values from "./values.js";

// The trace's steps made whole, once per trace: a packed step without frames, blocks or
// held text has the same ones as the step before, and one with `held_more` holds what
// the step before held and that text after it. The numbers of frames and blocks are
// kept too: the same number is the same frame or block, drawn the same.
export function prepare(trace) {
  if (trace.ready) return trace.ready;
  let frameNumbers = [];
  let blockNumbers = [];
  let held = "";
  let heldErrors = "";
  const steps = trace.steps.map((step) => {
    frameNumbers = step.frames || frameNumbers;
    blockNumbers = step.blocks || blockNumbers;
    held = step.held ?? held + (step.held_more ?? "");
    heldErrors = step.held_errors ?? heldErrors + (step.held_errors_more ?? "");
    return { event: step.event, file: step.file, line: step.line, output: step.output,
      input: step.input ?? 0, inputEnd: step.input_end === true, inputFailed: step.input_failed || null,
      held, heldErrors, errors: step.errors, returned: step.returned || null, signal: step.signal || null,
      findings: step.findings || [],
      released: step.released || [], frameNumbers, blockNumbers,
      frames: frameNumbers.map((number) => trace.frames[number]),
      blocks: blockNumbers.map((number) => trace.blocks[number]) };
  });
  const firstSeen = new Map();
  const releasedAt = new Map();
  steps.forEach((step, index) => {
    for (const block of step.blocks) {
      if (!firstSeen.has(block.id)) firstSeen.set(block.id, index);
    }
    for (const block of step.released) if (!releasedAt.has(block.id)) releasedAt.set(block.id, index);
  });
  trace.ready = { steps, firstSeen, releasedAt, facts: [], layouts: new Map() };
  return trace.ready;
}

// ---- what a step holds, as facts to compare ----
// Each value is flattened into the values it is made of, itself included, named by path:
// "#1.current" is variable current of frame 1 (main is frame 0), "b2" the value of block b2
// and "b2.link" a field of it, "#0.rows" an array and "#0.rows[2]" an element. These are
// the step's `leaves`, though an aggregate is one too: its shape is compared as well as its
// parts.

export function factsAt(prepared, index) {
  if (!prepared.facts[index]) prepared.facts[index] = factsOf(prepared.steps[index]);
  return prepared.facts[index];
}

function factsOf(step) {
  const facts = { frames: [], variables: new Set(), blocks: new Set(), lost: new Set(), leaves: new Map() };
  step.frames.forEach((frame, depth) => {
    facts.frames.push(frame.function);
    for (const [variable, path] of variablesWithPaths(frame, depth)) {
      facts.variables.add(path);
      flatten(variable.value, path, facts.leaves);
    }
  });
  for (const block of step.blocks) {
    facts.blocks.add(block.id);
    if (block.lost) facts.lost.add(block.id);
    if (block.value !== null) flatten(block.value, block.id, facts.leaves);
  }
  return facts;
}

// A name met twice in one frame (a variable of an inner scope hiding one of an outer
// scope) gets a suffix, so that each has a path of its own.
export function variablesWithPaths(frame, depth) {
  const times = new Map();
  return frame.variables.map((variable) => {
    const count = (times.get(variable.name) || 0) + 1;
    times.set(variable.name, count);
    const path = "#" + depth + "." + variable.name + (count > 1 ? "~" + count : "");
    return [variable, path];
  });
}

// The arrays of a step that a pointer may lead into, by what it names ("b0", "#0.rows"): each
// with the size of an element and the offset of the first, past the count that new[] keeps
// before the elements in some blocks. A library sequence is not one: its elements lie
// elsewhere.
export function arraysOf(step) {
  const arrays = new Map();
  const add = (key, value, size, start = 0) => {
    if (value && Array.isArray(value.elements) && value.library === undefined && size) {
      arrays.set(key, { size: (size - start) / Math.max(value.count || value.elements.length, 1), start });
    }
  };
  for (const block of step.blocks) add(block.id, block.value, block.size, block.start);
  step.frames.forEach((frame, depth) => {
    for (const variable of frame.variables) add("#" + depth + "." + variable.name, variable.value, variable.size);
  });
  return arrays;
}

function flatten(value, path, leaves) {
  leaves.set(path, value);
  for (const part of Values.partsOf(value, path) || []) {
    if (!part.gap) flatten(part.value, part.path, leaves);
  }
}

// ---- what changed since the step before ----

export function changesAt(prepared, index) {
  if (index === 0) return emptyChanges();
  return changesBetween(factsAt(prepared, index - 1), factsAt(prepared, index),
    prepared.steps[index]);
}

function emptyChanges() {
  return { frames: new Set(), variables: new Set(), blocks: new Set(), released: new Set(),
    dangling: new Set(), lost: new Set(), leaves: new Map() };
}

// A frame or block that is new is marked as a whole, not value by value; a variable that
// came into scope likewise. What went away (a frame whose call ended, a variable whose
// scope closed) is no longer drawn; a block released is listed by the step.
function changesBetween(before, after, step) {
  const changes = emptyChanges();
  after.frames.forEach((name, depth) => {
    if (before.frames[depth] !== name) changes.frames.add(depth);
  });
  for (const path of after.variables) {
    if (!before.variables.has(path) && !changes.frames.has(depthOf(path))) changes.variables.add(path);
  }
  for (const id of after.blocks) if (!before.blocks.has(id)) changes.blocks.add(id);
  for (const block of step.released) changes.released.add(block.id);
  for (const id of after.lost) if (!before.lost.has(id)) changes.lost.add(id);
  for (const [path, value] of after.leaves) {
    const owner = ownerOf(path);
    if (changes.blocks.has(owner) || changes.variables.has(owner) ||
        changes.frames.has(depthOf(owner))) continue;
    const was = before.leaves.get(path);
    if (was === undefined) changes.leaves.set(path, "new");
    else if (Values.sameness(was) !== Values.sameness(value)) changes.leaves.set(path, "changed");
    else if (Values.isAddress(value) && changes.released.has(value.released)) changes.dangling.add(path);
  }
  return changes;
}

// A step changes memory when it has something to mark; a value just returned is not
// in memory until the caller stores it.
export function changesMemory(changes) {
  return changes.frames.size + changes.variables.size + changes.blocks.size +
    changes.released.size + changes.dangling.size + changes.lost.size + changes.leaves.size > 0;
}

// The paths of the aggregates that hold the value at `path`, outermost first: "#0.v" and
// "#0.v.rows" for "#0.v.rows[2]".
export function enclosing(path) {
  const paths = [];
  for (let at = ownerOf(path).length; at < path.length; at++) {
    if (path[at] === "." || path[at] === "[") paths.push(path.slice(0, at));
  }
  return paths;
}

// The variable or block a leaf belongs to: "#0.list" for "#0.list.front", "b0" for "b0[3]".
export function ownerOf(path) {
  return (path.match(/^#\d+\.[^.[]+|^[^.[]+/) || [path])[0];
}

export function depthOf(path) {
  return path.startsWith("#") ? Number(path.slice(1, path.indexOf("."))) : -1;
}

// The blocks lost at this step, in the order of their chains: each chain from the block
// that no other lost block links to, then any ring, from its oldest block.
export function lostInOrder(step, lost) {
  const blocks = step.blocks.filter((block) => lost.has(block.id));
  const links = new Map(blocks.map((block) => [block.id, Values.linkOf(block)]));
  const linkedTo = new Set(links.values());
  const ordered = [];
  const follow = (id) => {
    while (id && lost.has(id) && !ordered.includes(id)) {
      ordered.push(id);
      id = links.get(id);
    }
  };
  for (const block of blocks) if (!linkedTo.has(block.id)) follow(block.id);
  for (const block of blocks) follow(block.id);
  return ordered;
}

// ---- calls and returns ----

// A call in words: its function and its arguments, scalars by value, the rest by name:
// "recursiveArraySum(rows, row_lengths, 0)".
export function callOf(frame) {
  const argumentsShown = frame.variables.filter((variable) => variable.kind === "argument" &&
    variable.name !== "this").map((variable) =>
    Values.scalarText(variable.value) ?? variable.name);
  return callWords(frame.function, argumentsShown);
}

// A function called with `shown`, its arguments as written: "f(1, 2)". A lambda has no
// name, and its frame's title names it in words ("the lambda at line 30"), which its
// arguments follow as words do: "the lambda at line 30 with (1, 2)"; without arguments, its
// title alone.
export function callWords(name, shown) {
  if (!/^the lambda at line \d+$/.test(name)) return name + "(" + shown.join(", ") + ")";
  return shown.length ? name + " with (" + shown.join(", ") + ")" : name;
}

// At a return step, the call that returned (the running frame of the step before), or
// null when the step before does not show it.
export function returningFrame(prepared, index) {
  const step = prepared.steps[index];
  if (step.event !== "return" || index === 0) return null;
  const before = prepared.steps[index - 1].frames;
  const frame = before[before.length - 1];
  return frame && before.length === step.frames.length + 1 ? frame : null;
}

// The function whose value the running frame receives at this step (the step after a
// return), or null.
export function receivedFrom(prepared, index) {
  const before = index > 0 ? prepared.steps[index - 1] : null;
  return before && before.event === "return" ? before.returned.function : null;
}

// What memcheck found, in words: "read 4 bytes just past the end of b0, a block of 12",
// with where its block came from and was released, when `prepared` (the steps) is given:
// "b0 was made at line 5 (step 3) and released at line 9 (step 8)". Each place is the
// step that first shows it and the line before it, whose running made it so.
export function findingInWords(finding, prepared = null) {
  if (finding.again !== undefined) {
    // memcheck gives no address again: the block may be another one this time.
    const what = finding.kind === "invalid-read" ? "an invalid read of " + bytes(finding.size)
      : finding.kind === "invalid-write" ? "an invalid write of " + bytes(finding.size) : wordsOf(finding);
    return what + " again" + (finding.times === 1 ? "" : ", " + finding.times + " times,") +
      " as first found at step " + finding.again + " (memcheck does not say where again)";
  }
  return whatFound(finding, prepared);
}

function whatFound(finding, prepared) {
  return wordsOf(finding) + (prepared && finding.block ? originOf(finding.block, prepared) : "");
}

// Where the block `id` was made, and released if it was, in words.
function originOf(id, prepared) {
  const at = (index) => {
    const before = prepared.steps[index - 1];
    return (before && before.line ? "at line " + before.line + " " : "") + "(step " + index + ")";
  };
  const made = prepared.firstSeen.get(id);
  const released = prepared.releasedAt.get(id);
  if (made === undefined) return "";
  return "; " + id + " was made " + at(made) + (released === undefined ? "" : " and released " + at(released));
}

function wordsOf(finding) {
  const block = (finding.block ? finding.block + ", a block of " : "a block of ") + finding.block_size;
  const place = !finding.relation ? " outside the blocks of the free store"
    : finding.relation === "after" ? (finding.distance === 0 ? " just past the end of " : " " + bytes(finding.distance) + " past the end of ") + block
    : finding.relation === "before" ? " " + bytes(finding.distance) + " before " + block
    : " inside " + block + (finding.released ? ", already released" : "");
  const which = finding.block || "a block";
  switch (finding.kind) {
    case "invalid-read": return "read " + bytes(finding.size) + place;
    case "invalid-write": return "wrote " + bytes(finding.size) + place;
    case "unset-decision": return "a decision made on a value not set";
    case "unset-value": return "a value not set used where its value matters";
    case "unset-output": return "bytes not set sent to the output";
    case "invalid-release": return finding.released ? "a second release of " + which : "a release of memory that new did not give";
    case "mismatched-release": return "a release of " + which + " by the wrong form (delete for new[], or delete[] for new)";
    default: return finding.report;
  }
}

const bytes = (count) => count + (count === 1 ? " byte" : " bytes");
