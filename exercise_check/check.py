"""Checks the learner's exercises (exercises/NAME.cpp) case by case against the project's
own operations, both traced step by step (tracer/trace.sh, with the page's budgets), and says
per case, as a test runner does: passed, or what is wrong, at which step of the learner's
run, and at which line, as FILE:LINE.

    python3 exercise_check/check.py [--folder DIR] [--build DIR] [--arch ARCH] [--jobs N]
                                    [--cxx COMPILER] [NAME...]

A case is one run of exercise_check/NAME_case.cpp, which builds the case's data from its
standard input and calls the operation once (twice for a join made twice); the learner's
build takes the operation from DIR/NAME.cpp, the project's from the project's own header.
Only the operation is judged, never the shape of its code: what it wrote, the memory it left
and how its run went. The final memories are compared by shape: from each of the case's
variables, every pointer is followed, and each block is named by the path that first reaches
it (the nodes of a chain by their place in it: `first_list #2`), never by its address; two
runs agree when every name holds the same items and links to the same name.

Wrong is: a different memory or total (items, links, `front`, rows), different text
written, a block made, copied, released or lost by the operation, a finding of memcheck, a
fault, or a run that does not end within its budget (with the step at which a ring closed,
when one did). An exercise whose body holds nothing but comments is "not written yet".
Where memcheck cannot run a 32-bit case here, it is built static and qemu-i386 runs it
(tracer/drive.py decides), and the report says what its runs were not watched for.
Exits with status 1 when any case is not passed, 2 when the check itself cannot run."""

import argparse
import concurrent.futures
import functools
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "trace_format"))
import trace_reading  # noqa: E402
import compare_page  # noqa: E402

TRACE = os.path.join(ROOT, "tracer", "trace.sh")
# Learners' code is built as the scenarios are, warnings shown but not errors: a warning is
# advice, and the trace says what the code did.
FLAGS = ["-std=c++20", "-g", "-O0", "-Wall", "-Wextra", "-I", ROOT]
ARCHITECTURE_FLAGS = {"x86-64": [], "i386": ["-m32"]}
# Past this many differences of memory a case says how many more there are.
SHOWN = 4


def join_case(how, first, second):
    return " ".join(str(number) for number in [how, len(first), *first, len(second), *second])


def reverse_case(items):
    return " ".join(str(number) for number in [len(items), *items])


def sum_case(last_row, rows):
    numbers = [last_row, len(rows)]
    for row in rows:
        numbers += [len(row), *row]
    return " ".join(str(number) for number in numbers)


# Each exercise: its operation, the variables of main that hold what it works on, and its
# cases, each a name and what exercise_check/NAME_case.cpp reads. The cases are those the
# programs' own tests try.
EXERCISES = {
    "concat_lists": {
        "operation": "Concatenate_linked_lists",
        "variables": ["first_list", "second_list"],
        "relinks": True,
        "cases": [
            ("the program's two lists", join_case(0, [1, 2, 3], [4, 5, 6])),
            ("one node onto one node", join_case(0, [1], [2])),
            ("onto an empty list", join_case(0, [], [4, 5, 6])),
            ("an empty list onto one", join_case(0, [1, 2, 3], [])),
            ("two empty lists", join_case(0, [], [])),
            ("a list onto itself", join_case(1, [1, 2, 3], [])),
            ("the same join twice", join_case(2, [1, 2], [3, 4])),
        ],
    },
    "reverse_list": {
        "operation": "reverse",
        "variables": ["list"],
        "relinks": True,
        "cases": [
            ("the program's list", reverse_case([30, 20, 10])),
            ("an empty list", reverse_case([])),
            ("one node", reverse_case([10])),
            ("two nodes", reverse_case([20, 10])),
            ("five nodes", reverse_case([5, 4, 3, 2, 1])),
        ],
    },
    "jagged_sum": {
        "operation": "recursiveArraySum",
        "variables": ["rows", "row_lengths", "total"],
        "relinks": False,
        "cases": [
            ("the program's rows", sum_case(2, [[1, 2, 3, 4], [5, 6, 7], [8, 9, 10]])),
            ("the program's rows up to row 0", sum_case(0, [[1, 2, 3, 4], [5, 6, 7], [8, 9, 10]])),
            ("no rows (last_row -1)", sum_case(-1, [])),
            ("one row", sum_case(0, [[-5, 2]])),
            ("rows of length 0", sum_case(2, [[], [7, 8], []])),
            ("a total that wraps", sum_case(1, [[2147483647], [1, 1]])),
        ],
    },
}


class Problem:
    """One thing wrong with a case: what, and where the learner's run made it so (`step`,
    and `place`, FILE:LINE of the line that ran into that step), when it can be told."""

    def __init__(self, text, step=None, place=None, marks=None):
        self.text, self.step, self.place = text, step, place
        # What differs, for the page that shows both runs: per run, block ids and
        # variables of main ("#0.NAME"), as the page names them.
        self.marks = marks or {}

    def __str__(self):
        where = ""
        if self.step is not None:
            where = "step %d: " % self.step
        return ("%s: " % self.place if self.place else "") + where + self.text


# -- The exercise's own file --------------------------------------------------------------


def without_comments(text):
    """`text` with its comments and the insides of its literals blanked, lines kept."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                         re.S)
    return pattern.sub(lambda found: re.sub(r"[^\n]", " ", found.group(0)), text)


def body_span(text, operation):
    """Where the body of the definition of `operation` in `text` lies, between its braces,
    as (start, end); None when the text has no such definition."""
    code = without_comments(text)
    for found in re.finditer(r"\b%s\s*\(" % re.escape(operation), code):
        depth, index = 1, found.end()
        while index < len(code) and depth:
            depth += {"(": 1, ")": -1}.get(code[index], 0)
            index += 1
        opening = re.match(r"\s*\{", code[index:])
        if opening is None:
            continue  # a declaration or a call
        start = index + opening.end()
        depth, end = 1, start
        while end < len(code) and depth:
            depth += {"{": 1, "}": -1}.get(code[end], 0)
            end += 1
        return start, end - 1
    return None


def not_written(path, operation):
    """Whether the exercise at `path` defines `operation` with a body of comments alone."""
    with open(path, encoding="utf-8", errors="replace") as stream:
        text = stream.read()
    span = body_span(text, operation)
    return span is not None and not without_comments(text)[span[0]:span[1]].strip()


# -- Building and tracing -----------------------------------------------------------------


def build(cxx, name, exercise, architecture, executable):
    """Builds the case runner of exercise `name` with the learner's `exercise` file, or with
    the project's own operation when it is None. The compiler's message when it fails."""
    sources = [os.path.join(HERE, name + "_case.cpp")]
    flags = FLAGS + ARCHITECTURE_FLAGS[architecture]
    if architecture == "i386" and not shared_32_traced():
        flags = flags + ["-static"]
    if exercise is not None:
        sources.append(exercise)
        flags = flags + ["-DDEMOS_LEARNER_OPERATIONS"]
    os.makedirs(os.path.dirname(executable), exist_ok=True)
    result = subprocess.run([cxx, *flags, *sources, "-o", executable], capture_output=True,
                            text=True, check=False)
    return None if result.returncode == 0 else (result.stderr.strip() or "does not build")


@functools.lru_cache(maxsize=None)
def shared_32_traced():
    """Whether a 32-bit program is linked to the shared C library here, as the step-by-step
    build links those it traces: where memcheck runs it so, and watches its new and delete
    (tracer/drive.py); else it is static, for qemu-i386."""
    sys.path.insert(0, os.path.join(ROOT, "tracer"))
    import drive  # noqa: E402 (the tracer's, only when a 32-bit case is built)
    return drive.why_not_shared_32() is None


# The project's builds made by this process, each once: {(exercise, architecture): failure}.
PROJECT_BUILDS = {}
PROJECT_BUILDS_LOCK = threading.Lock()


def project_built(cxx, exercise, architecture, folder):
    """Builds the case runner with the project's own operation into `folder`, once; the
    message when it fails."""
    with PROJECT_BUILDS_LOCK:
        key = (exercise, architecture, folder)
        if key not in PROJECT_BUILDS:
            failure = build(cxx, exercise, None, architecture, os.path.join(folder, "project"))
            PROJECT_BUILDS[key] = failure and "the project's own operation does not build: " + \
                failure
        return PROJECT_BUILDS[key]


def digest(*parts):
    found = hashlib.sha256()
    for part in parts:
        found.update(part if isinstance(part, bytes) else part.encode("utf-8"))
        found.update(b"\0")
    return found.hexdigest()


def tracer_digest():
    """What a trace depends on besides the executable and its input: the tracer's files."""
    parts = []
    for folder in ("tracer", "trace_format"):
        for file in sorted(os.listdir(os.path.join(ROOT, folder))):
            path = os.path.join(ROOT, folder, file)
            if os.path.isfile(path):
                with open(path, "rb") as stream:
                    parts.append(stream.read())
    return digest(*parts)


# One lock for each trace that several cases may ask for at once (the project's, kept).
LOCKS = {}
LOCKS_LOCK = threading.Lock()


def traced(executable, given, output, keep=False):
    with LOCKS_LOCK:
        lock = LOCKS.setdefault(output, threading.Lock())
    with lock:
        return traced_alone(executable, given, output, keep)


def traced_alone(executable, given, output, keep):
    """The trace of `executable` run with the text `given` as its standard input, written to
    `output`; or the tracer's refusal, as text. With `keep`, an earlier trace of the same
    executable, input and tracer is taken as it is."""
    with open(executable, "rb") as stream:
        stamp = digest(stream.read(), given, tracer_digest())
    stamp_path = output + ".stamp"
    if keep and os.path.exists(output) and os.path.exists(stamp_path):
        with open(stamp_path, encoding="utf-8") as stream:
            if stream.read() == stamp:
                return trace_reading.load(output)
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with tempfile.NamedTemporaryFile("w", suffix=".in", delete=False,
                                     encoding="utf-8") as stream:
        stream.write(given + "\n")
    try:
        result = subprocess.run(["bash", TRACE, "--stdin", stream.name, executable, output],
                                capture_output=True, text=True, check=False)
    finally:
        os.remove(stream.name)
    if result.returncode != 0:
        return result.stderr.strip() or "the tracer failed"
    with open(stamp_path, "w", encoding="utf-8") as stamp_stream:
        stamp_stream.write(stamp)
    return trace_reading.load(output)


# -- Reading a run ------------------------------------------------------------------------


class Run:
    """A traced case: the step before the operation, the first step after it, and the
    learner's file's name in the trace."""

    def __init__(self, trace, name, exercise_name=None):
        self.trace, self.steps = trace, trace["steps"]
        self.exercise_name = exercise_name
        with open(os.path.join(HERE, name + "_case.cpp"), encoding="utf-8") as stream:
            lines = stream.read().split("\n")
        calls = {number for number, line in enumerate(lines, 1)
                 if line.rstrip().endswith("// the operation")}
        done = {number for number, line in enumerate(lines, 1)
                if line.rstrip().endswith("// the operation is done")}
        harness = "exercise_check/%s_case.cpp" % name

        def at(step, marked):
            return (len(step["frames"]) == 1 and step["line"] in marked
                    and str(step["file"]).endswith(harness.split("/")[-1]))

        self.before = next((index for index, step in enumerate(self.steps)
                            if at(step, calls)), None)
        self.after = None
        if self.before is not None:
            self.after = next((index for index in range(self.before, len(self.steps))
                               if at(self.steps[index], done)), None)

    def place(self, index):
        """FILE:LINE of the line that ran into step `index`: that of the step before, or,
        when that line is not the learner's (the caller's line, to which a result returns),
        the learner's line that ran last before it."""
        if index is None or index < 1:
            return None
        step = self.steps[index - 1]
        if step["file"] is not None and (self.exercise_name is None or
                                         self.shown_file(step["file"]) == self.exercise_name):
            return "%s:%d" % (self.shown_file(step["file"]), step["line"])
        return place_of(self, self.last_own_step(index))

    def shown_file(self, file):
        if self.exercise_name and file.endswith(os.path.basename(self.exercise_name)) and \
                not file.startswith("exercise_check/"):
            return self.exercise_name
        return file

    def last_own_step(self, end):
        """The last step before `end` that stands in the learner's own file at a line that
        is more than a closing brace (where a function returns from), or None."""
        for index in range(end - 1, self.before, -1):
            file = self.steps[index]["file"]
            if file and self.shown_file(file) == self.exercise_name:
                lines = self.trace["sources"].get(file, "").split("\n")
                line = self.steps[index]["line"]
                if line <= len(lines) and lines[line - 1].strip() != "}":
                    return index
        return None

    def written(self, index):
        """What the program had written to standard output by step `index`, held or not."""
        step = self.steps[index]
        return self.trace["output"][:step["output"]] + step.get("held", "")

    def end(self):
        return self.after if self.after is not None else len(self.steps) - 1


# -- Memory by shape ----------------------------------------------------------------------


def shape(step, variables):
    """The memory that `variables` of main reach at `step`, by shape: an ordered map from
    each name (a variable's part, a block's part) to what it holds, pointers written as the
    name of the block they point to (and a node's item); where each name lives, for its
    history; for each block's name the pointer that first reached it; and each pointer's
    block's name."""
    blocks = trace_reading.blocks_by_id(step)
    names, found, places, via, targets = {}, {}, {}, {}, {}
    main = step["frames"][0] if step["frames"] else {"variables": []}
    pending = []

    def block_name(pointer_path, block):
        chained = re.fullmatch(r"(.*) #(\d+)\.link", pointer_path)
        if chained:
            return "%s #%d" % (chained.group(1), int(chained.group(2)) + 1)
        if trace_reading.is_record(block):
            return re.sub(r"\.front$", "", pointer_path) + " #1"
        return pointer_path

    def visit(value, path, place):
        if isinstance(value, dict) and "reference" in value:
            value = value["value"]
        if isinstance(value, dict) and "fields" in value:
            for member in value["fields"]:
                visit(member["value"], "%s.%s" % (path, member["name"]),
                      place + [member["name"]])
            return
        if isinstance(value, dict) and "elements" in value:
            for index, element in enumerate(value["elements"]):
                visit(element, "%s[%d]" % (path, index), place + [index])
            return
        places[path] = place
        if isinstance(value, dict) and "pointer" in value:
            if value.get("null"):
                found[path] = "null"
            elif "block" in value and value["block"] in blocks:
                block = blocks[value["block"]]
                if block["id"] not in names:
                    names[block["id"]] = block_name(path, block)
                    pending.append(block)
                    via[names[block["id"]]] = path
                targets[path] = names[block["id"]]
                offset = value.get("offset", 0) - block.get("start", 0)
                found[path] = names[block["id"]] + ("" if offset == 0 else " + %d" % offset)
                if offset == 0 and trace_reading.is_record(block):
                    try:
                        found[path] += " (item %s)" % trace_reading.field(block["value"], "item")
                    except KeyError:
                        pass
            elif "frame" in value:
                found[path] = "&" + str(value.get("variable"))
            else:
                found[path] = "a pointer to memory the program does not hold"
            return
        if isinstance(value, dict) and value.get("unset"):
            found[path] = "unset"
            return
        found[path] = json.dumps(value) if isinstance(value, dict) else str(value)

    for name in variables:
        value = trace_reading.variable(main, name)
        if value is not None:
            visit(value, name, ["variable", name])
    while pending:
        block = pending.pop(0)
        if block["value"] is not None:
            visit(block["value"], names[block["id"]], ["block", block["id"]])
    return found, places, via, targets


def value_at(step, place):
    """The value at `place` (shape's) in `step`, or None where there is none."""
    if place[0] == "variable":
        value = trace_reading.variable(step["frames"][0], place[1]) if step["frames"] else None
    else:
        block = trace_reading.blocks_by_id(step).get(place[1])
        value = block["value"] if block else None
    for part in place[2:]:
        if isinstance(value, dict) and "reference" in value:
            value = value["value"]
        try:
            value = (value["elements"][part] if isinstance(part, int)
                     else trace_reading.field(value, part))
        except (KeyError, IndexError, TypeError):
            return None
    return value


def made_so(run, place):
    """The step of the operation after which the value at `place` last changed, or None when
    the operation never changed it."""
    last = None
    for index in range(run.before + 1, run.end() + 1):
        if value_at(run.steps[index], place) != value_at(run.steps[index - 1], place):
            last = index
    return last


def reached(step):
    """The blocks that some variable of some frame reaches at `step`, through any chain."""
    blocks = trace_reading.blocks_by_id(step)
    found = []
    waiting = [block for frame in step["frames"] for entry in frame["variables"]
               for block in trace_reading.blocks_reached(entry["value"])]
    while waiting:
        block = waiting.pop()
        if block in blocks and block not in found:
            found.append(block)
            waiting.extend(trace_reading.blocks_reached(blocks[block]["value"] or {}))
    return set(found)


def lost_at(step):
    """The blocks that nothing the program holds reaches any more at `step`: the trace's own
    mark where it has one, otherwise found here."""
    if "lost" in step:
        return set(step["lost"])
    return {block["id"] for block in step["blocks"]} - reached(step)


# -- Judging a case -----------------------------------------------------------------------


def judge(exercise, learner, project):
    """The problems of the learner's run of a case, beside the project's run of it."""
    details = EXERCISES[exercise]
    problems = []
    if learner.before is None:
        return [Problem("the run never reached the operation: " + learner.trace["end"]
                        ["sentence"])]
    if project.after is None:
        return [Problem("the project's own run of this case did not finish, so there is "
                        "nothing to compare with: " + project.trace["end"]["sentence"])]
    steps = learner.steps
    end = learner.end()

    # memcheck's findings, each at the step that follows the line that made it.
    for index in range(learner.before + 1, end + 1):
        for finding in steps[index].get("findings", []):
            where = ""
            if "relation" in finding:
                where = " (%d bytes %s a block of %d bytes%s)" % (
                    finding.get("distance", 0), finding["relation"], finding["block_size"],
                    ", released" if finding.get("released") else "")
            problems.append(Problem("memcheck: %s%s" % (finding["report"], where), index,
                                    learner.place(index)))

    if learner.after is None:
        ending = learner.trace["end"]
        last = len(steps) - 1
        if ending["reason"] in ("step-cap", "time-budget", "size-budget", "unfinished-line"):
            text = "did not end within its budget: " + ending["sentence"]
            depth = sum(1 for frame in steps[last]["frames"]
                        if frame["function"] == details["operation"])
            if depth > 1:
                text += " (%s was %d calls deep)" % (details["operation"], depth)
            problems.append(Problem(text, last, learner.place(last)))
            ring = ending.get("ring")
            if ring:
                closed = ring_closed(learner, ring)
                if closed is not None:
                    problems.append(Problem("closed the chain into a ring (%s)" %
                                            ", ".join(ring), closed, learner.place(closed)))
        else:
            problems.append(Problem(ending["sentence"], last, learner.place(last + 1)
                                    if last + 1 < len(steps) else learner.place(last)))
        return sorted(problems, key=lambda problem: problem.step)

    # What the operation wrote.
    learner_text = learner.written(learner.after)[len(learner.written(learner.before)):]
    project_text = project.written(project.after)[len(project.written(project.before)):]
    if learner_text != project_text:
        writes = [index for index in range(learner.before + 1, learner.after + 1)
                  if learner.written(index) != learner.written(index - 1)]
        at = writes[0] if writes else learner.last_own_step(learner.after)
        problems.append(Problem("wrote %s; the project's wrote %s" % (
            json.dumps(learner_text), json.dumps(project_text)), at,
            learner.place(at) if writes else place_of(learner, at)))

    # Blocks made, released and lost while the operation ran.
    before_ids = {block["id"] for block in steps[learner.before]["blocks"]}
    after_ids = {block["id"] for block in steps[learner.after]["blocks"]}
    for block in steps[learner.after]["blocks"]:
        if block["id"] not in before_ids:
            index = next(i for i in range(learner.before + 1, learner.after + 1)
                         if block["id"] in {b["id"] for b in steps[i]["blocks"]})
            what = "made a node" if details["relinks"] else "made a block"
            problems.append(Problem("%s (%s, %s) that it never released: an operation that %s "
                                    "makes nothing" % (what, block["id"], block["type"],
                                                       "relinks" if details["relinks"]
                                                       else "only reads"),
                                    index, learner.place(index),
                                    {"learner": [block["id"]], "project": []}))
    if details["relinks"]:
        made_and_released = set()
        for index in range(learner.before + 1, learner.after + 1):
            for block in steps[index]["blocks"]:
                if block["id"] not in before_ids and block["id"] not in after_ids and \
                        block["id"] not in made_and_released:
                    made_and_released.add(block["id"])
                    problems.append(Problem("made a node (%s), copying, where the operation "
                                            "only relinks" % block["id"], index,
                                            learner.place(index)))
    for index in range(learner.before + 1, learner.after + 1):
        for block in steps[index].get("released", []):
            if block["id"] in before_ids:
                problems.append(Problem("released %s (%s), which the operation must leave to "
                                        "its owner" % (block["id"], block["type"]), index,
                                        learner.place(index)))
    lost = lost_at(steps[learner.after]) - lost_at(steps[learner.before])
    project_lost = lost_at(project.steps[project.after]) - lost_at(project.steps[project.before])
    if len(lost) > len(project_lost):
        by_step = {}
        for block in sorted(lost, key=lambda block: int(block[1:])):
            index = next((i for i in range(learner.before + 1, learner.after + 1)
                          if block in lost_at(steps[i])), learner.after)
            held = trace_reading.blocks_by_id(steps[learner.after])[block]
            item = ""
            if trace_reading.is_record(held):
                item = ", item %s" % trace_reading.field(held["value"], "item")
            by_step.setdefault(index, []).append((block, "%s (%s%s)" % (block, held["type"],
                                                                        item)))
        project_ids = {block["id"] for block in project.steps[project.after]["blocks"]}
        for index, blocks in sorted(by_step.items()):
            ids = [block for block, _ in blocks]
            problems.append(Problem("lost %s: nothing the program holds reaches %s from here "
                                    "on" % (" and ".join(text for _, text in blocks),
                                            "them" if len(blocks) > 1 else "it"),
                                    index, learner.place(index),
                                    {"learner": ids,
                                     "project": [block for block in ids
                                                 if block in project_ids]}))

    ring = trace_reading.ring_of(steps[learner.after])
    if ring and not trace_reading.ring_of(project.steps[project.after]):
        closed = ring_closed(learner, ring)
        problems.append(Problem("closed a chain into a ring (%s): a walk of it never ends" %
                                ", ".join(ring), closed, learner.place(closed)))

    # The memory left, by shape.
    mine, places, via, targets = shape(steps[learner.after], details["variables"])
    theirs, their_places, their_via, their_targets = shape(project.steps[project.after],
                                                           details["variables"])
    differences = [path for path in list(theirs) + [path for path in mine if path not in theirs]
                   if mine.get(path) != theirs.get(path)]

    def follows_another(path):
        # A block reached through a pointer that differs already is named after it: its
        # differences, and those of the pointers to it, are that pointer's.
        owner = re.match(r"(.*?#\d+)[.\[]", path) or re.match(r"(.*?)\[", path)
        if owner is not None and (via.get(owner.group(1)) in differences
                                  or their_via.get(owner.group(1)) in differences):
            return True
        return any(side_via.get(side_targets.get(path)) not in (None, path)
                   and side_via.get(side_targets.get(path)) in differences
                   for side_via, side_targets in ((via, targets), (their_via, their_targets)))

    differences = [path for path in differences if not follows_another(path)]

    def marks_of(paths):
        return {"learner": [mark for path in paths for mark in marked(places.get(path))],
                "project": [mark for path in paths for mark in marked(their_places.get(path))]}

    for path in differences[:SHOWN]:
        text = "%s is %s; the project's is %s" % (path, mine.get(path, "not there"),
                                                  theirs.get(path, "not there"))
        marks = marks_of([path])
        if path in places:
            index = made_so(learner, places[path])
            if index is None:
                at = learner.last_own_step(learner.after)
                problems.append(Problem(text + " (the operation never changed it)", at,
                                        place_of(learner, at), marks))
            else:
                problems.append(Problem(text, index, learner.place(index), marks))
        else:
            problems.append(Problem(text, marks=marks))
    if len(differences) > SHOWN:
        problems.append(Problem("and %d more differences of memory" %
                                (len(differences) - SHOWN), marks=marks_of(differences[SHOWN:])))
    # In the order the learner's run made them.
    return sorted(problems, key=lambda problem: (problem.step is None, problem.step or 0))


def marked(place):
    """How the page names the value at `place` (shape's): the path of its cell, from its
    block or from main's variable ("b2.link", "#0.list.front")."""
    if place is None:
        return []
    path = place[1] if place[0] == "block" else "#0." + place[1]
    for part in place[2:]:
        path += "[%d]" % part if isinstance(part, int) else "." + part
    return [path]


def place_of(run, index):
    """FILE:LINE of step `index` itself, or None."""
    if index is None or run.steps[index]["file"] is None:
        return None
    return "%s:%d" % (run.shown_file(run.steps[index]["file"]), run.steps[index]["line"])


def ring_closed(run, ring):
    """The first step from which each block of `ring` links to the next, round to the first."""
    for index in range(run.before + 1, len(run.steps)):
        following = trace_reading.links(run.steps[index])
        if all(following.get(block) == ring[(place + 1) % len(ring)]
               for place, block in enumerate(ring)):
            return index
    return None


# -- The whole check ----------------------------------------------------------------------


def check_case(exercise, learner_folder, shown, architecture, build_folder, case,
               unseen=None):
    """The verdict of one case, whose executables are built: ["passed"], or its problems.
    What the learner's run could not be watched for, when memcheck did not run it, is put
    in `unseen` under the exercise's name."""
    name, given = case
    folder = os.path.join(build_folder, architecture, exercise)
    number = [entry[0] for entry in EXERCISES[exercise]["cases"]].index(name)
    project_trace = traced(os.path.join(folder, "project"), given,
                           os.path.join(folder, "project-%d.json" % number), keep=True)
    learner_trace = traced(os.path.join(learner_folder, "learner"), given,
                           os.path.join(learner_folder, "case-%d.json" % number))
    if isinstance(project_trace, str):
        return ["the project's own run could not be traced: " + project_trace]
    if isinstance(learner_trace, str):
        return ["could not be traced: " + learner_trace]
    if unseen is not None and not learner_trace["definedness"]["known"]:
        unseen[exercise] = learner_trace["definedness"]["why"]
    learner = Run(learner_trace, exercise, shown)
    project = Run(project_trace, exercise)
    problems = judge(exercise, learner, project)
    if not problems:
        return ["passed"]
    page = os.path.join(os.path.dirname(build_folder), "compare",
                        "%s-%s-%d.html" % (exercise, architecture, number))
    compare_page.write(page, "%s: %s, on %s" % (shown, name, architecture), learner, project,
                       problems)
    return [str(problem) for problem in problems] + [
        "both runs side by side: %s" % shown_path(page)]


def shown_path(path):
    """`path` as the learner names it: from the current folder when it lies below it."""
    shown = os.path.relpath(path)
    return path if shown.startswith("..") else shown.replace(os.sep, "/")


def check(exercises, folder, build_folder, architecture, cxx, jobs, report=print, only=None):
    """Checks each of `exercises` in `folder` (of the cases named in `only`, or all); returns
    {exercise: {case: verdict}}, a verdict being ["passed"], ["not written yet"] or the
    problems, one a line."""
    results = {}
    work = []
    unseen = {}
    for exercise in exercises:
        details = EXERCISES[exercise]
        cases = [case for case in details["cases"] if only is None or case[0] in only]
        path = os.path.join(folder, exercise + ".cpp")
        shown = shown_path(path)
        results[exercise] = {}
        if not os.path.exists(path):
            for name, _ in cases:
                results[exercise][name] = ["no file %s" % shown]
            continue
        if not_written(path, details["operation"]):
            for name, _ in cases:
                results[exercise][name] = ["not written yet"]
            continue
        out = os.path.join(build_folder, architecture, exercise)
        learner_folder = os.path.join(out, "learner-" + digest(os.path.abspath(path))[:12])
        failure = build(cxx, exercise, path, architecture,
                        os.path.join(learner_folder, "learner"))
        if failure is None:
            failure = project_built(cxx, exercise, architecture, out)
        if failure is not None:
            for name, _ in cases:
                results[exercise][name] = ["does not build:\n" + failure]
            continue
        for case in cases:
            work.append((exercise, learner_folder, shown, case))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        verdicts = pool.map(lambda item: check_case(item[0], item[1], item[2], architecture,
                                                    build_folder, item[3], unseen), work)
        for (exercise, _, _, (name, _)), verdict in zip(work, verdicts):
            results[exercise][name] = verdict
    for exercise in exercises:
        shown = shown_path(os.path.join(folder, exercise + ".cpp"))
        report("%s, on %s:" % (shown, architecture))
        verdicts = results[exercise]
        if all(verdict == ["not written yet"] for verdict in verdicts.values()):
            report("  not written yet: the body of %s is empty (%d cases wait for it)" %
                   (EXERCISES[exercise]["operation"], len(verdicts)))
            continue
        if exercise in unseen:
            # Where memcheck cannot run the program, a case may pass that it would fail.
            report("  not watched by memcheck: %s; a case passed here may still read or write "
                   "outside a block" % unseen[exercise])
        for name, verdict in verdicts.items():
            if verdict == ["passed"]:
                report("  passed  %s" % name)
            else:
                report("  FAILED  %s" % name)
                for line in verdict:
                    report("\n".join("      " + part for part in line.split("\n")))
    return results


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--folder", default=os.path.join(ROOT, "exercises"))
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "exercises"))
    parser.add_argument("--arch", default="x86-64", choices=sorted(ARCHITECTURE_FLAGS))
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--cxx", default=os.environ.get("CXX", "g++"))
    parser.add_argument("names", nargs="*", metavar="NAME", help=", ".join(EXERCISES))
    options = parser.parse_args(arguments)
    for name in options.names:
        if name not in EXERCISES:
            parser.error("no exercise %s: the exercises are %s" % (name, ", ".join(EXERCISES)))
    names = options.names or list(EXERCISES)
    results = check(names, options.folder, os.path.join(options.build, "cases"), options.arch,
                    options.cxx, options.jobs)
    verdicts = [verdict for cases in results.values() for verdict in cases.values()]
    passed = sum(1 for verdict in verdicts if verdict == ["passed"])
    print("%d of %d cases passed" % (passed, len(verdicts)))
    return 0 if passed == len(verdicts) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
