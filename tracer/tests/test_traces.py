"""What the traces of the programs and the scenarios mean, on both architectures.

Reads the traces that the build wrote into the folder named by TRACES (ARCH/NAME.json), and
the runs it traced from TRACES/runs.json. Each check is about the memory and the output that
the trace shows, never about a stored copy of a trace. Which backend ran each architecture
is checked against what this machine runs, which a small program built with CXX (g++ by
default) finds out."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "trace_format"))
import trace_reading as r  # noqa: E402
sys.path.insert(0, os.path.dirname(__file__))
from test_tracer import backend_of, expected_backends, machine, variants  # noqa: E402

REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
TRACES = os.environ.get("TRACES", os.path.join(REPO, "build", "steps", "traces"))
# The build that made the traces, and its own architecture: it puts each program at its top
# and each scenario in scenarios/, and another architecture's build in a folder of that name.
STEPS_BUILD = os.environ.get("STEPS_BUILD", os.path.join(REPO, "build", "steps"))
STEPS_ARCHITECTURE = os.environ.get("STEPS_ARCHITECTURE", "x86-64")


def runs():
    """The programs, scenarios and architectures that the build traced."""
    with open(os.path.join(TRACES, "runs.json"), encoding="utf-8") as stream:
        return json.load(stream)


ARCHITECTURES = {name: size for name, size in r.facts()["architectures"].items()
                 if name in runs()["architectures"]}
PROGRAMS = runs()["programs"]


def load(architecture, name):
    trace = r.load(os.path.join(TRACES, architecture, name + ".json"))
    r.validate(trace)
    return trace


def main_frame(step):
    return step["frames"][0]


def front(step, list_name):
    return r.field(r.variable(main_frame(step), list_name), "front")


def identities(step):
    """Each block of `step` with its address and item: what a relinking must not change."""
    return [(block["id"], block["address"], r.field(block["value"], "item"))
            for block in step["blocks"]]


def ended(trace):
    """How the run ended, without the sentence that says it."""
    return {key: value for key, value in trace["end"].items() if key != "sentence"}


class ProgramTraces(unittest.TestCase):
    def test_output_at_the_last_step_is_the_transcript(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                for program in PROGRAMS:
                    trace = load(architecture, program)
                    with open(os.path.join(REPO, "tests", "expected", program + ".txt"),
                              encoding="utf-8") as stream:
                        transcript = stream.read()
                    last = trace["steps"][-1]
                    self.assertEqual(trace["output"][:last["output"]], transcript, program)
                    self.assertEqual(ended(trace), {"reason": "exited", "status": 0}, program)
                    self.assertEqual(last["held"], "", program)
                    self.assertEqual(last["event"], "exited", program)

    def test_reverse_turns_every_link_and_keeps_every_block(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "reverse_list")
                before, after = r.around_call(trace, "Linked_list::reverse")
                self.assertEqual(identities(before), identities(after))
                self.assertEqual(len(identities(after)), 3)
                chain_before = r.chain(before, front(before, "list"))
                chain_after = r.chain(after, front(after, "list"))
                self.assertEqual(r.items(before, chain_before), [30, 20, 10])
                self.assertEqual(chain_after, list(reversed(chain_before)))
                self.assertIsNone(r.links(after)[chain_after[-1]], "the chain must end")
                self.assertEqual(r.items(after, chain_after), [10, 20, 30])
                # No step inside reverse obtains or releases a block.
                inside = [step for step in trace["steps"]
                          if r.frames_of(step, "Linked_list::reverse")]
                self.assertTrue(all(len(step["blocks"]) == 3 for step in inside))

    def test_reverse_turns_one_link_at_a_time(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "reverse_list")
                steps = trace["steps"]
                turned = [index for index in range(1, len(steps))
                          if r.frames_of(steps[index], "Linked_list::reverse")
                          and r.links(steps[index]) != r.links(steps[index - 1])]
                self.assertEqual(len(turned), 3)
                for index in turned:
                    changed = [block for block, target in r.links(steps[index]).items()
                               if r.links(steps[index - 1])[block] != target]
                    self.assertEqual(len(changed), 1)

    def test_join_changes_one_link_after_which_both_lists_reach_4_5_6(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "concat_lists")
                before, after = r.around_call(trace, "Concatenate_linked_lists")
                links_before, links_after = r.links(before), r.links(after)
                changed = {block for block in links_before
                           if links_before[block] != links_after[block]}
                self.assertEqual(len(changed), 1)
                (relinked,) = changed
                self.assertEqual(r.items(after, [relinked]), [3])
                second = r.chain(after, front(after, "second_list"))
                self.assertEqual(r.items(after, second), [4, 5, 6])
                first = r.chain(after, front(after, "first_list"))
                self.assertEqual(r.items(after, first), [1, 2, 3, 4, 5, 6])
                self.assertEqual(first[3:], second)
                self.assertEqual(identities(before), identities(after))

    def test_sum_recurses_four_frames_deep_and_returns_0_10_28_55(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "jagged_sum")
                deepest = max(len(r.frames_of(step, "recursiveArraySum"))
                              for step in trace["steps"])
                self.assertEqual(deepest, 4)
                step = trace["steps"][r.first_step(
                    trace, lambda s: len(r.frames_of(s, "recursiveArraySum")) == 4)]
                self.assertEqual(step["frames"][0]["function"], "main")
                self.assertEqual([r.variable(frame, "last_row")
                                  for frame in r.frames_of(step, "recursiveArraySum")],
                                 [2, 1, 0, -1])
                self.assertEqual(r.returns(trace, "recursiveArraySum"), [0, 10, 28, 55])

    def test_rows_are_released_in_order_after_the_line_is_written(self):
        line = "Total sum of elements: 55\n"
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "jagged_sum")
                steps = trace["steps"]
                written = r.first_step(trace, lambda s: trace["output"][:s["output"]] == line)
                rows = r.variable(main_frame(steps[written]), "rows")["elements"]
                row_blocks = [row["block"] for row in rows]
                released = []
                for index in range(1, len(steps)):
                    was_live = {block["id"] for block in steps[index - 1]["blocks"]}
                    live = {block["id"] for block in steps[index]["blocks"]}
                    for block in row_blocks:
                        if block in was_live and block not in live:
                            released.append(block)
                            self.assertGreater(index, written)
                self.assertEqual(released, row_blocks)
                after = steps[-2]
                self.assertTrue(all(row.get("released") in row_blocks
                                    for row in r.variable(main_frame(after), "rows")["elements"]))


class ThirtyTwoBitTraces(unittest.TestCase):
    def test_same_lines_in_the_same_order(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                lines = {arch: [r.where(step) for step in load(arch, program)["steps"]]
                         for arch in ARCHITECTURES}
                self.assertEqual(lines["i386"], lines["x86-64"])

    def test_a_node_takes_two_pointers_worth_of_bytes(self):
        for architecture, pointer_size in ARCHITECTURES.items():
            with self.subTest(architecture=architecture):
                trace = load(architecture, "reverse_list")
                self.assertEqual(trace["pointer_size"], pointer_size)
                nodes = trace["steps"][-1]["blocks"]
                self.assertEqual({block["size"] for block in nodes}, {2 * pointer_size})
                self.assertEqual({block["type"] for block in nodes}, {"Node"})


def executable(architecture, name):
    """The executable from which the build traced `name` on `architecture`."""
    folder = STEPS_BUILD if architecture == STEPS_ARCHITECTURE else os.path.join(
        STEPS_BUILD, architecture)
    if name not in PROGRAMS:
        folder = os.path.join(folder, "scenarios")
    return os.path.join(folder, name)


def native_steps(architecture, name, seconds, steps):
    """The first `steps` steps of `name` on `architecture` as the tracer takes them when GDB
    runs the program itself, with no server between, in `seconds`. Their size has no bound:
    they may differ in their values, which only memcheck knows to be set."""
    # A scenario's input, where it has one, as the build gives it to the tracer.
    given = os.path.join(REPO, "scenarios", name + ".in")
    return native_steps_of(executable(architecture, name),
                           given if os.path.exists(given) else os.devnull, seconds, steps)


def native_steps_of(program, given, seconds, steps):
    """native_steps of the executable `program`, with the file `given` as its input."""
    folder = tempfile.mkdtemp()
    try:
        files = {part: os.path.join(folder, part) for part in ("journal", "out", "err")}
        settings = os.path.join(folder, "settings.json")
        with open(settings, "w", encoding="utf-8") as stream:
            json.dump({"budgets": {"steps": steps, "seconds": seconds, "bytes": 2 ** 40},
                       "line_seconds": seconds, "journal": files["journal"],
                       "stdout": files["out"], "stderr": files["err"], "remote": "native",
                       "stdin": given, "roots": [REPO]}, stream)
        subprocess.run(["gdb", "-batch", "-nx", "-x", os.path.join(REPO, "tracer", "trace.py"),
                        "-ex", "trace-steps " + settings, program],
                       stdin=subprocess.DEVNULL, capture_output=True, check=True,
                       env=dict(os.environ, DEBUGINFOD_URLS=""))
        with open(files["journal"], encoding="utf-8") as stream:
            records = [json.loads(line) for line in stream]
        return [record["step"] for record in records if "step" in record]
    finally:
        shutil.rmtree(folder)


def places(steps):
    """Each step's event and line, with the functions of its call stack."""
    return [(step["event"], step["file"], step["line"],
             [frame["function"] for frame in step["frames"]]) for step in steps]


def steps_as_alone(trace):
    """How many of the first steps of `trace` GDB alone must take as the trace does: all of
    them, but where memcheck changed what became of the program, which the trace says, only
    those up to there. After memcheck's first finding the program runs on memcheck's terms
    (a second release stopped where the C library would abort, a read past a block given
    memcheck's bytes); a new that memcheck could not give memory to ends the process at the
    last step, where alone the program gets std::bad_alloc."""
    steps = trace["steps"]
    found = next((index for index, step in enumerate(steps) if step.get("findings")), None)
    if found is not None:
        return found
    if trace["end"]["sentence"].startswith("memcheck could not give the memory"):
        return len(steps) - 1
    return len(steps)


class StepsOnlyAtLinesThatRun(unittest.TestCase):
    """Each trace steps through the lines that GDB sees run when it runs the program itself
    with the tracer's breakpoints: a server between (vgdb, qemu-i386) adds no stop."""

    def test_every_run_steps_as_it_does_under_gdb_alone(self):
        for architecture, pointer_size in ARCHITECTURES.items():
            if pointer_size == 4 and not machine()["runs 32-bit code"]:
                print("skipped on %s: this machine does not run 32-bit code" % architecture)
                continue
            for name in PROGRAMS + runs()["scenarios"]:
                with self.subTest(architecture=architecture, run=name):
                    trace = load(architecture, name)
                    # As many steps as the trace took: a run cut short by time goes further
                    # in the same time without a server.
                    native = native_steps(architecture, name, trace["budgets"]["seconds"],
                                          len(trace["steps"]))
                    same = steps_as_alone(trace)
                    self.assertEqual(places(trace["steps"][:same]), places(native[:same]))

    def test_a_difference_that_the_trace_explains_is_accepted_and_no_other(self):
        # Alone, the C library ends the program at its second release; memcheck stops the
        # release and lets the program run on, which its finding says.
        source = """#include <cstdio>
int main() {
    int *cell = new int(5);
    delete cell;
    delete cell;
    std::puts("after");
    return 0;
}
"""
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        with open(os.path.join(folder, "twice.cpp"), "w", encoding="utf-8") as stream:
            stream.write(source)
        for variant, (flags, options) in variants().items():
            if expected_backends()[variant] != "memcheck":
                continue
            with self.subTest(variant=variant):
                program = os.path.join(folder, variant)
                subprocess.run([os.environ.get("CXX", "g++"), "-g", *flags,
                                os.path.join(folder, "twice.cpp"), "-o", program], check=True)
                output = program + ".json"
                subprocess.run(["bash", os.path.join(REPO, "tracer", "trace.sh"), *options,
                                program, output], check=True, capture_output=True)
                trace = r.load(output)
                native = native_steps_of(program, os.devnull, 60, len(trace["steps"]))
                self.assertEqual(native[-1]["event"], "signal")
                self.assertNotEqual(places(trace["steps"]), places(native))
                same = steps_as_alone(trace)
                self.assertEqual(trace["steps"][same - 1]["line"], 5)
                self.assertEqual(places(trace["steps"][:same]), places(native[:same]))
                # One step more, and the runs differ: the comparison stops where it must.
                self.assertNotEqual(places(trace["steps"][:same + 1]),
                                    places(native[:same + 1]))


class Scenarios(unittest.TestCase):
    def test_the_reverse_join_closes_a_ring_named_at_the_end(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "ring")
                # Whichever budget it meets first, by the speed of the machine.
                self.assertIn(trace["end"]["reason"], r.budget_ends())
                last = trace["steps"][-1]
                ring = trace["end"]["ring"]
                self.assertEqual(sorted(ring), sorted(block["id"] for block in last["blocks"]))
                self.assertEqual(sorted(r.items(last, ring)), [1, 2, 3, 4, 5, 6])
                self.assertEqual(r.ring_of(last), ring)
                self.assertIn("would not have ended", trace["end"]["sentence"])
                self.assertIn(" → ".join(ring), trace["end"]["sentence"])
                self.assertEqual(last["frames"][-1]["function"], "LinkedList::display")
                # The joins' "Concatenated." and display's endless items, still held.
                self.assertNotIn("Concatenated.", trace["output"][:last["output"]])
                self.assertRegex(last["held"], r"^Concatenated\.\n(Concatenated\.\n)?"
                                               r"1 2 3 4 5 6 1 2 3 ")

    def test_a_refused_join_changes_nothing_and_writes_nothing(self):
        cases = {"join_itself": ("list", "list"), "join_twice": ("first_list", "second_list")}
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                for scenario, (first, _) in cases.items():
                    trace = load(architecture, scenario)
                    steps = trace["steps"]
                    calls = [index for index in range(1, len(steps))
                             if r.in_function("Concatenate_linked_lists")(steps[index])
                             and not r.frames_of(steps[index - 1], "Concatenate_linked_lists")]
                    refused = calls[-1]
                    back = r.first_step(trace, lambda s: len(s["frames"]) == 1, refused)
                    self.assertEqual(steps[refused - 1]["blocks"], steps[back]["blocks"], scenario)
                    self.assertEqual(front(steps[refused - 1], first), front(steps[back], first))
                    self.assertEqual(steps[refused - 1]["output"], steps[back]["output"])
                    self.assertEqual(trace["output"].count("Concatenated.\n"),
                                     0 if scenario == "join_itself" else 1, scenario)
                    self.assertEqual(ended(trace), {"reason": "exited", "status": 0})

    def test_a_join_onto_an_empty_list_takes_the_other_front_and_writes_nothing(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "join_onto_empty")
                before, after = r.around_call(trace, "Concatenate_linked_lists")
                self.assertEqual(front(before, "first_list"), {"pointer": "0x0", "null": True})
                self.assertEqual(front(after, "first_list"), front(after, "second_list"))
                self.assertEqual(before["output"], after["output"])
                self.assertNotIn("Concatenated.", trace["output"])
                self.assertTrue(trace["output"].endswith("\n4 5 \n"))

    def test_reversing_an_empty_or_one_node_list(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                empty = load(architecture, "reverse_empty")
                self.assertTrue(all(not step["blocks"] for step in empty["steps"]))
                self.assertEqual(empty["output"], "\n")
                one = load(architecture, "reverse_one")
                before, after = r.around_call(one, "Linked_list::reverse")
                self.assertEqual(front(before, "list"), front(after, "list"))
                self.assertEqual(r.links(before), r.links(after))
                self.assertEqual(list(r.links(after).values()), [None])
                self.assertEqual(one["output"], "-> 7\n")

    def test_the_sum_given_the_row_count_reads_past_the_end(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "sum_past_the_end")
                past = r.first_step(trace, lambda s: any(
                    r.variable(frame, "last_row") == 3 and r.variable(frame, "row") is not None
                    for frame in r.frames_of(s, "recursiveArraySum")))
                step = trace["steps"][past]
                (frame,) = r.frames_of(step, "recursiveArraySum")
                # Entry 3 of rows lies past main's array: not a row that the program made.
                self.assertNotIn("block", r.variable(frame, "row"))
                end = trace["end"]
                if end["reason"] == "signal":
                    self.assertEqual(trace["steps"][-1]["event"], "signal")
                    self.assertEqual(trace["steps"][-1]["file"], "jagged_sum/jagged_array.h")
                else:
                    self.assertNotEqual(trace["output"], "Total sum of elements: 55\n")


    def test_a_list_from_input_makes_a_node_of_each_number_once_it_is_read(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "from_input")
                numbers = [int(word) for word in trace["input"].split()]
                self.assertEqual(len(numbers), 3)
                for step in trace["steps"]:
                    read = trace["input"][:step["input"]].split()
                    # A node's number has been read (a node not yet built has none set).
                    items = [r.field(block["value"], "item") for block in step["blocks"]]
                    items = [item for item in items if item != {"unset": True}]
                    self.assertEqual(items, numbers[:len(items)])
                    self.assertLessEqual(len(items), len(read))
                last = trace["steps"][-1]
                self.assertEqual((last["input"], last.get("input_end")),
                                 (len(trace["input"]), True))
                self.assertEqual([int(word) for word in re.findall(r"-?\d+", trace["output"])],
                                 numbers)


class WholeTruth(unittest.TestCase):
    """What the page must never show falsely: output held in the buffer, values not yet
    set, pointers left dangling by a release, and the standard library's types."""

    def test_output_is_held_until_a_flush(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "reverse_list")
                steps = trace["steps"]
                source = trace["sources"]["reverse_list/main.cpp"].splitlines()
                heading = r.first_step(trace, lambda s: s["file"] == "reverse_list/main.cpp"
                                       and "\"Original List:" in source[s["line"] - 1])
                written = steps[heading + 1]
                self.assertEqual(written["held"], "Original List:\n")
                self.assertEqual(trace["output"][:written["output"]], "")
                # Delivered at the step after the std::endl that ends the list's line.
                delivered = r.first_step(trace, lambda s: s["output"] > 0)
                flushing = steps[delivered - 1]
                line = trace["sources"][flushing["file"]].splitlines()[flushing["line"] - 1]
                self.assertIn("std::endl", line)
                self.assertEqual(trace["output"][:steps[delivered]["output"]],
                                 "Original List:\n-> 30-> 20-> 10\n")
                self.assertEqual(steps[delivered]["held"], "")
                self.assertEqual(steps[-1]["held"], "")

    def traces_telling_what_is_set(self, name):
        """(architecture, trace) of `name` for each architecture on which memcheck said which
        bytes are set; each must have run under the backend that this machine gives it
        (test_tracer.expected_backends). Where nothing could tell, no value may be shown as
        not set."""
        telling = []
        for architecture in ARCHITECTURES:
            trace = load(architecture, name)
            backend = expected_backends()[architecture]
            self.assertEqual(backend_of(trace), backend, architecture)
            if backend == "memcheck":
                telling.append((architecture, trace))
            else:
                self.assertNotIn({"unset": True}, values_of(trace), architecture)
        return telling

    def test_a_new_row_is_not_set_until_make_row_fills_it(self):
        for architecture, trace in self.traces_telling_what_is_set("jagged_sum"):
            with self.subTest(architecture=architecture):
                steps = trace["steps"]
                calls = [index for index in range(1, len(steps))
                         if r.in_function("make_row")(steps[index])
                         and not r.frames_of(steps[index - 1], "make_row")]
                self.assertEqual(len(calls), 3)
                for call in calls:
                    made = r.first_step(trace, lambda s: r.variable(
                        s["frames"][-1], "row") is not None, call)
                    block = r.variable(steps[made]["frames"][-1], "row")["block"]
                    row = r.blocks_by_id(steps[made])[block]["value"]["elements"]
                    self.assertTrue(all(value == {"unset": True} for value in row), row)
                    back = r.first_step(trace, lambda s: not r.frames_of(s, "make_row"), made)
                    row = r.blocks_by_id(steps[back])[block]["value"]["elements"]
                    self.assertTrue(all(isinstance(value, int) for value in row), row)

    def test_a_new_node_is_not_set_before_its_constructor(self):
        for architecture, trace in self.traces_telling_what_is_set("reverse_list"):
            with self.subTest(architecture=architecture):
                steps = trace["steps"]
                entered = r.first_step(trace, r.in_function("Node::Node"))
                node = r.variable(steps[entered]["frames"][-1], "this")["block"]
                value = r.blocks_by_id(steps[entered])[node]["value"]
                self.assertEqual(r.field(value, "item"), {"unset": True})
                self.assertEqual(r.field(value, "link"), {"unset": True})
                back = r.first_step(trace, lambda s: not r.frames_of(s, "Node::Node"),
                                    entered)
                value = r.blocks_by_id(steps[back])[node]["value"]
                self.assertEqual(r.field(value, "item"), 10)
                self.assertEqual(r.field(value, "link"), {"pointer": "0x0", "null": True})

    def test_a_release_changes_no_pointer_and_leaves_the_pointers_into_it_dangling(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "jagged_sum")
                steps = trace["steps"]
                releases = [index for index, step in enumerate(steps) if step["released"]]
                self.assertEqual(len(releases), 3)
                for index in releases:
                    (released,) = steps[index]["released"]
                    before, after = steps[index - 1], steps[index]
                    self.assertIn(released["id"], [b["id"] for b in before["blocks"]])
                    self.assertNotIn(released["id"], [b["id"] for b in after["blocks"]])
                    into = [(path, value) for path, value in pointers(after)
                            if value.get("released") == released["id"]]
                    self.assertTrue(into, "rows[...] must still point into the block")
                    old = dict(pointers(before))
                    for path, value in into:
                        self.assertTrue(value.get("outside"))
                        self.assertEqual(value["pointer"], old[path]["pointer"], path)

    def test_a_vector_and_a_string_show_their_contents(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "from_a_vector")
                last = [step for step in trace["steps"] if step["frames"]][-1]
                items = r.variable(main_frame(last), "items")
                self.assertEqual(items["elements"], [10, 20, 30])
                # Named as declared, without the library's default arguments.
                self.assertEqual(items["library"], "const std::vector<int>")
                title = r.variable(main_frame(last), "title")
                self.assertEqual(title["text"], "A list built from a vector:")
                self.assertEqual(title["library"], "const std::string")
                # The vector's elements lie in a block of the program's own.
                (block,) = [b for b in last["blocks"] if b["type"] == "int[3]"
                            or b["type"] == "std::int32_t[3]"]
                self.assertEqual(block["value"]["elements"], [10, 20, 30])
                chain = r.chain(last, front(last, "list"))
                self.assertEqual(r.items(last, chain), [30, 20, 10])
                self.assertEqual(trace["output"], "A list built from a vector:\n"
                                                  "-> 30-> 20-> 10\n")

    def pointer_array(self, trace, name, element):
        """The block that main's `name` names as its storage at every step from the first
        that names it (before the container is made its bytes are garbage), at the last an
        array of pointers to `element` that fills it; the pointers in it that are set, at
        the last step."""
        named = [r.blocks_by_id(step).get(r.variable(main_frame(step), name).get("storage"))
                 for step in trace["steps"] if step["frames"]
                 and any(v["name"] == name for v in main_frame(step)["variables"])]
        first = next(index for index, block in enumerate(named) if block is not None)
        for block in named[first:]:
            self.assertIn(" *[", (block or {"type": "none"})["type"])
        last = [step for step in trace["steps"] if step["frames"]][-1]
        block = r.blocks_by_id(last)[r.variable(main_frame(last), name)["storage"]]
        count = block["size"] // trace["pointer_size"]
        self.assertEqual(block["type"], "%s *[%d]" % (element, count))
        self.assertEqual(block["value"]["count"], count)
        return [value for value in block["value"]["elements"]
                if "pointer" in value and not value.get("null")]

    def test_a_deques_elements_lie_in_buffers_that_its_map_leads_to(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "deque_buffers")
                self.assertEqual(trace["output"], "0 3\n")
                self.assertEqual(untyped(trace), [])
                last = [step for step in trace["steps"] if step["frames"]][-1]
                waiting = r.variable(main_frame(last), "waiting")
                self.assertEqual((waiting["library"], waiting["elements"]),
                                 ("std::deque<int>", [0, 1, 2, 3]))
                # The buffers are arrays of its elements, the one push_front made too; the
                # map leads to each from its start.
                buffers = [block for block in last["blocks"] if block["type"] and
                           re.fullmatch(r"int\[\d+\]", block["type"]) and block["size"] >= 64]
                self.assertEqual(len(buffers), 2)
                self.assertEqual(sorted((value["block"], value["offset"]) for value
                                        in self.pointer_array(trace, "waiting", "int")),
                                 sorted((buffer["id"], 0) for buffer in buffers))

    def test_library_containers_are_named_as_written_and_their_nodes_and_buckets_typed(self):
        with open(os.path.join(REPO, "scenarios", "library_containers.cpp"),
                  encoding="utf-8") as stream:
            source = stream.read().splitlines()
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "library_containers")
                types = {variable["type"] for step in trace["steps"] for frame in step["frames"]
                         for variable in frame["variables"]}
                types |= {block["type"] for step in trace["steps"] for block in step["blocks"]
                          if block["type"]}
                self.assertLessEqual({"std::map<std::string, int>", "std::set<std::string>",
                                      "std::list<std::string>",
                                      "std::unordered_map<std::string, int>",
                                      "std::_Rb_tree_node<std::pair<const std::string, int>>",
                                      "std::_List_node<std::string>"}, types)
                # The binding names its part as written, not through the library's own names.
                self.assertIn("const int &", types)
                for name in types:
                    for spelled in ("__cxx11", "std::allocator", "basic_string", "::type",
                                    "> >"):
                        self.assertNotIn(spelled, name)
                last = [step for step in trace["steps"] if step["frames"]][-1]
                self.assertEqual(r.variable(main_frame(last), "counts")["fields"],
                                 [{"name": '["cat"]', "value": 2},
                                  {"name": '["dog"]', "value": 1}])
                # Each entry of the map is a block of its own, holding key and count.
                entries = [block["value"] for block in last["blocks"]
                           if (block["type"] or "").startswith("std::_Rb_tree_node<std::pair")]
                self.assertEqual(sorted((r.field(r.field(entry, "_M_storage"), "first")["text"],
                                         r.field(r.field(entry, "_M_storage"), "second"))
                                        for entry in entries),
                                 [("cat", 2), ("dog", 1)])
                # No block the library obtains is left untyped: the unordered map's buckets
                # are an array of pointers, named as its storage.
                self.assertEqual(untyped(trace), [])
                # A bucket leads to the node before its first: the container itself for the
                # first node of the chain, else a node, here the first (the two keys hash to
                # buckets of their own).
                nodes = {block["id"]: block for block in last["blocks"]
                         if block["type"].startswith("std::__detail::_Hash_node<")}
                self.assertEqual(len(nodes), 2)
                with_next = {node for node, block in nodes.items()
                             if not r.field(block["value"], "_M_nxt").get("null")}
                led_to = [value.get("block", value.get("variable")) for value in self.pointer_array(
                    trace, "lengths", "std::__detail::_Hash_node_base")]
                self.assertEqual(sorted(led_to), sorted(["lengths", *with_next]))
                # The lambda that std::sort calls, by the line that writes it.
                lambdas = {frame["function"] for step in trace["steps"]
                           for frame in step["frames"][1:]}
                (line,) = [number for number, text in enumerate(source, 1) if "[](" in text]
                self.assertEqual(lambdas, {"the lambda at line %d" % line})
                binding = r.first_step(trace, lambda s: s["frames"] and any(
                    variable["name"] == "count" for variable in main_frame(s)["variables"]))
                count = r.variable(main_frame(trace["steps"][binding]), "count")
                self.assertEqual((count["value"], count["block"] is not None), (2, True))


def untyped(trace):
    """Each block of no type, by its step and id."""
    return [(index, block["id"]) for index, step in enumerate(trace["steps"])
            for block in step["blocks"] if block["type"] is None]


def values_of(trace):
    """Every value of every variable and block of every step, nested ones included."""
    found = []

    def walk(value):
        found.append(value)
        if isinstance(value, dict):
            for element in value.get("elements", []):
                walk(element)
            for field in value.get("fields", []):
                walk(field["value"])

    for step in trace["steps"]:
        for frame in step["frames"]:
            for variable in frame["variables"]:
                walk(variable["value"])
        for block in step["blocks"]:
            walk(block["value"])
    return found


def pointers(step):
    """Each pointer of `step`'s variables, by a path that names it across steps."""
    found = []

    def walk(path, value):
        if not isinstance(value, dict):
            return
        if "pointer" in value:
            found.append((path, value))
        for index, element in enumerate(value.get("elements", [])):
            walk("%s[%d]" % (path, index), element)
        for field in value.get("fields", []):
            walk("%s.%s" % (path, field["name"]), field["value"])

    for depth, frame in enumerate(step["frames"]):
        for variable in frame["variables"]:
            walk("#%d %s %s" % (depth, frame["function"], variable["name"]), variable["value"])
    return found


if __name__ == "__main__":
    unittest.main()
