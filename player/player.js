"use strict";
// The step-by-step player. The page holds every trace (docs/trace-format.md), packed by
// build_page.py: each trace keeps its distinct frames and blocks once, and each step
// names them by number, or leaves them out when they are the step before's. This
// script shows one step of one trace at a time: the source with the current line, the
// stack and the free store as boxes and arrows, the output so far and how the run
// ended, with what changed since the step before marked.
//
// Everything from a trace reaches the page as text (textContent, setAttribute), never
// as markup: a program's output or a variable's name is whatever the program made it.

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

const ARCHITECTURE_NAMES = { "x86-64": "64-bit x86", "i386": "32-bit x86" };
const SVG = "http://www.w3.org/2000/svg";

const data = JSON.parse(document.getElementById("trace-data").textContent) || { traces: [] };

const page = {
  choice: byId("trace-choice"),
  radios: [...document.querySelectorAll('input[name="architecture"]')],
  pointerSize: byId("pointer-size"),
  about: byId("about"),
  runEnd: byId("run-end"),
  first: byId("first"),
  back: byId("back"),
  forward: byId("forward"),
  last: byId("last"),
  nextChange: byId("next-change"),
  slider: byId("step-slider"),
  stepNumber: byId("step-number"),
  steps: byId("steps"),
  noSteps: byId("no-steps"),
  codeFile: byId("code-file"),
  code: byId("code"),
  output: byId("output"),
  status: byId("status"),
  problem: byId("problem"),
  diagram: byId("diagram"),
};

// What is shown: the trace's name, its architecture, the trace itself (null when there
// is none for that architecture), its steps made ready to draw, and the step; then the
// parts of the diagram that stay for the whole trace, and the boxes drawn in it.
const state = {
  item: null, architecture: "x86-64", trace: null, ready: null, step: 0,
  diagram: null, boxes: new Map(),
};

function byId(id) {
  return document.getElementById(id);
}

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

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

// ---- choosing what to show ----

function open(name, architecture, index) {
  const item = data.traces.find((candidate) => candidate.name === name) || data.traces[0] || null;
  state.item = item;
  if (ARCHITECTURE_NAMES[architecture]) {
    state.architecture = architecture;
  } else if (item && !item.architectures[state.architecture]) {
    // None asked for: keep the one shown if this trace was made on it, else take its own.
    state.architecture = Object.keys(item.architectures)[0] || state.architecture;
  }
  state.trace = item ? item.architectures[state.architecture] || null : null;
  state.ready = state.trace && state.trace.steps.length ? prepare(state.trace) : null;
  state.step = -1;
  state.codeFile = null;
  state.boxes = new Map();
  state.diagram = state.ready ? startDiagram() : null;

  page.choice.value = item ? item.name : "";
  for (const radio of page.radios) radio.checked = radio.value === state.architecture;
  drawHeader();
  if (state.ready) {
    show(index);
  } else {
    drawControls();
    writeAddress();
  }
}

function drawHeader() {
  const item = state.item;
  const trace = state.trace;
  const anyTrace = item ? Object.values(item.architectures).find((candidate) => candidate.about) : null;
  page.about.textContent = trace && trace.about ? trace.about : anyTrace ? anyTrace.about : "";
  page.pointerSize.textContent = trace ? "(pointers of " + trace.pointer_size + " bytes)" : "";
  const end = trace && trace.steps.length ? endOf(trace, state.ready.steps) : { reason: "", text: "" };
  page.runEnd.textContent = end.text;
  page.runEnd.dataset.reason = end.reason;
  if (end.ring) page.runEnd.dataset.ring = end.ring.join(" ");
  else delete page.runEnd.dataset.ring;

  let missing = "";
  if (!item) {
    missing = "This page holds no traces: the tracer wrote none where the page was built from.";
  } else if (!trace) {
    missing = "There is no " + ARCHITECTURE_NAMES[state.architecture] + " trace of " + item.name +
      ": none was made, or it was not found.";
  } else if (!trace.steps.length) {
    missing = trace.problem || "This trace holds no steps.";
  }
  page.noSteps.hidden = missing === "";
  page.noSteps.textContent = missing;
  page.noSteps.dataset.problem = !item || !trace ? "missing" : "unreadable";
  page.steps.classList.toggle("without-steps", missing !== "");
  page.problem.hidden = !(trace && trace.steps.length && trace.problem);
  page.problem.textContent = trace && trace.steps.length && trace.problem ? trace.problem : "";
}

function endOf(trace, steps) {
  const end = trace.end;
  if (!end) {
    return { reason: "unknown", text: "How the run ended is not known: the trace does not say." };
  }
  if (end.reason === "exited") {
    const status = end.status === null || end.status === undefined
      ? "an unknown status" : "status " + end.status;
    return { reason: "exited", text: "The program ran to its end and exited with " + status + "." };
  }
  if (end.reason === "signal") {
    const last = steps[steps.length - 1];
    return { reason: "signal", text: "The program faulted with " + (end.signal || "a signal") +
      " at " + last.file + ":" + last.line + ", its last step." };
  }
  if (end.reason === "step-cap") {
    const ring = end.ring || null;
    const why = ring ? ", since the chain " + ring.concat(ring[0]).join(" \u2192 ") + " is a ring" : "";
    return { reason: "step-cap", ring, text: "Stopped after " + (end.cap || steps.length) +
      " steps, the step cap: the run would not have ended" + why + "." };
  }
  return { reason: "unknown", text: "The run ended: " + end.reason + "." };
}

// ---- moving through the steps ----

function show(index) {
  const steps = state.ready.steps;
  index = Math.max(0, Math.min(steps.length - 1, Number.isFinite(index) ? index : 0));
  if (index === state.step) return;
  state.step = index;
  const changes = changesAt(state.ready, index);
  // Everything is put in place first and measured after, all at once, so that the
  // browser lays the page out once for the measuring rather than once for each arrow.
  const line = drawCode(index);
  drawOutput(index);
  drawStatus(index);
  drawControls();
  const drawing = drawDiagram(index, changes);
  const ends = measureArrows(drawing);
  const codeScroll = scrollToShow(line);
  drawArrows(drawing, ends);
  if (codeScroll !== null) page.code.scrollTop = codeScroll;
  page.output.scrollTop = page.output.scrollHeight;
  writeAddress();
}

function nextChange() {
  const steps = state.ready.steps;
  for (let index = state.step + 1; index < steps.length; index++) {
    if (changesMemory(changesAt(state.ready, index))) return show(index);
  }
  show(steps.length - 1);
}

function drawControls() {
  const count = state.ready ? state.ready.steps.length : 0;
  const index = Math.max(state.step, 0);
  page.slider.max = String(Math.max(count - 1, 0));
  page.slider.value = String(index);
  page.slider.disabled = count === 0;
  page.first.disabled = page.back.disabled = count === 0 || index === 0;
  page.forward.disabled = page.last.disabled = page.nextChange.disabled = count === 0 || index === count - 1;
  page.stepNumber.textContent = count ? "step " + index + " of " + (count - 1) : "no steps";
  page.stepNumber.dataset.step = String(index);
}

// The address names the step, "#reverse_list/x86-64/42", so that a link opens it.
// It is replaced rather than added to, so that Back leaves the page instead of undoing
// steps one at a time.
function writeAddress() {
  if (!state.item) return;
  const address = "#" + encodeURIComponent(state.item.name) + "/" + state.architecture + "/" +
    Math.max(state.step, 0);
  if (location.hash === address) return;
  try {
    history.replaceState(null, "", address);
  } catch (error) {
    // A browser that keeps pages opened from disk from rewriting their own address.
    location.replace(address);
  }
}

function readAddress() {
  const parts = location.hash.slice(1).split("/");
  let name = "";
  try {
    name = decodeURIComponent(parts[0] || "");
  } catch (error) {
    name = "";
  }
  return { name, architecture: parts[1] || "", step: parseInt(parts[2], 10) || 0 };
}

function followAddress() {
  const asked = readAddress();
  const same = state.item && asked.name === state.item.name && asked.architecture === state.architecture;
  if (same && state.ready) show(asked.step);
  else if (!same) open(asked.name, asked.architecture, asked.step);
}

// ---- the source ----

function drawCode(index) {
  const steps = state.ready.steps;
  const step = steps[index];
  let file = step.file;
  for (let back = index; file === null && back >= 0; back--) file = steps[back].file;
  if (file !== state.codeFile) {
    state.codeFile = file;
    page.codeFile.textContent = file || "Source";
    page.code.replaceChildren(codeView(file));
  }
  const view = page.code.firstChild;
  for (const marked of view.querySelectorAll(".current, .caller")) {
    marked.classList.remove("current", "caller", "fault");
    delete marked.dataset.current;
  }
  step.frames.slice(0, -1).forEach((frame) => {
    const caller = frame.file === file ? view.children[frame.line - 1] : null;
    if (caller) caller.classList.add("caller");
  });
  const line = step.file === file ? view.children[step.line - 1] : null;
  if (!line) return null;
  line.classList.add("current");
  line.classList.toggle("fault", step.event === "signal");
  line.dataset.current = "";
  return line;
}

// Where the source should scroll to for `line` to be seen, or null if it is seen already.
function scrollToShow(line) {
  if (!line) return null;
  const top = line.offsetTop;
  const seen = top >= page.code.scrollTop &&
    top + line.offsetHeight <= page.code.scrollTop + page.code.clientHeight;
  return seen ? null : Math.max(0, top - page.code.clientHeight / 3);
}

function codeView(file) {
  const views = state.ready.codeViews;
  if (views.has(file)) return views.get(file);
  const view = element("div", "code-lines");
  const text = file === null ? undefined : state.trace.sources[file];
  if (text === undefined) {
    const missing = file === null ? "No source." : "The trace holds no text of " + file + ".";
    view.append(element("p", "note", missing));
  } else {
    text.replace(/\n$/, "").split("\n").forEach((source, number) => {
      const line = element("div", "line");
      line.dataset.line = String(number + 1);
      line.append(element("span", "number", String(number + 1)), element("span", "text", source || " "));
      view.append(line);
    });
  }
  views.set(file, view);
  return view;
}

// ---- the output so far, what was written by this step marked ----

function drawOutput(index) {
  const text = state.trace.output;
  const written = state.ready.steps[index].output;
  const before = index > 0 ? Math.min(state.ready.steps[index - 1].output, written) : written;
  page.output.replaceChildren(document.createTextNode(text.slice(0, before)));
  if (written > before) {
    const fresh = element("span", "", text.slice(before, written));
    fresh.dataset.changed = "new";
    page.output.append(fresh);
  }
}

// ---- the line above the diagram: what this step is ----

function drawStatus(index) {
  const steps = state.ready.steps;
  const step = steps[index];
  const running = step.frames[step.frames.length - 1];
  const where = "line " + step.line + " of " + step.file;
  let text;
  if (step.event === "return") {
    text = step.returned.function + " has returned " + describe(step.returned.value) +
      "; " + (running ? running.function : "its caller") + " goes on with " + where + ".";
  } else if (step.event === "signal") {
    text = "The program faulted here, at " + where + ", with " +
      (state.trace.end && state.trace.end.signal || "a signal") + ".";
  } else if (step.event === "exited") {
    const status = state.trace.end && state.trace.end.status;
    const held = step.blocks.map((block) => block.id).join(", ");
    text = "The process has ended" +
      (status === undefined || status === null ? "." : " with exit status " + status + ".") +
      (held ? " Blocks never released: " + held + "." : "");
  } else {
    text = "About to run " + where + (running ? ", in " + running.function : "") + ".";
  }
  if (index === steps.length - 1 && state.trace.end && state.trace.end.reason === "step-cap") {
    text = "Stopped here: the run reached the step cap. " + text;
  } else if (index === steps.length - 1 && state.trace.cut_short) {
    text = "The trace breaks off here. " + text;
  }
  page.status.textContent = text;
  page.status.dataset.event = step.event;
}

function offsetText(pointer) {
  return pointer.offset ? " + " + pointer.offset + " bytes" : "";
}

function describe(value) {
  if (typeof value === "number") return String(value);
  if (isPointer(value)) {
    if (value.null) return "null";
    if (value.block !== undefined) return "a pointer to " + value.block + offsetText(value);
    if (value.frame !== undefined) return "a pointer to " + value.variable + " of frame " + value.frame;
    return "a pointer to " + (value.pointer || value.reference) + ", outside the program's own memory";
  }
  if (value.unreadable) return "a value that could not be read";
  if (value.unknown !== undefined) return "a value of type " + value.unknown;
  return "a value";
}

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

// ---- the controls ----

function fillChoice() {
  const groups = { program: "Programs", scenario: "Scenarios", unreadable: "Traces that could not be read" };
  for (const [kind, label] of Object.entries(groups)) {
    const items = data.traces.filter((item) => item.kind === kind);
    if (items.length === 0) continue;
    const group = element("optgroup");
    group.label = label;
    for (const item of items) {
      const option = element("option", "", item.name);
      option.value = item.name;
      group.append(option);
    }
    page.choice.append(group);
  }
}

function whenReady(action) {
  return () => {
    if (state.ready) action();
  };
}

page.first.addEventListener("click", whenReady(() => show(0)));
page.back.addEventListener("click", whenReady(() => show(state.step - 1)));
page.forward.addEventListener("click", whenReady(() => show(state.step + 1)));
page.last.addEventListener("click", whenReady(() => show(state.ready.steps.length - 1)));
page.nextChange.addEventListener("click", whenReady(nextChange));
page.slider.addEventListener("input", whenReady(() => show(Number(page.slider.value))));

// After a choice the keys step through what was chosen, instead of changing the choice.
page.choice.addEventListener("change", () => {
  open(page.choice.value, null, 0);
  page.choice.blur();
});
for (const radio of page.radios) {
  radio.addEventListener("change", () => {
    open(state.item ? state.item.name : "", radio.value, state.step);
    radio.blur();
  });
}

document.addEventListener("keydown", (event) => {
  if (event.altKey || event.ctrlKey || event.metaKey || !state.ready) return;
  const target = event.target;
  if (target.tagName === "SELECT" || (target.tagName === "INPUT" && target.type !== "range")) return;
  const moves = {
    ArrowRight: () => show(state.step + 1),
    ArrowLeft: () => show(state.step - 1),
    Home: () => show(0),
    End: () => show(state.ready.steps.length - 1),
    n: nextChange,
    N: nextChange,
  };
  if (!moves[event.key]) return;
  // The slider would move itself as well: one step per key press.
  event.preventDefault();
  moves[event.key]();
});

window.addEventListener("hashchange", followAddress);

// The benchmark (bench.mjs) draws every step through these, the same calls the controls make.
window.stepPlayer = {
  traces: () => data.traces.flatMap((item) => Object.values(item.architectures)
    .map((trace) => ({ name: item.name, architecture: trace.architecture, steps: trace.steps.length }))),
  open: (name, architecture) => open(name, architecture, 0),
  show: (index) => show(index),
};

fillChoice();
const asked = readAddress();
open(asked.name, asked.architecture, asked.step);
