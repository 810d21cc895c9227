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

// This script, loaded last, holds the state and the controls; trace_model.js and
// diagram.js hold what a trace means and how memory is drawn.

const ARCHITECTURE_NAMES = { "x86-64": "64-bit x86", "i386": "32-bit x86" };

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
