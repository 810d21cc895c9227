"""The page's questions checked against the project's Python reader of traces: reads from
standard input a JSON list of {"name", "architecture", "questions"} (predict.js's questions
of the run TRACES/ARCHITECTURE/NAME.json), or of {"name", "path", "questions"} for the trace
at that path, and writes, as JSON, the list of faults found, each in one line: an answer that
is not what the trace holds after the step, an answer that the step before already held, a
right answer offered other than once.

    python3 predictions.py TRACES < questions.json
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "trace_format"))
import trace_reading  # noqa: E402


def value_at(step, place):
    """The value at `place` ({"frame", "variable", "parts"} or {"block", "parts"}), or None."""
    if "block" in place:
        found = [block["value"] for block in step["blocks"] if block["id"] == place["block"]]
        value = found[0] if found else None
    else:
        frames = step["frames"]
        value = (trace_reading.variable(frames[place["frame"]], place["variable"])
                 if place["frame"] < len(frames) else None)
    return trace_reading.part_of(value, place["parts"]) if value is not None else None


def integer_text(value):
    """An integer as the learner types it, or None for any other value."""
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return str(value)
    if isinstance(value, dict) and isinstance(value.get("integer"), str):
        return value["integer"]
    return None


def target(value):
    """Where a pointer leads, as a choice names it: "null", a block's id when it points to
    the block's start, else None."""
    if not isinstance(value, dict) or "pointer" not in value:
        return None
    if value.get("null"):
        return "null"
    return value["block"] if "block" in value and value.get("offset") == 0 else None


def truth(steps, question):
    """What the trace says is the answer to `question`: (answer, answer before the step)."""
    after, before = steps[question["step"]], steps[question["step"] - 1]
    kind = question["kind"]
    if kind == "finding":
        findings = after.get("findings", [])
        return (findings[0]["kind"] if findings else "none"), None
    if kind == "block":
        had = {block["id"] for block in before["blocks"]}
        was_lost = {block["id"] for block in before["blocks"] if block.get("lost")}
        made = [block["id"] for block in after["blocks"] if block["id"] not in had]
        released = [block["id"] for block in after.get("released", [])]
        lost = [block["id"] for block in after["blocks"]
                if block.get("lost") and block["id"] not in was_lost]
        events = [("new", made), ("release", released), ("lose", lost)]
        happened = [(name, ids) for name, ids in events if ids]
        if len(happened) != 1 or len(happened[0][1]) != 1:
            return "nothing", None
        name, ids = happened[0]
        return (name if name == "new" else name + " " + ids[0]), None
    if kind == "return":
        value = after["returned"]["value"] if after["event"] == "return" else None
        return (json.dumps(value) if isinstance(value, bool) else integer_text(value)), None
    if kind == "output":
        if after["output"] > before["output"]:
            return "screen", None
        return ("buffer" if after["held"] != before["held"] else "nothing"), None
    read = target if kind == "pointer" else integer_text
    return read(value_at(after, question["place"])), read(value_at(before, question["place"]))


def faults_of(trace, name, question):
    where = "%s/%s/%d (%s)" % (name, trace["architecture"], question["step"], question["kind"])
    right, was = truth(trace["steps"], question)
    faults = []
    if right is None or question["answer"] != right:
        faults.append("%s: the page's answer is %r, the trace's %r" % (where, question["answer"], right))
    if was is not None and was == right:
        faults.append("%s: the step before held the answer already" % where)
    if question["choices"] is not None:
        keys = [choice["key"] for choice in question["choices"]]
        if keys.count(right) != 1:
            faults.append("%s: the right answer is offered %d times" % (where, keys.count(right)))
    return faults


def main(traces):
    faults = []
    for run in json.load(sys.stdin):
        trace = trace_reading.load(run.get("path") or os.path.join(
            traces, run["architecture"], run["name"] + ".json"))
        for question in run["questions"]:
            faults.extend(faults_of(trace, run["name"], question))
    json.dump(faults, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
