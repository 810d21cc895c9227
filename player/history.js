// A value's history: every step at which the value at a path (a page path, as
// trace_model.js names them: "#2.sum", "b1.link", "b0[2]") got its content, what it was
// before and after, and the line whose running gave it; and its origins: for a block, its
// `new` and its release; for a frame, its call and its return; for a pointer, the step that
// made it point where it points. Pure: it reads prepared steps (TraceModel.prepare) only.
//
// A frame's variable lives as long as its call: the call at the same depth, running the
// same function, over the steps in a row that show it. A block lives over the steps that
// hold it, its id being its own for the whole trace. Steps that share a packed frame or
// block (the same number) share its values, so only the steps where that number changes
// are read.

import * as Values from "./values.js";

// The history of the value at `path` as step `index` shows it, or null when that step
// shows no such value: { path, owner, first, last, entries, origins }. `entries` are the
// steps where something happened to the value, oldest first, each with `step`, `kind`,
// `before` and `after` (values, or null where there was none) and `by`, the line that ran
// just before that step ({ file, line, function }, or null at step 0). The kinds: the value
// "appeared" (a variable's declaration ran, a block was made), "changed", was "gone" (its
// call or scope ended) or "released" with its block; a pointer kept its address but went
// "dangling", its block released; its block was "lost"; or memcheck had a "finding" about
// its block (then `finding` is it), though the block may be released by then.
export function historyOf(prepared, index, path) {
  const steps = prepared.steps;
  const home = steps[index];
  if (!home || valueAt(home, path) === undefined) return null;
  const life = lifeOf(prepared, index, path);
  const entries = [];
  let before = null;
  let beforeKey = null;
  let number = null;
  let wasLost = false;
  const add = (at, kind, value, extra = {}) =>
    entries.push({ step: at, kind, before, after: value === undefined ? null : value, by: lineBefore(steps, at), ...extra });
  for (let at = life.first; at <= life.last; at++) {
    findingsAt(steps[at], life, before).forEach((finding) => add(at, "finding", before, { finding }));
    const holder = holderNumber(steps[at], life);
    if (holder === number && at > life.first) continue;
    number = holder;
    const value = valueAt(steps[at], path);
    const key = value === undefined ? null : deepKey(value);
    if (key === beforeKey) {
      if (value !== undefined && danglesNow(before, value)) add(at, "dangling", value);
      before = value === undefined ? null : value;
    } else {
      add(at, beforeKey === null ? "appeared" : key === null ? "gone" : "changed", value);
      before = value === undefined ? null : value;
      beforeKey = key;
    }
    const lost = life.block !== undefined && steps[at].blocks.some((block) => block.id === life.block && block.lost);
    if (lost && !wasLost) add(at, "lost", before);
    wasLost = lost;
  }
  if (life.last + 1 < steps.length && beforeKey !== null) {
    const after = steps[life.last + 1];
    const released = life.block !== undefined && after.released.some((block) => block.id === life.block);
    add(life.last + 1, released ? "released" : "gone", null);
  }
  // What memcheck found about a block after its release: a second release, a use.
  if (life.block !== undefined) {
    for (let at = life.last + 1; at < steps.length; at++) {
      findingsAt(steps[at], life, null).forEach((finding) => add(at, "finding", null, { finding }));
    }
  }
  entries.sort((one, other) => one.step - other.step);
  return { path, owner: life.owner, first: life.first, last: life.last, entries,
    origins: originsOf(prepared, life, entries, index) };
}

// The findings of `step` about the block that owns the value, or that the pointer `value`
// points into.
function findingsAt(step, life, value) {
  const block = life.block !== undefined ? life.block
    : value && Values.isAddress(value) ? (value.block ?? value.released) : undefined;
  return block === undefined ? [] : step.findings.filter((finding) => finding.block === block);
}

// Whether a pointer that kept its address points now into the block it pointed into,
// released.
function danglesNow(was, value) {
  return Values.isAddress(was) && Values.isAddress(value) && was.block !== undefined && value.released === was.block;
}

// The step that gave the value its present content at step `index`: the last entry at or
// before it that did, or null.
export function why(history, index) {
  let found = null;
  for (const entry of history.entries) {
    if (entry.step <= index && (entry.kind === "appeared" || entry.kind === "changed")) found = entry;
  }
  return found;
}

// The value at `path` in `step`, or undefined where the step has none.
export function valueAt(step, path) {
  const found = /^(?:#(\d+)\.([^.[]+)|([^.[#]+))/.exec(path);
  if (!found) return undefined;
  let value;
  if (found[1] !== undefined) {
    const frame = step.frames[Number(found[1])];
    if (!frame) return undefined;
    value = variableOf(frame, found[2]);
  } else {
    const block = step.blocks.find((candidate) => candidate.id === found[3]);
    value = block ? block.value : undefined;
  }
  let at = found[0];
  while (value !== undefined && value !== null && at.length < path.length) {
    const parts = Values.partsOf(value, at) || [];
    const part = parts.find((each) => !each.gap && path.startsWith(each.path) &&
      (path.length === each.path.length || path[each.path.length] === "." || path[each.path.length] === "["));
    if (!part) return undefined;
    value = part.value;
    at = part.path;
  }
  return value === null ? undefined : value;
}

// A frame's variable by its page name: "x", or "x~2" for the second x of the frame.
function variableOf(frame, name) {
  const [plain, count] = name.split("~");
  let seen = 0;
  for (const variable of frame.variables) {
    if (variable.name === plain && ++seen === (Number(count) || 1)) return variable.value;
  }
  return undefined;
}

// A key that is the same exactly when the whole value is: each part compared by
// Values.sameness, which compares an aggregate by its shape only.
export function deepKey(value) {
  const parts = Values.partsOf(value, "");
  if (parts === null) return Values.sameness(value);
  return Values.sameness(value) + "{" + parts.map((part) => part.gap ? "" : deepKey(part.value)).join("|") + "}";
}

// The steps over which the owner of `path` (a call, or a block) lives around step `index`.
function lifeOf(prepared, index, path) {
  const steps = prepared.steps;
  const frameAt = /^#(\d+)\./.exec(path);
  if (frameAt) {
    const depth = Number(frameAt[1]);
    const name = steps[index].frames[depth].function;
    const holds = (step) => step.frames.length > depth && step.frames[depth].function === name;
    let first = index;
    while (first > 0 && holds(steps[first - 1])) first--;
    let last = index;
    while (last + 1 < steps.length && holds(steps[last + 1])) last++;
    return { owner: "#" + depth, depth, function: name, first, last };
  }
  const id = /^[^.[]+/.exec(path)[0];
  const holds = (step) => step.blocks.some((block) => block.id === id);
  let first = prepared.firstSeen.get(id) ?? index;
  let last = index;
  while (last + 1 < steps.length && holds(steps[last + 1])) last++;
  return { owner: id, block: id, first, last };
}

// The packed number of the frame or block that holds the value at step `step`: the same
// number, the same value.
function holderNumber(step, life) {
  if (life.block === undefined) return step.frameNumbers[life.depth];
  const at = step.blocks.findIndex((block) => block.id === life.block);
  return at < 0 ? -1 : step.blockNumbers[at];
}

// The line whose running led to step `index`: the line of the step before.
function lineBefore(steps, index) {
  const before = steps[index - 1];
  if (!before || before.file === null) return null;
  const running = before.frames[before.frames.length - 1];
  return { file: before.file, line: before.line, function: running ? running.function : null };
}

// Where the value's owner and, for a pointer, its target came from, as steps: each
// { what, step } with `what` one of "new", "released", "call", "return", "target".
function originsOf(prepared, life, entries, index) {
  const steps = prepared.steps;
  const origins = [];
  if (life.block !== undefined) {
    origins.push({ what: "new", step: life.first });
    const release = steps.findIndex((step, at) => at > life.last &&
      step.released.some((block) => block.id === life.block));
    if (release >= 0) origins.push({ what: "released", step: release });
  } else {
    origins.push({ what: "call", step: life.first });
    const after = steps[life.last + 1];
    if (after && after.event === "return") origins.push({ what: "return", step: life.last + 1 });
  }
  // A pointer that moved within what it points into (along an array) got its target when
  // it first pointed into it.
  const upTo = entries.filter((entry) => entry.step <= index);
  const present = upTo[upTo.length - 1];
  if (present && present.kind !== "gone" && Values.isAddress(present.after)) {
    let from = upTo.length - 1;
    while (from > 0 && Values.isAddress(upTo[from - 1].after) &&
      targetOf(upTo[from - 1].after) === targetOf(present.after)) from--;
    origins.push({ what: "target", step: upTo[from].step });
  }
  return origins;
}

// What a pointer points into, whatever its offset: a block, a frame's variable, null.
function targetOf(value) {
  if (value.null) return "null";
  if (value.block !== undefined) return value.block;
  if (value.released !== undefined) return value.released;
  if (value.frame !== undefined) return "#" + value.frame + "." + value.variable;
  return "@" + (value.pointer || value.reference);
}
