#!/usr/bin/env python3
"""Writes the step-by-step page: one HTML file holding the player and every trace.

    python3 player/build_page.py TRACES_DIR OUTPUT.html

TRACES_DIR holds ARCH/NAME.json for each traced run (docs/trace-format.md), or
ARCH/NAME.build-error.txt for a run whose executable could not be built, or
ARCH/NAME.trace-error.txt for one that the tracer refused, and runs.json, the build's list
of programs and scenarios. The tracer writes a trace whole or not at all, so a trace that
fails validation is a fault: it is refused with one line naming the file, the page is
written without it, and the status is 1. A run that could not be built or traced shows the
compiler's or the tracer's message in place of its steps.
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "trace_format"))
from trace_reading import facts, validate  # noqa: E402 (found through the path set just above)

FACTS = facts()

# The files that stand for a run without a trace, and the key under which the page gets
# their message.
MESSAGES = {".build-error.txt": "build_error", ".trace-error.txt": "trace_error"}


class Refused(Exception):
    """A trace file that the page will not show, with why in words."""


# ---- reading and checking one trace ----

def read_document(path):
    """The trace in `path`, checked against the format; Refused if it is not one."""
    try:
        with open(path, encoding="utf-8") as stream:
            document = json.load(stream)
    except OSError as error:
        raise Refused("could not be opened: %s" % error.strerror)
    except ValueError as error:
        raise Refused("is not JSON: %s" % error)
    try:
        validate(document)
    except ValueError as error:
        raise Refused("is not a trace: %s" % error)
    return document


# ---- one trace, packed for the page ----

class Numbered:
    """Equal objects stored once: steps name them by their number in `items`.

    Most steps repeat most of the step before (the ring's 2000 steps hold a few dozen
    distinct frames), so this keeps the page small.
    """

    def __init__(self):
        self.items = []
        self.numbers = {}

    def number_of(self, item):
        key = json.dumps(item, sort_keys=True)
        if key not in self.numbers:
            self.numbers[key] = len(self.items)
            self.items.append(item)
        return self.numbers[key]


STEP_KEYS = ("event", "file", "line", "output", "errors")


def pack_steps(steps):
    """The steps, each frame and block kept once; a step leaves out the list of frames or
    blocks, and the text held in the buffer, that are the same as the step before's."""
    frames, blocks, packed_steps = Numbered(), Numbered(), []
    last = {}
    for step in steps:
        packed = {key: step[key] for key in STEP_KEYS}
        if step["held"] != last.get("held"):
            packed["held"] = step["held"]
        last["held"] = step["held"]
        for key, table in (("frames", frames), ("blocks", blocks)):
            numbers = [table.number_of(item) for item in step[key]]
            if numbers != last.get(key):
                packed[key] = numbers
            last[key] = numbers
        if step.get("released"):
            packed["released"] = step["released"]
        if "returned" in step:
            packed["returned"] = step["returned"]
        packed_steps.append(packed)
    return {"frames": frames.items, "blocks": blocks.items, "steps": packed_steps}


def pack_trace(document, architecture):
    """A checked trace as the page takes it."""
    packed = {key: document[key] for key in (
        "about", "output", "output_cut", "errors", "errors_cut", "definedness", "blocks_cut",
        "sources", "end")}
    packed["architecture"] = architecture
    packed["pointer_size"] = FACTS["architectures"][architecture]
    packed.update(pack_steps(document["steps"]))
    return packed


def without_trace(path, architecture, key):
    """A run with no steps: the message in `path`, under `key` (a value of MESSAGES)."""
    with open(path, encoding="utf-8", errors="replace") as stream:
        return {"architecture": architecture, key: stream.read(), "steps": []}


# ---- the page ----

def run_kinds(traces_dir):
    """The build's list of programs and scenarios (runs.json), or empty lists without one."""
    try:
        with open(os.path.join(traces_dir, "runs.json"), encoding="utf-8") as stream:
            runs = json.load(stream)
    except OSError:
        return {"programs": [], "scenarios": []}
    return {"programs": runs.get("programs", []), "scenarios": runs.get("scenarios", [])}


def collect(traces_dir):
    """Every run under `traces_dir`, grouped by name, programs first, and the files refused."""
    by_name, refused = {}, []
    for architecture in FACTS["architectures"]:
        folder = os.path.join(traces_dir, architecture)
        if not os.path.isdir(folder):
            continue
        for file_name in sorted(os.listdir(folder)):
            path = os.path.join(folder, file_name)
            suffix = next((suffix for suffix in MESSAGES if file_name.endswith(suffix)), None)
            if suffix:
                name = file_name[:-len(suffix)]
                by_name.setdefault(name, {})[architecture] = without_trace(
                    path, architecture, MESSAGES[suffix])
            elif file_name.endswith(".json"):
                try:
                    document = read_document(path)
                except Refused as error:
                    refused.append("build_page: %s %s" % (path, error))
                    continue
                name = file_name[:-len(".json")]
                by_name.setdefault(name, {})[architecture] = pack_trace(document, architecture)

    programs = run_kinds(traces_dir)["programs"]
    items = []
    for name in sorted(by_name):
        traces = by_name[name]
        is_program = name in programs or any(
            "%s/main.cpp" % name in trace.get("sources", {}) for trace in traces.values())
        items.append({"name": name, "kind": "program" if is_program else "scenario",
                      "architectures": traces})
    items.sort(key=lambda item: item["kind"] != "program")
    return items, refused


def script_safe_json(value):
    """JSON that no text inside it can end the <script> element that holds it."""
    text = json.dumps(value, ensure_ascii=True, separators=(",", ":"))
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def replace_once(page, marker, replacement):
    if page.count(marker) != 1:
        raise SystemExit("build_page: the template must hold %r exactly once" % marker)
    before, after = page.split(marker)
    return before + replacement + after


# The page's scripts, in the order page.html loads them: each uses only those before it,
# and player.js, which starts the page, comes last.
SCRIPTS = ("dom.js", "values.js", "trace_model.js", "layout.js", "diagram.js", "panels.js",
           "player.js")


def read_own(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as stream:
        return stream.read()


def fill_template(traces):
    style = read_own("player.css")
    if "</style" in style.lower():
        raise SystemExit("build_page: player.css would end its own element")
    page = replace_once(read_own("page.html"), '<link rel="stylesheet" href="player.css">',
                        "<style>\n" + style + "</style>")
    for name in SCRIPTS:
        script = read_own(name)
        if "</script" in script.lower():
            raise SystemExit("build_page: %s would end its own element" % name)
        page = replace_once(page, '<script src="%s"></script>' % name,
                            "<script>\n" + script + "</script>")
    return replace_once(page, '<script type="application/json" id="trace-data">null</script>',
                        '<script type="application/json" id="trace-data">'
                        + script_safe_json({"traces": traces}) + "</script>")


def build(traces_dir, output_path):
    """Writes the page; returns the lines naming the trace files it refused."""
    traces, refused = collect(traces_dir)
    if not traces and not refused:
        print("build_page: no traces in %s/{%s}" % (traces_dir, ",".join(FACTS["architectures"])),
              file=sys.stderr)
    page = fill_template(traces)
    os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
    with open(output_path, "w", encoding="utf-8") as stream:
        stream.write(page)
    return refused


def main(arguments):
    if len(arguments) != 2:
        print("usage: build_page.py TRACES_DIR OUTPUT.html", file=sys.stderr)
        return 2
    refused = build(arguments[0], arguments[1])
    for line in refused:
        print(line, file=sys.stderr)
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
