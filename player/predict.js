// Questions to answer before seeing a step: made from a run's own steps, with no one
// writing them, so that any run (a scenario, the learner's own) has them. Each asks what
// the line about to run will do: where a pointer will point, what a value will hold, which
// block will be made, released or lost, where the output will go, what memcheck will find,
// what a call will return. Pure: it reads prepared steps (TraceModel.prepare) only.
//
// A question is asked at the step before the one it is about, and its right answer is
// what the trace holds at that one. Only steps whose change teaches get a question, one in
// GAP steps at most, the most telling first; none asks what the page already shows.

import * as Values from "./values.js";
import * as TraceModel from "./trace_model.js";

// Steps between two questions, at the least.
export const GAP = 4;

// How telling each kind of change is, when two compete for the same steps: a link of a
// block turned tells more than a variable pointed elsewhere.
const WEIGHT = { finding: 6, lost: 6, link: 5, block: 4, pointer: 3, return: 3, output: 3, value: 2 };

// The words for memcheck's kinds of finding, as choices; "none" is no finding.
export const FINDING_KINDS = {
  none: "no error",
  "invalid-read": "a read of memory the program does not hold (past a block, or a block released)",
  "invalid-write": "a write to memory the program does not hold (past a block, or a block released)",
  "unset-decision": "a decision made on a value not set",
  "unset-value": "a value not set used where its value matters",
  "unset-output": "bytes not set sent to the output",
  "invalid-release": "a release of memory that is not a block, or a second release",
  "mismatched-release": "a release by the wrong form (delete for new[], delete[] for new)",
};

// At most this many blocks are offered as choices besides the right one: a long run may
// hold hundreds, and a list of them all is read by no one.
const BLOCK_CHOICES = 7;

// The steps are chosen a stretch of STRETCH steps at a time, each stretch on its own, so
// that the question of a step costs the reading of its stretch only, however long the run.
const STRETCH = 32;

// The question asked before step `index` is drawn, or null. A question is
// { step, kind, prompt, choices: [{ key, label }] or null for an integer to type, answer
//   (a choice's key, or the integer as text), path: the page path of the value asked about,
//   or null, place: where that value lies, for readers of the trace: { frame, variable,
//   parts } or { block, parts } }.
export function questionAt(prepared, index) {
  return stretchOf(prepared, Math.floor(index / STRETCH)).find((question) => question.step === index) || null;
}

// Every question of a run, in the order of their steps.
export function questionsOf(prepared) {
  const all = [];
  for (let stretch = 0; stretch * STRETCH < prepared.steps.length; stretch++) all.push(...stretchOf(prepared, stretch));
  return all;
}

// The questions of one stretch: the most telling first, then the earliest, each keeping
// GAP - 1 steps around it free; the last GAP - 1 steps of a stretch are left free, so that
// no question stands too near the next stretch's first.
function stretchOf(prepared, stretch) {
  prepared.questions = prepared.questions || new Map();
  if (prepared.questions.has(stretch)) return prepared.questions.get(stretch);
  const first = Math.max(1, stretch * STRETCH);
  const end = Math.min(prepared.steps.length, (stretch + 1) * STRETCH - GAP + 1);
  const candidates = [];
  for (let index = first; index < end; index++) {
    const made = candidateAt(prepared, index);
    if (made) candidates.push(made);
  }
  const weight = (question) => WEIGHT[question.kind === "pointer" && question.place.block ? "link"
    : question.kind === "block" && question.answer.startsWith("lose ") ? "lost" : question.kind];
  candidates.sort((one, other) => weight(other) - weight(one) || one.step - other.step);
  const taken = new Set();
  const chosen = [];
  for (const candidate of candidates) {
    let free = true;
    for (let near = candidate.step - GAP + 1; near < candidate.step + GAP && free; near++) free = !taken.has(near);
    if (!free) continue;
    taken.add(candidate.step);
    chosen.push(candidate);
  }
  chosen.sort((one, other) => one.step - other.step);
  prepared.questions.set(stretch, chosen);
  return chosen;
}

// The question about step `index`, or null when its change teaches nothing that can be
// asked: the most telling of the changes it makes.
export function candidateAt(prepared, index) {
  const before = prepared.steps[index - 1];
  const after = prepared.steps[index];
  // A signal's arrival or a fault is no line's doing; the end of the process is not either.
  if (before.event !== "line" && before.event !== "return") return null;
  if (after.event === "exited" || before.frames.length === 0) return null;
  // A block lost goes with the pointer that lost it: the block is the question.
  return findingQuestion(before, after, index) || blockQuestion(prepared, index) ||
    pointerQuestion(prepared, index) || returnQuestion(prepared, index) ||
    outputQuestion(before, after, index) || valueQuestion(prepared, index);
}

// ---- each kind of question ----

// memcheck's first finding at the line, as memcheck reported them.
function findingQuestion(before, after, index) {
  if (!after.findings.length) return null;
  const kind = after.findings[0].kind;
  if (!(kind in FINDING_KINDS)) return null;
  const which = after.findings.length > 1 ? "and which first?" : "and which?";
  return { step: index, kind: "finding", prompt: "Will memcheck find an error when line " + before.line + " runs, " + which,
    choices: Object.entries(FINDING_KINDS).map(([key, label]) => ({ key, label })), answer: kind, path: null, place: null };
}

// A pointer that this line turns to another block or to null: a link turned. A pointer
// turned to a block made on this same line is left to the question of the block.
function pointerQuestion(prepared, index) {
  const before = prepared.steps[index - 1];
  const changes = TraceModel.changesAt(prepared, index);
  const was = TraceModel.factsAt(prepared, index - 1).leaves;
  const now = TraceModel.factsAt(prepared, index).leaves;
  const inView = before.blocks.map((block) => block.id);
  for (const [path, mark] of changes.leaves) {
    const old = was.get(path);
    const value = now.get(path);
    if (mark !== "changed" || !plainPointer(old) || !plainPointer(value)) continue;
    const answer = targetKey(value);
    if (answer === null || (answer !== "null" && !inView.includes(answer))) continue;
    const place = placeOf(path);
    if (!place) continue;
    const blocks = choiceBlocks(inView, answer, targetKey(old));
    const choices = [...blocks.map((id) => ({ key: id, label: id + blockWords(before, id) })),
      { key: "null", label: "null" }, { key: "unchanged", label: "where it points now (" + targetWords(old, before) + ")" }];
    return { step: index, kind: "pointer", prompt: "After line " + before.line + " runs, where will " +
      nameOf(before, path) + " point?", choices, answer, path, place };
  }
  return null;
}

// A block made, one released or one lost by the line (one of them only: two would be two
// answers). Losing a block is offered only in a run whose trace marks blocks lost.
function blockQuestion(prepared, index) {
  const before = prepared.steps[index - 1];
  const after = prepared.steps[index];
  const inView = before.blocks.map((block) => block.id);
  const made = after.blocks.filter((block) => !inView.includes(block.id)).map((block) => block.id);
  const released = after.released.map((block) => block.id);
  const wasLost = new Set(before.blocks.filter((block) => block.lost).map((block) => block.id));
  const lost = after.blocks.filter((block) => block.lost && !wasLost.has(block.id)).map((block) => block.id);
  if (made.length + released.length + lost.length !== 1) return null;
  const gone = released[0] || lost[0] || null;
  if (gone && !inView.includes(gone)) return null;
  const answer = made.length ? "new" : released.length ? "release " + gone : "lose " + gone;
  const offered = choiceBlocks(inView, gone, null);
  const losing = marksLost(prepared) ? offered.filter((id) => !wasLost.has(id)) : [];
  const choices = [{ key: "nothing", label: "no block is made, released or lost" },
    { key: "new", label: "a new block is made" },
    ...offered.map((id) => ({ key: "release " + id, label: id + blockWords(before, id) + " is released" })),
    ...losing.map((id) => ({ key: "lose " + id, label: id + blockWords(before, id) + " is lost: nothing points to it any more" }))];
  return { step: index, kind: "block", prompt: "What will line " + before.line + " do to the free store?",
    choices, answer, path: null, place: null };
}

// Whether the run's trace marks blocks lost anywhere (a tracer that does not, marks none).
function marksLost(prepared) {
  if (prepared.marksLost === undefined) {
    prepared.marksLost = prepared.steps.some((step) => step.blocks.some((block) => block.lost));
  }
  return prepared.marksLost;
}

// An integer or a bool returned, unless the returning call holds it in view already.
function returnQuestion(prepared, index) {
  const after = prepared.steps[index];
  if (after.event !== "return") return null;
  const returning = TraceModel.returningFrame(prepared, index);
  const value = after.returned.value;
  const text = integerText(value);
  if (!returning || (text === null && typeof value !== "boolean")) return null;
  const said = Values.scalarText(value);
  if (returning.variables.some((variable) => Values.scalarText(variable.value) === said)) return null;
  const prompt = "What will " + TraceModel.callOf(returning) + " return?";
  if (text !== null) return { step: index, kind: "return", prompt, choices: null, answer: text, path: null, place: null };
  return { step: index, kind: "return", prompt, choices: [{ key: "true", label: "true" }, { key: "false", label: "false" }],
    answer: String(value), path: null, place: null };
}

// Text the line writes: delivered to the output at once, or kept in the buffer. A line
// that does both (a buffer filled and partly written out) is not asked about.
function outputQuestion(before, after, index) {
  const delivered = after.output > before.output;
  const kept = after.held !== before.held && after.held.startsWith(before.held) && after.held !== "";
  if (delivered === kept || (delivered && after.held !== "")) return null;
  return { step: index, kind: "output", prompt: "Line " + before.line + " writes to standard output. Where will its text be once the line has run?",
    choices: [{ key: "screen", label: "on the screen: the output so far" + (before.held ? ", with what the buffer held" : "") },
      { key: "buffer", label: "in the buffer, not yet on the screen" }, { key: "nothing", label: "nowhere: nothing is written" }],
    answer: delivered ? "screen" : "buffer", path: null, place: null };
}

// An integer that the line sets to a new number; one set after a loop is the telling one,
// and the weights leave the rest to fill the steps no other question wants.
function valueQuestion(prepared, index) {
  const before = prepared.steps[index - 1];
  const changes = TraceModel.changesAt(prepared, index);
  const was = TraceModel.factsAt(prepared, index - 1).leaves;
  const now = TraceModel.factsAt(prepared, index).leaves;
  for (const [path, mark] of changes.leaves) {
    if (mark !== "changed" || integerText(was.get(path)) === null) continue;
    const answer = integerText(now.get(path));
    const place = placeOf(path);
    if (answer === null || !place) continue;
    return { step: index, kind: "value", prompt: "After line " + before.line + " runs, what will " + nameOf(before, path) +
      " hold? (now " + integerText(was.get(path)) + ")", choices: null, answer, path, place };
  }
  return null;
}

// ---- checking an answer ----

// Whether `given` (a choice's key, or typed text) is the question's answer: a typed
// integer is compared as a number, whatever spaces or leading zeros it has.
export function isRight(question, given) {
  if (question.choices) return given === question.answer;
  const typed = String(given).trim();
  if (!/^[-+]?\d+$/.test(typed)) return false;
  return BigInt(typed) === BigInt(question.answer);
}

// The right answer in words.
export function answerWords(question) {
  if (!question.choices) return question.answer;
  return question.choices.find((choice) => choice.key === question.answer).label;
}

// ---- reading values ----

function plainPointer(value) {
  return Values.isAddress(value) && !Values.isReference(value);
}

// A pointer's target as a choice's key: "null", or a block it points to the start of;
// null for any other target (into the middle of a block, a variable, outside).
function targetKey(value) {
  if (value.null) return "null";
  return value.block !== undefined && !value.offset ? value.block : null;
}

function targetWords(value, step) {
  return Values.targetName(value, step.frames, TraceModel.arraysOf(step));
}

// An integer, as text, or null for any other value.
function integerText(value) {
  if (typeof value === "number" && Number.isInteger(value)) return String(value);
  if (typeof value === "object" && value !== null && typeof value.integer === "string") return value.integer;
  return null;
}

// The blocks offered: the right one (if a block) and the one pointed at now, then the
// others in view, oldest first, up to BLOCK_CHOICES in all.
function choiceBlocks(inView, right, present) {
  const first = [right, present].filter((id) => id && id !== "null" && inView.includes(id));
  const rest = inView.filter((id) => !first.includes(id));
  return [...new Set(first)].concat(rest).slice(0, Math.max(BLOCK_CHOICES, first.length)).sort(byAge);
}

const byAge = (one, other) => Number(one.slice(1)) - Number(other.slice(1));

function blockWords(step, id) {
  const block = step.blocks.find((candidate) => candidate.id === id);
  return block && block.type ? " (" + block.type + ")" : "";
}

// Where a page path's value lies, as a reader of the raw trace finds it: a frame's
// variable by depth and name, or a block by id, then field names and element indexes.
// Null for a variable whose name the frame holds twice ("x~2").
export function placeOf(path) {
  const owner = TraceModel.ownerOf(path);
  const parts = [];
  // A field's name may be a library container's key, in brackets (a map's `["cat"]`).
  for (const found of path.slice(owner.length).matchAll(/\.(\[[^\]]*\]|[^.[]+)|\[(\d+)\]/g)) {
    parts.push(found[1] !== undefined ? found[1] : Number(found[2]));
  }
  // A key holding a dot or a bracket could be read more than one way: no place, no question.
  if (owner + parts.map((part) => typeof part === "number" ? "[" + part + "]" : "." + part).join("") !== path) return null;
  if (!owner.startsWith("#")) return { block: owner, parts };
  const variable = owner.slice(owner.indexOf(".") + 1);
  if (variable.includes("~")) return null;
  return { frame: TraceModel.depthOf(owner), variable, parts };
}

// A value's name as the source would say it: "current->link" for a field of the block
// that the running frame's `current` points to, "sum" for the running frame's own,
// "main's rows[0]" for another frame's, "b2.link" otherwise.
function nameOf(step, path) {
  const place = placeOf(path);
  const rest = place.parts.map((part) => typeof part === "number" ? "[" + part + "]" :
    part.startsWith("[") ? part : "." + part).join("");
  const depth = step.frames.length - 1;
  if (place.frame !== undefined) {
    const name = place.variable + rest;
    return place.frame === depth ? name : step.frames[place.frame].function + "'s " + name;
  }
  const running = depth >= 0 ? step.frames[depth].variables : [];
  const alias = running.find((variable) => plainPointer(variable.value) && variable.value.block === place.block &&
    !variable.value.offset);
  return alias && rest.startsWith(".") ? alias.name + "->" + rest.slice(1) + " (" + place.block + rest + ")" : place.block + rest;
}
