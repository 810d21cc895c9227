// The page's model outside the browser: what each step holds, what changed since the step
// before, what the step's sentence says of it, and where the layout puts and how it sizes
// each block. Small traces made by hand, one per kind of change, each read as the page
// reads it.
//
//   node --test player/tests/model.test.mjs

import { test } from "node:test";
import assert from "node:assert/strict";
import * as TraceModel from "../trace_model.js";
import * as Values from "../values.js";
import * as Layout from "../layout.js";
import { SHOWN_LINES, SHOWN_UNITS, drawnFrom, leftOutInWords, sentence, sourceLines } from "../panels.js";
import * as History from "../history.js";
import * as LineRuns from "../line_runs.js";
import { compactCall } from "../call_chain.js";
import { nameOf } from "../history_view.js";
import { keptBox } from "../kept_boxes.js";

const FILE = "model/main.cpp";
const NULL = { pointer: "0x0", null: true };

// A variable of a frame, and a frame, as a trace holds them.
const variable = (name, value, kind = "local") =>
  ({ name, kind, type: "t", address: "0x7ff0", size: 8, value });
const frame = (name, variables, line = 3) => ({ function: name, file: FILE, line, variables });
const block = (id, value, type = "int[2]", size = 8) =>
  ({ id, address: "0x5000", size, by: "new[]", type, value });
const pointer = (id, offset = 0) => ({ pointer: "0x5000", block: id, offset });
const vector = (...elements) =>
  ({ library: "std::vector<int>", summary: null, elements, count: elements.length });
const record = (fields) => ({ fields: Object.entries(fields).map(([name, value]) => ({ name, value })) });
// A string of 2 + `left` characters, of which the trace keeps 2; and a class of 10,000
// members, of which it shows the first and the last, `last` its value.
const longText = (left) => ({ library: "std::string", summary: null, text: "ab", text_cut: left });
const wide = (last) => ({ fields: [{ name: "f0", value: 0 }, { name: "f9999", value: last }], count: 10000, gap: 1 });
// A block of two 24-byte vectors that new[] made, after the 8 bytes of their count that it
// keeps.
const counted = (...vectors) =>
  ({ ...block("b0", { elements: vectors, count: vectors.length }, "std::vector<int>[2]", 56), start: 8 });

// A step: `frames` and `blocks`, and the blocks released at it.
const step = (frames, blocks = [], released = []) => ({
  event: "line", file: FILE, line: 3, frames, blocks, released, output: 0, held: "", errors: 0,
  held_errors: "",
});

// The steps packed as build_page.py packs them, each frame and block by its number, and
// made whole again by the page's model.
function prepared(steps) {
  const trace = { output: "", errors: "", end: null, frames: [], blocks: [], steps: [] };
  for (const each of steps) {
    const numbers = (items, table) => items.map((item) => table.push(item) - 1);
    trace.steps.push({ ...each, frames: numbers(each.frames, trace.frames),
      blocks: numbers(each.blocks, trace.blocks) });
  }
  return { trace, ready: TraceModel.prepare(trace) };
}

// What step `index` changed, as plain lists, whether it counts as a change in memory, and
// its sentence.
function changesAt(steps, index) {
  const { trace, ready } = prepared(steps);
  const changes = TraceModel.changesAt(ready, index);
  return {
    frames: [...changes.frames], variables: [...changes.variables], blocks: [...changes.blocks],
    released: [...changes.released], dangling: [...changes.dangling], lost: [...changes.lost],
    leaves: Object.fromEntries(changes.leaves), memory: TraceModel.changesMemory(changes),
    said: sentence(trace, ready, index, changes),
  };
}

const main = (...variables) => frame("main", variables);
// A std::map<std::string, int>'s entry in its node, and a structured binding to its count.
const text = (characters) => ({ library: "std::string", summary: null, text: characters });
const mapEntry = (id, count) => block(id, record({
  _M_color: { enumerator: "_S_red" }, _M_parent: { pointer: "0x7ff8", frame: 0, variable: "counts", offset: 8 },
  _M_left: NULL, _M_right: NULL,
  _M_storage: { library: "std::pair<const std::string, int>", summary: null, ...record({ first: text("cat"), second: count }) },
}), "std::_Rb_tree_node<std::pair<const std::string, int>>", 72);
const mapEntryCount = (count) => ({ reference: "0x5040", block: "b1", offset: 64, value: count });
const listNode = (id) => block(id, record({ _M_next: NULL, _M_prev: NULL, _M_storage: text("dog") }),
  "std::_List_node<std::string>", 48);
const none = { frames: [], variables: [], blocks: [], released: [], dangling: [], lost: [] };

// Each case: steps, the step looked at, the changes expected there (lists and leaves), the
// words its sentence must hold and those it must not.
const CASES = [
  {
    name: "a vector that grows is changed, its new element new, said once",
    steps: [step([main(variable("v", vector(7)))]), step([main(variable("v", vector(7, 8)))])],
    leaves: { "#0.v": "changed", "#0.v[1]": "new" },
    says: ["Changes: v: {7} \u2192 {7, 8}."], never: ["v[1]"],
  },
  {
    name: "a vector that shrinks is changed",
    steps: [step([main(variable("v", vector(7, 8)))]), step([main(variable("v", vector(7)))])],
    leaves: { "#0.v": "changed" },
    says: ["v: {7, 8} \u2192 {7}"], never: ["Nothing in memory changed"],
  },
  {
    name: "a vector that is cleared is changed",
    steps: [step([main(variable("v", vector(7, 8)))]), step([main(variable("v", vector(7)))]),
      step([main(variable("v", vector()))])],
    at: 2,
    leaves: { "#0.v": "changed" },
    says: ["v: {7} \u2192 {}"], never: ["Nothing in memory changed"],
  },
  {
    name: "an element replaced is changed, the vector not",
    steps: [step([main(variable("v", vector(7, 8)))]), step([main(variable("v", vector(7, 9)))])],
    leaves: { "#0.v[1]": "changed" },
    says: ["v[1]: 8 \u2192 9"],
  },
  {
    name: "a struct replaced by a value not set",
    steps: [step([main(variable("s", record({ a: 1, b: 2 })))]),
      step([main(variable("s", { unset: true }))])],
    leaves: { "#0.s": "changed" },
    says: ["s: {1, 2} \u2192 not set"],
  },
  {
    name: "a value that becomes not set",
    steps: [step([main(variable("n", 5))]), step([main(variable("n", { unset: true }))])],
    leaves: { "#0.n": "changed" },
    says: ["n: 5 \u2192 not set"],
  },
  {
    name: "a text that changes",
    steps: [step([main(variable("s", { library: "std::string", summary: null, text: "hi" }))]),
      step([main(variable("s", { library: "std::string", summary: null, text: "hi!" }))])],
    leaves: { "#0.s": "changed" },
    says: ['s: "hi" \u2192 "hi!"'],
  },
  {
    name: "a block released, and the pointer into it dangling but not changed",
    steps: [step([main(variable("p", pointer("b0")))], [block("b0", { elements: [1, 2], count: 2 })]),
      step([main(variable("p", { pointer: "0x5000", outside: true, released: "b0", offset: 0 }))], [],
        [block("b0", { elements: [1, 2], count: 2 })])],
    released: ["b0"], dangling: ["#0.p"], leaves: {},
    says: ["released b0", "p now dangling"],
  },
  {
    name: "a new block, its values not marked one by one",
    steps: [step([main(variable("p", { pointer: "0x0", null: true }))]),
      step([main(variable("p", pointer("b0")))], [block("b0", { elements: [1, 2], count: 2 })])],
    blocks: ["b0"], leaves: { "#0.p": "changed" },
    says: ["new block b0 (int[2])", "p: null \u2192 b0[0]"], never: ["b0[0]:", "b0[1]"],
  },
  {
    name: "a new frame, its arguments not marked one by one",
    steps: [step([main(variable("n", 3))]),
      step([main(variable("n", 3)), frame("f", [variable("k", 3, "argument")], 9)])],
    frames: [1], leaves: {},
    says: ["called f(3)", "in f."], never: ["new variable"],
  },
  {
    name: "a variable that comes into scope is new, not its value",
    steps: [step([main(variable("n", 3))]), step([main(variable("n", 3), variable("v", vector(1)))])],
    variables: ["#0.v"], leaves: {},
    says: ["new variable v = {1}"],
  },
  {
    name: "a name that hides another is a variable of its own, said as the inner one",
    steps: [step([main(variable("x", 1), variable("x", 2))]), step([main(variable("x", 1), variable("x", 3))])],
    leaves: { "#0.x~2": "changed" },
    says: ["x (the 2nd x): 2 \u2192 3"], never: ["x~2"],
  },
  {
    name: "a block whose type is learnt later: its values now known",
    steps: [step([main(variable("p", pointer("b0")))], [block("b0", null, null, 16)]),
      step([main(variable("p", pointer("b0")))],
        [block("b0", record({ value: 1, link: { pointer: "0x0", null: true } }), "Node", 16)])],
    leaves: { "b0": "new", "b0.value": "new", "b0.link": "new" },
    says: ["b0 now known as Node: {1, \u2192 null}"], never: ["b0.value"],
  },
  ...[
    ["a double", { float: "0.1" }, { float: "0.05" }, "0.1 \u2192 0.05"],
    ["a zero that turns negative", { float: "0.0" }, { float: "-0.0" }, "0.0 \u2192 -0.0"],
    ["a char, its code shown where it does not print", { char: "'A'", code: 65 },
      { char: "'\\n'", code: 10 }, "'A' \u2192 '\\n' 10"],
    ["a bool", false, true, "false \u2192 true"],
    ["an enumeration", { enumerator: "red", number: 0 }, { enumerator: "blue", number: 6 }, "red \u2192 blue"],
    // Beyond 2^53 two integers that JSON numbers would read as one.
    ["an integer beyond JavaScript's exact ones", { integer: "18446744073709551615" },
      { integer: "18446744073709551614" }, "18446744073709551615 \u2192 18446744073709551614"],
  ].map(([kind, was, is, said]) => ({
    name: kind + ": a change is a change, said as the learner writes it",
    steps: [step([main(variable("x", was))]), step([main(variable("x", is))])],
    leaves: { "#0.x": "changed" },
    says: ["x: " + said], never: ["Nothing in memory changed"],
  })),
  {
    name: "a block whose elements follow new[]'s count: an element changed, a pointer to the first named by it",
    steps: [step([main(variable("p", { pointer: "0x0", null: true }))], [counted(vector(), vector())]),
      step([main(variable("p", pointer("b0", 8)))], [counted(vector(), vector(7))])],
    leaves: { "#0.p": "changed", "b0[1]": "changed", "b0[1][0]": "new" },
    says: ["p: null \u2192 b0[0]", "b0[1]: {} \u2192 {7}"], never: ["bytes"],
  },
  {
    name: "a library map's entry: said as the container's, its parts by key and value, a binding to it by its value",
    steps: [step([main()], [mapEntry("b1", 1)]),
      step([main(variable("count", mapEntryCount(2)))], [mapEntry("b1", 2)])],
    variables: ["#0.count"], leaves: { "b1._M_storage.second": "changed" },
    says: ["b1's value: 1 \u2192 2", "new variable count = 2"], never: ["_M_storage", "bytes", "the object"],
  },
  {
    name: "a new library list node is said as the list's",
    steps: [step([main()]), step([main()], [listNode("b2")])],
    blocks: ["b2"], leaves: {},
    says: ["new block b2 (node of std::list<std::string>)"], never: ["_List_node"],
  },
  {
    name: "a tail whose only pointer is overwritten: its blocks lost, said in the order of their chain",
    steps: [
      step([main(variable("head", pointer("b2")))], [
        block("b0", record({ item: 0, link: { pointer: "0x0", null: true } }), "Node", 16),
        block("b1", record({ item: 1, link: pointer("b0") }), "Node", 16),
        block("b2", record({ item: 2, link: pointer("b1") }), "Node", 16)]),
      step([main(variable("head", pointer("b2")))], [
        { ...block("b0", record({ item: 0, link: { pointer: "0x0", null: true } }), "Node", 16), lost: true },
        { ...block("b1", record({ item: 1, link: pointer("b0") }), "Node", 16), lost: true },
        block("b2", record({ item: 2, link: { pointer: "0x0", null: true } }), "Node", 16)])],
    leaves: { "b2.link": "changed" }, lost: ["b0", "b1"],
    says: ["head->link: b1 → null", "b1 and b0 are lost: nothing the program holds points to them any more."],
  },
  {
    name: "a block lost as its only pointer goes out of scope: a change, though no value changed",
    steps: [
      step([main(variable("p", pointer("b0")))], [block("b0", { elements: [1, 2], count: 2 })]),
      step([main()], [{ ...block("b0", { elements: [1, 2], count: 2 }), lost: true }])],
    leaves: {}, lost: ["b0"],
    says: ["b0 is lost: nothing the program holds points to it any more."], never: ["Nothing in memory changed"],
  },
  {
    name: "a read from std::cin that failed: the stream, its state, and what its variable was set to",
    steps: [step([main(variable("number", 12))]), { ...step([main(variable("number", 0))]), input_failed: ["fail"] }],
    leaves: { "#0.number": "changed" },
    says: ["A read from std::cin failed: the input there does not make the value asked for. std::cin is now in a failed state, " +
      "and reads nothing more until std::cin.clear(); number was set to 0."],
  },
  {
    name: "a failed read at the input's end, and the stream cleared later",
    steps: [step([main(variable("n", 1))]), { ...step([main(variable("n", 0))]), input_failed: ["eof", "fail"], input_end: true },
      { ...step([main(variable("n", 0))]), input_end: true }],
    at: 2, leaves: {}, memory: false,
    says: ["std::cin is no longer in a failed state: it was cleared, and reads again."],
  },
  {
    name: "a read that failed at the input's end says so",
    steps: [step([main(variable("n", 1))]), { ...step([main(variable("n", 0))]), input_failed: ["eof", "fail"], input_end: true }],
    leaves: { "#0.n": "changed" },
    says: ["A read from std::cin failed: it met the end of its input. std::cin is now in a failed state"],
  },
  {
    name: "a long string: the characters left out said after its text, a string that grows past them changed",
    steps: [step([main(variable("s", longText(99998)))]), step([main(variable("s", longText(99999)))])],
    leaves: { "#0.s": "changed" },
    says: ['s: "ab" \u2026 99998 more \u2192 "ab" \u2026 99999 more'],
  },
  {
    name: "a string too long for a sentence: said by its start and its length",
    steps: [step([main(variable("s", longText(1)))]),
      step([main(variable("s", { ...longText(4000), text: "b".repeat(1000) }))])],
    leaves: { "#0.s": "changed" },
    says: ['s: "ab" \u2026 1 more \u2192 "' + "b".repeat(40) + '" \u2026 (1000 characters and 4000 more)'],
    never: ["b".repeat(41)],
  },
  {
    name: "a class of many members: a member shown changed by its name, the members left out said as a count",
    steps: [step([main(variable("n", 1))]), step([main(variable("n", 1), variable("wide", wide(0)))]),
      step([main(variable("n", 1), variable("wide", wide(7)))])],
    at: 2, leaves: { "#0.wide.f9999": "changed" },
    says: ["wide.f9999: 0 \u2192 7"], never: ["f1:"],
  },
  {
    name: "a class of many members, new: its first members, the gap, its last",
    steps: [step([main(variable("n", 1))]), step([main(variable("n", 1), variable("wide", wide(7)))])],
    variables: ["#0.wide"], leaves: {},
    says: ["new variable wide = {0, \u2026, 7}"],
  },
  {
    name: "a NaN that stays NaN is no change",
    steps: [step([main(variable("x", { float: "nan" }))]), step([main(variable("x", { float: "nan" }))])],
    leaves: {}, memory: false,
    says: ["Nothing in memory changed."],
  },
  {
    name: "a step that changes nothing says so",
    steps: [step([main(variable("v", vector(7)))]), step([main(variable("v", vector(7)))])],
    leaves: {}, memory: false,
    says: ["Nothing in memory changed."],
  },
];

for (const each of CASES) {
  test(each.name, () => {
    const found = changesAt(each.steps, each.at ?? 1);
    for (const key of Object.keys(none)) assert.deepEqual(found[key], each[key] ?? [], key);
    assert.deepEqual(found.leaves, each.leaves, "the values marked");
    assert.equal(found.memory, each.memory ?? true, "whether memory changed");
    for (const words of each.says) assert.ok(found.said.includes(words), found.said + " says " + words);
    for (const words of each.never || []) assert.ok(!found.said.includes(words), found.said + " does not say " + words);
  });
}

// ---- the sentence's texts ----

test("a step's sentence quotes a long text by its start and its end, a short one whole", () => {
  const held = "<i>held</i>" + " and more".repeat(40);
  const steps = [step([main()]), { ...step([main()]), held }, { ...step([main()]), held: held + "!" },
    { ...step([main()]), held: "short" }];
  const { trace, ready } = prepared(steps);
  const said = (index) => sentence(trace, ready, index, TraceModel.changesAt(ready, index));
  assert.match(said(1), /Held in the buffer, not yet written out: "<i>held<\/i> and more.*" \u2026 ".* and more" \(371 characters in all\)\./);
  assert.ok(said(1).length < held.length, said(1));
  assert.match(said(2), /Added to the buffer, not yet written out: "!"\./, "only what joined the buffer");
  assert.match(said(3), /Held in the buffer, not yet written out: "short"\./);
});

// What a panel draws of the text written up to `upTo`, and what it says of the rest.
function panelDraws(text, upTo = text.length) {
  const from = drawnFrom(text, upTo);
  const left = text.slice(0, from);
  return { drawn: text.slice(from, upTo), said: from ? leftOutInWords(left, left.endsWith("\n"), "earlier") : "" };
}

test("a panel of output draws the latest lines written, and counts in words those before them", () => {
  const tail = "last\n".repeat(SHOWN_LINES);
  const cases = [
    ["70,000 empty lines", "\n".repeat(70000), SHOWN_LINES, "\u2026 " + (70000 - SHOWN_LINES) + " earlier lines, not drawn here"],
    ["many short lines, the step's own last", "first\n" + tail, SHOWN_LINES * 5, "\u2026 1 earlier line, not drawn here"],
    ["a last line not ended yet", "a\nb\n" + "x\n".repeat(SHOWN_LINES - 1) + "end", 2 * SHOWN_LINES + 1,
      "\u2026 2 earlier lines, not drawn here"],
    ["one line longer than a panel draws", "y".repeat(65536), SHOWN_UNITS, "\u2026 " + (65536 - SHOWN_UNITS) + " earlier characters, not drawn here"],
    ["a few lines, all drawn", "one\ntwo\n", 8, ""],
  ];
  for (const [what, text, length, said] of cases) {
    const found = panelDraws(text);
    assert.equal(found.drawn.length, length, what);
    assert.ok(text.endsWith(found.drawn), what + ": the latest text");
    assert.equal(found.said, said, what);
  }
  // Only what was written by the step: a step drawn before the last line came.
  assert.deepEqual(panelDraws("\n".repeat(70000) + "done\n", 70000),
    { drawn: "\n".repeat(SHOWN_LINES), said: "\u2026 " + (70000 - SHOWN_LINES) + " earlier lines, not drawn here" });
  // A cut by units splits no character written in two units.
  const wide = "\u{1F389}".repeat(SHOWN_UNITS) + "!";
  assert.equal(drawnFrom(wide, wide.length) % 2, 0);
});

test("the step at which a signal ends the program says where, then the trace's ending with its cause", () => {
  const ending = "The program was stopped by the signal SIGABRT at line 9, after it wrote “free(): double free detected in tcache 2” to standard error.";
  const steps = [step([main()]), { ...step([main()]), event: "signal", line: 9 }];
  const { trace, ready } = prepared(steps);
  trace.end = { reason: "signal", signal: "SIGABRT", sentence: ending };
  const said = sentence(trace, ready, 1, TraceModel.changesAt(ready, 1));
  assert.ok(said.startsWith("The process ended at line 9 of " + FILE + "."), said);
  assert.ok(said.endsWith(ending), said);
  assert.doesNotMatch(said, /faulted/);
});

test("a step's sentence cuts a long text between characters, never inside one", () => {
  // Each character two UTF-16 units: a cut at an odd unit would split one.
  for (const held of ["\u{1F389}".repeat(100), "x" + "\u{1F389}".repeat(100)]) {
    const steps = [step([main()]), { ...step([main()]), held }];
    const { trace, ready } = prepared(steps);
    const said = sentence(trace, ready, 1, TraceModel.changesAt(ready, 1));
    assert.ok(said.includes("\u{1F389}\" \u2026 \"\u{1F389}"), said);
    assert.doesNotMatch(said, /\\ud[89a-f]/, "no half of a character, escaped");
  }
});

test("a step's sentence says what is held for standard error when it changes, and only then", () => {
  const steps = [step([main()]), { ...step([main()]), held_errors: "logged" },
    { ...step([main()]), held_errors: "logged" }];
  const { trace, ready } = prepared(steps);
  const said = (index) => sentence(trace, ready, index, TraceModel.changesAt(ready, index));
  assert.match(said(1), /Held for standard error, not yet written out: "logged"\./);
  assert.doesNotMatch(said(2), /standard error/);
});

test("a step's sentence says what the program read of its input, and where it met the end", () => {
  const cases = [
    // The input given, and each step's count of it read and whether the end was met.
    { input: "3 4\n", at: [[0, false], [1, false], [3, false], [4, true]],
      says: [[], ['Read from the input: "3".'], ['Read from the input: " 4".'],
        ['Read from the input: "\\n".', "read to the end of its input"]] },
    { input: "", at: [[0, false], [0, true], [0, true]],
      says: [[], ["standard input is empty"], []] },
  ];
  for (const { input, at, says } of cases) {
    const steps = at.map(([read, end]) => ({ ...step([main()]), input: read, ...(end ? { input_end: true } : {}) }));
    const { trace, ready } = prepared(steps);
    trace.input = input;
    at.forEach((_, index) => {
      const said = sentence(trace, ready, index, TraceModel.changesAt(ready, index));
      for (const words of says[index]) assert.ok(said.includes(words), said + " says " + words);
      if (!says[index].length) assert.doesNotMatch(said, /input/, "nothing about the input at step " + index);
    });
  }
});

test("a signal's arrival says what became of it, as the step after shows", () => {
  const arrival = { ...step([main()]), event: "arrival", signal: "SIGUSR1", line: 8 };
  const exited = { ...step([]), event: "exited", file: null, line: null };
  const cases = [
    [step([main(), frame("on_usr1", [])]), "SIGUSR1 arrives at line 8 of " + FILE + "; its handler, on_usr1, runs."],
    [exited, "SIGUSR1 arrives at line 8 of " + FILE + "; the process ends."],
    [step([main()]), "SIGUSR1 arrives at line 8 of " + FILE + "; the program runs on."],
  ];
  for (const [next, words] of cases) {
    const { trace, ready } = prepared([step([main()]), arrival, next]);
    assert.ok(sentence(trace, ready, 1, TraceModel.changesAt(ready, 1)).startsWith(words), words);
  }
});

test("memcheck's findings are said in words, with the block they concern", () => {
  const past = { relation: "after", distance: 0, block_size: 12, released: false, block: "b0" };
  const cases = [
    [{ kind: "invalid-read", report: "Invalid read of size 4", size: 4, ...past }, "read 4 bytes just past the end of b0, a block of 12"],
    [{ kind: "invalid-write", report: "Invalid write of size 8", size: 8, ...past, distance: 4 }, "wrote 8 bytes 4 bytes past the end of b0, a block of 12"],
    [{ kind: "invalid-read", report: "Invalid read of size 1", size: 1, ...past, relation: "inside", distance: 2, released: true }, "read 1 byte inside b0, a block of 12, already released"],
    [{ kind: "invalid-release", report: "Invalid free() / delete / delete[] / realloc()", ...past, relation: "inside", released: true }, "a second release of b0"],
    [{ kind: "mismatched-release", report: "Mismatched free() / delete / delete []", ...past, relation: "inside" }, "a release of b0 by the wrong form (delete for new[], or delete[] for new)"],
    [{ kind: "invalid-read", report: "Invalid read of size 4", size: 4 }, "read 4 bytes outside the blocks of the free store"],
    [{ kind: "unset-decision", report: "Conditional jump or move depends on uninitialised value(s)" }, "a decision made on a value not set"],
    [{ kind: "other", report: "Source and destination overlap in memcpy" }, "Source and destination overlap in memcpy"],
  ];
  for (const [finding, words] of cases) assert.equal(TraceModel.findingInWords(finding), words);
  const { trace, ready } = prepared([step([main()]), { ...step([main()]), findings: [cases[0][0]] }]);
  assert.match(sentence(trace, ready, 1, TraceModel.changesAt(ready, 1)), /memcheck found: read 4 bytes just past the end of b0, a block of 12\./);
});

test("a finding names where its block was made and released, and one found again names the step that first showed it", () => {
  const row = block("b0", { elements: [1, 2], count: 2 });
  const past = { kind: "invalid-read", report: "Invalid read of size 4", size: 4, relation: "after", distance: 0,
    block_size: 8, released: false, block: "b0" };
  const at = (line, blocks, extra = {}) => ({ ...step([main()], blocks), line, ...extra });
  const { trace, ready } = prepared([
    at(4, []), at(5, [row]), at(6, [row], { findings: [past] }),
    at(6, [row], { findings: [{ kind: "invalid-read", report: "Invalid read of size 4", size: 4, again: 2, times: 1 }] }),
    at(7, [row], { findings: [{ kind: "invalid-read", report: "Invalid read of size 4", size: 4, again: 2, times: 3 }] }),
    at(8, [], { released: [row] })]);
  const said = (index) => sentence(trace, ready, index, TraceModel.changesAt(ready, index));
  assert.match(said(2), /read 4 bytes just past the end of b0, a block of 8; b0 was made at line 4 \(step 1\) and released at line 7 \(step 5\)\./);
  assert.match(said(3), /memcheck found: an invalid read of 4 bytes again as first found at step 2 \(memcheck does not say where again\)\./);
  assert.match(said(4), /an invalid read of 4 bytes again, 3 times, as first found at step 2/);
});

// ---- the layout ----

const ints = (count) => ({ elements: Array.from({ length: count }, (_, index) => index), count });

// The places of the blocks of `steps` for a diagram `width` pixels wide.
const placesOf = (steps, width) => Layout.layoutFor(prepared(steps).ready, width).places;

test("a block is as tall as its notes need, and a library node as wide as what is drawn of it", () => {
  const finding = { kind: "invalid-read", report: "Invalid read of size 4", size: 4, relation: "after",
    distance: 0, block_size: 8, released: false, block: "b0" };
  const plain = [step([main()], [block("b0", ints(2))])];
  const found = [step([main()], [block("b0", ints(2))]), { ...step([main()], [block("b0", ints(2))]), findings: [finding] }];
  const without = placesOf(plain, 1000).get("b0");
  const noted = placesOf(found, 1000).get("b0");
  assert.equal(noted.width, without.width);
  assert.ok(noted.height >= without.height + 30, noted.height + " against " + without.height);
  // Key, arrow and value, not the library's six fields side by side.
  const entry = placesOf([step([main()], [mapEntry("b1", 1)])], 1000).get("b1");
  assert.ok(entry.width <= 3 * Layout.CELL_WIDTH + 16, entry.width + " px wide");
});

test("a block holding a long string is as large as the text its cell draws, and the cell draws a bounded start", () => {
  const text = (length) => ({ library: "std::string", summary: null, text: "x".repeat(length) });
  const holding = (length) => placesOf([step([main()], [block("b0", record({ name: text(length), id: 1 }), "Person", 40)])], 1000).get("b0");
  const short = holding(5);
  const long = holding(5000);
  // Its cell wraps 200 characters of 7.2 px each, on lines of 22 px, within the block's width.
  const area = (place) => place.width * place.height;
  assert.ok(area(long) - area(short) >= Values.CELL_TEXT * 7.2 * 22, JSON.stringify({ short, long }));
  assert.ok(long.width <= 1000, "within the diagram");
  const drawn = Values.cellText(text(5000));
  assert.equal(drawn, JSON.stringify("x".repeat(Values.CELL_TEXT)) + " \u2026 " + (5000 - Values.CELL_TEXT) + " more");
  assert.equal(Values.cellText({ ...text(3), text_cut: 7 }), Values.quotedText({ ...text(3), text_cut: 7 }));
  // A character written in two units is never cut in two.
  const emoji = { library: "std::string", summary: null, text: "x".repeat(Values.CELL_TEXT - 1) + "\ud83c\udf89" + "y".repeat(10) };
  assert.ok(Values.cellText(emoji).startsWith(JSON.stringify("x".repeat(Values.CELL_TEXT - 1)) + " \u2026 12 more"), Values.cellText(emoji));
});

test("a source's lines are numbered as the compiler numbers them, whatever ends them", () => {
  const cases = [
    ["a\nb\n", ["a", "b"]],
    ["a\r\nb\r\n", ["a", "b"]],
    ["a\rb\r", ["a", "b"]],
    ["a\r\n\rb\nc", ["a", "", "b", "c"]],
    ["a\fb\u2028c\n", ["a\fb\u2028c"]],
    ["", [""]],
  ];
  for (const [text, lines] of cases) assert.deepEqual(sourceLines(text), lines, JSON.stringify(text));
});

test("a block is as large as its largest shape, at every step", () => {
  const places = placesOf([step([main()], [block("b0", ints(2))]), step([main()], [block("b0", ints(5))]),
    step([main()], [block("b0", ints(1))])], 1200);
  const alone = placesOf([step([main()], [block("b0", ints(5))])], 1200);
  assert.deepEqual(places.get("b0"), alone.get("b0"));
  const small = placesOf([step([main()], [block("b0", ints(2))])], 1200).get("b0");
  assert.ok(alone.get("b0").width > small.width, "five cells make a wider block than two");
});

test("a block of containers is sized for every cell within them, and a row for each name", () => {
  const library = (count) => ({ library: "std::vector<int>", summary: null, ...ints(count) });
  const nested = { elements: [library(3), library(3)], count: 2 };
  const width = 1200;
  const place = placesOf([step([main()], [block("b0", nested, "std::vector<int>[2]", 48)])], width).get("b0");
  const flat = placesOf([step([main()], [block("b0", ints(6))])], width).get("b0");
  assert.ok(place.width >= flat.width, "as wide as its six numbers side by side");
  assert.ok(place.height >= flat.height + 2 * 40, "a row more for each vector's name");
  // It grows as an inner vector grows, though the block's own elements stay two.
  const grown = placesOf([step([main()], [block("b0", nested, "std::vector<int>[2]", 48)]),
    step([main()], [block("b0", { elements: [library(3), library(9)], count: 2 }, "std::vector<int>[2]", 48)])],
  width).get("b0");
  assert.ok(grown.width > place.width, "wider once an inner vector holds nine");
});

test("a block whose type is learnt later is sized by what it holds once known", () => {
  const node = record({ value: 1, link: { pointer: "0x0", null: true } });
  const learnt = placesOf([step([main()], [block("b0", null, null)]), step([main()], [block("b0", node, "Node")])], 1200);
  assert.deepEqual(learnt.get("b0"), placesOf([step([main()], [block("b0", node, "Node")])], 1200).get("b0"));
});

test("a block whose elements follow new[]'s count has a cell more, for the count", () => {
  const width = 1200;
  const plain = placesOf([step([main()], [block("b0", ints(3), "S[3]", 24)])], width).get("b0");
  const after = placesOf([step([main()], [{ ...block("b0", ints(3), "S[3]", 32), start: 8 }])], width).get("b0");
  assert.equal(after.width - plain.width, Layout.CELL_WIDTH);
});

test("cells that do not fit the width go on over more rows, within the free store", () => {
  const wide = placesOf([step([main()], [block("b0", ints(40))])], 1400).get("b0");
  const narrow = placesOf([step([main()], [block("b0", ints(40))])], 700).get("b0");
  assert.ok(narrow.width < wide.width && narrow.height > wide.height, JSON.stringify({ wide, narrow }));
  assert.ok(narrow.x + narrow.width <= 700, "inside the diagram");
});

test("blocks never overlap, and a list's nodes lie in its order", () => {
  const node = (id, next) => block(id, record({ value: 1, link: next ? pointer(next) : { pointer: "0x0", null: true } }), "Node", 16);
  const places = placesOf([step([main()], [node("b2"), node("b0", "b1"), node("b1", "b2"), block("b3", ints(9))])], 900);
  const boxes = [...places.values()];
  boxes.forEach((one, number) => boxes.slice(number + 1).forEach((other) => {
    const apart = one.x + one.width <= other.x || other.x + other.width <= one.x ||
      one.y + one.height <= other.y || other.y + other.height <= one.y;
    assert.ok(apart, JSON.stringify([one, other]));
  }));
  const order = ["b0", "b1", "b2"].map((id) => places.get(id));
  assert.ok(order.every((place, number) => number === 0 || place.y > order[number - 1].y ||
    (place.y === order[number - 1].y && place.x > order[number - 1].x)), "b0, b1, b2 in reading order");
});

test("a block released before the step is a marker, and a line of markers gives its room to the lines below", () => {
  // A vector's storage moved twice, as it grows, and two nodes on one line, the first
  // released.
  const node = (id, next) => block(id, record({ value: 1, link: next ? pointer(next) : NULL }), "Node", 16);
  const nodes = [node("n0", "n1"), node("n1")];
  const steps = [
    step([main()], [block("b0", ints(1)), ...nodes]),
    step([main()], [block("b1", ints(2)), ...nodes], [block("b0", ints(1))]),
    step([main()], [block("b2", ints(4)), nodes[1]], [block("b1", ints(2)), nodes[0]]),
    step([main()], [block("b2", ints(4)), nodes[1]]),
  ];
  const { ready } = prepared(steps);
  const layout = Layout.layoutFor(ready, 1200);
  const at = (index) => Layout.placesAt(layout, ready, index);
  assert.deepEqual([...at(1).places], [...layout.places], "a block released at the step keeps its room");
  assert.deepEqual([...at(1).markers], []);
  const after = at(3);
  assert.deepEqual([...at(2).markers], ["b0"], "those released at step 2 are drawn in outline there, at full size");
  assert.deepEqual([...after.markers].sort(), ["b0", "b1", "n0"]);
  for (const id of ["b0", "b1", "n0"]) assert.equal(after.places.get(id).height, Layout.MARKER_HEIGHT, id);
  assert.deepEqual(after.places.get("n1"), layout.places.get("n1"), "a line with a live block keeps its room");
  const moved = layout.places.get("b2").y - after.places.get("b2").y;
  const given = (layout.places.get("b1").height - Layout.MARKER_HEIGHT) + (layout.places.get("b0").height - Layout.MARKER_HEIGHT);
  assert.ok(moved >= given, "b2 moves up by at least what b0 and b1 gave back: " + moved + " of " + given);
  assert.equal(layout.bottom - after.bottom, moved, "and the free store ends that much higher");
  assert.equal(after.places.get("b2").x, layout.places.get("b2").x);
  assert.ok(after.places.get("b1").y - (after.places.get("b0").y + Layout.MARKER_HEIGHT) >= 34,
    "room is left above a line for the arrows' lanes into it");
  assert.equal(at(3), after, "the same markers, the same places");
  // Where the stack lies below the free store, nothing moves.
  const narrow = Layout.layoutFor(ready, 400);
  assert.ok(narrow.stacked);
  assert.deepEqual([...Layout.placesAt(narrow, ready, 3).places].map(([id, place]) => [id, place.y]),
    [...narrow.places].map(([id, place]) => [id, place.y]));
});

test("a box is drawn again when an array its pointers are named by changes, and not for another array", () => {
  const diagram = { boxes: new Map() };
  let painted = 0;
  // A box whose pointer into b0 is named by b0's elements.
  const paint = (part) => ({ drawn: ++painted, name: part.arrays.get("b0") ? "b0[1]" : "b0 + 4 bytes" });
  const draw = (arrays) => keptBox(diagram, "frame 0", "same", { arrays, cells: new Map(), edges: [] }, paint);
  const known = new Map([["b0", { size: 4, start: 0 }]]);
  const cases = [
    [new Map(), 1, "b0 + 4 bytes"],
    [known, 2, "b0[1]"], // b0's type learnt
    [new Map([...known, ["b1", { size: 8, start: 0 }]]), 2, "b0[1]"], // another array made
    [new Map([["b0", { size: 4, start: 0 }]]), 2, "b0[1]"], // the same, read anew
    [new Map([["b0", { size: 2, start: 0 }]]), 3, "b0[1]"], // b0 of other elements
    [new Map([["b0", { size: 2, start: 8 }]]), 4, "b0[1]"], // after a count of new[]'s
  ];
  for (const [arrays, drawn, name] of cases) assert.deepEqual(draw(arrays), { drawn, name }, JSON.stringify([...arrays]));
});

test("the sizes the layout gives a block are the ones the style draws it with", () => {
  const properties = Layout.styleProperties();
  for (const name of ["--cell-width", "--block-padding-x", "--block-padding-y", "--block-border"]) {
    assert.match(properties[name], /^\d+px$/, name);
  }
});

// ---- where a pointer leads ----

test("a pointer into an array is named by its element, counted from the first, after any count of new[]'s", () => {
  const onStack = (name, value, size) => ({ ...variable(name, value), size });
  const at = step([main(onStack("rows", ints(3), 12), onStack("v", vector(7, 8), 24))],
    [counted(vector(), vector(7)), block("b1", ints(4), "int[4]", 16)]);
  const into = (name, offset) => ({ pointer: "0x7ff0", frame: 0, variable: name, offset });
  const cases = [
    [pointer("b0", 8), "b0[0]"],
    [pointer("b0", 32), "b0[1]"],
    [pointer("b0", 0), "b0"],
    [pointer("b0", 4), "b0 + 4 bytes"], // into the count
    [pointer("b0", 20), "b0 + 20 bytes"], // into the middle of [0]
    [pointer("b1", 8), "b1[2]"],
    [into("rows", 4), "main.rows[1]"],
    [into("v", 8), "main.v + 8 bytes"], // a vector's elements lie elsewhere, not in it
  ];
  const arrays = TraceModel.arraysOf(at);
  for (const [value, name] of cases) {
    assert.equal(Values.targetName(value, at.frames, arrays), name, JSON.stringify(value));
  }
  assert.equal(Values.targetName(pointer("b0", 8), at.frames), "b0 + 8 bytes", "without the step's arrays, bytes");
});

// ---- a value's history ----

const at = (line, frames, blocks = [], released = []) => ({ ...step(frames, blocks, released), line });
const sum = (value) => variable("sum", value);
const call = (name, ...variables) => frame(name, variables, 9);
const node = (id, link) => block(id, record({ item: 1, link }), "Node", 16);
const cellAt = (id, offset) => ({ pointer: "0x" + (0x5000 + offset).toString(16), block: id, offset });

// Each case: steps, the step and path looked at; the entries expected (step, kind, the line
// before), the step that gave the value its present content, and the origins. Null where
// the step shows no such value.
const HISTORIES = [
  {
    name: "a number: when it appeared and each step that changed it, not the steps that kept it",
    steps: [at(1, [main()]), at(2, [main(sum(0))]), at(3, [main(sum(0))]), at(4, [main(sum(5))]),
      at(5, [main(sum(5))]), at(6, [main(sum(9))])],
    index: 4, path: "#0.sum",
    entries: [[1, "appeared", 1], [3, "changed", 3], [5, "changed", 5]],
    why: 3, origins: [["call", 0]],
  },
  {
    name: "a call's variable lives only as long as its call, though the function is called again at that depth",
    steps: [at(1, [main()]), at(2, [main(), call("f", sum(1))]), at(3, [main(), call("f", sum(2))]),
      { ...at(4, [main()]), event: "return", returned: { function: "f", value: 2 } },
      at(5, [main(), call("f", sum(1))]), at(6, [main(), call("f", sum(7))]), at(7, [main()])],
    index: 5, path: "#1.sum",
    entries: [[4, "appeared", 4], [5, "changed", 5], [6, "gone", 6]],
    why: 5, origins: [["call", 4]],
  },
  {
    name: "a call that returned has its return among its origins",
    steps: [at(1, [main()]), at(2, [main(), call("f", sum(1))]),
      { ...at(4, [main()]), event: "return", returned: { function: "f", value: 1 } }],
    index: 1, path: "#1.sum",
    entries: [[1, "appeared", 1], [2, "gone", 2]],
    why: 1, origins: [["call", 1], ["return", 2]],
  },
  {
    name: "a node's link: its block's new and release, and the step that turned the link",
    steps: [at(1, [main()]), at(2, [main()], [node("b0", NULL)]), at(3, [main()], [node("b0", NULL), node("b1", NULL)]),
      at(4, [main()], [node("b0", pointer("b1")), node("b1", NULL)]), at(5, [main()], [node("b1", NULL)], [node("b0", NULL)])],
    index: 3, path: "b0.link",
    entries: [[1, "appeared", 1], [3, "changed", 3], [4, "released", 4]],
    why: 3, origins: [["new", 1], ["released", 4], ["target", 3]],
  },
  {
    name: "a whole block changes when any value in it does",
    steps: [at(1, [main()]), at(2, [main()], [node("b0", NULL)]), at(3, [main()], [node("b0", NULL), node("b1", NULL)]),
      at(4, [main()], [node("b0", pointer("b1")), node("b1", NULL)])],
    index: 3, path: "b0",
    entries: [[1, "appeared", 1], [3, "changed", 3]],
    why: 3, origins: [["new", 1]],
  },
  {
    name: "a pointer moved along an array got its target when it first pointed into it",
    steps: [at(1, [main(variable("p", NULL))], [block("b0", ints(3), "int[3]", 12)]),
      at(2, [main(variable("p", cellAt("b0", 0)))], [block("b0", ints(3), "int[3]", 12)]),
      at(3, [main(variable("p", cellAt("b0", 4)))], [block("b0", ints(3), "int[3]", 12)]),
      at(4, [main(variable("p", cellAt("b0", 8)))], [block("b0", ints(3), "int[3]", 12)])],
    index: 3, path: "#0.p",
    entries: [[0, "appeared", null], [1, "changed", 1], [2, "changed", 2], [3, "changed", 3]],
    why: 3, origins: [["call", 0], ["target", 1]],
  },
  {
    name: "an element of an array, and a variable that leaves its scope and comes back",
    steps: [at(1, [main(variable("v", vector(1, 2)))]), at(2, [main(variable("v", vector(1, 5)))]),
      at(3, [main()]), at(4, [main(variable("v", vector(1, 5)))])],
    index: 1, path: "#0.v[1]",
    entries: [[0, "appeared", null], [1, "changed", 1], [2, "gone", 2], [3, "appeared", 3]],
    why: 1, origins: [["call", 0]],
  },
  {
    name: "a pointer left dangling by a release, and memcheck's finding at the second release through it",
    steps: [at(1, [main(variable("p", NULL))]), at(2, [main(variable("p", pointer("b0")))], [node("b0", NULL)]),
      at(3, [main(variable("p", { pointer: "0x5000", outside: true, released: "b0", offset: 0 }))], [], [node("b0", NULL)]),
      { ...at(4, [main(variable("p", { pointer: "0x5000", outside: true, released: "b0", offset: 0 }))]),
        findings: [{ kind: "invalid-release", report: "Invalid free() / delete / delete[] / realloc()", relation: "inside",
          distance: 0, block_size: 16, released: true, block: "b0" }] }],
    index: 3, path: "#0.p",
    entries: [[0, "appeared", null], [1, "changed", 1], [2, "dangling", 2], [3, "finding", 3]],
    why: 1, origins: [["call", 0], ["target", 1]],
  },
  {
    name: "a block lost: its history says at which step",
    steps: [at(1, [main(variable("p", pointer("b0")))], [node("b0", NULL)]),
      at(2, [main(variable("p", NULL))], [{ ...node("b0", NULL), lost: true }]),
      at(3, [main(variable("p", NULL))], [{ ...node("b0", NULL), lost: true }])],
    index: 2, path: "b0",
    entries: [[0, "appeared", null], [1, "lost", 1]],
    why: 0, origins: [["new", 0]],
  },
  {
    name: "a value the step does not show has no history",
    steps: [at(1, [main(sum(0))])], index: 0, path: "#0.total", entries: null,
  },
];

for (const each of HISTORIES) {
  test("history: " + each.name, () => {
    const { ready } = prepared(each.steps);
    const found = History.historyOf(ready, each.index, each.path);
    if (each.entries === null) return assert.equal(found, null);
    assert.deepEqual(found.entries.map((entry) => [entry.step, entry.kind, entry.by && entry.by.line]), each.entries);
    assert.equal(History.why(found, each.index).step, each.why, "why");
    assert.deepEqual(found.origins.map((origin) => [origin.what, origin.step]), each.origins, "origins");
  });
}

test("history: the values before and after a change are the trace's own", () => {
  const { ready } = prepared([at(1, [main(sum(0))]), at(2, [main(sum(5))])]);
  const [first, second] = History.historyOf(ready, 1, "#0.sum").entries;
  assert.deepEqual([first.before, first.after, second.before, second.after], [null, 0, 0, 5]);
});

// ---- a line's runs, and the calls in one line ----

test("a line's runs: the next and the previous, and how often it ran before a step", () => {
  // Line 2 runs at steps 1, 3 and 5; a return step at line 2 is not a run of it.
  const lines = [1, 2, 3, 2, 3, 2, 4];
  const steps = lines.map((line) => at(line, [main()]));
  steps[4] = { ...steps[4], event: "return", line: 2, returned: { function: "f", value: 0 } };
  const { ready } = prepared(steps);
  const cases = [
    [0, false, 1], [1, false, 3], [2, false, 3], [5, false, null],
    [5, true, 3], [3, true, 1], [1, true, null], [4, true, 3],
  ];
  for (const [index, backward, expected] of cases) {
    assert.equal(LineRuns.nextRun(ready, FILE, 2, index, backward), expected, index + (backward ? " back" : ""));
  }
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6].map((index) => LineRuns.timesRun(ready, FILE, 2, index)), [0, 0, 1, 1, 2, 2, 3]);
});

test("a call in the chain: its numbers, others as an ellipsis, main alone", () => {
  const cases = [
    [frame("main", []), "main"],
    [frame("f", [variable("rows", pointer("b0"), "argument"), variable("last_row", 2, "argument"), variable("sum", 4)]), "f(2)"],
    [frame("g", [variable("this", pointer("b0"), "argument"), variable("list", pointer("b1"), "argument")]), "g(\u2026)"],
    [frame("h", []), "h()"],
    // Every scalar as the learner writes it.
    [frame("k", [variable("c", { char: "'A'", code: 65 }, "argument"), variable("yes", true, "argument"),
      variable("x", { float: "0.5" }, "argument")]), "k('A', true, 0.5)"],
    // A lambda by its title, its arguments set off after it.
    [frame("the lambda at line 30", [variable("left", 1, "argument"), variable("right", 2, "argument")]),
      "the lambda at line 30 with (1, 2)"],
    [frame("the lambda at line 30", []), "the lambda at line 30"],
  ];
  for (const [called, words] of cases) assert.equal(compactCall(called), words);
});

test("a history's title names a library container's element by its part, a map's value by its key too", () => {
  const steps = [step([main()], [mapEntry("b1", 1), listNode("b2"), block("b3", ints(2))]), step([main()], [block("b3", ints(2))])];
  const { ready } = prepared(steps);
  const cases = [
    ["b1._M_storage.second", 0, 'b1\'s value under the key "cat"'],
    ["b1._M_storage.first", 0, "b1's key"],
    ["b2._M_storage", 0, "b2's element"],
    ["b2._M_next", 0, "b2's next"],
    // Released by step 1: named as the step before held it.
    ["b1._M_storage.second", 1, 'b1\'s value under the key "cat"'],
    ["b3[1]", 1, "b3[1]"],
    ["b1", 0, "b1"],
  ];
  for (const [path, index, title] of cases) assert.equal(nameOf(ready, index, path), title, path + " at " + index);
});

test("a lambda's call in the step's sentence reads as its title does, its arguments after it", () => {
  const lambda = frame("the lambda at line 30", [variable("left", 1, "argument"), variable("right", 2, "argument")]);
  const steps = [step([main()]), step([main(), lambda])];
  assert.match(changesAt(steps, 1).said, /called the lambda at line 30 with \(1, 2\)/);
  assert.equal(TraceModel.callOf(frame("f", [variable("row", 2, "argument")])), "f(2)");
});
