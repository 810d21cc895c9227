"""What the traces of the programs and the scenarios mean, on both architectures.

Reads the traces that the build wrote into the folder named by TRACES (ARCH/NAME.json).
Each check is about the memory and the output that the trace shows, never about a stored
copy of a trace."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import trace_reading as r  # noqa: E402

REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
TRACES = os.environ.get("TRACES", os.path.join(REPO, "build", "steps", "traces"))
ARCHITECTURES = {"x86-64": 8, "i386": 4}  # and the size of a pointer on each


def load(architecture, name):
    return r.load(os.path.join(TRACES, architecture, name + ".json"))


def main_frame(step):
    return step["frames"][0]


def front(step, list_name):
    return r.field(r.variable(main_frame(step), list_name), "front")


def identities(step):
    """Each block of `step` with its address and item: what a relinking must not change."""
    return [(block["id"], block["address"], r.field(block["value"], "item"))
            for block in step["blocks"]]


class ProgramTraces(unittest.TestCase):
    def test_output_at_the_last_step_is_the_transcript(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                for program in ("concat_lists", "reverse_list", "jagged_sum"):
                    trace = load(architecture, program)
                    with open(os.path.join(REPO, "tests", "expected", program + ".txt"),
                              encoding="utf-8") as stream:
                        transcript = stream.read()
                    last = trace["steps"][-1]
                    self.assertEqual(trace["output"][:last["output"]], transcript, program)
                    self.assertEqual(trace["end"], {"reason": "exited", "status": 0}, program)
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
                changed = {block for block in links_before if links_before[block] != links_after[block]}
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
                deepest = max(len(r.frames_of(step, "recursiveArraySum")) for step in trace["steps"])
                self.assertEqual(deepest, 4)
                step = trace["steps"][r.first_step(
                    trace, lambda s: len(r.frames_of(s, "recursiveArraySum")) == 4)]
                self.assertEqual(step["frames"][0]["function"], "main")
                self.assertEqual([r.variable(frame, "last_row")
                                  for frame in r.frames_of(step, "recursiveArraySum")], [2, 1, 0, -1])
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
        for program in ("concat_lists", "reverse_list", "jagged_sum"):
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


class Scenarios(unittest.TestCase):
    def test_the_reverse_join_closes_a_ring_and_display_is_stopped_at_the_cap(self):
        for architecture in ARCHITECTURES:
            with self.subTest(architecture=architecture):
                trace = load(architecture, "ring")
                self.assertEqual(trace["end"]["reason"], "step-cap")
                self.assertEqual(len(trace["steps"]), trace["end"]["cap"])
                last = trace["steps"][-1]
                ring = trace["end"]["ring"]
                self.assertEqual(sorted(ring), sorted(block["id"] for block in last["blocks"]))
                self.assertEqual(r.items(last, ring), [1, 2, 3, 4, 5, 6])
                self.assertEqual(last["frames"][-1]["function"], "LinkedList::display")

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
                    self.assertEqual(trace["end"], {"reason": "exited", "status": 0})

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


if __name__ == "__main__":
    unittest.main()
