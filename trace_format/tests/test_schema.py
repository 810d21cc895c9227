"""The trace format's schema (trace_format/trace.schema.json) as `trace_reading.validate` applies
it: a hand-made trace using every form passes; each fault of a table is refused in one line
that names where; and every trace that the build wrote passes.

TRACES names the build's traces folder, as for test_traces.py."""

import copy
import glob
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import trace_reading as r  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.realpath(os.path.join(HERE, "..", ".."))
TRACES = os.environ.get("TRACES", os.path.join(REPO, "build", "steps", "traces"))
EVERY_FORM = os.path.join(HERE, "fixtures", "every_form.json")


def every_form():
    return r.load(EVERY_FORM)


def variable_of(document, step, name):
    """Variable `name` of main at step `step` of `document`, to be changed in place."""
    return next(entry for entry in document["steps"][step]["frames"][0]["variables"]
                if entry["name"] == name)


def traces_written():
    """The paths of the traces that the build wrote: those that TRACES/runs.json lists,
    or every ARCH/NAME.json when the build wrote no list."""
    listing = os.path.join(TRACES, "runs.json")
    if not os.path.isfile(listing):
        return sorted(glob.glob(os.path.join(TRACES, "*", "*.json")))
    runs = r.load(listing)
    paths = []
    for architecture in runs["architectures"]:
        for name in runs["programs"] + runs["scenarios"]:
            # A run whose executable did not build has its compiler's message instead.
            if not os.path.isfile(os.path.join(TRACES, architecture, name + ".build-error.txt")):
                paths.append(os.path.join(TRACES, architecture, name + ".json"))
    return paths


# Each fault: what it is, how it is made from the hand-made trace, and where the one line
# must say it lies.
def set_key(path, key, value):
    def change(document):
        target = document
        for part in path:
            target = target[part]
        target[key] = value
    return change


def drop_key(path, key):
    def change(document):
        target = document
        for part in path:
            target = target[part]
        del target[key]
    return change


FIRST_NODE = ["steps", 1, "blocks", 0]
FAULTS = [
    ("an unknown key in the document", set_key([], "notes", "x"), "$"),
    ("an unknown key in a step", set_key(["steps", 0], "stdout", ""), "$.steps[0]"),
    ("an unknown key in a frame", set_key(["steps", 0, "frames", 0], "pc", 1),
     "$.steps[0].frames[0]"),
    ("a library caller with no name", set_key(["steps", 1, "frames", 1], "through", ""),
     "$.steps[1].frames[1].through"),
    ("an unknown key in a block", set_key(FIRST_NODE, "freed", False), "$.steps[1].blocks[0]"),
    ("an unknown key in a pointer",
     lambda d: variable_of(d, 1, "first")["value"].update(type="Node *"),
     "$.steps[1].frames[0].variables[2].value"),
    ("an unknown key in a reference",
     lambda d: variable_of(d, 1, "counted")["value"].update(const=True),
     "$.steps[1].frames[0].variables[3].value"),
    ("an unknown key in an array", set_key(FIRST_NODE[:3] + [1, "value"], "length", 4),
     "$.steps[1].blocks[1].value"),
    ("an unknown key in the end", set_key(["end"], "core", False), "$.end"),
    ("an unknown form of value",
     lambda d: variable_of(d, 1, "count").update(value={"number": 7}),
     "$.steps[1].frames[0].variables[0].value"),
    ("a floating-point value as a JSON number, which says neither its type's digits nor NaN",
     lambda d: variable_of(d, 1, "ratio").update(value=0.1),
     "$.steps[1].frames[0].variables[14].value"),
    ("a floating-point text that C++ would not read back",
     lambda d: variable_of(d, 1, "nothing").update(value={"float": "NaN"}),
     "$.steps[1].frames[0].variables[16].value.float"),
    ("an integer beyond 2^53 as a JSON number, which JavaScript rounds",
     lambda d: variable_of(d, 1, "count").update(value=2 ** 53 + 1),
     "$.steps[1].frames[0].variables[0].value"),
    ("an integer's text that is not a decimal integer",
     lambda d: variable_of(d, 1, "largest").update(value={"integer": "1.8e19"}),
     "$.steps[1].frames[0].variables[20].value.integer"),
    ("a character without its code",
     lambda d: variable_of(d, 1, "letter")["value"].pop("code"),
     "$.steps[1].frames[0].variables[17].value"),
    ("an enumerator without its number",
     lambda d: variable_of(d, 1, "colour")["value"].pop("number"),
     "$.steps[1].frames[0].variables[19].value"),
    ("a line number given as text", set_key(["steps", 0], "line", "2"), "$.steps[0].line"),
    ("a value given as text", lambda d: variable_of(d, 1, "count").update(value="7"),
     "$.steps[1].frames[0].variables[0].value"),
    ("a flag that is not true",
     lambda d: variable_of(d, 0, "count").update(value={"unset": False}),
     "$.steps[0].frames[0].variables[0].value.unset"),
    ("an address not in hexadecimal", set_key(FIRST_NODE, "address", "4215424"),
     "$.steps[1].blocks[0].address"),
    ("a block id of another form", set_key(FIRST_NODE, "id", "node0"),
     "$.steps[1].blocks[0].id"),
    ("a missing held output", drop_key(["steps", 2], "held"), "$.steps[2]"),
    ("a missing held error", drop_key(["steps", 2], "held_errors"), "$.steps[2]"),
    ("a step without how much input it has read", drop_key(["steps", 2], "input"),
     "$.steps[2]"),
    ("an end of input that is not true", set_key(["steps", 3], "input_end", False),
     "$.steps[3].input_end"),
    ("a return step without what returned", drop_key(["steps", 2], "returned"), "$.steps[2]"),
    ("what returned at a line step",
     lambda d: d["steps"][1].update(returned=d["steps"][2]["returned"]), "$.steps[1]"),
    ("a frame after the process ended",
     lambda d: d["steps"][4]["frames"].append(d["steps"][2]["frames"][0]),
     "$.steps[4].frames"),
    ("a finding of no known kind", set_key(["steps", 3, "findings", 1], "kind", "leak"),
     "$.steps[3].findings[1].kind"),
    ("a finding's block without where the address fell",
     drop_key(["steps", 3, "findings", 0], "relation"), "$.steps[3].findings[0]"),
    ("an arrival that names no signal", drop_key(["steps", 3], "signal"), "$.steps[3]"),
    ("a signal named at a line step", set_key(["steps", 1], "signal", "SIGUSR1"),
     "$.steps[1]"),
    ("a pointer with two targets",
     lambda d: variable_of(d, 1, "none")["value"].update(block="b0", offset=0),
     "$.steps[1].frames[0].variables[7].value"),
    ("an offset into a block without the block",
     lambda d: variable_of(d, 1, "gone")["value"].pop("released"),
     "$.steps[1].frames[0].variables[6].value"),
    ("a library value with two contents",
     lambda d: variable_of(d, 1, "name")["value"].update(elements=[], count=0),
     "$.steps[1].frames[0].variables[9].value"),
    ("a class's count of members without where the gap of those left out falls",
     lambda d: variable_of(d, 1, "wide")["value"].pop("gap"),
     "$.steps[1].frames[0].variables[22].value"),
    ("a string's characters left out counted as none",
     lambda d: variable_of(d, 1, "story")["value"].update(text_cut=0),
     "$.steps[1].frames[0].variables[23].value.text_cut"),
    ("characters left out of a string that shows no text",
     lambda d: variable_of(d, 1, "story")["value"].pop("text"),
     "$.steps[1].frames[0].variables[23].value"),
    ("a container's storage that is no block's name",
     lambda d: variable_of(d, 1, "numbers")["value"].update(storage="row"),
     "$.steps[1].frames[0].variables[8].value.storage"),
    ("a block of unknown type with a value", set_key(FIRST_NODE, "type", None),
     "$.steps[1].blocks[0].value"),
    ("a block of unknown type whose elements start after a count",
     set_key(FIRST_NODE[:3] + [2], "start", 8), "$.steps[1].blocks[2].start"),
    ("elements after a count in a block that new made",
     set_key(FIRST_NODE[:3] + [3], "by", "new"), "$.steps[1].blocks[3].by"),
    ("elements that start at the block's start given as a start",
     set_key(FIRST_NODE[:3] + [3], "start", 0), "$.steps[1].blocks[3].start"),
    ("unknown definedness with no reason", set_key(["definedness"], "known", False),
     "$.definedness"),
    ("a pointer size that is not the architecture's", set_key([], "pointer_size", 4),
     "$.pointer_size"),
    ("an architecture of no trace", set_key([], "architecture", "arm64"), "$.architecture"),
    ("a step cap with no steps", set_key([], "end", {"reason": "step-cap", "sentence": "x"}),
     "$.end"),
    ("a step cap under the name it had", set_key([], "end", {"reason": "step-cap", "cap": 5,
                                                             "sentence": "x"}), "$.end"),
    ("an ending of no kind", set_key(["end"], "reason", "killed"), "$.end.reason"),
    ("format 1", set_key([], "format", "list-demos-trace/1"), "$.format"),
]


class Schema(unittest.TestCase):
    def test_a_trace_using_every_form_is_valid(self):
        r.validate(every_form())

    def test_each_fault_is_refused_in_one_line_naming_where(self):
        for what, change, where in FAULTS:
            with self.subTest(what):
                document = every_form()
                change(document)
                with self.assertRaises(ValueError) as raised:
                    r.validate(document)
                message = str(raised.exception)
                self.assertNotIn("\n", message)
                self.assertLessEqual(len(message), 240, message)
                self.assertTrue(message.startswith(where + ": "), message)

    def test_a_fault_in_a_later_copy_of_a_repeated_variable_is_refused(self):
        # validate() checks each distinct variable once: a copy that differs is distinct.
        document = every_form()
        repeated = copy.deepcopy(document["steps"][1])
        document["steps"][1:1] = [copy.deepcopy(repeated), repeated]
        r.validate(document)
        repeated["frames"][0]["variables"][1]["value"]["offset"] = "0"
        with self.assertRaises(ValueError) as raised:
            r.validate(document)
        self.assertTrue(str(raised.exception).startswith(
            "$.steps[2].frames[0].variables[1].value.offset: "), str(raised.exception))

    def test_the_format_is_the_facts_name(self):
        self.assertEqual(every_form()["format"], r.facts()["format"])
        with open(os.path.join(REPO, "docs", "trace-format.md"), encoding="utf-8") as stream:
            self.assertIn('`"%s"`' % r.facts()["format"], stream.read())

    def test_each_budget_has_an_ending_of_its_own_that_the_schema_knows(self):
        facts = r.facts()
        self.assertEqual(list(facts["budget_ends"]), list(facts["budgets"]))
        self.assertEqual(len(set(r.budget_ends())), len(facts["budgets"]))
        with open(r.SCHEMA, encoding="utf-8") as stream:
            reasons = json.load(stream)["$defs"]["end"]["properties"]["reason"]["enum"]
        for reason in r.budget_ends():
            self.assertIn(reason, reasons)

    def test_each_budgets_ending_holds_the_budget_under_its_own_name(self):
        for budget, reason in r.facts()["budget_ends"].items():
            with self.subTest(budget=budget):
                document = every_form()
                document["end"] = {"reason": reason, "sentence": "x",
                                   budget: r.facts()["budgets"][budget]}
                r.validate(document)
                del document["end"][budget]
                with self.assertRaises(ValueError):
                    r.validate(document)

    def test_every_trace_the_build_wrote_is_valid(self):
        paths = traces_written()
        self.assertTrue(paths, "no traces in %s: build the steps first" % TRACES)
        for path in paths:
            with self.subTest(os.path.relpath(path, TRACES)):
                document = r.load(path)
                r.validate(document)
                architecture = os.path.basename(os.path.dirname(path))
                self.assertEqual(document["architecture"], architecture)
                self.assertEqual(document["program"], os.path.basename(path)[:-len(".json")])


if __name__ == "__main__":
    unittest.main()
