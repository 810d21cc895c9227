// The words of a value are said once to the learner, whether on the page (values.js's
// `brief`, in the step's sentence and a value's history) or in the text form beside each
// trace (tracer/document.py's `brief`, which follows it rule for rule): every value of
// every form, in the trace of every form and in every run that the build traced, with
// each of its parts, must read the same in both (words.py).
//
//   TRACES=build/steps/traces node --test player/tests/words.test.mjs
//
// TRACES is the traces folder (its runs.json names the runs); by default build/steps/traces.

import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as TraceModel from "../trace_model.js";
import * as Values from "../values.js";

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const traces = process.env.TRACES || here("../../build/steps/traces");

// The values of a step in the order that words.py takes them: a value just returned, each
// frame's variables, the value of each block listed and of each block released.
function valuesOf(step) {
  return [...("returned" in step ? [step.returned.value] : []),
    ...step.frames.flatMap((frame) => frame.variables.map((variable) => variable.value)),
    ...[...step.blocks, ...step.released].map((block) => block.value).filter((value) => value !== null)];
}

// The words of `value`, then of each of its parts and of a reference's object.
function walked(value, frames, arrays, words, forms) {
  const said = Values.brief(value, frames, arrays);
  words.push(said);
  forms.add(formOf(value, said));
  for (const part of Values.partsOf(value, "") || []) {
    if (!part.gap) walked(part.value, frames, arrays, words, forms);
  }
  if (Values.isReference(value) && "value" in value) walked(value.value, frames, arrays, words, forms);
  return words;
}

// The form of a value that decides its words, so that the test knows each was compared.
function formOf(value, words) {
  if (typeof value !== "object") return typeof value;
  if (Values.isAddress(value)) {
    const kind = Values.isReference(value) ? "reference" : "pointer";
    const target = ["null", "block", "frame", "released", "text"].find((key) => key in value) || "outside";
    return kind + " " + target + (/\[\d+\]$/.test(words) ? " element" : "") +
      (kind === "reference" && !words.startsWith("the object ") ? " read by its value" : "");
  }
  if ("char" in value) return value.char.includes("\\") ? "char escaped" : "char";
  const key = ["integer", "float", "enumerator", "unset", "unreadable", "unknown", "text"].find((each) => each in value);
  if (key) return key;
  if (Array.isArray(value.fields)) return "fields";
  if (Array.isArray(value.elements)) return "gap" in value ? "elements with a gap" : "elements";
  return "summary";
}

test("every value reads the same on the page and in the text form", () => {
  const runs = JSON.parse(readFileSync(path.join(traces, "runs.json"), "utf8"));
  const paths = [here("../../trace_format/tests/fixtures/every_form.json")];
  for (const architecture of runs.architectures) {
    for (const name of [...runs.programs, ...runs.scenarios]) paths.push(path.join(traces, architecture, name + ".json"));
  }
  const said = spawnSync("python3", [here("words.py"), ...paths], { encoding: "utf8", maxBuffer: 1 << 28 });
  assert.equal(said.status, 0, said.stderr);
  const python = JSON.parse(said.stdout);
  const forms = new Set();
  paths.forEach((file, index) => {
    const document = JSON.parse(readFileSync(file, "utf8"));
    document.steps.forEach((step, number) => {
      const words = [];
      const arrays = TraceModel.arraysOf(step);
      for (const value of valuesOf(step)) walked(value, step.frames, arrays, words, forms);
      assert.deepEqual(python[index][number], words, path.basename(path.dirname(file)) + "/" +
        path.basename(file) + ", step " + number);
    });
  });
  assert.deepEqual([...forms].sort(), ["boolean", "char", "char escaped", "elements", "elements with a gap",
    "enumerator", "fields", "float", "integer", "number", "pointer block", "pointer block element", "pointer frame",
    "pointer frame element", "pointer null", "pointer outside", "pointer released", "pointer text",
    "reference block element", "reference block read by its value", "reference frame", "summary", "text", "unknown",
    "unreadable", "unset"], "each form of value is compared");
});
