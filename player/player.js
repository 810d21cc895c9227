// The step-by-step player: which trace and step is shown, and the controls that change
// them. The page holds every trace (docs/trace-format.md), packed by build_page.py; the
// diagram (diagram.js) and the other panels (panels.js) draw the step this script picks,
// and then it brings into view what the step is about.

import * as Dom from "./dom.js";
import * as TraceModel from "./trace_model.js";
import * as Diagram from "./diagram.js";
import * as Panels from "./panels.js";
import * as HistoryView from "./history_view.js";
import * as LineRuns from "./line_runs.js";
import * as CallChain from "./call_chain.js";
import * as PredictView from "./predict_view.js";
import * as Predict from "./predict.js";

const byId = Dom.byId;

// The runs, and the architectures they were made for, each with its pointers' size, in
// the build's order: its own first. A run's trace with steps is given here by its summary
// (its description, its count of steps and the element that holds it); the trace itself
// is read only when it is chosen, so that the page opens as fast with many runs as with few.
const data = JSON.parse(byId("trace-data").textContent) || { traces: [], architectures: [] };
const architectures = new Map(data.architectures.map((each) => [each.name, each]));
const read = new Map();

function traceOf(entry) {
  if (!entry || !entry.packed) return entry || null;
  if (!read.has(entry.packed)) read.set(entry.packed, JSON.parse(byId(entry.packed).textContent));
  return read.get(entry.packed);
}

function stepsIn(entry) {
  return entry.packed ? entry.count : entry.steps.length;
}

// An architecture as the page names it: by the size of its pointers, which is what a
// learner sees differ, and by its own name: "64-bit (x86-64)".
function architectureName(name) {
  const known = architectures.get(name);
  return known ? known.pointer_size * 8 + "-bit (" + name + ")" : name;
}

const page = {
  choice: byId("trace-choice"),
  architectureChoice: byId("architecture"),
  radios: [],
  pointerSize: byId("pointer-size"),
  about: byId("about"),
  definedness: byId("definedness"),
  blocksCut: byId("blocks-cut"),
  runEnd: byId("run-end"),
  helpButton: byId("help-button"),
  help: byId("help"),
  helpClose: byId("help-close"),
  controls: byId("controls"),
  first: byId("first"),
  back: byId("back"),
  forward: byId("forward"),
  last: byId("last"),
  nextChange: byId("next-change"),
  slider: byId("step-slider"),
  stepNumber: byId("step-number"),
  steps: byId("steps"),
  sourceSide: byId("source-side"),
  memory: byId("memory-panel"),
  noSteps: byId("no-steps"),
  code: byId("code"),
  status: byId("status"),
  diagram: byId("diagram"),
  callChain: byId("call-chain"),
  output: { delivered: byId("output"), held: byId("held"), heldBox: byId("held-box"),
    errors: byId("errors"), errorsBox: byId("errors-box"), heldErrors: byId("held-errors"),
    heldErrorsBox: byId("held-errors-box"), input: byId("input"),
    inputBox: byId("input-box") },
};

// What is shown: the run's name, its architecture, its trace (null when there is none
// for that architecture), the trace's steps made ready, the step, the diagram, and
// the source views.
const state = {
  item: null, architecture: data.architectures.length ? data.architectures[0].name : "", trace: null, ready: null, step: -1, diagram: null,
  source: null, addressTimer: 0, nothing: "",
};

// ---- choosing what to show ----

function open(name, architecture, index, path) {
  HistoryView.close(state.history);
  state.nothing = "";
  const item = data.traces.find((candidate) => candidate.name === name) || data.traces[0] || null;
  state.item = item;
  if (architectures.has(architecture)) {
    state.architecture = architecture;
  } else if (item && !item.architectures[state.architecture]) {
    // None asked for: keep the one shown if this run was traced on it, else take its own.
    state.architecture = Object.keys(item.architectures)[0] || state.architecture;
  }
  state.trace = item ? traceOf(item.architectures[state.architecture]) : null;
  state.ready = state.trace && state.trace.steps.length ? TraceModel.prepare(state.trace) : null;
  state.step = -1;
  page.choice.value = item ? item.name : "";
  for (const radio of page.radios) radio.checked = radio.value === state.architecture;
  drawHeader();
  state.source = { container: page.code, title: byId("code-file"), texts: state.trace ? state.trace.sources || {} : {},
    views: new Map(), view: null, file: undefined, marked: [] };
  page.code.replaceChildren();
  Panels.prepareSources(state.source);
  // The diagram is laid out for the width its panel has once the panels show.
  state.diagram = state.ready ? Diagram.start(page.diagram, state.trace, state.ready) : null;
  if (state.ready) {
    show(index);
    if (path) openHistory(path);
  } else {
    drawControls();
    markBody();
    writeAddress();
  }
}

function drawHeader() {
  const { item, trace } = state;
  const anyTrace = item ? Object.values(item.architectures).find((candidate) => candidate.about) : null;
  page.about.textContent = trace && trace.about ? trace.about : anyTrace ? anyTrace.about : "";
  page.pointerSize.textContent = trace && trace.pointer_size ? "(pointers of " + trace.pointer_size + " bytes)" : "";
  const end = state.ready ? trace.end : null;
  page.runEnd.textContent = end ? end.sentence : "";
  page.runEnd.dataset.reason = end ? end.reason : "";
  if (end && end.ring) page.runEnd.dataset.ring = end.ring.join(" ");
  else delete page.runEnd.dataset.ring;
  const unknown = state.ready && trace.definedness && !trace.definedness.known;
  page.definedness.hidden = !unknown;
  page.definedness.textContent = unknown ? "This run's trace cannot tell which values the program had set (" +
    trace.definedness.why + "): any value shown may be leftover bytes that the program never set." : "";
  const cut = state.ready && trace.blocks_cut;
  page.blocksCut.hidden = !cut;
  page.blocksCut.textContent = cut ? "This run held more blocks at once than a trace follows: the blocks " +
    "it obtained after that are not shown, and pointers to them show as pointing outside." : "";
  drawMissing();
}

// In place of the steps, why there are none: an address that names nothing, no trace, or a
// program that did not build or that the tracer refused.
function drawMissing() {
  const { item, trace } = state;
  const missing = [];
  if (state.nothing) {
    missing.push(Dom.element("p", "", "This address opens nothing: " + state.nothing + ". Choose a run above."));
  } else if (!item) {
    missing.push(Dom.element("p", "", "This page holds no traces: the tracer wrote none where the page was built from."));
  } else if (!trace) {
    missing.push(Dom.element("p", "", "There is no " + architectureName(state.architecture) + " trace of " +
      item.name + ": none was made."));
  } else if (trace.build_error !== undefined) {
    missing.push(Dom.element("p", "", item.name + " could not be built for " + architectureName(state.architecture) +
      ", so it has no steps. The compiler said:"), Dom.element("pre", "build-error", trace.build_error));
  } else if (trace.trace_error !== undefined) {
    missing.push(Dom.element("p", "", item.name + " was built for " + architectureName(state.architecture) +
      " but could not be traced, so it has no steps. The tracer said:"), Dom.element("pre", "build-error", trace.trace_error));
  } else if (!trace.steps.length) {
    missing.push(Dom.element("p", "", "This trace holds no steps."));
  }
  page.noSteps.hidden = missing.length === 0;
  page.noSteps.replaceChildren(...missing);
  page.steps.classList.toggle("without-steps", missing.length > 0);
}

// ---- moving through the steps ----

function show(index) {
  const steps = state.ready.steps;
  index = Math.max(0, Math.min(steps.length - 1, Number.isFinite(index) ? index : 0));
  if (index === state.step) return;
  state.step = index;
  const step = steps[index];
  const changes = TraceModel.changesAt(state.ready, index);
  const line = Panels.drawSource(state.source, step, fileAt(steps, index));
  Panels.drawOutput(page.output, state.trace, steps, index);
  page.status.textContent = Panels.sentence(state.trace, state.ready, index, changes);
  page.status.dataset.event = step.event;
  drawControls();
  markBody();
  // Everything is put in place first, then measured, then scrolled and the arrows drawn,
  // so that the browser lays the page out once for all the measuring.
  const drawn = Diagram.draw(state.diagram, index, changes);
  LineRuns.drawCounts(state.source.view, state.ready, state.source.file, index);
  const chainDrawn = CallChain.draw(page.callChain, step.frames, goToFrame);
  // The innermost calls are the ones the step is about; the outer ones are a scroll away.
  const chainEnd = chainDrawn ? page.callChain.scrollWidth : null;
  const codeScroll = Panels.scrollToShow(page.code, line);
  const outputEnd = page.output.delivered.scrollHeight;
  // The boxes of the output panel that the sentence speaks of, each scrolled within to what
  // it says: the text just read, or the end, where what was just written or held is.
  const spoken = Panels.spokenOf(page.output, steps, index);
  const spokenScrolls = spoken.map(({ scroller, seen }) => seen ? Panels.scrollToShow(scroller, seen) : scroller.scrollHeight);
  const boxes = spoken.map((each) => each.box);
  const by = scrollToSee(drawn.focus, [page.status], boxes);
  drawn.finish();
  if (codeScroll !== null) page.code.scrollTop = codeScroll;
  if (chainEnd !== null) page.callChain.scrollLeft = chainEnd;
  page.output.delivered.scrollTop = outputEnd;
  spoken.forEach(({ scroller }, number) => {
    if (spokenScrolls[number] !== null) scroller.scrollTop = spokenScrolls[number];
  });
  if (by !== 0) {
    window.scrollBy(0, by);
    // The controls and the source stick to the top only once the page has scrolled past
    // their place: measured before, they stood lower than they do now. Once more from here.
    const more = scrollToSee(drawn.focus, [page.status], boxes);
    if (more !== 0) window.scrollBy(0, more);
  }
  HistoryView.update(state.history);
  PredictView.moved(state.predict);
  scheduleAddress();
}

// One step forward, unless "Predict first" holds the step back for its question.
function forward() {
  if (!PredictView.holdBack(state.predict, state.step + 1)) show(state.step + 1);
}

// Brings frame `depth` of the diagram into view, its name focused.
function goToFrame(depth) {
  const name = page.diagram.querySelector('.frame[data-frame="' + depth + '"] [data-ask]');
  if (!name) return;
  name.scrollIntoView({ block: "center" });
  name.focus({ preventScroll: true });
}

// Opens the history named by an address's path ("main.list.front", "b1.link").
function openHistory(written) {
  const path = HistoryView.pagePath(state.ready, state.step, written);
  if (!path || !HistoryView.open(state.history, path, false)) {
    page.status.textContent += " (The address asks for the history of " + written + ", which this step does not show.)";
  }
}

// The file to show at step `index`: its own, or, at the end of the run, the last one.
function fileAt(steps, index) {
  for (let back = index; back >= 0; back--) if (steps[back].file !== null) return steps[back].file;
  return null;
}

// How far to scroll the window for `needed` (the running frame and what the step marked)
// to be in view below the controls, and `wanted` (the sentence) as well when all fits: the
// learner then never scrolls to find what a step is about. The source and the output stay
// in view by themselves (player.css) once they stick below the controls; before the page
// has scrolled that far, `spoken` (the output's boxes that the sentence speaks of) may
// stand below the window, and the window scrolls for them as far as the memory's `needed`
// allows. On a narrow window, where the source and the output sit over the memory, the
// memory is seen only below them.
function scrollToSee(needed, wanted, spoken) {
  const side = page.sourceSide.getBoundingClientRect();
  const memory = page.memory.getBoundingClientRect();
  const over = side.right > memory.left && side.left < memory.right;
  const below = page.controls.getBoundingClientRect().bottom + 4;
  const top = over ? Math.max(below + side.height, side.bottom) : below;
  const bottom = window.innerHeight - 4;
  const span = (elements) => {
    const rects = elements.filter(Boolean).map((shown) => shown.getBoundingClientRect())
      .filter((rect) => rect.height > 0);
    if (!rects.length) return null;
    return { top: Math.min(...rects.map((rect) => rect.top)), bottom: Math.max(...rects.map((rect) => rect.bottom)) };
  };
  let target = span(needed.concat(wanted));
  if (!target || target.bottom - target.top > bottom - top) target = span(needed);
  let by = 0;
  // Whole pixels, rounded away from the edge: the window scrolls by whole pixels.
  if (target && target.bottom > bottom) by = Math.ceil(target.bottom - bottom);
  if (target && target.top - by < top) by = Math.floor(target.top - top);
  // The source's side moves up with the window only until it sticks below the controls,
  // where fitUnderControls puts it.
  const said = span(spoken);
  if (said && said.bottom > bottom) {
    const stuck = page.controls.offsetHeight + 4;
    const least = Math.min(Math.ceil(said.bottom - bottom), Math.max(0, Math.floor(side.top - stuck)));
    const most = span(needed) ? Math.floor(span(needed).top - top) : Infinity;
    by = Math.max(by, Math.min(least, most));
  }
  return by;
}

function nextChange() {
  const steps = state.ready.steps;
  for (let index = state.step + 1; index < steps.length; index++) {
    if (TraceModel.changesMemory(TraceModel.changesAt(state.ready, index))) return show(index);
  }
  show(steps.length - 1);
}

// The next step at which memcheck found an error; none after this one leaves the page as
// it is.
function nextFinding() {
  const steps = state.ready.steps;
  for (let index = state.step + 1; index < steps.length; index++) {
    if (steps[index].findings.length) return show(index);
  }
}

function drawControls() {
  const count = state.ready ? state.ready.steps.length : 0;
  const index = Math.max(state.step, 0);
  page.slider.max = String(Math.max(count - 1, 0));
  page.slider.value = String(index);
  page.slider.disabled = count === 0;
  page.slider.setAttribute("aria-valuetext", count ? "step " + index + " of " + (count - 1) : "no steps");
  page.first.disabled = page.back.disabled = count === 0 || index === 0;
  page.forward.disabled = page.last.disabled = page.nextChange.disabled = count === 0 || index === count - 1;
  page.stepNumber.textContent = count ? "step " + index + " of " + (count - 1) : "no steps";
  page.stepNumber.dataset.step = String(index);
}

// The <body> names what is shown, for tools that read the page.
function markBody() {
  document.body.dataset.program = state.item ? state.item.name : "";
  document.body.dataset.architecture = state.architecture;
  document.body.dataset.step = String(Math.max(state.step, 0));
}

// ---- the address: "#reverse_list/x86-64/42", so that a link opens that step ----

// Rewriting the address costs more than drawing a step, so it is written once stepping
// pauses.
function scheduleAddress() {
  clearTimeout(state.addressTimer);
  state.addressTimer = setTimeout(writeAddress, 150);
}

// The address is replaced rather than added to, so that Back leaves the page instead of
// undoing steps one at a time.
function writeAddress() {
  if (!state.item) return;
  const path = state.ready ? HistoryView.addressPath(state.history) : null;
  const address = "#" + encodeURIComponent(state.item.name) + "/" + state.architecture + "/" + Math.max(state.step, 0) +
    (path ? "/" + path : "");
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
  const written = parts[2] ?? "";
  let name = "";
  try {
    name = decodeURIComponent(parts[0] || "");
  } catch (error) {
    name = "";
  }
  // "end" names the last step, wherever a budget put it.
  const step = parts[2] === "end" ? Number.MAX_SAFE_INTEGER : parseInt(parts[2], 10) || 0;
  let path = parts.slice(3).join("/");
  try {
    path = decodeURIComponent(path);
  } catch (error) {
    path = "";
  }
  return { name, architecture: parts[1] || "", step, written, path };
}

// What part of an address names nothing on this page, in words ("no run is named nosuch"),
// or "" when all of it names something. An address without a run opens the first.
function namesNothing(asked) {
  if (!asked.name) return "";
  const item = data.traces.find((candidate) => candidate.name === asked.name);
  if (!item) return "no run is named " + asked.name;
  if (!asked.architecture) return "";
  if (!architectures.has(asked.architecture)) return "no architecture is named " + asked.architecture;
  if (asked.written === "" || asked.written === "end") return "";
  if (!/^\d+$/.test(asked.written)) return "no step is named " + asked.written;
  const entry = item.architectures[asked.architecture];
  if (entry && stepsIn(entry) && asked.step >= stepsIn(entry)) {
    return item.name + " on " + architectureName(asked.architecture) + " has no step " + asked.written +
      ": its steps are 0 to " + (stepsIn(entry) - 1);
  }
  return "";
}

// Shows, in place of any run, what an address asked for that the page does not hold; the
// address stays as it was written.
function openNothing(said) {
  HistoryView.close(state.history);
  Object.assign(state, { nothing: said, item: null, trace: null, ready: null, step: -1, diagram: null });
  page.choice.value = "";
  for (const radio of page.radios) radio.checked = false;
  drawHeader();
  page.code.replaceChildren();
  page.diagram.replaceChildren();
  page.status.textContent = "";
  drawControls();
  markBody();
}

function openAddress(asked) {
  const said = namesNothing(asked);
  if (said) openNothing(said);
  else open(asked.name, asked.architecture, asked.step, asked.path);
}

function followAddress() {
  const asked = readAddress();
  if (namesNothing(asked)) return openAddress(asked);
  const same = state.item && asked.name === state.item.name && asked.architecture === state.architecture;
  if (same && state.ready) {
    show(asked.step);
    const open = HistoryView.addressPath(state.history);
    if (asked.path && asked.path !== open) openHistory(asked.path);
    else if (!asked.path && open) HistoryView.close(state.history);
  } else if (!same) {
    openAddress(asked);
  }
}

// ---- the controls ----

function fillChoice() {
  const groups = { program: "Programs", scenario: "Scenarios" };
  for (const [kind, label] of Object.entries(groups)) {
    const items = data.traces.filter((item) => item.kind === kind);
    if (items.length === 0) continue;
    const group = Dom.element("optgroup");
    group.label = label;
    for (const item of items) {
      const option = Dom.element("option", "", item.name);
      option.value = item.name;
      group.append(option);
    }
    page.choice.append(group);
  }
  // One radio button for each architecture that the traces were made for, before the
  // pointer size of the one shown.
  for (const { name } of data.architectures) {
    const radio = Dom.element("input");
    radio.type = "radio";
    radio.name = "architecture";
    radio.value = name;
    const label = Dom.element("label");
    label.append(radio, " " + architectureName(name));
    page.architectureChoice.insertBefore(label, page.pointerSize);
    page.radios.push(radio);
  }
  page.architectureChoice.hidden = data.architectures.length === 0;
}

// The chooser changes the run only once a choice is confirmed: Enter, or a pick from its
// list. Moving through it with the keys only moves the choice; leaving it unconfirmed
// puts back the run that is shown.
function watchChoice() {
  let byKey = false;
  page.choice.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      if (page.choice.value !== state.item?.name) open(page.choice.value, null, 0);
    } else {
      byKey = true;
    }
  });
  page.choice.addEventListener("keyup", () => { byKey = false; });
  page.choice.addEventListener("change", () => {
    if (!byKey) open(page.choice.value, null, 0);
  });
  page.choice.addEventListener("blur", () => {
    if (state.item && page.choice.value !== state.item.name) page.choice.value = state.item.name;
  });
}

function showHelp(shown) {
  page.help.hidden = !shown;
  page.helpButton.setAttribute("aria-expanded", String(shown));
  if (shown) page.help.focus();
  else page.helpButton.focus();
}

function whenReady(action) {
  return () => {
    if (state.ready) action();
  };
}

function watchControls() {
  page.first.addEventListener("click", whenReady(() => show(0)));
  page.back.addEventListener("click", whenReady(() => show(state.step - 1)));
  page.forward.addEventListener("click", whenReady(forward));
  page.last.addEventListener("click", whenReady(() => show(state.ready.steps.length - 1)));
  page.nextChange.addEventListener("click", whenReady(nextChange));
  page.slider.addEventListener("input", whenReady(() => show(Number(page.slider.value))));
  page.helpButton.addEventListener("click", () => showHelp(page.help.hidden));
  page.helpClose.addEventListener("click", () => showHelp(false));
  for (const radio of page.radios) {
    radio.addEventListener("change", () => open(state.item ? state.item.name : "", radio.value, state.step));
  }
  document.addEventListener("keydown", onKey);
  window.addEventListener("hashchange", followAddress);
  let width = window.innerWidth;
  window.addEventListener("resize", () => {
    fitUnderControls();
    if (window.innerWidth === width || !state.ready) return;
    width = window.innerWidth;
    const step = state.step;
    state.diagram = Diagram.start(page.diagram, state.trace, state.ready);
    state.step = -1;
    show(step);
  });
}

function onKey(event) {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const target = event.target;
  if (event.key === "Escape" && !page.help.hidden) return showHelp(false);
  if (event.key === "Escape" && HistoryView.close(state.history)) return;
  // The chooser and the radio buttons keep their own arrow keys; a field keeps its keys.
  if (target.tagName === "SELECT" || (target.type === "radio" && event.key.startsWith("Arrow"))) return;
  if (target.tagName === "INPUT" && target.type === "text") return;
  if (event.key === "?") return showHelp(page.help.hidden);
  if (!state.ready) return;
  const moves = {
    ArrowRight: forward,
    ArrowLeft: () => show(state.step - 1),
    Home: () => show(0),
    End: () => show(state.ready.steps.length - 1),
    n: nextChange,
    N: nextChange,
    m: nextFinding,
    M: nextFinding,
    w: () => whyOf(target),
    W: () => whyOf(target),
    p: () => PredictView.toggle(state.predict),
    P: () => PredictView.toggle(state.predict),
  };
  if (!moves[event.key]) return;
  // The slider would move itself as well: one step per key press.
  event.preventDefault();
  moves[event.key]();
}

// The source and the output, kept in view as the window scrolls, stop below the controls,
// whose height depends on the window's width.
function fitUnderControls() {
  document.documentElement.style.setProperty("--controls-height", page.controls.offsetHeight + 4 + "px");
}

// W: the step that gave the value its present content, of the value focused, else of the
// history open.
function whyOf(focused) {
  const asked = focused.closest ? focused.closest("[data-ask]") : null;
  const open = state.history.history;
  if (asked && (!open || open.path !== asked.dataset.ask)) HistoryView.open(state.history, asked.dataset.ask, false);
  HistoryView.why(state.history);
}

// A click on a source line goes to its next run, with Shift its previous one; in the
// source, the arrow keys move from line to line and Enter does what the click does.
function watchSource() {
  const go = (line, backward) => {
    if (!state.ready || !line) return;
    const found = LineRuns.nextRun(state.ready, state.source.file, Number(line.dataset.line), state.step, backward);
    if (found !== null) show(found);
    else page.status.textContent = "Line " + line.dataset.line + " does not run " + (backward ? "before" : "after") + " this step.";
  };
  page.code.addEventListener("click", (event) => go(event.target.closest(".line"), event.shiftKey));
  page.code.addEventListener("keydown", (event) => {
    const lines = state.source.view ? [...state.source.view.querySelectorAll(".line")] : [];
    const focused = event.target.closest(".line") || page.code.querySelector(".line.current");
    if (event.key === "Enter") {
      event.preventDefault();
      go(focused, event.shiftKey);
    } else if ((event.key === "ArrowDown" || event.key === "ArrowUp") && lines.length) {
      event.preventDefault();
      const at = focused ? lines.indexOf(focused) : -1;
      const next = lines[Math.max(0, Math.min(lines.length - 1, at + (event.key === "ArrowDown" ? 1 : -1)))];
      next.tabIndex = -1;
      next.focus();
    }
  });
}

fillChoice();
fitUnderControls();
watchChoice();
watchControls();
watchSource();
state.predict = PredictView.start({ toggle: byId("predict-mode"), panel: byId("predict"), tally: byId("predict-tally"),
  question: byId("predict-question"), result: byId("predict-result"), again: byId("predict-again"),
  history: byId("history") }, {
  go: show,
  now: () => ({ ready: state.ready, step: state.step, run: state.item ? state.item.name + "/" + state.architecture : "" }),
  why: (path) => HistoryView.open(state.history, path, false),
  hide: () => HistoryView.close(state.history),
});
state.history = HistoryView.start({ panel: byId("history"), title: byId("history-title"), origins: byId("history-origins"),
  timeline: byId("history-timeline"), entries: byId("history-entries"), close: byId("history-close") },
(index) => show(index), () => ({ ready: state.ready, step: state.step }), scheduleAddress);
HistoryView.watch(state.history, page.diagram);
openAddress(readAddress());

// The benchmark (bench.mjs) and the browser test draw steps through these, the same
// calls the controls make.
window.stepPlayer = {
  traces: () => data.traces.flatMap((item) => Object.values(item.architectures)
    .map((trace) => ({ name: item.name, architecture: trace.architecture, steps: stepsIn(trace) }))),
  open: (name, architecture) => open(name, architecture, 0),
  show: (index) => show(index),
  history: (path) => HistoryView.open(state.history, path, false),
  questions: () => state.ready ? Predict.questionsOf(state.ready) : [],
};
