// The questions that "Predict first" asks, outside the browser: small traces made by hand,
// one per kind of change, and then every run that the build traced, each question's answer
// checked against the project's Python reader of traces (predictions.py).
//
//   TRACES=build/steps/traces node --test player/tests/predict.test.mjs
//
// TRACES is the traces folder (its runs.json names the runs); by default build/steps/traces.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as Predict from "../predict.js";
import { prepared } from "./prepared.mjs";

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const traces = process.env.TRACES || here("../../build/steps/traces");


// ---- small traces ----

const FILE = "model/main.cpp";
const variable = (name, value, kind = "local") => ({ name, kind, type: "t", address: "0x7ff0", size: 8, value });
const frame = (name, variables, line = 3) => ({ function: name, file: FILE, line, variables });
const node = (id, item, link) => ({ id, address: "0x500" + id.slice(1), size: 16, by: "new", type: "Node",
  value: { fields: [{ name: "item", value: item }, { name: "link", value: link }] } });
const to = (id) => ({ pointer: "0x500" + id.slice(1), block: id, offset: 0 });
const NULL = { pointer: "0x0", null: true };
const step = (line, frames, blocks, more = {}) =>
  ({ event: "line", file: FILE, line, frames, blocks, released: [], output: 0, held: "", errors: 0, held_errors: "", ...more });
const run = (...steps) => ({ output: "1 2\n", errors: "", end: null, steps });
// main with `current` pointing at `at`, and three nodes b0 <- b1, b2 alone.
const list = (at, links = {}) => [
  [frame("main", [variable("current", to(at)), variable("count", links.count ?? 0)])],
  ["b0", "b1", "b2"].map((id, item) => node(id, item, links[id] ? to(links[id]) : NULL)),
];

test("each kind of change is asked about as the trace holds it", async (t) => {
  const cases = [
    { name: "a link turned", kind: "pointer", answer: "b2", path: "b1.link",
      prompt: "After line 3 runs, where will current->link (b1.link) point?",
      keys: ["b0", "b1", "b2", "null", "unchanged"],
      steps: [step(3, ...list("b1", { b1: "b0" })), step(4, ...list("b1", { b1: "b2" }))] },
    { name: "a pointer set to null", kind: "pointer", answer: "null", path: "#0.current",
      prompt: "After line 3 runs, where will current point?", keys: ["b0", "b1", "b2", "null", "unchanged"],
      steps: [step(3, ...list("b1")), step(4, [frame("main", [variable("current", NULL), variable("count", 0)])], list("b1")[1])] },
    { name: "a block made", kind: "block", answer: "new", keys: ["nothing", "new", "release b0", "release b1"],
      steps: [step(3, list("b0")[0], list("b0")[1].slice(0, 2)), step(4, ...list("b0"))] },
    { name: "a block released", kind: "block", answer: "release b2", keys: ["nothing", "new", "release b0", "release b1", "release b2"],
      steps: [step(3, ...list("b0")), step(4, list("b0")[0], list("b0")[1].slice(0, 2), { released: [list("b0")[1][2]] })] },
    { name: "a block lost with the pointer that held it", kind: "block", answer: "lose b1",
      keys: ["nothing", "new", "release b0", "release b1", "release b2", "lose b0", "lose b1", "lose b2"],
      steps: [step(3, ...list("b1")), step(4, [frame("main", [variable("current", NULL), variable("count", 0)])],
        list("b1")[1].map((block) => block.id === "b1" ? { ...block, lost: true } : block))] },
    { name: "text kept in the buffer", kind: "output", answer: "buffer", keys: ["screen", "buffer", "nothing"],
      steps: [step(3, ...list("b0")), step(4, ...list("b0"), { held: "1 " })] },
    { name: "text written out", kind: "output", answer: "screen", keys: ["screen", "buffer", "nothing"],
      steps: [step(3, ...list("b0"), { held: "1 2" }), step(4, ...list("b0"), { output: 4, held: "" })] },
    { name: "a count set", kind: "value", answer: "3", path: "#0.count", keys: null,
      prompt: "After line 3 runs, what will count hold? (now 0)",
      steps: [step(3, ...list("b0")), step(4, ...list("b0", { count: 3 }))] },
    { name: "memcheck's first finding", kind: "finding", answer: "invalid-read",
      keys: Object.keys(Predict.FINDING_KINDS),
      steps: [step(3, ...list("b0")), step(4, ...list("b0"), { findings: [
        { kind: "invalid-read", report: "Invalid read of size 4" }, { kind: "unset-value", report: "Use of uninitialised value" }] })] },
  ];
  for (const each of cases) {
    await t.test(each.name, () => {
      const questions = Predict.questionsOf(prepared(run(...each.steps)));
      assert.equal(questions.length, 1);
      const [question] = questions;
      assert.equal(question.step, 1);
      assert.equal(question.kind, each.kind);
      assert.equal(question.answer, each.answer);
      if (each.path) assert.equal(question.path, each.path);
      if (each.prompt) assert.equal(question.prompt, each.prompt);
      assert.deepEqual(question.choices && question.choices.map((choice) => choice.key), each.keys);
    });
  }
});

test("a call's result is asked unless the call shows it already", () => {
  const callee = (variables) => frame("count_nodes", variables, 9);
  const ask = (variables) => Predict.questionsOf(prepared(run(
    step(9, [frame("main", []), callee(variables)], []),
    { ...step(3, [frame("main", [])], []), event: "return", returned: { function: "count_nodes", type: "int", value: 42 } })));
  const [question] = ask([variable("first", NULL, "argument")]);
  assert.equal(question.prompt, "What will count_nodes(first) return?");
  assert.equal(question.choices, null);
  assert.ok(Predict.isRight(question, " 042 ") && !Predict.isRight(question, "41") && !Predict.isRight(question, "4 2"));
  assert.deepEqual(ask([variable("total", 42)]), [], "return total; gives its answer away");
});

test("nothing is asked where nothing changes, and never two questions within GAP steps", () => {
  const still = Array.from({ length: 6 }, (unused, index) => step(3 + index, ...list("b0")));
  assert.deepEqual(Predict.questionsOf(prepared(run(...still))), []);
  // Every step changes count; the link turned at step 3 is the most telling, so it is
  // asked, and the counts nearest to it are not.
  const steps = Array.from({ length: 12 }, (unused, index) =>
    step(3, ...list("b1", { count: index, b1: index >= 3 ? "b2" : "b0" })));
  const asked = Predict.questionsOf(prepared(run(...steps)));
  assert.equal(asked.find((question) => question.kind === "pointer").step, 3);
  for (let at = 1; at < asked.length; at++) assert.ok(asked[at].step - asked[at - 1].step >= Predict.GAP);
});

// ---- every run the build traced ----

test("every question of every run has the trace's answer, offered once", () => {
  const runs = JSON.parse(readFileSync(path.join(traces, "runs.json"), "utf8"));
  const asked = [];
  const kinds = new Set();
  for (const architecture of runs.architectures) {
    for (const name of [...runs.programs, ...runs.scenarios]) {
      const document = JSON.parse(readFileSync(path.join(traces, architecture, name + ".json"), "utf8"));
      const questions = Predict.questionsOf(prepared(document));
      assert.ok(questions.length > 0, name + " on " + architecture + " asks something");
      for (const question of questions) {
        kinds.add(question.kind);
        if (question.choices) {
          const keys = question.choices.map((choice) => choice.key);
          assert.equal(new Set(keys).size, keys.length, "choices differ: " + keys);
        }
        assert.ok(Predict.isRight(question, question.answer));
      }
      asked.push({ name, architecture, questions });
    }
  }
  assert.deepEqual([...kinds].sort(), ["block", "finding", "output", "pointer", "return", "value"],
    "the runs ask every kind of question, so that each kind is checked");
  const checked = spawnSync("python3", [here("predictions.py"), traces], { input: JSON.stringify(asked), encoding: "utf8" });
  assert.equal(checked.status, 0, checked.stderr);
  assert.deepEqual(JSON.parse(checked.stdout), []);
});
