"""Reading a trace (docs/trace-format.md) for what it means: the frames and variables of a
step, and the chains of nodes that the program's pointers reach. Used by the tracer's tests
and by the check of the README's diagrams."""

import json


def load(path):
    with open(path, encoding="utf-8") as stream:
        return json.load(stream)


def frames_of(step, function):
    """The frames of `step` that run `function`, outermost first."""
    return [frame for frame in step["frames"] if frame["function"] == function]


def variable(frame, name):
    """The value of the variable `name` of `frame`, or None if it is not in scope."""
    for candidate in frame["variables"]:
        if candidate["name"] == name:
            return candidate["value"]
    return None


def field(value, name):
    """Member `name` of a class value, or of the object a reference refers to."""
    if isinstance(value, dict) and "reference" in value:
        value = value["value"]
    for member in value["fields"]:
        if member["name"] == name:
            return member["value"]
    raise KeyError(name)


def blocks_by_id(step):
    return {block["id"]: block for block in step["blocks"]}


def chain(step, pointer):
    """The ids of the nodes reached from `pointer` by following links, in order; a chain
    that comes back to a node it has passed stops there."""
    blocks = blocks_by_id(step)
    found = []
    while isinstance(pointer, dict) and "block" in pointer and pointer["block"] not in found:
        found.append(pointer["block"])
        pointer = field(blocks[pointer["block"]]["value"], "link")
    return found


def items(step, ids):
    blocks = blocks_by_id(step)
    return [field(blocks[block]["value"], "item") for block in ids]


def links(step):
    """Each node's link target: a block id, or None for null."""
    return {block["id"]: field(block["value"], "link").get("block")
            for block in step["blocks"] if block["type"] == "Node"}


def where(step):
    return (step["file"], step["line"])


def first_step(trace, test, start=0):
    """The index of the first step from `start` for which `test(step)` holds."""
    for index in range(start, len(trace["steps"])):
        if test(trace["steps"][index]):
            return index
    raise LookupError("no such step")


def around_call(trace, function):
    """The step before the first call of `function`, and the first step after it returned."""
    steps = trace["steps"]
    inside = first_step(trace, in_function(function))
    after = first_step(trace, lambda step: len(step["frames"]) < len(steps[inside]["frames"]),
                       inside)
    return steps[inside - 1], steps[after]


def in_function(function):
    """A test for `first_step`: the running function is `function`."""
    return lambda step: bool(step["frames"]) and step["frames"][-1]["function"] == function


def returns(trace, function):
    """The values that `function` returned, in the order of its returns."""
    return [step["returned"]["value"] for step in trace["steps"]
            if "returned" in step and step["returned"]["function"] == function]
