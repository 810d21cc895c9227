"""Turns the journal that tracer/trace.py writes under GDB into the trace
(docs/trace-format.md), and the trace into its plain-text form. Plain Python: the driver
(tracer/drive.py) runs it after GDB has gone, whether the run ended by itself or had to be
cut short."""

import codecs
import json
import os
import re

import reachability
import scalars
import trace_reading
# Every length of text here is in units (UTF-16 code units, units() below).
# Standard output and standard error are kept up to this many units each; what comes
# later is counted, not kept, so that a program that writes without end still gives a page
# that answers at once.
TEXT_LIMIT = 64 * 1024
# A traced run may write no file past this many bytes (tracer/drive.py): there the signal
# SIGXFSZ stops it. So the tracer's temporary folder stays small and the output that is
# counted stays countable, whatever the program writes.
FILE_LIMIT = 4 * 1024 * 1024
# The opening comment is kept up to this many units, and the rest counted in a note.
ABOUT_LIMIT = 1000
# A file's text is kept whole up to this many units. A longer one keeps only the lines
# within CONTEXT lines of one where a step or a frame stands, each cut at LINE_LIMIT
# units, and notes where lines are left out.
SOURCE_LIMIT = 256 * 1024
LINE_LIMIT = 500
CONTEXT = 20


def read_journal(path):
    """The journal's records, in order; a last line cut off by the end of GDB is dropped."""
    records = []
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            if not line.endswith("\n"):
                break
            records.append(json.loads(line))
    return records


def units(text):
    """The length of `text` in the unit of every count of a trace: UTF-16 code units, what
    JavaScript's strings count, so that the page cuts a text where the trace says."""
    return len(text.encode("utf-16-le")) // 2


def cut(text, limit):
    """The longest start of `text` of at most `limit` units that splits no character."""
    total = 0
    for index, character in enumerate(text):
        total += 2 if ord(character) > 0xFFFF else 1
        if total > limit:
            return text[:index]
    return text


def delivered(path, length):
    """What the first `length` bytes of the file at `path` hold: their first bytes, enough
    for TEXT_LIMIT units; their text (bytes that are not UTF-8 replaced) cut at TEXT_LIMIT
    units; and how many units past it were left out. The rest of the file is read a piece
    at a time, only to be counted."""
    decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
    with open(path, "rb") as stream:
        # No character takes more than 4 bytes, and a byte that is not UTF-8 stands for one.
        first = stream.read(min(length, 4 * TEXT_LIMIT + 4))
        text = decoder.decode(first, final=len(first) == length)
        count, left = units(text), length - len(first)
        while left > 0:
            piece = stream.read(min(left, 1 << 20))
            left = left - len(piece) if piece else 0
            count += units(decoder.decode(piece, final=left == 0))
    kept = cut(text, TEXT_LIMIT)
    return first, kept, count - units(kept)


def characters_at(data, count, limit):
    """How many units of the kept text the first `count` bytes of `data` make: a character
    whose bytes are not all delivered yet is not counted."""
    decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
    return min(units(decoder.decode(data[:count], final=False)), limit)


def assemble(journal, stdout, stderr, budgets, definedness, cut_short,
             stdin=(os.devnull, 0)):
    """The trace of the run that `journal` records.

    `stdout` and `stderr` are (path, length): the file where the program's output went, and
    how much of it the program delivered; `stdin` the file it was given as its input, the
    same; `definedness` is the document's key of that name; `cut_short`, when the driver
    had to stop GDB, is the end that it met: the time budget, or the budget of one line,
    each with its seconds, or a program that stopped itself ({"reason": "signal", ...}).
    Raises
    ValueError when the journal does not make a trace (GDB failed before the first step)."""
    records = read_journal(journal)
    start = next((record for record in records if record["record"] == "start"), None)
    steps = [record["step"] for record in records if record["record"] == "step"]
    if start is None or not steps:
        raise ValueError("the tracer recorded no step")
    end = next((record["end"] for record in records if record["record"] == "end"), None)
    if end is None:
        if cut_short is None:
            raise ValueError("the tracer stopped before the end of the run")
        end = dict(cut_short)
        if "seconds" in end:
            end["seconds"] = round(end["seconds"], 1)
    architectures = {size: name for name, size in trace_reading.facts()["architectures"].items()}
    sources = {record["path"]: record["text"] for record in records
               if record["record"] == "source"}
    output_bytes, output, output_cut = delivered(*stdout)
    errors_bytes, errors, errors_cut = delivered(*stderr)
    input_bytes, given, given_cut = delivered(*stdin)
    for step in steps:
        step["input"] = characters_at(input_bytes, step.pop("input_bytes", 0), units(given))
        step["output"] = characters_at(output_bytes, step.pop("output_bytes"), units(output))
        step["errors"] = characters_at(errors_bytes, step.pop("errors_bytes"), units(errors))
    reachability.mark_lost(steps, [step.pop("globals", []) for step in steps])
    if end["reason"] in trace_reading.budget_ends():
        ring = trace_reading.ring_of(steps[-1])
        if ring:
            end["ring"] = ring
    at_file_limit = max(stdout[1], stderr[1]) >= FILE_LIMIT
    end["sentence"] = " ".join([sentence(end, len(steps), steps[-1], at_file_limit, errors)] +
                               cause_said(end.get("cause"), steps) + fates_changed(steps) +
                               output_lost(end, steps))
    return {
        "format": trace_reading.facts()["format"],
        "program": start["program"],
        "about": about_of(sources.get(start["main"], "")),
        "architecture": architectures[start["pointer_size"]],
        "pointer_size": start["pointer_size"],
        "definedness": definedness,
        "blocks_cut": any(record["record"] == "blocks-cut" for record in records),
        "input": given,
        "input_cut": given_cut,
        "output": output,
        "output_cut": output_cut,
        "errors": errors,
        "errors_cut": errors_cut,
        "sources": {path: kept_source(text, lines_named(steps, path))
                    for path, text in sources.items()},
        "budgets": budgets,
        "steps": steps,
        "end": end,
    }


# A budget's time is the tracer's: traced, a program runs far slower than alone.
TRACERS_TIME = " (the tracer's time: traced, a program runs far slower than alone)."


def sentence(end, step_count, last, at_file_limit, errors=""):
    """The ending in words: only what the trace shows. `at_file_limit`: whether the program's
    output or errors reached FILE_LIMIT; `errors`, what it wrote to standard error."""
    reason = end["reason"]
    where = "line %s" % last["line"] if last.get("line") else "the last step"
    if reason == "exited":
        return "The program ended with status %s." % end["status"]
    if reason == "signal" and end["signal"] == "SIGXFSZ":
        # The signal of a write past FILE_LIMIT: the program's output or errors at the limit
        # show that the write was theirs, and not one to a file of the program's own.
        why = "it wrote past" if at_file_limit else "the signal of a write past"
        return ("The program was stopped by the signal SIGXFSZ at %s: %s %d bytes, the most "
                "that a traced run may write to a file." % (where, why, FILE_LIMIT))
    if reason == "signal" and last.get("event") == "exited":
        # A signal that GDB did not stop at ended the process between two steps.
        return "The program was ended by the signal %s." % end["signal"]
    if reason == "signal" and end["signal"] == "SIGABRT" and last_words(errors):
        # An abort, the C library's own at a second release or the C++ runtime's at an
        # uncaught exception: its reason is what it wrote last.
        return ("The program was stopped by the signal SIGABRT at %s, an abort, after it "
                "wrote “%s” to standard error." % (where, last_words(errors)))
    if reason == "signal":
        return "The program was stopped by the signal %s at %s." % (end["signal"], where)
    stopped = {
        "step-cap": "Stopped after %d steps, the most a trace takes." % step_count,
        "time-budget": "Stopped at step %d by the tracer's budget of %s s of tracing%s" % (
            step_count - 1, end.get("seconds"), TRACERS_TIME),
        "size-budget": "Stopped when the trace reached %s bytes, at step %d." % (
            end.get("bytes"), step_count - 1),
    }
    if reason in stopped:
        if "ring" in end:
            return ("The chain %s comes back to %s: it is a ring, so the run would not have "
                    "ended. %s" % (" → ".join(end["ring"]), end["ring"][0], stopped[reason]))
        return stopped[reason]
    if reason == "unfinished-line":
        return ("Stopped at %s by the tracer's budget for one line: tracing it had taken %s s%s"
                % (where, end["seconds"], TRACERS_TIME))
    if reason == "thread":
        return "The program starts a thread: not traced further."
    if reason == "process":
        return "The program starts another process: not traced further."
    if reason == "signals-all":
        return ("The program sends %s to every other process that it may signal (kill with "
                "the id -1). In its sandbox the signal reaches only vgdb, the tracer's link to "
                "the program under memcheck: not traced further." % end["signal"])
    raise ValueError("no sentence for the end %r" % reason)


# The most of what a program wrote last that an ending quotes, in characters.
LAST_WORDS = 200


def last_words(text):
    """The end of `text`, each run of blanks and line ends one space, up to LAST_WORDS
    characters: an abort's message, which may take two lines (the C++ runtime's "terminate
    called after throwing ... what(): ...")."""
    words = " ".join(text.split())
    return words if len(words) <= LAST_WORDS else "…" + words[-LAST_WORDS:]


def output_lost(end, steps):
    """What a signal that ended the process took with it: the output that the program held,
    which only its own ending (main's return, exit) would have written out."""
    if end["reason"] != "signal" or not held_at_end(steps):
        return []
    return [LOST]


LOST = "The output that it held, not yet written out, was lost with it."


def held_at_end(steps):
    """The output that the program held at its last step before its process ended."""
    return next((step["held"] for step in reversed(steps) if step.get("event") != "exited"),
                "")


def allocation_refused(end, steps, said):
    """The ending of a run that memcheck ended where a new asked it for more memory than it
    could give: alone, the program gets std::bad_alloc there, which it may catch; memcheck
    cannot throw it, and ends the process instead. `said` is memcheck's own message."""
    line = next((step["line"] for step in reversed(steps) if step.get("line")), None)
    where = "line %s" % line if line else "the last step"
    return " ".join(["memcheck could not give the memory that a new at %s asked for, and ended "
                     "the program with status %s where, run alone, the new throws "
                     "std::bad_alloc; memcheck said: “%s”" % (where, end["status"], said)] +
                    ([LOST] if held_at_end(steps) else []))


def cause_said(cause, steps):
    """A fault's cause (tracer/faults.py) in words, as a list of one sentence or none."""
    if cause is None:
        return []
    if cause["kind"] == "stack":
        return ["The stack ran out at a recursion %d calls deep, in %s." % (
            cause["depth"], cause["function"])]
    did = "It %s `%s` through " % ("wrote" if cause["by"] == "write" else "read",
                                  cause["access"])
    if cause["kind"] == "null":
        return [did + "the null pointer `%s`." % cause["pointer"]]
    if cause["kind"] == "unset":
        return [did + "the pointer `%s`, whose value is not set." % cause["pointer"]]
    released = next((index for index, step in enumerate(steps)
                     if any(block["id"] == cause["block"] for block in step["released"])), None)
    when = "" if released is None else ", released at line %s (step %d)" % (
        steps[released - 1]["line"], released)
    return [did + "the pointer `%s`, into %s%s." % (cause["pointer"], cause["block"], when)]


def fates_changed(steps):
    """Where memcheck changed what became of the program, in words: it stops a second
    release, which the C library, run alone, may end the program at. A finding is at the
    step after the line that made it."""
    said = []
    for index, step in enumerate(steps):
        for finding in step.get("findings", []):
            if finding["kind"] == "invalid-release" and finding.get("released"):
                said.append("memcheck stopped a second release of %s at line %s; run alone, "
                            "the C library may end the program there." % (
                                finding.get("block", "a block"), steps[index - 1]["line"]))
    return said


def about_of(source):
    """The comment that opens a source file: what the program shows, cut at ABOUT_LIMIT
    characters with a note that counts the rest."""
    lines = []
    for line in source_lines(source):
        if not line.startswith("//"):
            break
        lines.append(line[2:].strip())
    about = " ".join(lines)
    if units(about) <= ABOUT_LIMIT:
        return about
    kept = cut(about, ABOUT_LIMIT)
    return "%s … (%d characters more in the opening comment, left out of the trace)" % (
        kept, units(about) - units(kept))


def source_lines(text):
    """The lines of a source file, numbered from 1 as the compiler numbers them: each ends
    at LF, CR LF or CR alone (not at the other ends of Python's splitlines)."""
    lines = re.split(r"\r\n|\r|\n", text)
    return lines[:-1] if lines[-1] == "" else lines


def lines_named(steps, path):
    """The numbers of the lines of the file `path` where a step or one of its frames stands."""
    named = {step["line"] for step in steps if step["file"] == path}
    named.update(frame["line"] for step in steps for frame in step["frames"]
                 if frame["file"] == path)
    return named


def kept_source(text, named):
    """The text of a file as the trace keeps it (SOURCE_LIMIT): whole, or only the lines near
    those `named`, every line still at its number, and a note that says which lines are left
    out at the first of each run of them (the others empty)."""
    if units(text) <= SOURCE_LIMIT:
        return text
    lines = source_lines(text)
    last = min(len(lines), max(named, default=0) + CONTEXT)
    near = {number for line in named for number in range(line - CONTEXT, line + CONTEXT + 1)}
    kept, number = [], 1
    while number <= last:
        if number in near:
            line = lines[number - 1]
            if units(line) > LINE_LIMIT:
                kept_line = cut(line, LINE_LIMIT)
                line = "%s … (%d characters more, left out of the trace)" % (
                    kept_line, units(line) - units(kept_line))
            kept.append(line)
            number += 1
            continue
        run_end = number
        while run_end < last and run_end + 1 not in near:
            run_end += 1
        kept.append(left_out(number, run_end))
        kept.extend([""] * (run_end - number))
        number = run_end + 1
    if last < len(lines):
        kept.append(left_out(last + 1, len(lines)))
    return "\n".join(kept) + "\n"


def left_out(first, last):
    """The note that stands in place of the lines `first` to `last` of a long file."""
    return "… lines %d to %d are left out of the trace, which keeps only those near a step" % (
        first, last)


# ---- the plain-text form ----

def text_of(document):
    """The steps as plain text: a short block each, for a terminal and for diffs, each value
    in the words of the page's sentences (brief)."""
    lines = ["%s (%s, %d-byte pointers): %d steps" % (
        document["program"], document["architecture"], document["pointer_size"],
        len(document["steps"]))]
    output = document["output"]
    for number, step in enumerate(document["steps"]):
        where = "%s:%s" % (step["file"], step["line"]) if step["file"] else "after main"
        lines.append("")
        lines.append("step %d  %s  %s" % (number, step["event"], where))
        frames, arrays = step["frames"], arrays_of(step)
        if "signal" in step:
            lines.append("  %s arrives" % step["signal"])
        if "returned" in step:
            returned = step["returned"]
            lines.append("  returned from %s: %s" % (returned["function"],
                                                     brief(returned["value"], frames, arrays)))
        for depth, frame in enumerate(step["frames"]):
            names = ", ".join("%s=%s" % (v["name"], brief(v["value"], frames, arrays))
                              for v in frame["variables"])
            lines.append("  #%d %s  %s" % (depth, frame["function"], names))
        for block in step["blocks"]:
            value = block["value"]
            lines.append("  %s %s (%d bytes at %s%s)%s" % (
                block["id"], block["type"] or "(type not known yet)", block["size"],
                block["address"], ", the count first" if "start" in block else "",
                "" if value is None else " " + brief(value, frames, arrays))
                + (" lost" if block.get("lost") else ""))
        for block in step["released"]:
            lines.append("  %s released" % block["id"])
        if step["input"] or step.get("input_end"):
            lines.append("  read: %s%s" % (json.dumps(document["input"][:step["input"]][-60:]),
                                          " (to the end)" if step.get("input_end") else ""))
        written = output[:step["output"]]
        if written:
            lines.append("  output: %s" % json.dumps(written[-60:]))
        if step["held"]:
            lines.append("  held: %s" % json.dumps(step["held"][-60:]))
    lines.append("")
    lines.append("end: " + document["end"]["sentence"])
    return "\n".join(lines) + "\n"


# ---- a value in words: as the page's sentences say it (player/values.js `brief`, which this
# follows rule for rule); the page's tests run both over every value of every trace and
# require the same words (player/tests/words.test.mjs) ----

# What a sentence shows of an aggregate: its first parts, then an ellipsis.
BRIEF_PARTS = 6
GAP = object()  # where an array shown with a gap leaves elements out


def brief(value, frames, arrays=None):
    """What `value` reads as in one short piece of text; `frames` (its step's) and `arrays`
    (arrays_of its step) name where a pointer leads, as target_name does."""
    arrays = {} if arrays is None else arrays
    scalar = scalars.text(value)
    if scalar is not None:
        return scalar
    if is_reference(value):
        target = target_name(value, frames, arrays)
        if names_no_part(target) and "value" in value:
            return brief(value["value"], frames, arrays)
        return "the object " + target
    if is_address(value):
        return "\u2192 " + target_name(value, frames, arrays)
    if value.get("unset"):
        return "not set"
    if value.get("unreadable"):
        return "unreadable"
    if "unknown" in value:
        return "a %s (not shown)" % value["unknown"]
    if isinstance(value.get("text"), str):
        return brief_text(value)
    parts = parts_of(value)
    if parts is None:
        return value.get("summary") or "a value"
    shown = ["\u2026" if part is GAP else brief(part, frames, arrays)
             for part in parts[:BRIEF_PARTS]]
    return "{" + ", ".join(shown) + (", \u2026" if len(parts) > BRIEF_PARTS else "") + "}"


def quoted_text(value):
    """A library string's text in quotes, and after them how many characters a long one
    leaves out."""
    return quoted(value["text"]) + (" \u2026 %d more" % value["text_cut"]
                                    if is_integer(value.get("text_cut")) else "")


def brief_text(value):
    """A library string's text in a sentence: a long one by its start (40 units, or 39
    rather than cut a character written in two) and its length in units."""
    length = units(value["text"])
    if length <= 60:
        return quoted_text(value)
    coded = value["text"].encode("utf-16-le")
    at = 39 if 0xDC00 <= int.from_bytes(coded[80:82], "little") <= 0xDFFF else 40
    return quoted(coded[:2 * at].decode("utf-16-le")) + " \u2026 (%d characters%s)" % (
        length, " and %d more" % value["text_cut"] if is_integer(value.get("text_cut")) else "")


def is_address(value):
    """A pointer or a reference: a value that has an address of something else."""
    return isinstance(value, dict) and ("pointer" in value or "reference" in value)


def is_reference(value):
    return is_address(value) and "reference" in value


def parts_of(value):
    """The parts of an aggregate value in the order drawn, GAP where an array shown with a
    gap leaves elements out; None for a value that is not an aggregate."""
    if not isinstance(value, dict) or is_address(value):
        return None
    if isinstance(value.get("fields"), list):
        parts = [field["value"] for field in value["fields"]]
        if is_integer(value.get("gap")):
            parts.insert(value["gap"], GAP)
        return parts
    if not isinstance(value.get("elements"), list):
        return None
    parts = list(value["elements"])
    if is_integer(value.get("gap")):
        parts.insert(value["gap"], GAP)
    return parts


def arrays_of(step):
    """The arrays of `step` that a pointer may lead into, by what it names ("b0", "#0.rows"):
    each as (the size of an element, the offset of the first). A library sequence is not
    one: its elements lie elsewhere."""
    arrays = {}

    def add(key, value, size, start=0):
        if isinstance(value, dict) and isinstance(value.get("elements"), list) \
                and "library" not in value and size:
            count = value.get("count") or len(value["elements"])
            arrays[key] = ((size - start) / max(count, 1), start)

    for block in step["blocks"]:
        add(block["id"], block["value"], block["size"], block.get("start", 0))
    for depth, frame in enumerate(step["frames"]):
        for variable in frame["variables"]:
            add("#%d.%s" % (depth, variable["name"]), variable["value"], variable["size"])
    return arrays


def target_name(value, frames, arrays):
    """Where a pointer leads: "b2", "b0[1]", "main.rows[0]", "b2 + 4 bytes", "null"; an
    offset counts from the start of a block, before the count that new[] may keep there."""
    if value.get("null"):
        return "null"
    offset = value.get("offset") or 0

    def within(name, array=None):
        into = offset - (array[1] if array else 0)
        if array and into >= 0 and into % array[0] == 0:
            return "%s[%s]" % (name, number_text(into / array[0]))
        return "%s + %d bytes" % (name, offset) if offset else name

    if "block" in value:
        return within(value["block"], arrays.get(value["block"]))
    if "frame" in value:
        depth = value["frame"]
        function = frames[depth]["function"] if 0 <= depth < len(frames) \
            else "frame %d" % depth
        return within("%s.%s" % (function, value["variable"]),
                      arrays.get("#%d.%s" % (depth, value["variable"])))
    if "released" in value:
        return within(value["released"]) + " (released)"
    if "text" in value:
        return quoted(value["text"])
    return "outside"


def names_no_part(target):
    """Whether a target's name is only a place ("b2 + 32 bytes"), naming no part."""
    return re.search(r" \+ \d+ bytes$", target) is not None


def is_integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


def number_text(number):
    """A number as JavaScript writes it: 2, not 2.0."""
    return str(int(number)) if float(number).is_integer() else repr(number)


def quoted(text):
    """Text in double quotes, escaped as JavaScript's JSON.stringify escapes it."""
    return json.dumps(text, ensure_ascii=False)
