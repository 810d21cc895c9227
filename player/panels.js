// The parts of a step other than the memory diagram: the source with the line about to
// run, the output so far (delivered, and held in the C library's buffer), standard error,
// and the sentence that says in words what the step is and what it changed.

import * as Dom from "./dom.js";
import * as Values from "./values.js";
import * as TraceModel from "./trace_model.js";

const element = Dom.element;

// ---- the source ----

// Shows `file` with line `line` marked as about to run and the lines of `callers` (the
// waiting frames) marked as calls; returns the current line's element, or null. Each
// file's view is made once and kept, hidden while another file shows, so that moving
// between files lays out no source again.
export function drawSource(source, step, file) {
  if (source.file !== file) {
    if (source.view) source.view.hidden = true;
    source.file = file;
    source.title.textContent = file || "Source";
    source.view = source.views.get(file) || sourceView(source, file);
    source.view.hidden = false;
  }
  for (const marked of source.marked) {
    marked.classList.remove("current", "caller", "fault");
    delete marked.dataset.current;
  }
  source.marked = [];
  const lineOf = (number) => (source.view.children[number - 1] || null);
  for (const frame of step.frames.slice(0, -1)) {
    const caller = frame.file === file ? lineOf(frame.line) : null;
    if (caller) {
      caller.classList.add("caller");
      source.marked.push(caller);
    }
  }
  const line = step.file === file ? lineOf(step.line) : null;
  if (!line) return null;
  line.classList.add("current");
  line.classList.toggle("fault", step.event === "signal");
  line.dataset.current = "";
  source.marked.push(line);
  return line;
}

// Makes the view of every file the trace holds, hidden: moving to another file later
// only shows its view.
export function prepareSources(source) {
  for (const file of Object.keys(source.texts)) sourceView(source, file).hidden = true;
}

function sourceView(source, file) {
  const view = element("div", "code-lines");
  const text = file === null ? undefined : source.texts[file];
  if (text === undefined) {
    view.append(element("p", "note", file === null ? "No source." : "The trace holds no text of " + file + "."));
  } else {
    sourceLines(text).forEach((written, number) => {
      const line = element("div", "line");
      line.dataset.line = String(number + 1);
      line.append(element("span", "number", String(number + 1)), element("span", "text", written || " "));
      view.append(line);
    });
  }
  source.views.set(file, view);
  source.container.append(view);
  return view;
}

// The lines of a source file, numbered as the compiler numbers them: each ends at LF, CR LF
// or CR alone, so that a file written with any of them has its steps' lines.
export function sourceLines(text) {
  const lines = text.split(/\r\n|\r|\n/);
  return lines.length > 1 && lines[lines.length - 1] === "" ? lines.slice(0, -1) : lines;
}

// Where the source should scroll to for `line` to be seen, or null if it is seen already.
// The line's place is measured from the container's own top, inside its border, however
// the page around it is laid out (offsetTop would count from the nearest positioned box).
export function scrollToShow(container, line) {
  if (!line) return null;
  const box = line.getBoundingClientRect();
  const top = box.top - container.getBoundingClientRect().top - container.clientTop + container.scrollTop;
  const seen = top >= container.scrollTop && top + box.height <= container.scrollTop + container.clientHeight;
  return seen ? null : Math.max(0, top - container.clientHeight / 3);
}

// ---- the output so far ----

// A panel of text draws at most this many lines, and this many units, of it: the latest
// ones of what was written, the earlier ones counted in words. A trace's output may hold
// 65,536 lines, far more than a step has the time to lay out.
export const SHOWN_LINES = 500;
export const SHOWN_UNITS = 16 * 1024;

// Where the part of `text` before `upTo` that a panel draws starts: SHOWN_LINES lines
// back, or SHOWN_UNITS units back if that comes first (splitting no character).
export function drawnFrom(text, upTo) {
  const floor = Math.max(0, upTo - SHOWN_UNITS);
  let from = upTo;
  for (let lines = 0; lines < SHOWN_LINES && from > floor; lines++) {
    // The line that ends at `from` (its own line end before it) starts after the one before.
    from = from >= 2 ? text.lastIndexOf("\n", from - 2) + 1 : 0;
  }
  return from < floor ? whole(text, floor) : from;
}

// Where the part of `text` after `from` that a panel draws ends: SHOWN_LINES lines on, or
// SHOWN_UNITS units on if that comes first.
function drawnTo(text, from) {
  const ceiling = Math.min(text.length, from + SHOWN_UNITS);
  let to = from;
  for (let lines = 0; lines < SHOWN_LINES && to < ceiling; lines++) {
    const end = text.indexOf("\n", to);
    to = end < 0 ? text.length : end + 1;
  }
  return to > ceiling ? whole(text, ceiling) : to;
}

// What a panel leaves undrawn of a text, the part `left`, in words: its lines where it holds
// whole lines (`lines`), else its characters. `where` is "earlier" or "later".
export function leftOutInWords(left, lines, where) {
  if (!lines) return "\u2026 " + left.length + " " + where + " characters, not drawn here";
  const count = linesIn(left);
  return "\u2026 " + count + " " + where + " line" + (count === 1 ? "" : "s") + ", not drawn here";
}

// How many lines `text` holds: each ends at a line end, the last perhaps without one.
function linesIn(text) {
  let count = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) count++;
  return count + (text === "" || text.endsWith("\n") ? 0 : 1);
}

// Fills `into` with `text` up to `upTo`, what came since `since` marked as new: its latest
// lines, those before them counted.
function drawWritten(into, text, since, upTo) {
  const from = drawnFrom(text, upTo);
  const before = Math.max(from, Math.min(since, upTo));
  const drawn = [];
  if (from > 0) {
    const left = text.slice(0, from);
    drawn.push(element("span", "cut", leftOutInWords(left, left.endsWith("\n"), "earlier") + "\n"));
  }
  drawn.push(document.createTextNode(text.slice(from, before)));
  into.replaceChildren(...drawn);
  if (upTo > before) {
    const fresh = element("mark", "", text.slice(before, upTo));
    fresh.dataset.changed = "new";
    into.append(fresh);
  }
}

export function drawOutput(parts, trace, steps, index) {
  const step = steps[index];
  const before = index > 0 ? steps[index - 1] : step;
  drawWritten(parts.delivered, trace.output, before.output, step.output);
  if (trace.output_cut && step.output >= trace.output.length) {
    parts.delivered.append(element("span", "cut", "\n\u2026 and " + trace.output_cut + " more characters, left out of the trace"));
  }
  parts.held.textContent = step.held;
  parts.heldBox.hidden = step.held === "";
  parts.errorsBox.hidden = trace.errors === "" && step.heldErrors === "";
  drawWritten(parts.errors, trace.errors, before.errors, step.errors);
  parts.heldErrors.textContent = step.heldErrors;
  parts.heldErrorsBox.hidden = step.heldErrors === "";
  drawInput(parts, trace.input ?? "", before, step);
}

// What of the output panel a step's sentence speaks of: what it delivered, what it held
// in a buffer, what it read (or failed to read, or looked for at the input's end), and
// what it wrote or held for standard error.
export function news(steps, index) {
  const step = steps[index];
  const before = index > 0 ? steps[index - 1] : step;
  return {
    delivered: step.output > before.output,
    held: step.held !== before.held && step.held !== "",
    read: step.input > before.input,
    inputEnd: step.inputEnd && (index === 0 || !before.inputEnd),
    inputFailed: Boolean(step.inputFailed) && (index === 0 || !before.inputFailed),
    inputCleared: !step.inputFailed && Boolean(before.inputFailed) && step.event !== "exited",
    errors: step.errors > before.errors,
    heldErrors: step.heldErrors !== before.heldErrors && step.heldErrors !== "",
  };
}

// The boxes of the output panel that step `index`'s sentence speaks of, for the page to
// keep in view, each with the scrolling box in it and the element there to be seen: the
// text just read, or null for the end, where text just written or held is.
export function spokenOf(parts, steps, index) {
  const said = news(steps, index);
  const spoken = [];
  if (said.delivered) spoken.push({ box: parts.delivered, scroller: parts.delivered, seen: null });
  if (said.held) spoken.push({ box: parts.heldBox, scroller: parts.held, seen: null });
  if (said.read || said.inputEnd || said.inputFailed || said.inputCleared) {
    spoken.push({ box: parts.inputBox, scroller: parts.input, seen: parts.input.querySelector("mark") });
  }
  if (said.errors) spoken.push({ box: parts.errorsBox, scroller: parts.errors, seen: null });
  if (said.heldErrors) spoken.push({ box: parts.heldErrorsBox, scroller: parts.heldErrors, seen: null });
  return spoken;
}

// The input given to the program: the part read underlined, what this step read marked,
// and an empty input named as such once the program has looked for some.
function drawInput(parts, input, before, step) {
  parts.inputBox.hidden = input === "" && !step.inputEnd;
  if (input === "") {
    parts.input.textContent = "(empty: nothing was given to read)";
    return;
  }
  const read = element("span", "read", "");
  drawWritten(read, input, before.input, step.input);
  const to = drawnTo(input, step.input);
  parts.input.replaceChildren(read, document.createTextNode(input.slice(step.input, to)));
  if (to < input.length) {
    const left = input.slice(to);
    parts.input.append(element("span", "cut", "\n" + leftOutInWords(left, input[to - 1] === "\n", "later")));
  }
}

// ---- the step in words ----

// What the step is and what it changed, in sentences: the page shows them above the
// diagram, and a screen reader announces them.
export function sentence(trace, prepared, index, changes) {
  const steps = prepared.steps;
  const step = steps[index];
  const said = [where(trace, prepared, index)];
  const changed = changesInWords(prepared, index, changes);
  if (changed.length > 8) said.push("Changes: " + changed.slice(0, 8).join("; ") + "; and " + (changed.length - 8) + " more.");
  else if (changed.length) said.push("Changes: " + changed.join("; ") + ".");
  else if (index > 0 && step.event === "line" && changes.lost.size === 0) said.push("Nothing in memory changed.");
  const lost = lostInWords(step, changes);
  if (lost) said.push(lost);
  const before = index > 0 ? steps[index - 1] : step;
  const told = news(steps, index);
  if (told.delivered) said.push("Delivered to the output: " + quoted(trace.output.slice(before.output, step.output)) + ".");
  if (told.held) {
    // Text mostly joins what the buffer already held: only that is news.
    const added = before.held !== "" && step.held.startsWith(before.held);
    said.push((added ? "Added to the buffer" : "Held in the buffer") + ", not yet written out: " +
      quoted(added ? step.held.slice(before.held.length) : step.held) + ".");
  }
  if (told.read) said.push("Read from the input: " + quoted(trace.input.slice(before.input, step.input)) + ".");
  if (told.inputEnd) {
    said.push(trace.input ? "The program has read to the end of its input." :
      "The program looked for input, and standard input is empty: nothing was given to read.");
  }
  if (told.inputFailed) said.push(failedRead(prepared, index, changes));
  else if (told.inputCleared) said.push("std::cin is no longer in a failed state: it was cleared, and reads again.");
  if (told.heldErrors) said.push("Held for standard error, not yet written out: " + quoted(step.heldErrors) + ".");
  if (step.findings.length) said.push("memcheck found: " + step.findings.map((finding) => TraceModel.findingInWords(finding, prepared)).join("; ") + ".");
  if (told.errors) said.push("Written to standard error: " + quoted(trace.errors.slice(before.errors, step.errors)) + ".");
  if (index === steps.length - 1 && trace.end) said.push(trace.end.sentence);
  return said.join(" ");
}

// A read from std::cin that failed, in words: which stream, its state now, and what the
// read set its variable to (the values that this step changed).
function failedRead(prepared, index, changes) {
  const step = prepared.steps[index];
  const after = TraceModel.factsAt(prepared, index).leaves;
  const name = namer(step);
  const arrays = TraceModel.arraysOf(step);
  const set = [...changes.leaves.keys()].filter((path) =>
    !TraceModel.enclosing(path).some((outer) => changes.leaves.has(outer)))
    .map((path) => name(path) + " was set to " + Values.brief(after.get(path), step.frames, arrays));
  const why = step.inputFailed.includes("bad") ? "a read from std::cin failed badly (badbit)"
    : step.inputEnd || step.inputFailed.includes("eof") ? "a read from std::cin failed: it met the end of its input"
      : "a read from std::cin failed: the input there does not make the value asked for";
  return why.charAt(0).toUpperCase() + why.slice(1) + ". std::cin is now in a failed state, and reads nothing more until std::cin.clear()" +
    (set.length ? "; " + set.join(", ") : "") + ".";
}

// A text quoted in a sentence: a long one by its start and its end, with its length, so
// that a screen reader does not read out a whole buffer at every step.
function quoted(text) {
  if (text.length <= 120) return JSON.stringify(text);
  return JSON.stringify(text.slice(0, whole(text, 60))) + " \u2026 " +
    JSON.stringify(text.slice(whole(text, text.length - 40))) + " (" + text.length + " characters in all)";
}

// A place to cut `text` near `at` that splits no character: before a character written in
// two UTF-16 units, not between them.
function whole(text, at) {
  const code = text.charCodeAt(at);
  return code >= 0xdc00 && code <= 0xdfff ? at - 1 : at;
}

function where(trace, prepared, index) {
  const step = prepared.steps[index];
  const running = step.frames[step.frames.length - 1];
  if (step.event === "return") {
    const returning = TraceModel.returningFrame(prepared, index);
    const call = returning ? TraceModel.callOf(returning) : step.returned.function;
    return call + " returned " + Values.brief(step.returned.value, step.frames, TraceModel.arraysOf(step)) + " to " +
      (running ? TraceModel.callOf(running) + ", line " + running.line : "its caller") + ".";
  }
  if (step.event === "arrival") return arrivalSentence(trace, prepared, index);
  // A signal ended the process here; the trace's ending, said after, names it and its cause
  // where it is known (the pointer a line read through, an abort's own message).
  if (step.event === "signal") return "The process ended at line " + step.line + " of " + step.file + ".";
  if (step.event === "exited") return "The process has ended.";
  return "Step " + index + ": line " + step.line + " of " + step.file + " is next, in " + running.function + ".";
}

// A signal's arrival, and what became of it as the next step shows: its handler's first
// line, the end of the process, or the line the program was at, run on.
function arrivalSentence(trace, prepared, index) {
  const step = prepared.steps[index];
  const next = prepared.steps[index + 1];
  const arrives = step.signal + " arrives at line " + step.line + " of " + step.file;
  if (!next) return arrives + ".";
  if (next.event === "exited") return arrives + "; the process ends.";
  if (next.frames.length > step.frames.length) return arrives + "; its handler, " + next.frames[next.frames.length - 1].function + ", runs.";
  return arrives + "; the program runs on.";
}

function changesInWords(prepared, index, changes) {
  if (index === 0) return [];
  const step = prepared.steps[index];
  const before = TraceModel.factsAt(prepared, index - 1).leaves;
  const after = TraceModel.factsAt(prepared, index).leaves;
  const name = namer(step);
  const arrays = TraceModel.arraysOf(step);
  const plain = (value) => Values.isAddress(value) && !Values.isReference(value)
    ? Values.targetName(value, step.frames, arrays) : Values.brief(value, step.frames, arrays);
  const words = [];
  changes.frames.forEach((depth) => words.push("called " + TraceModel.callOf(step.frames[depth])));
  changes.variables.forEach((path) => words.push("new variable " + name(path) + " = " + plain(after.get(path) ?? "")));
  for (const [path, mark] of changes.leaves) {
    // An aggregate that changed is said whole, and what changed inside it not again.
    if (TraceModel.enclosing(path).some((outer) => changes.leaves.has(outer))) continue;
    if (mark === "new" && path === TraceModel.ownerOf(path) && !path.startsWith("#")) {
      const block = step.blocks.find((candidate) => candidate.id === path);
      words.push(path + " now known as " + Values.blockType(block) + ": " + plain(after.get(path)));
    } else {
      words.push(mark === "new" ? name(path) + " = " + plain(after.get(path))
        : name(path) + ": " + plain(before.get(path)) + " \u2192 " + plain(after.get(path)));
    }
  }
  changes.blocks.forEach((id) => {
    const block = step.blocks.find((candidate) => candidate.id === id);
    words.push("new block " + id + (block && block.type ? " (" + Values.blockType(block) + ")" : ""));
  });
  changes.released.forEach((id) => words.push("released " + id));
  changes.dangling.forEach((path) => words.push(name(path) + " now dangling"));
  return words;
}

// The blocks that the program lost at this step, said as one sentence.
function lostInWords(step, changes) {
  const lost = TraceModel.lostInOrder(step, changes.lost);
  if (lost.length === 0) return null;
  const listed = lost.length === 1 ? lost[0] : lost.slice(0, -1).join(", ") + " and " + lost[lost.length - 1];
  return listed + (lost.length === 1 ? " is" : " are") + " lost: nothing the program holds points to " +
    (lost.length === 1 ? "it" : "them") + " any more.";
}

// Names a leaf's path as the source would: "current->link" for a field of the block that
// the running frame's `current` points to, "previous" for a variable of the running
// frame, "main: rows[0]" for one of another frame, "b1's value" for a part of a library
// container's element, "b2.link" otherwise.
function namer(step) {
  const depth = step.frames.length - 1;
  const aliases = new Map();
  for (const variable of depth >= 0 ? step.frames[depth].variables : []) {
    const value = variable.value;
    if (Values.isAddress(value) && value.block !== undefined && !value.offset && !aliases.has(value.block)) {
      aliases.set(value.block, variable.name);
    }
  }
  return (path) => {
    const owner = TraceModel.ownerOf(path);
    if (owner.startsWith("#")) {
      const inFrame = TraceModel.depthOf(owner);
      const rest = unhidden(path.slice(path.indexOf(".") + 1));
      return inFrame === depth ? rest : step.frames[inFrame].function + ": " + rest;
    }
    const alias = aliases.get(owner);
    const rest = path.slice(owner.length);
    // A library container's element by its part: "b1's value", not the library's names.
    const block = step.blocks.find((candidate) => candidate.id === owner);
    const part = block ? Values.nodePart(block, rest) : null;
    if (part) return owner + "'s " + part;
    return alias && rest.startsWith(".") ? alias + "->" + rest.slice(1) : path;
  };
}

// A name met again in a frame, "x~2" for the second x (TraceModel.variablesWithPaths), as a
// learner would tell it: "x (the 2nd x)".
function unhidden(rest) {
  return rest.replace(/^([^.[~]+)~(\d+)/, (whole, name, count) =>
    name + " (the " + count + (count === "2" ? "nd" : count === "3" ? "rd" : "th") + " " + name + ")");
}
