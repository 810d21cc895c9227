"""The words of every value of traces as the text form writes them (tracer/document.py's
`brief`), for the page's test to compare with the page's own (player/values.js): writes, as
JSON, for each trace named on the command line, for each of its steps, the words of each
value in the order that words.test.mjs walks them.

    python3 words.py TRACE.json...
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "trace_format"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tracer"))
import document  # noqa: E402


def walked(value, frames, arrays, words):
    """The words of `value`, then of each of its parts and of a reference's object."""
    words.append(document.brief(value, frames, arrays))
    for part in document.parts_of(value) or []:
        if part is not document.GAP:
            walked(part, frames, arrays, words)
    if document.is_reference(value) and "value" in value:
        walked(value["value"], frames, arrays, words)
    return words


def values_of(step):
    """The values of a step, in the order that words.test.mjs takes them."""
    values = [step["returned"]["value"]] if "returned" in step else []
    values += [variable["value"] for frame in step["frames"] for variable in frame["variables"]]
    values += [block["value"] for block in step["blocks"] + step["released"]
               if block["value"] is not None]
    return values


def main(paths):
    said = []
    for path in paths:
        with open(path, encoding="utf-8") as stream:
            trace = json.load(stream)
        steps = []
        for step in trace["steps"]:
            frames, arrays = step["frames"], document.arrays_of(step)
            words = []
            for value in values_of(step):
                walked(value, frames, arrays, words)
            steps.append(words)
        said.append(steps)
    json.dump(said, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1:])
