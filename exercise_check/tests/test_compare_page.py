"""The lockstep of the page that shows a failing case's two runs side by side
(exercise_check/compare_page.py), on runs made here: the runs go together while they make
the same changes to memory in the same order, steps that change nothing and the operation's
own locals aside, and part at the first change that differs."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import compare_page  # noqa: E402


def node(block, item, link):
    target = {"pointer": "0x1", "null": True} if link is None else \
        {"pointer": "0x2", "block": link, "offset": 0}
    return {"id": block, "value": {"fields": [{"name": "item", "value": item},
                                              {"name": "link", "value": target}]}}


def step(links, local=0):
    """A step whose nodes b0, b1 and b2 link as `links` says, with a local of the operation."""
    return {"blocks": [node(block, index, links.get(block))
                       for index, block in enumerate(("b0", "b1", "b2"))],
            "frames": [{"variables": []},
                       {"variables": [{"name": "local", "value": local}]}]}


class Run:
    """A run whose operation is all its steps after the first."""

    def __init__(self, steps):
        self.steps, self.before = steps, 0

    def end(self):
        return len(self.steps) - 1


class Lockstep(unittest.TestCase):
    def test_same_changes_in_the_same_order_go_together(self):
        start = {"b0": "b1", "b1": "b2"}
        turned = {"b1": "b2"}
        learner = Run([step(start), step(start, local=1), step(turned), step(turned),
                       step({})])
        project = Run([step(start), step(turned), step({})])
        pairs, parted, _ = compare_page.lockstep(learner, project)
        self.assertEqual(pairs, [[0, 0], [2, 1], [4, 2]])
        self.assertIsNone(parted)

    def test_the_runs_part_at_the_first_change_that_differs(self):
        start = {"b0": "b1", "b1": "b2"}
        learner = Run([step(start), step({"b1": "b2"}), step({"b1": "b2", "b0": "b2"})])
        project = Run([step(start), step({"b1": "b2"}), step({"b1": "b0"})])
        pairs, parted, words = compare_page.lockstep(learner, project)
        self.assertEqual(pairs, [[0, 0], [1, 1]])
        self.assertEqual(parted, [2, 2])
        self.assertIn("at your step 2 and the project's step 2", words)

    def test_a_run_that_changes_more_parts_at_its_extra_change(self):
        # The other parts where its operation ends: the step after its last.
        start = {"b0": "b1"}
        learner = Run([step(start), step({}), step({"b2": "b0"})])
        project = Run([step(start), step({}), step({}), step({}, local=1)])
        pairs, parted, words = compare_page.lockstep(learner, project)
        self.assertEqual((pairs, parted), ([[0, 0], [1, 1]], [2, 3]))
        self.assertIn("your step 2 changes memory", words)
        pairs, parted, words = compare_page.lockstep(project, learner)
        self.assertEqual((pairs, parted), ([[0, 0], [1, 1]], [3, 2]))
        self.assertIn("the project's step 2 changes memory, and your operation has ended by "
                      "your step 3", words)


if __name__ == "__main__":
    unittest.main()
