// The history panel: why a value is what it is. A value of the diagram (a cell, a
// variable's name, a block's or a frame's name) opens its history by click, tap, Enter or
// Space; W goes to the step that gave it its present content. history.js computes; this
// draws, and names a history in the page's address ("main.list.front", "b1.link").

import * as Dom from "./dom.js";
import * as Values from "./values.js";
import * as TraceModel from "./trace_model.js";
import * as History from "./history.js";

const element = Dom.element;

// The entries listed around the present step, at most: a loop's counter may change at
// every step of a long run, and a list of thousands is read by no one.
const LISTED = 40;

// The panel in `parts` ({ panel, title, origins, timeline, entries, close }), and the
// page's `go(index)`, which shows a step, and `now()`, which says what is shown:
// { ready, step }. `moved()` is called when the history shown changes, for the address.
export function start(parts, go, now, moved) {
  const view = { ...parts, go, now, moved, history: null, home: null, buttons: [] };
  parts.close.addEventListener("click", () => close(view));
  parts.panel.addEventListener("click", (event) => {
    const target = event.target.closest("[data-go]");
    if (target) go(Number(target.dataset.go));
  });
  return view;
}

// Listens on `diagram` for a value asked about.
export function watch(view, diagram) {
  diagram.addEventListener("click", (event) => {
    const asked = event.target.closest("[data-ask]");
    if (asked) open(view, asked.dataset.ask, true);
  });
  diagram.addEventListener("keydown", (event) => {
    const asked = event.target.closest("[data-ask]");
    if (!asked || (event.key !== "Enter" && event.key !== " ")) return;
    event.preventDefault();
    open(view, asked.dataset.ask, true);
  });
}

// Makes `made` a value that can be asked about: the history of `path`.
export function askable(made, path) {
  made.dataset.ask = path;
  made.tabIndex = 0;
  made.setAttribute("role", "button");
  return made;
}

// Opens the history of the value at page path `path` as the shown step holds it; a
// released block's history is read at the last step that held it. False when the step
// shows no such value.
export function open(view, path, focus) {
  const { ready, step } = view.now();
  let history = History.historyOf(ready, step, path);
  if (!history && /^[^#]/.test(path) && ready.firstSeen.get(TraceModel.ownerOf(path)) < step) {
    let held = step;
    while (held > 0 && !ready.steps[held].blocks.some((block) => block.id === TraceModel.ownerOf(path))) held--;
    history = History.historyOf(ready, held, path);
  }
  if (!history) return false;
  view.history = history;
  view.home = nameOf(ready, step, path);
  draw(view);
  view.panel.hidden = false;
  if (focus) view.panel.focus();
  view.moved();
  return true;
}

// Closes the history; false when none was open.
export function close(view) {
  if (view.panel.hidden) return false;
  view.panel.hidden = true;
  view.history = null;
  view.moved();
  return true;
}

// Goes to the step that gave the value of the open history its present content; false
// when no history is open.
export function why(view) {
  if (!view.history) return false;
  const found = History.why(view.history, view.now().step);
  if (found) view.go(found.step);
  return Boolean(found);
}

// Marks, in the open history, the entry of the step shown and the one that gave the
// value its present content.
export function update(view) {
  if (!view.history) return;
  const step = view.now().step;
  const present = History.why(view.history, step);
  for (const button of view.buttons) {
    const at = Number(button.dataset.go);
    if (at === step) button.setAttribute("aria-current", "step");
    else button.removeAttribute("aria-current");
    button.classList.toggle("present", Boolean(present) && at === present.step);
  }
}

// ---- the address ----

// The open history's path as the address writes it: "b1.link", or "main.list.front" for a
// variable of the innermost call of its function; null when none is open, or for a call
// that is not the innermost of its function, which the address cannot name.
export function addressPath(view) {
  if (!view.history) return null;
  const path = view.history.path;
  if (!path.startsWith("#")) return path;
  const { ready, step } = view.now();
  const frames = ready.steps[step].frames;
  const depth = TraceModel.depthOf(path + ".");
  const frame = frames[depth];
  if (!frame || step < view.history.first || step > view.history.last) return null;
  if (frames.slice(depth + 1).some((inner) => inner.function === frame.function)) return null;
  const rest = path.indexOf(".") < 0 ? "" : path.slice(path.indexOf("."));
  return frame.function + rest;
}

// The page path of an address's path at step `index`: a block's id as it is, a function's
// name as the innermost call of that function; null when the step has neither.
export function pagePath(ready, index, written) {
  const head = /^[^.[]+/.exec(written);
  if (!head) return null;
  const step = ready.steps[index];
  if (ready.firstSeen.has(head[0])) return written;
  for (let depth = step.frames.length - 1; depth >= 0; depth--) {
    if (step.frames[depth].function === head[0]) return "#" + depth + written.slice(head[0].length);
  }
  return null;
}

// ---- drawing ----

// A value's name as a learner reads it, at step `index`: "sum in recursiveArraySum(rows,
// row_lengths, 2)", "b1.link", "the call recursiveArraySum(…)"; a part of a library
// container's element by the part, and a map's value by its entry's key too: "b1's value
// under the key "cat"", not the library's "b1._M_storage.second".
export function nameOf(ready, index, path) {
  if (!path.startsWith("#")) return blockPartName(ready, index, path);
  const frames = ready.steps[index].frames;
  const frame = frames[TraceModel.depthOf(path + ".")];
  const call = frame ? TraceModel.callOf(frame) : "its call";
  const dot = path.indexOf(".");
  return dot < 0 ? "the call " + call : path.slice(dot + 1) + " in " + call;
}

// A path into a block, named as the diagram labels the block's parts; a released block as
// the last step that held it.
function blockPartName(ready, index, path) {
  const owner = TraceModel.ownerOf(path);
  let held = Math.min(index, ready.steps.length - 1);
  while (held > 0 && !ready.steps[held].blocks.some((block) => block.id === owner)) held--;
  const step = ready.steps[held];
  const block = step.blocks.find((candidate) => candidate.id === owner);
  const node = block ? Values.libraryNode(block) : null;
  const part = node ? Values.nodePart(block, path.slice(owner.length)) : null;
  if (!part) return path;
  const key = node.pair && part.startsWith("value")
    ? " under the key " + Values.brief(node.parts[0].value, step.frames, TraceModel.arraysOf(step)) : "";
  return owner + "'s " + part + key;
}

// Fills the panel with the open history, the entries listed around the step shown.
function draw(view) {
  const { ready, step } = view.now();
  const history = view.history;
  view.title.textContent = "History of " + view.home;
  view.origins.replaceChildren(...history.origins.map((origin) =>
    goButton(origin.step, ORIGINS[origin.what] + " at step " + origin.step)));
  const entries = history.entries;
  const near = entries.findIndex((entry) => entry.step > step);
  const centre = near < 0 ? entries.length : near;
  const from = Math.max(0, Math.min(centre - LISTED / 2, entries.length - LISTED));
  const listed = entries.slice(from, from + LISTED);
  const items = listed.map((entry) => {
    const item = element("li");
    const button = goButton(entry.step, entryWords(ready, entry));
    button.dataset.kind = entry.kind;
    if (entry.by) button.dataset.line = String(entry.by.line);
    item.append(button);
    return item;
  });
  if (from > 0) items.unshift(element("li", "note", "\u2026 " + from + " earlier changes"));
  const after = entries.length - from - listed.length;
  if (after > 0) items.push(element("li", "note", "\u2026 " + after + " later changes"));
  if (entries.length === 0) items.push(element("li", "note", "It never changed."));
  view.entries.replaceChildren(...items);
  view.buttons = [...view.entries.querySelectorAll("button")];
  drawTimeline(view.timeline, entries);
  update(view);
}

// A button that goes to step `step`.
function goButton(step, words) {
  const button = element("button", "", words);
  button.type = "button";
  button.dataset.go = String(step);
  return button;
}

// The origins in words, each followed by " at step N".
const ORIGINS = { new: "made by new", released: "released", call: "called", "return": "returned",
  target: "points where it points since" };

// An entry in words: "step 12, after line 30 in reverse: → b1 became → b2".
function entryWords(ready, entry) {
  const frames = ready.steps[entry.step].frames;
  const arrays = TraceModel.arraysOf(ready.steps[entry.step]);
  const by = entry.by ? ", after line " + entry.by.line + (entry.by.function ? " in " + entry.by.function : "") : "";
  const said = (value) => Values.isAddress(value) && !Values.isReference(value)
    ? "\u2192 " + Values.targetName(value, frames, arrays) : Values.brief(value, frames, arrays);
  const what = entry.kind === "appeared" ? "came to be: " + said(entry.after)
    : entry.kind === "gone" ? "gone (was " + said(entry.before) + ")"
      : entry.kind === "released" ? "released with its block (was " + said(entry.before) + ")"
        : entry.kind === "dangling" ? "left dangling: " + said(entry.after) + ", its block released"
          : entry.kind === "lost" ? "lost: nothing the program holds points to it any more"
            : entry.kind === "finding" ? "memcheck found " + TraceModel.findingInWords(entry.finding, ready)
              : said(entry.before) + " became " + said(entry.after);
  return "step " + entry.step + by + ": " + what;
}

// Numbers that changed at least twice, drawn over the steps as a line: how a total grew.
// The list says the same in words; the line is not read out.
function drawTimeline(svg, entries) {
  const points = entries.filter((entry) => typeof entry.after === "number");
  const numbers = entries.every((entry) => entry.kind === "gone" || typeof entry.after === "number");
  svg.replaceChildren();
  svg.hidden = !numbers || points.length < 3;
  if (svg.hidden) return;
  const width = 240;
  const height = 36;
  const steps = points.map((entry) => entry.step);
  const values = points.map((entry) => entry.after);
  const [first, last] = [Math.min(...steps), Math.max(...steps)];
  const [low, high] = [Math.min(...values), Math.max(...values)];
  const x = (step) => 4 + (width - 8) * (step - first) / Math.max(last - first, 1);
  const y = (value) => height - 4 - (height - 8) * (value - low) / Math.max(high - low, 1);
  const line = document.createElementNS("http://www.w3.org/2000/svg", "polyline");
  line.setAttribute("points", points.map((entry, number) =>
    (number ? x(entry.step).toFixed(1) + "," + y(points[number - 1].after).toFixed(1) + " " : "") +
    x(entry.step).toFixed(1) + "," + y(entry.after).toFixed(1)).join(" "));
  svg.setAttribute("viewBox", "0 0 " + width + " " + height);
  svg.append(line);
}
