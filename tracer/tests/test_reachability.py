"""Which blocks are lost, and from which step, read from steps made by hand: the roots, the
blocks reached through others, a temporary that holds a block for a while, and steps that
do not show all that the program holds.

    python3 -m unittest test_reachability"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import reachability  # noqa: E402

NULL = {"pointer": "0x0", "null": True}


def to(block, offset=0):
    return {"pointer": "0x1000", "block": block, "offset": offset}


def node(block, link=NULL, value=True):
    fields = {"fields": [{"name": "item", "value": 1}, {"name": "link", "value": link}]}
    return {"id": block, "address": "0x1000", "size": 16, "by": "new",
            "type": "Node" if value else None, "value": fields if value else None}


def step(variables, blocks, **more):
    return dict({"frames": [{"function": "main", "variables": [
        {"name": "p%d" % number, "value": value} for number, value in enumerate(variables)]}],
        "blocks": blocks}, **more)


def lost(steps, globals_per_step=None):
    """The ids lost at each step; each step's records are its own, as in a journal."""
    steps = json.loads(json.dumps(steps))
    reachability.mark_lost(steps, globals_per_step)
    return [sorted(block["id"] for block in each["blocks"] if block.get("lost"))
            for each in steps]


class Lost(unittest.TestCase):
    def test_each_way_a_block_is_held_or_lost(self):
        chain = [node("b0"), node("b1", to("b0"))]
        cases = [
            ("held from a variable, and through the block it points to",
             [step([to("b1")], chain)], None, [[]]),
            ("held by a pointer into its middle",
             [step([to("b1", 8)], chain)], None, [[]]),
            ("lost with all it reaches when the only pointer goes",
             [step([to("b1")], chain), step([NULL], chain)], None, [[], ["b0", "b1"]]),
            ("held by a value just returned",
             [step([NULL], chain, returned={"function": "f", "value": to("b1")})], None,
             [[]]),
            ("held by a global", [step([NULL], chain)], [[to("b1")]], [[]]),
            ("a ring that nothing reaches",
             [step([NULL], [node("b0", to("b1")), node("b1", to("b0"))])], None,
             [["b0", "b1"]]),
            ("held by a temporary for a step: lost only once never reached again",
             [step([NULL], chain), step([to("b1")], chain), step([NULL], chain)], None,
             [[], [], ["b0", "b1"]]),
            ("released after a step unreached: never lost, though what it reached is",
             [step([NULL], chain), step([NULL], chain[:1])], None, [["b0"], ["b0"]]),
            ("a step with a block of no type yet starts no loss, nor ends one",
             [step([to("b1")], chain + [node("b2", value=False)]),
              step([NULL, to("b2")], chain + [node("b2", value=False)]),
              step([NULL], chain + [node("b2", value=False)])], None,
             [[], [], ["b0", "b1", "b2"]]),
            ("a loss goes on over a step that does not show all",
             [step([NULL], chain), step([NULL], chain, returned={"function": "f",
                                                                 "value": {"unreadable": True}}),
              step([NULL], chain)], None, [["b0", "b1"], ["b0", "b1"], ["b0", "b1"]]),
            ("the library's own nodes are its to reach",
             [step([NULL], [dict(node("b0"), type="std::_Rb_tree_node<int>")])], None, [[]]),
        ]
        for what, steps, globals_per_step, expected in cases:
            with self.subTest(what):
                self.assertEqual(lost(steps, globals_per_step), expected)


if __name__ == "__main__":
    unittest.main()
