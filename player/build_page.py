#!/usr/bin/env python3
"""Writes the step-by-step page: one HTML file holding the player and every trace.

    python3 player/build_page.py TRACES_DIR OUTPUT.html

TRACES_DIR holds x86-64/NAME.json and i386/NAME.json, as the tracer writes them
(docs/trace-format.md). Any of them may be missing, unreadable or cut short: the page
then says so in place of the steps it lacks, and this script still writes it. Only
a broken page template stops it, since that is this project's own mistake.
"""

import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FORMAT = "list-demos-trace/1"
ARCHITECTURES = ("x86-64", "i386")
POINTER_SIZES = {"x86-64": 8, "i386": 4}
EVENTS = ("line", "return", "signal", "exited")


class Unusable(Exception):
    """A part of a trace that the page cannot show."""


# ---- reading a trace file ----

def read_trace(path):
    """The document in the file, and None, or what broke it off if the file breaks off.

    A file that breaks off partway (the tracer stopped while writing it) still yields
    the keys and the steps that were written whole before the break.
    """
    try:
        with open(path, "rb") as stream:
            text = stream.read().decode("utf-8", errors="replace")
    except OSError as error:
        raise Unusable("the file could not be opened: %s" % error.strerror)
    try:
        return json.loads(text, parse_constant=not_a_number), None
    except ValueError as error:
        complaint = "%s (line %d, column %d)" % (error.msg, error.lineno, error.colno)
    except RecursionError:
        raise Unusable("it is nested too deeply to read")
    try:
        document = salvage(text)
    except RecursionError:
        document = None
    if document is None or not isinstance(document.get("steps"), list) \
            or not document["steps"]:
        raise Unusable("it is not a JSON document: %s" % complaint)
    return document, complaint


def not_a_number(name):
    """NaN and Infinity, which Python reads but JSON has not: they become no value."""
    return None


def salvage(text):
    """The object at the start of `text` as far as it goes, or None if it is not one.

    Reads key by key and, inside "steps", step by step, keeping each part that was
    written whole; the first part that was not ends the reading.
    """
    decoder = json.JSONDecoder(parse_constant=not_a_number)
    document = {}

    def skip(position):
        while position < len(text) and text[position] in " \t\r\n":
            position += 1
        return position

    position = skip(0)
    if not text.startswith("{", position):
        return None
    position += 1
    while True:
        position = skip(position)
        if text.startswith("}", position):
            return document
        try:
            key, position = decoder.raw_decode(text, position)
        except ValueError:
            return document
        position = skip(position)
        if not isinstance(key, str) or not text.startswith(":", position):
            return document
        position = skip(position + 1)
        if key == "steps" and text.startswith("[", position):
            steps = []
            document["steps"] = steps
            position += 1
            while True:
                position = skip(position)
                if text.startswith("]", position):
                    position += 1
                    break
                try:
                    step, position = decoder.raw_decode(text, position)
                except ValueError:
                    return document
                steps.append(step)
                position = skip(position)
                if text.startswith(",", position):
                    position += 1
        else:
            try:
                document[key], position = decoder.raw_decode(text, position)
            except ValueError:
                return document
        position = skip(position)
        if text.startswith(",", position):
            position += 1


# ---- checking what the page will rely on ----
# Values are made well formed (an odd one becomes "unknown"), so that the page's script
# can trust every shape it meets; a step that cannot be shown at all ends the trace there.

MAX_DEPTH = 64  # far beyond any value of these programs, well within Python's own limit


def clean_value(value, depth=0):
    if depth > MAX_DEPTH:
        return {"unknown": "a value nested too deeply to show"}
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, int) or (isinstance(value, float) and math.isfinite(value)):
        return value
    if not isinstance(value, dict):
        return {"unknown": "a value the trace does not describe"}
    if isinstance(value.get("fields"), list):
        fields = []
        for field in value["fields"]:
            if isinstance(field, dict) and isinstance(field.get("name"), str):
                fields.append({"name": field["name"],
                               "value": clean_value(field.get("value"), depth + 1)})
        return {"fields": fields}
    if isinstance(value.get("elements"), list):
        return {"elements": [clean_value(element, depth + 1) for element in value["elements"]]}
    if isinstance(value.get("pointer"), str) or isinstance(value.get("reference"), str):
        return clean_pointer(value, depth)
    if value.get("unreadable") is True:
        return {"unreadable": True}
    if isinstance(value.get("unknown"), str):
        return {"unknown": value["unknown"]}
    return {"unknown": "a value the trace does not describe"}


def clean_pointer(value, depth):
    kind = "reference" if isinstance(value.get("reference"), str) else "pointer"
    pointer = {kind: value[kind]}
    offset = value.get("offset") if isinstance(value.get("offset"), int) else 0
    if value.get("null") is True:
        pointer["null"] = True
    elif isinstance(value.get("block"), str):
        pointer.update(block=value["block"], offset=offset)
    elif isinstance(value.get("frame"), int) and isinstance(value.get("variable"), str):
        pointer.update(frame=value["frame"], variable=value["variable"], offset=offset)
    else:
        # Whatever the tracer could not place is, for the page, memory nobody owns.
        pointer["outside"] = True
        for key in ("released", "text"):
            if isinstance(value.get(key), str):
                pointer[key] = value[key]
    if kind == "reference":
        pointer["value"] = clean_value(value.get("value"), depth + 1)
    return pointer


def text_or(value, default):
    return value if isinstance(value, str) else default


def whole_or(value, default):
    return value if isinstance(value, int) and not isinstance(value, bool) else default


def clean_frame(frame):
    if not isinstance(frame, dict) or not isinstance(frame.get("function"), str) \
            or not frame["function"]:
        raise Unusable("a frame has no function name")
    if not isinstance(frame.get("variables"), list):
        raise Unusable("the frame of %s has no list of variables" % frame["function"])
    variables = []
    for variable in frame["variables"]:
        if not isinstance(variable, dict) or not isinstance(variable.get("name"), str) \
                or not variable["name"]:
            raise Unusable("a variable of %s has no name" % frame["function"])
        variables.append({
            "name": variable["name"],
            "kind": text_or(variable.get("kind"), ""),
            "type": text_or(variable.get("type"), ""),
            "address": text_or(variable.get("address"), ""),
            "size": whole_or(variable.get("size"), None),
            "value": clean_value(variable.get("value")),
        })
    return {"function": frame["function"], "file": text_or(frame.get("file"), None),
            "line": whole_or(frame.get("line"), None), "variables": variables}


def clean_block(block):
    if not isinstance(block, dict) or not isinstance(block.get("id"), str) or not block["id"]:
        raise Unusable("a block has no id")
    value = block.get("value")
    return {
        "id": block["id"],
        "address": text_or(block.get("address"), ""),
        "size": whole_or(block.get("size"), None),
        "by": text_or(block.get("by"), ""),
        "type": text_or(block.get("type"), None),
        # Null means the block's type is not known yet: there is nothing to show in it.
        "value": None if value is None else clean_value(value),
    }


def clean_step(step, output_length):
    if not isinstance(step, dict):
        raise Unusable("it is not an object")
    if step.get("event") not in EVENTS:
        raise Unusable("its event %r is none of %s" % (step.get("event"), ", ".join(EVENTS)))
    for key in ("frames", "blocks"):
        if not isinstance(step.get(key), list):
            raise Unusable("it has no list of %s" % key)
    written = step.get("output")
    if not isinstance(written, int) or isinstance(written, bool) or written < 0:
        raise Unusable("it does not say how much output had been written")
    cleaned = {
        "event": step["event"],
        "file": text_or(step.get("file"), None),
        "line": whole_or(step.get("line"), None),
        "output": min(written, output_length),
        "frames": [clean_frame(frame) for frame in step["frames"]],
        "blocks": [clean_block(block) for block in step["blocks"]],
    }
    returned = step.get("returned")
    if step["event"] == "return" and not isinstance(returned, dict):
        raise Unusable("it is a return that does not say what was returned")
    if isinstance(returned, dict):
        cleaned["returned"] = {"function": text_or(returned.get("function"), "?"),
                               "type": text_or(returned.get("type"), ""),
                               "value": clean_value(returned.get("value"))}
    return cleaned


def clean_end(end):
    if not isinstance(end, dict) or not isinstance(end.get("reason"), str):
        return None
    cleaned = {"reason": end["reason"]}
    if "status" in end:
        cleaned["status"] = whole_or(end["status"], None)
    if isinstance(end.get("signal"), str):
        cleaned["signal"] = end["signal"]
    if isinstance(end.get("cap"), int):
        cleaned["cap"] = end["cap"]
    if isinstance(end.get("ring"), list) and all(isinstance(i, str) for i in end["ring"]):
        cleaned["ring"] = end["ring"]
    return cleaned


# ---- one trace, packed for the page ----

class Interned:
    """Equal objects stored once: steps name them by their place in `items`.

    Most steps repeat most of the step before (the ring's 2000 steps hold a few dozen
    distinct frames), so this keeps the page small.
    """

    def __init__(self):
        self.items = []
        self.places = {}

    def place(self, item):
        key = json.dumps(item, sort_keys=True)
        if key not in self.places:
            self.places[key] = len(self.items)
            self.items.append(item)
        return self.places[key]


def unreadable(architecture, reason):
    return {"architecture": architecture, "problem": reason, "cut_short": False, "steps": [],
            "frames": [], "blocks": [], "about": "", "output": "", "sources": {},
            "end": None, "pointer_size": POINTER_SIZES[architecture]}


def pack_trace(path, architecture):
    """The trace in `path` as the page takes it, with any problem said in words."""
    try:
        document, break_off = read_trace(path)
    except Unusable as error:
        return unreadable(architecture, "This trace could not be read: %s." % error)
    if not isinstance(document, dict):
        return unreadable(architecture, "This trace could not be read: "
                                        "it is JSON, but not an object.")
    if document.get("format") != FORMAT:
        return unreadable(architecture, "This trace could not be read: its format is %s, "
                                        "not %s." % (json.dumps(document.get("format")), FORMAT))
    if not isinstance(document.get("steps"), list):
        return unreadable(architecture, "This trace could not be read: it has no steps.")

    output = text_or(document.get("output"), "")
    frames, blocks, steps = Interned(), Interned(), []
    last_places = {}
    problems = []
    cut_short = break_off is not None
    for number, step in enumerate(document["steps"]):
        try:
            cleaned = clean_step(step, len(output))
        except Unusable as error:
            if number == 0:
                problems.append("Its first step cannot be shown (%s)." % error)
            else:
                problems.append("Step %d cannot be shown (%s), so the trace is shown up to "
                                "step %d." % (number, error, number - 1))
            cut_short = True
            break
        packed = {key: cleaned[key] for key in ("event", "file", "line", "output")}
        # Frames and blocks are left out where they are the same as the step before's.
        for key, table in (("frames", frames), ("blocks", blocks)):
            places = [table.place(item) for item in cleaned[key]]
            if not steps or places != last_places[key]:
                packed[key] = places
            last_places[key] = places
        if "returned" in cleaned:
            packed["returned"] = cleaned["returned"]
        steps.append(packed)

    end = clean_end(document.get("end"))
    if break_off is not None:
        problems.insert(0, "This trace was cut short: its file breaks off after step %d "
                           "(%s). The steps before the break are shown; the rest of the "
                           "run is missing." % (len(steps) - 1, break_off))
    elif end is None:
        problems.append("This trace was cut short: it does not say how the run ended, "
                        "so its last steps may be missing.")
        cut_short = True
    if not steps:
        problems.append("It holds no step that can be shown.")
    if document.get("architecture") not in (None, architecture):
        problems.append("It says it was made on %s, but lies among the %s traces."
                        % (json.dumps(document.get("architecture")), architecture))

    sources = document.get("sources")
    if not isinstance(sources, dict):
        sources = {}
    return {
        "architecture": architecture,
        "pointer_size": whole_or(document.get("pointer_size"), POINTER_SIZES[architecture]),
        "about": text_or(document.get("about"), ""),
        "output": output,
        "sources": {name: text for name, text in sources.items() if isinstance(text, str)},
        "end": end,
        "problem": " ".join(problems) or None,
        "cut_short": cut_short,
        "frames": frames.items,
        "blocks": blocks.items,
        "steps": steps,
    }


# ---- the page ----

def collect(traces_dir):
    """Every trace under `traces_dir`, grouped by name: programs first, then scenarios."""
    by_name = {}
    for architecture in ARCHITECTURES:
        folder = os.path.join(traces_dir, architecture)
        if not os.path.isdir(folder):
            continue
        for file_name in sorted(os.listdir(folder)):
            if file_name.endswith(".json"):
                name = file_name[:-len(".json")]
                packed = pack_trace(os.path.join(folder, file_name), architecture)
                by_name.setdefault(name, {})[architecture] = packed
                if packed["problem"]:
                    print("build_page: %s/%s: %s" % (architecture, file_name, packed["problem"]),
                          file=sys.stderr)

    groups = {"program": [], "scenario": [], "unreadable": []}
    for name in sorted(by_name):
        traces = by_name[name]
        readable = [t for t in traces.values() if t["steps"]]
        if any("%s/main.cpp" % name in t["sources"] for t in readable):
            kind = "program"
        elif readable:
            kind = "scenario"
        else:
            kind = "unreadable"
        groups[kind].append({"name": name, "kind": kind, "architectures": traces})
    return groups["program"] + groups["scenario"] + groups["unreadable"]


def script_safe_json(value):
    """JSON that no text inside it can end the <script> element that holds it."""
    text = json.dumps(value, ensure_ascii=True, separators=(",", ":"))
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def replace_once(page, marker, replacement):
    if page.count(marker) != 1:
        raise SystemExit("build_page: the template must hold %r exactly once" % marker)
    before, after = page.split(marker)
    return before + replacement + after


# The page's scripts, in the order page.html loads them: player.js, which starts the page,
# comes last.
SCRIPTS = ("trace_model.js", "diagram.js", "player.js")


def read_own(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as stream:
        return stream.read()


def build(traces_dir, output_path):
    traces = collect(traces_dir)
    if not traces:
        print("build_page: no traces in %s/{%s}" % (traces_dir, ",".join(ARCHITECTURES)),
              file=sys.stderr)
    style = read_own("player.css")
    if "</style" in style.lower():
        raise SystemExit("build_page: player.css would end its own element")
    page = read_own("page.html")
    page = replace_once(page, '<link rel="stylesheet" href="player.css">',
                        "<style>\n" + style + "</style>")
    for name in SCRIPTS:
        script = read_own(name)
        if "</script" in script.lower():
            raise SystemExit("build_page: %s would end its own element" % name)
        page = replace_once(page, '<script src="%s"></script>' % name,
                            "<script>\n" + script + "</script>")
    page = replace_once(page, '<script type="application/json" id="trace-data">null</script>',
                        '<script type="application/json" id="trace-data">'
                        + script_safe_json({"traces": traces}) + "</script>")
    folder = os.path.dirname(os.path.abspath(output_path))
    os.makedirs(folder, exist_ok=True)
    with open(output_path, "w", encoding="utf-8") as stream:
        stream.write(page)


def main(arguments):
    if len(arguments) != 2:
        print("usage: build_page.py TRACES_DIR OUTPUT.html", file=sys.stderr)
        return 2
    build(arguments[0], arguments[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
