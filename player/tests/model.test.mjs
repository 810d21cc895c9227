// The page's model outside the browser: what each step holds, what changed since the step
// before, what the step's sentence says of it, and where the layout puts and how it sizes
// each block. Small traces made by hand, one per kind of change, each read as the page
// reads it.
//
//   node --test player/tests/model.test.mjs

import { test } from "node:test";
import assert from "node:assert/strict";
import * as TraceModel from "../trace_model.js";
import * as Layout from "../layout.js";
import { sentence, sourceLines } from "../panels.js";

const FILE = "model/main.cpp";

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

// A step: `frames` and `blocks`, and the blocks released at it.
const step = (frames, blocks = [], released = []) => ({
  event: "line", file: FILE, line: 3, frames, blocks, released, output: 0, held: "", errors: 0,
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
    released: [...changes.released], dangling: [...changes.dangling],
    leaves: Object.fromEntries(changes.leaves), memory: TraceModel.changesMemory(changes),
    said: sentence(trace, ready, index, changes),
  };
}

const main = (...variables) => frame("main", variables);
const none = { frames: [], variables: [], blocks: [], released: [], dangling: [] };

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
    says: ["new block b0 (int[2])", "p: null \u2192 b0"], never: ["b0[0]"],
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

// ---- the layout ----

const ints = (count) => ({ elements: Array.from({ length: count }, (_, index) => index), count });

// The places of the blocks of `steps` for a diagram `width` pixels wide.
const placesOf = (steps, width) => Layout.layoutFor(prepared(steps).ready, width).places;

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

test("a block whose type is learnt later is sized by what it holds once known", () => {
  const node = record({ value: 1, link: { pointer: "0x0", null: true } });
  const learnt = placesOf([step([main()], [block("b0", null, null)]), step([main()], [block("b0", node, "Node")])], 1200);
  assert.deepEqual(learnt.get("b0"), placesOf([step([main()], [block("b0", node, "Node")])], 1200).get("b0"));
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

test("the sizes the layout gives a block are the ones the style draws it with", () => {
  const properties = Layout.styleProperties();
  for (const name of ["--cell-width", "--block-padding-x", "--block-padding-y", "--block-border"]) {
    assert.match(properties[name], /^\d+px$/, name);
  }
});
