"""A learner's bugs, each told at its step: the blocks a program loses, at the step after
the line that lost them, and at the end the same blocks that memcheck's own leak check
calls lost. Built here and now and traced in every variant (test_tracer.variants).

Needs what tracer/tests/test_tracer.py needs."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_tracer import TracerTest, variants  # noqa: E402

# Each way of losing a block, in the order the program below loses them: the line whose
# running loses them ("the end" for the process's end), and the items of the nodes lost.
LOSES = """
struct Node {
    int item;
    Node* link;
};

Node* kept = nullptr;

void scope_ends() {
    Node* local = new Node{1, nullptr};
    local->item = 2;
}

Node* make(int item) {
    return new Node{item, nullptr};
}

void keep(int, Node* node) {
    node->link = kept;
    kept = node;
}

int later() {
    int steps = 3;
    return steps;
}

int main() {
    Node* overwritten = new Node{1, nullptr};
    overwritten = new Node{2, nullptr};
    scope_ends();
    Node* list = new Node{3, new Node{4, new Node{5, nullptr}}};
    list->link = nullptr;
    Node* ring = new Node{6, nullptr};
    ring->link = new Node{7, ring};
    ring = nullptr;
    make(10);
    kept = new Node{8, nullptr};
    keep(later(), new Node{11, nullptr});
    Node* to_the_end = new Node{9, nullptr};
    delete list;
    delete overwritten;
    return to_the_end->item - 9;
}
"""
LOSSES = [
    ("overwritten = new Node{2, nullptr};", [1]),  # the only pointer overwritten
    ("}", [2]),  # the only pointer gone with its scope, at scope_ends's end
    ("list->link = nullptr;", [4, 5]),  # 5 is reached only through 4
    ("ring = nullptr;", [6, 7]),  # a ring that nothing reaches from outside
    ("make(10);", [10]),  # a value returned and never stored
    ("the end", [9]),  # held by main's variable until main returned
]
# Held to the end: 8 and 11 by the global, 11 before that by a temporary while later() ran.

# The same read past a block in each of three rounds: memcheck shows it once.
READS_PAST = """
int past(const int* row) {
    return row[3];
}

int main() {
    int* row = new int[3]{1, 2, 3};
    int total = 0;
    for (int round = 0; round < 3; ++round) {
        total += past(row);
    }
    delete[] row;
    return total * 0;
}
"""

# Programs that fault, each with the line it faults at and the cause its trace names.
FAULTS = {
    "walks_off_the_end": ("""
struct Node {
    int item;
    Node* link;
};

int main() {
    Node* node = new Node{1, new Node{2, nullptr}};
    int total = 0;
    while (true) {
        total += node->link->item;
        node = node->link;
    }
    return total;
}
""", "total += node->link->item;", {"kind": "null", "pointer": "node->link",
                                     "access": "node->link->item", "by": "read"},
        "It read `node->link->item` through the null pointer `node->link`."),
    "writes_through_null": ("""
struct Node {
    int item;
    Node* link;
};

int main() {
    Node* node = nullptr;
    int count = 1;
    node->item = count;
    return 0;
}
""", "node->item = count;", {"kind": "null", "pointer": "node", "access": "node->item",
                             "by": "write"},
        "It wrote `node->item` through the null pointer `node`."),
    # Each call's frame holds the array, though the calls never reach it: 16 calls take
    # all of an 8 MiB stack.
    "deep_recursion": ("""
int deeper(int depth) {
    if (depth > 0) {
        return deeper(depth + 1);
    }
    char never_reached[512 * 1024] = {};
    return never_reached[depth];
}

int main() {
    return deeper(1);
}
""", "int deeper(int depth) {", {"kind": "stack", "function": "deeper"},
        "The stack ran out at a recursion %d calls deep, in deeper."),
}

# A variable declared in a loop's body, and one in its header.
ROUNDS = """
int main() {
    int total = 0;
    for (int round = 0; round < 3; ++round) {
        int i = round + 4;
        total += i;
    }
    return total - 15;
}
"""

LEAK_SUMMARY = re.compile(r"(definitely|indirectly) lost: ([\d,]+) bytes in ([\d,]+) blocks")


def leaks_by_memcheck(executable):
    """The blocks and bytes that memcheck's leak check at the end of a run alone calls
    definitely or indirectly lost; None where memcheck sees no allocation at all."""
    run = subprocess.run(["valgrind", "--leak-check=full", executable], capture_output=True,
                         text=True, check=False)
    if re.search(r"total heap usage: 0 allocs", run.stderr):
        return None  # as memcheck_sees_the_free_store
    blocks = bytes_ = 0
    for _, size, count in LEAK_SUMMARY.findall(run.stderr):
        bytes_ += int(size.replace(",", ""))
        blocks += int(count.replace(",", ""))
    return blocks, bytes_


def line_that_ran(steps, index):
    """The line whose running led to step `index`: that of the step before, or, after a
    return, of the call's own line in its caller (a return step may stand at the line after
    it, where the call returns to)."""
    before = index - 1
    if steps[before]["event"] == "return":
        depth = len(steps[before]["frames"])
        before -= 1
        while len(steps[before]["frames"]) > depth:
            before -= 1
    return steps[before]["line"]


def memcheck_sees_the_free_store(executable):
    """Whether memcheck, run on `executable` alone, sees it allocate (it does not see the
    allocator of every static build's C library); a reason to skip where it does not."""
    run = subprocess.run(["valgrind", executable], capture_output=True, text=True,
                         check=False)
    return not re.search(r"total heap usage: 0 allocs", run.stderr)


def item_of(block):
    return next(member["value"] for member in block["value"]["fields"]
                if member["name"] == "item")


class LostBlocks(TracerTest):
    def test_each_block_is_lost_at_the_step_after_the_line_that_lost_it(self):
        for variant, (flags, options) in variants().items():
            with self.subTest(variant=variant):
                executable = self.build(LOSES, "loses_" + variant, ["-g", *flags])
                trace = self.trace_of(executable, *options)
                lines = trace["sources"][os.path.basename(executable) + ".cpp"].splitlines()
                steps = trace["steps"]
                said, lost_before = [], set()
                for index, step in enumerate(steps):
                    lost = {block["id"]: block for block in step["blocks"] if block.get("lost")}
                    self.assertLessEqual(lost_before & {b["id"] for b in step["blocks"]},
                                         set(lost), "a lost block is lost for good")
                    fresh = sorted(item_of(block) for id_, block in lost.items()
                                   if id_ not in lost_before)
                    if fresh:
                        line = "the end" if step["event"] == "exited" else \
                            lines[line_that_ran(steps, index) - 1].strip()
                        said.append((line, fresh))
                    lost_before = set(lost)
                self.assertEqual(said, LOSSES)
                self.assertEqual(trace["end"]["status"], 0)

                leaks = leaks_by_memcheck(executable)
                if leaks is None:
                    self.skipTest("memcheck sees no allocation of this build: %s" % variant)
                last = steps[-1]
                ours = [block["size"] for block in last["blocks"] if block.get("lost")]
                self.assertEqual((len(ours), sum(ours)), leaks)


class Findings(TracerTest):
    def test_an_error_found_again_is_a_finding_at_each_step_it_recurs(self):
        for variant, (flags, options) in variants().items():
            with self.subTest(variant=variant):
                executable = self.build(READS_PAST, "reads_past_" + variant, ["-g", *flags])
                trace = self.trace_of(executable, *options)
                if not trace["definedness"]["known"]:
                    self.skipTest("no memcheck: " + trace["definedness"]["why"])
                if not memcheck_sees_the_free_store(executable):
                    self.skipTest("memcheck sees no allocation of this build: %s" % variant)
                steps = trace["steps"]
                lines = trace["sources"][os.path.basename(executable) + ".cpp"].splitlines()
                found = [(index, finding) for index, step in enumerate(steps)
                         for finding in step.get("findings", [])]
                # Each at the step after the read's line, once per round.
                self.assertEqual([lines[steps[index - 1]["line"] - 1].strip()
                                  for index, _ in found], ["return row[3];"] * 3)
                (first_step, first), *again = found
                self.assertEqual((first["kind"], first["relation"], first["distance"],
                                  first["block"]), ("invalid-read", "after", 0, "b0"))
                for _, finding in again:
                    self.assertEqual(finding, {"kind": "invalid-read",
                                               "report": first["report"], "size": 4,
                                               "again": first_step, "times": 1})


class Faults(TracerTest):
    def test_a_fault_is_named_by_its_cause(self):
        for name, (source, line, cause, said) in FAULTS.items():
            for variant, (flags, options) in variants().items():
                with self.subTest(program=name, variant=variant):
                    executable = self.build(source, "%s_%s" % (name, variant), ["-g", *flags])
                    trace = self.trace_of(executable, *options)
                    end, last = trace["end"], trace["steps"][-1]
                    self.assertEqual((end["reason"], end["signal"], last["event"]),
                                     ("signal", "SIGSEGV", "signal"))
                    lines = trace["sources"][os.path.basename(executable) + ".cpp"]
                    self.assertEqual(lines.splitlines()[last["line"] - 1].strip(), line)
                    if cause["kind"] == "stack":
                        # As deep as the calls the last step shows.
                        depth = sum(frame["function"] == "deeper" for frame in last["frames"])
                        self.assertGreater(depth, 4)
                        self.assertEqual(end["cause"], dict(cause, depth=depth))
                        self.assertIn(said % depth, end["sentence"])
                        continue
                    self.assertEqual(end["cause"], cause)
                    self.assertIn(said, end["sentence"])


class Declarations(TracerTest):
    def test_a_variable_shows_from_its_declaration_in_each_round_of_a_loop(self):
        for variant, (flags, options) in variants().items():
            with self.subTest(variant=variant):
                trace = self.traced(ROUNDS, "rounds_" + variant, ["-g", *flags], *options)
                lines = trace["sources"]["rounds_%s.cpp" % variant.replace(" ", "_")]
                lines = lines.splitlines()
                seen = {"int i = round + 4;": [], "total += i;": [], "for": []}
                for step in trace["steps"][:-1]:
                    text = lines[step["line"] - 1].strip()
                    names = {entry["name"]: entry["value"]
                             for entry in step["frames"][-1]["variables"]}
                    key = "for" if text.startswith("for") else text
                    if key in seen:
                        seen[key].append((names.get("round"), names.get("i")))
                self.assertEqual(seen["int i = round + 4;"], [(0, None), (1, None), (2, None)])
                self.assertEqual(seen["total += i;"], [(0, 4), (1, 5), (2, 6)])
                # The header's variable shows at each round's test, from the second on.
                self.assertEqual(seen["for"], [(None, None), (0, None), (1, None),
                                               (2, None)])


if __name__ == "__main__":
    unittest.main()
