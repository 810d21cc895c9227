#!/usr/bin/env python3
"""Writes the step-by-step page: one HTML file holding the player and every trace.

    python3 player/build_page.py TRACES_DIR OUTPUT.html

TRACES_DIR holds runs.json, the build's list of programs, scenarios and architectures, and
for each run of it on each architecture ARCH/NAME.json, its trace (docs/trace-format.md),
or ARCH/NAME.build-error.txt for a run whose executable could not be built, or
ARCH/NAME.trace-error.txt for one that the tracer refused. The tracer writes a trace whole
or not at all, so a trace that fails validation is a fault, and so is a run of runs.json
that left none of the three files: each is named in one line, the page is written without
it, and the status is 1. A run that could not be built or traced shows the compiler's or
the tracer's message in place of its steps.

The page's scripts are ES modules; page.html names the one that starts the page, and
page_modules.py joins it and all it imports into one script of the page. A fault of the
player's own files (a module that imports another in a circle, a name that a module does not
export) writes no page: one line says what, and the status is 1.

Checking a trace against the format is most of the cost of writing the page, so each trace,
once checked and packed, is kept in OUTPUT.html.traces-cache.json under its file's size and
modification time: a trace that did not change since the last page is not read again. A
trace that was refused is never kept.
"""

import hashlib
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "trace_format"))
import trace_reading  # noqa: E402 (found through the path set just above)
from page_modules import ModuleError, joined_script  # noqa: E402

FACTS = trace_reading.facts()

# The files that stand for a run without a trace, and the key under which the page gets
# their message.
MESSAGES = {".build-error.txt": "build_error", ".trace-error.txt": "trace_error"}


class Refused(Exception):
    """A file that the page will not show, or a fault of the player's own files, in words."""


# ---- reading and checking one trace ----

def read_document(path):
    """The trace in `path`, checked against the format; Refused if it is not one."""
    try:
        document = trace_reading.load(path)
    except OSError as error:
        raise Refused("could not be opened: %s" % error.strerror)
    except ValueError as error:
        raise Refused("is not JSON: %s" % error)
    try:
        trace_reading.validate(document)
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


STEP_KEYS = ("event", "file", "line", "input", "output", "errors")


def pack_steps(steps):
    """The steps, each frame and block kept once; a step leaves out the list of frames or
    blocks, and the text held in each buffer, that are the same as the step before's. Text
    added to what a buffer held is given alone (`held_more`): a program that writes without
    flushing would otherwise repeat its whole buffer at every step."""
    frames, blocks, packed_steps = Numbered(), Numbered(), []
    last = {}
    for step in steps:
        packed = {key: step[key] for key in STEP_KEYS}
        for key in ("held", "held_errors"):
            before = last.get(key)
            if before and step[key] != before and step[key].startswith(before):
                packed[key + "_more"] = step[key][len(before):]
            elif step[key] != before:
                packed[key] = step[key]
            last[key] = step[key]
        for key, table in (("frames", frames), ("blocks", blocks)):
            numbers = [table.number_of(item) for item in step[key]]
            if numbers != last.get(key):
                packed[key] = numbers
            last[key] = numbers
        if step.get("released"):
            packed["released"] = step["released"]
        if "returned" in step:
            packed["returned"] = step["returned"]
        if step.get("input_end"):
            packed["input_end"] = True
        if "input_failed" in step:
            packed["input_failed"] = step["input_failed"]
        if "signal" in step:
            packed["signal"] = step["signal"]
        if "findings" in step:
            packed["findings"] = step["findings"]
        packed_steps.append(packed)
    return {"frames": frames.items, "blocks": blocks.items, "steps": packed_steps}


def pack_trace(document, architecture):
    """A checked trace as the page takes it."""
    packed = {key: document[key] for key in (
        "about", "input", "input_cut", "output", "output_cut", "errors", "errors_cut",
        "definedness", "blocks_cut",
        "sources", "end")}
    packed["architecture"] = architecture
    packed["pointer_size"] = FACTS["architectures"][architecture]
    packed.update(pack_steps(document["steps"]))
    return packed


def without_trace(path, architecture, key):
    """A run with no steps: the message in `path`, under `key` (a value of MESSAGES)."""
    with open(path, encoding="utf-8", errors="replace") as stream:
        return {"architecture": architecture, key: stream.read(), "steps": []}


def summary_of(packed):
    """What the page needs of a trace before it is chosen: its description and its number of
    steps. The trace itself is read only when chosen (the `packed` key of the summary names
    the element that holds it)."""
    return {"architecture": packed["architecture"], "about": packed["about"],
            "count": len(packed["steps"])}


# ---- the traces checked before, kept beside the page ----

def checker_key():
    """What a packed trace depends on besides the trace: the format's files and this code.
    A cache written under another key is not used."""
    digest = hashlib.sha256()
    for path in (trace_reading.SCHEMA, trace_reading.FACTS, trace_reading.__file__,
                 os.path.abspath(__file__)):
        with open(path, "rb") as stream:
            digest.update(stream.read())
    return digest.hexdigest()


class Checked:
    """The packed traces of the last page, as script-safe JSON with their summaries, each
    under its file's size and modification time; `save` keeps only those met since loading."""

    def __init__(self, path):
        self.path = path
        self.key = checker_key()
        self.kept, self.met = {}, {}
        try:
            with open(path, encoding="utf-8") as stream:
                cache = json.load(stream)
            if cache.get("key") == self.key:
                self.kept = cache["traces"]
        except (OSError, ValueError, KeyError, AttributeError):
            pass

    def packed(self, path, architecture):
        """The page's JSON of the trace in `path` and of its summary, from the cache if the
        file is unchanged; Refused if it is not a trace."""
        try:
            status = os.stat(path)
        except OSError as error:
            raise Refused("could not be opened: %s" % error.strerror)
        stamp = [status.st_size, status.st_mtime_ns]
        name = os.path.abspath(path)
        entry = self.kept.get(name)
        if not entry or entry["stamp"] != stamp:
            packed = pack_trace(read_document(path), architecture)
            entry = {"stamp": stamp, "json": script_safe_json(packed),
                     "summary": script_safe_json(summary_of(packed))}
        self.met[name] = entry
        return entry["json"], entry["summary"]

    def save(self):
        """Writes the cache whole, in place of the last one."""
        written = self.path + ".new"
        with open(written, "w", encoding="utf-8") as stream:
            json.dump({"key": self.key, "traces": self.met}, stream)
        os.replace(written, self.path)


# ---- the page ----

def read_runs(traces_dir):
    """The build's runs.json: programs, scenarios and architectures (empty lists without
    one)."""
    try:
        with open(os.path.join(traces_dir, "runs.json"), encoding="utf-8") as stream:
            runs = json.load(stream)
    except OSError:
        runs = {}
    return {key: runs.get(key, []) for key in ("programs", "scenarios", "architectures")}


def collect(traces_dir, checked):
    """Every run under `traces_dir` as the page's JSON, grouped by name, programs first,
    each trace with steps as its summary (summary_of); the packed traces, whose elements
    the summaries name; the architectures that have runs, each with its pointer size; and a
    line for each file refused and each run of runs.json that left no file."""
    runs = read_runs(traces_dir)
    by_name, faults, packed_traces = {}, [], []
    for architecture in FACTS["architectures"]:
        folder = os.path.join(traces_dir, architecture)
        if not os.path.isdir(folder):
            continue
        for file_name in sorted(os.listdir(folder)):
            path = os.path.join(folder, file_name)
            suffix = next((suffix for suffix in MESSAGES if file_name.endswith(suffix)), None)
            if suffix:
                name = file_name[:-len(suffix)]
                by_name.setdefault(name, {})[architecture] = script_safe_json(without_trace(
                    path, architecture, MESSAGES[suffix]))
            elif file_name.endswith(".json"):
                try:
                    packed, summary = checked.packed(path, architecture)
                except Refused as error:
                    faults.append("build_page: %s %s" % (path, error))
                    continue
                element = "trace-%d" % len(packed_traces)
                packed_traces.append((element, packed))
                by_name.setdefault(file_name[:-len(".json")], {})[architecture] = (
                    summary[:-1] + ',"packed":"%s"}' % element)
    faults.extend(missing_runs(traces_dir, runs))

    items = []
    for name in sorted(by_name):
        kind = "program" if name in runs["programs"] else "scenario"
        architectures = ",".join("%s:%s" % (json.dumps(architecture), packed)
                                 for architecture, packed in by_name[name].items())
        items.append((kind != "program", '{"name":%s,"kind":"%s","architectures":{%s}}' % (
            script_safe_json(name), kind, architectures)))
    present = {architecture for traces in by_name.values() for architecture in traces}
    order = [name for name in runs["architectures"] if name in FACTS["architectures"]]
    order += [name for name in FACTS["architectures"] if name not in order]
    architectures = [{"name": name, "pointer_size": FACTS["architectures"][name]}
                     for name in order if name in present]
    return ([text for _, text in sorted(items, key=lambda item: item[0])], packed_traces,
            architectures, faults)


def missing_runs(traces_dir, runs):
    """A line for each run of runs.json on each of its architectures that left neither a
    trace nor a message why not."""
    lines = []
    for name in runs["programs"] + runs["scenarios"]:
        for architecture in runs["architectures"]:
            stem = os.path.join(traces_dir, architecture, name)
            if not any(os.path.exists(stem + ending) for ending in [".json"] + list(MESSAGES)):
                lines.append("build_page: %s.json is missing: runs.json lists %s on %s, and the "
                             "build left no trace, build error or trace error of it"
                             % (stem, name, architecture))
    return lines


def script_safe_json(value):
    """JSON that no text inside it can end the <script> element that holds it."""
    text = json.dumps(value, ensure_ascii=True, separators=(",", ":"))
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def replace_once(page, marker, replacement):
    if page.count(marker) != 1:
        raise Refused("page.html must hold %r exactly once" % marker)
    before, after = page.split(marker)
    return before + replacement + after


def read_own(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as stream:
        return stream.read()


# The one script that page.html names; build_page joins it and all it imports into the page.
ENTRY = re.compile(r'<script type="module" src="([\w.-]+\.js)"></script>')


def fill_template(traces_json, packed_traces=()):
    """The page, with its style, its scripts and `traces_json` (script-safe JSON) inlined,
    and after it each packed trace, (ELEMENT, JSON), in an element of its own: the browser
    keeps their text without parsing it, so that opening the page costs little more with
    many traces than with few."""
    style = read_own("player.css")
    if "</style" in style.lower():
        raise Refused("player.css would end its own element")
    page = replace_once(read_own("page.html"), '<link rel="stylesheet" href="player.css">',
                        "<style>\n" + style + "</style>")
    entries = ENTRY.findall(page)
    if len(entries) != 1:
        raise Refused("page.html must name exactly one module script, not %d" % len(entries))
    try:
        script = joined_script(HERE, entries[0])
    except ModuleError as error:
        raise Refused(str(error))
    page = replace_once(page, '<script type="module" src="%s"></script>' % entries[0],
                        "<script>\n" + script + "</script>")
    packed = "".join('\n<script type="application/json" id="%s">%s</script>' % each
                     for each in packed_traces)
    return replace_once(page, '<script type="application/json" id="trace-data">null</script>',
                        '<script type="application/json" id="trace-data">' + traces_json
                        + "</script>" + packed)


def build(traces_dir, output_path):
    """Writes the page; returns the lines naming what it could not show. Refused if the
    player's own files cannot make a page."""
    checked = Checked(os.path.abspath(output_path) + ".traces-cache.json")
    traces, packed_traces, architectures, faults = collect(traces_dir, checked)
    if not traces and not faults:
        print("build_page: no traces in %s/{%s}" % (traces_dir, ",".join(FACTS["architectures"])),
              file=sys.stderr)
    data = '{"traces":[%s],"architectures":%s}' % (",".join(traces),
                                                   script_safe_json(architectures))
    page = fill_template(data, packed_traces)
    os.makedirs(os.path.dirname(os.path.abspath(output_path)), exist_ok=True)
    # Written whole beside it, then put in its place: a page that exists is whole.
    written = output_path + ".new"
    with open(written, "w", encoding="utf-8") as stream:
        stream.write(page)
    os.replace(written, output_path)
    checked.save()
    return faults


def main(arguments):
    if len(arguments) != 2:
        print("usage: build_page.py TRACES_DIR OUTPUT.html", file=sys.stderr)
        return 2
    try:
        faults = build(arguments[0], arguments[1])
    except Refused as error:
        print("build_page: %s" % error, file=sys.stderr)
        return 1
    for line in faults:
        print(line, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
