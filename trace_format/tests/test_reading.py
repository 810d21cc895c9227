"""The one definition of a node's link (`link_of`) and the ring that a chain closes
(`ring_of`), on steps made by hand: each shape of chain, and each kind of member that is
not a link."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import trace_reading as r  # noqa: E402

NULL = {"pointer": "0x0", "null": True}


def to(block, offset=0):
    return {"pointer": "0x%x" % (0x1000 + 16 * int(block[1:]) + offset), "block": block,
            "offset": offset}


def node(block, link, item=0):
    return {"id": block, "address": to(block)["pointer"], "size": 16, "by": "new",
            "type": "Node", "value": {"fields": [{"name": "item", "value": item},
                                                 {"name": "link", "value": link}]}}


def step(blocks, *pointers):
    """A step whose main holds `pointers`, each in a variable of its own."""
    variables = [{"name": "p%d" % number, "kind": "local", "type": "Node *",
                  "address": "0x7ff0", "size": 8, "value": pointer}
                 for number, pointer in enumerate(pointers)]
    return {"frames": [{"function": "main", "file": "main.cpp", "line": 1,
                        "variables": variables}], "blocks": blocks}


class LinkOf(unittest.TestCase):
    def test_a_nodes_link_is_its_first_member_pointing_to_a_blocks_start(self):
        two_pointers = node("b0", NULL)
        two_pointers["value"]["fields"].insert(0, {"name": "back", "value": to("b3", 8)})
        two_pointers["value"]["fields"].append({"name": "next", "value": to("b2")})
        cases = [
            ("a link to a node", node("b0", to("b1")), "b1"),
            ("a null link", node("b0", NULL), None),
            ("a link into the middle of a block", node("b0", to("b1", 8)), None),
            ("a dangling link", node("b0", {"pointer": "0x1010", "outside": True,
                                            "released": "b1", "offset": 0}), None),
            ("a link not set yet", node("b0", {"unset": True}), None),
            ("the first of several pointers that reaches a block's start", two_pointers, "b2"),
            ("an array", {"id": "b0", "value": {"elements": [to("b1")], "count": 1}}, None),
            ("a block of no type yet", {"id": "b0", "type": None, "value": None}, None),
        ]
        for what, block, link in cases:
            with self.subTest(what):
                self.assertEqual(r.link_of(block), link)


class RingOf(unittest.TestCase):
    def test_each_shape_of_chain(self):
        front = {"fields": [{"name": "front", "value": to("b1")}]}
        cases = [
            ("a chain that ends", step([node("b0", to("b1")), node("b1", NULL)], to("b0")), None),
            ("no node", step([], NULL), None),
            ("a ring entered from a variable, read from there",
             step([node("b0", to("b1")), node("b1", to("b2")), node("b2", to("b0"))], to("b1")),
             ["b1", "b2", "b0"]),
            ("a chain whose tail closes a ring: the ring alone",
             step([node("b0", to("b1")), node("b1", to("b2")), node("b2", to("b1"))], to("b0")),
             ["b1", "b2"]),
            ("a ring no variable reaches, read from its oldest node",
             step([node("b0", to("b1")), node("b1", to("b0"))], NULL), ["b0", "b1"]),
            ("a node linked to itself", step([node("b0", to("b0"))]), ["b0"]),
            ("a ring entered through a member of a variable",
             step([node("b0", to("b1")), node("b1", to("b0"))], front), ["b1", "b0"]),
            ("main's variables before another frame's",
             dict(step([node("b0", to("b1")), node("b1", to("b0"))], to("b1")),
                  frames=step([], to("b1"))["frames"] + step([], to("b0"))["frames"]),
             ["b1", "b0"]),
        ]
        for what, shown, ring in cases:
            with self.subTest(what):
                self.assertEqual(r.ring_of(shown), ring)

    def test_chain_follows_the_same_links(self):
        shown = step([node("b0", to("b1"), 1), node("b1", to("b2"), 2), node("b2", to("b1"), 3)])
        self.assertEqual(r.chain(shown, to("b0")), ["b0", "b1", "b2"])
        self.assertEqual(r.items(shown, r.chain(shown, to("b0"))), [1, 2, 3])
        self.assertEqual(r.chain(shown, NULL), [])
        self.assertEqual(r.links(shown), {"b0": "b1", "b1": "b2", "b2": "b1"})


if __name__ == "__main__":
    unittest.main()


class ValueHistory(unittest.TestCase):
    """A value's history, read as the page reads it: the steps that gave the value its
    content, within the life of its call or its block."""

    def trace(self, *steps):
        return {"steps": [dict(each, file="main.cpp", line=number + 1)
                          for number, each in enumerate(steps)]}

    def frames(self, *calls):
        return [{"function": function, "file": "main.cpp", "line": 1,
                 "variables": [{"name": name, "value": value} for name, value in names.items()]}
                for function, names in calls]

    def test_each_kind_of_path(self):
        recursion = self.trace(
            {"frames": self.frames(("main", {})), "blocks": []},
            {"frames": self.frames(("main", {}), ("f", {"n": 1})), "blocks": []},
            {"frames": self.frames(("main", {}), ("f", {"n": 1}), ("f", {"n": 0})), "blocks": []},
            {"frames": self.frames(("main", {}), ("f", {"n": 1}), ("f", {"n": 4})), "blocks": []},
            {"frames": self.frames(("main", {})), "blocks": []})
        nodes = self.trace(
            dict(step([node("b0", NULL)]), released=[]),
            dict(step([node("b0", to("b1")), node("b1", NULL)]), released=[]),
            dict(step([node("b0", to("b1", 8)), node("b1", NULL)]), released=[]),
            dict(step([node("b1", NULL)]), released=[node("b0", NULL)]))
        gone = dict(to("b0"), outside=True, released="b0")
        del gone["block"]
        second = {"kind": "invalid-release", "report": "Invalid free()", "relation": "inside",
                  "distance": 0, "block_size": 16, "released": True, "block": "b0"}
        dangling = self.trace(
            dict(step([dict(node("b0", NULL), lost=True)], to("b0")), released=[]),
            dict(step([], gone), released=[node("b0", NULL)]),
            dict(step([], gone), released=[], findings=[second]))
        gapped = {"elements": [1, 2, 8, 9], "count": 10, "gap": 2}
        arrays = self.trace(step([], gapped), step([], dict(gapped, elements=[1, 2, 8, 7])))
        cases = [
            ("the innermost call's variable, for its call only", recursion, 3, "f.n",
             [(2, "appeared", 2), (3, "changed", 3), (4, "gone", 4)]),
            ("a function not running at that step", recursion, 4, "f.n", LookupError),
            ("a function without a variable", recursion, 3, "main", LookupError),
            ("a node's link, moved within its target and released with its block", nodes, 2,
             "b0.link", [(0, "appeared", None), (1, "changed", 1), (2, "changed", 2),
                         (3, "released", 3)]),
            ("a pointer left dangling, and released again through", dangling, 2, "main.p0",
             [(0, "appeared", None), (1, "dangling", 1), (2, "finding", 2)]),
            ("a block lost, and released again after", dangling, 0, "b0",
             [(0, "appeared", None), (0, "lost", None), (1, "released", 1),
              (2, "finding", 2)]),
            ("an element after an array's gap", arrays, 1, "main.p0[9]",
             [(0, "appeared", None), (1, "changed", 1)]),
            ("an element before it", arrays, 1, "main.p0[1]", [(0, "appeared", None)]),
            ("an element left out of the trace", arrays, 1, "main.p0[5]", LookupError),
        ]
        for what, trace, index, path, expected in cases:
            with self.subTest(what):
                if expected is LookupError:
                    self.assertRaises(LookupError, r.value_history, trace, index, path)
                    continue
                found = r.value_history(trace, index, path)
                self.assertEqual([(entry["step"], entry["kind"],
                                   entry["line"] and entry["line"][1]) for entry in found],
                                 expected)
