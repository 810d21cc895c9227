"""The tracer itself: a program built here and now, traced on both architectures, so that
nothing can pass on a stored trace; the budgets; which values are set, and by which means;
every input it must refuse; its interrupts; the processes a program leaves; and the bounds
on what a program writes.

Needs a C++ compiler that also builds 32-bit x86 (CXX, g++ by default), gdb, valgrind and
qemu-i386."""

import errno
import functools
import itertools
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import tracemalloc
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "trace_format"))
import trace_reading as r  # noqa: E402

REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
TRACE = os.path.join(REPO, "tracer", "trace.sh")
CXX = os.environ.get("CXX", "g++")
sys.path.insert(0, os.path.join(REPO, "tracer"))
import document  # noqa: E402

FOUR_NODES = """
#include "reverse_list/linked_list.h"

int main() {
    Linked_list list;
    for (int item = 1; item <= 4; ++item) {
        list.add_to_head(item);
    }
    list.reverse();
    list.display();
    return 0;
}
"""

READS_UNSET = """
int main() {
    int never_set;
    int copy = never_set;
    copy = 5;
    return copy - 5;
}
"""

# Results come back in registers, which memcheck's shadow registers describe for integers
# and pointers only; GDB hands over a class result as a copy with no address to ask about.
RETURNS_UNSET = """
struct Pair { int first; int second; };
int unset_int() { int never_set; return never_set; }
int set_int() { return 7; }
long long unset_long() { long long never_set; return never_set; }
Pair pair() { return Pair{1, 2}; }
int main() {
    int a = unset_int();
    int b = set_int();
    long long c = unset_long();
    Pair p = pair();
    return b - 7 + p.first - 1;
}
"""


def variants():
    """Each way a program is traced: its compiler flags and the tracer's options. A 32-bit
    program runs under memcheck where this machine runs 32-bit code, and under qemu-i386
    everywhere with --qemu: both are tried wherever the tests run. Linked as the build links
    the 32-bit programs it traces: to the shared runtime where memcheck runs them here (it
    then watches new and delete), else statically (GDB finds no shared library in a program
    under qemu-i386)."""
    shared = machine()["memcheck runs shared 32-bit code"]
    return {
        "x86-64": ([], []),
        "i386": (["-m32"] if shared else ["-m32", "-static"], []),
        "i386 under qemu": (["-m32", "-static"], ["--qemu"]),
    }


@functools.lru_cache(maxsize=None)
def machine():
    """What this machine runs, found without the tracer: whether it runs 32-bit x86 code
    (a small static 32-bit program built and run), whether memcheck runs that program, and
    whether it runs the same program linked to the shared C library, which it needs that
    library's debugging information to start."""
    folder = tempfile.mkdtemp()
    try:
        source = os.path.join(folder, "seven.cpp")
        with open(source, "w", encoding="utf-8") as stream:
            stream.write("int main() { return 7; }\n")
        program, shared = os.path.join(folder, "seven"), os.path.join(folder, "seven_shared")
        subprocess.run([CXX, "-m32", "-static", source, "-o", program], check=True)
        subprocess.run([CXX, "-m32", source, "-o", shared], check=True)
        try:
            runs = subprocess.run([program], check=False).returncode == 7
        except OSError as error:
            if error.errno != errno.ENOEXEC:
                raise
            runs = False
        under_memcheck = {name: subprocess.run(
            ["valgrind", "-q", "--tool=memcheck", path], capture_output=True,
            check=False).returncode == 7 for name, path in (("static", program),
                                                           ("shared", shared))}
        return {"runs 32-bit code": runs, "memcheck runs 32-bit code": under_memcheck["static"],
                "memcheck runs shared 32-bit code": under_memcheck["shared"]}
    finally:
        shutil.rmtree(folder)


def expected_backends():
    """What must run each variant here: memcheck, which tells which bytes are set, for
    64-bit programs and for 32-bit ones where it can run them; otherwise, and when asked,
    qemu-i386, which cannot."""
    found = machine()
    return {"x86-64": "memcheck",
            "i386": "memcheck" if found["memcheck runs 32-bit code"] else "qemu",
            "i386 under qemu": "qemu"}


def backend_of(trace):
    """What ran the traced program, as the trace tells it."""
    definedness = trace["definedness"]
    if definedness["known"]:
        return "memcheck"
    return "qemu" if "qemu-i386" in definedness["why"] else "unknown: " + definedness["why"]


class TracerTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def build(self, source, name, flags):
        """Builds `source` (text, or bytes as they stand) into an executable of `name`."""
        source_path = os.path.join(self.folder, name.replace(" ", "_") + ".cpp")
        data = source if isinstance(source, bytes) else source.encode("utf-8")
        with open(source_path, "wb") as stream:
            stream.write(data)
        executable = source_path[:-len(".cpp")]
        subprocess.run([CXX, "-std=c++20", "-O0", "-I", REPO, *flags, source_path, "-o",
                        executable], check=True)
        return executable

    def trace(self, executable, *options, environment=None, output=None):
        output = output or os.path.join(self.folder, "trace.json")
        result = subprocess.run(["bash", TRACE, *options, executable, output],
                                capture_output=True, text=True, env=environment)
        return result, output

    def traced(self, source, name, flags, *options):
        """The trace of `source`, built into `name` with `flags` and traced with `options` by
        a tracer that must succeed."""
        return self.trace_of(self.build(source, name, flags), *options)

    def trace_of(self, executable, *options):
        """The trace of `executable`, traced with `options` by a tracer that must succeed."""
        result, output = self.trace(executable, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.load(output)

    def load(self, output):
        """The trace written to `output`, which must hold to the format."""
        trace = r.load(output)
        r.validate(trace)
        return trace


class TracesAProgramBuiltNow(TracerTest):
    def test_four_nodes_reversed(self):
        for variant, (flags, options) in variants().items():
            with self.subTest(variant=variant):
                executable = self.build(FOUR_NODES, "four_" + variant, ["-g", *flags])
                result, output = self.trace(executable, *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                trace = self.load(output)
                self.assertEqual(trace["architecture"], variant.split()[0])
                self.assertEqual(trace["output"], "-> 1-> 2-> 3-> 4\n")
                self.assertEqual((trace["end"]["reason"], trace["end"]["status"]),
                                 ("exited", 0))
                before, after = r.around_call(trace, "Linked_list::reverse")
                front = lambda step: r.field(r.variable(step["frames"][0], "list"), "front")
                self.assertEqual(r.items(before, r.chain(before, front(before))), [4, 3, 2, 1])
                chain_after = r.chain(after, front(after))
                self.assertEqual(chain_after, list(reversed(r.chain(before, front(before)))))
                self.assertIsNone(r.links(after)[chain_after[-1]], "the chain must end")
                self.assertTrue(os.path.isfile(output[:-len(".json")] + ".txt"))


class Budgets(TracerTest):
    def test_a_run_longer_than_the_cap_is_stopped_and_says_so(self):
        trace = self.traced(FOUR_NODES, "four", ["-g"], "--steps", "5")
        self.assertEqual(len(trace["steps"]), 5)
        self.assertEqual((trace["end"]["reason"], trace["end"]["steps"]), ("step-cap", 5))
        self.assertEqual(trace["end"]["sentence"], "Stopped after 5 steps, the most a trace "
                                                   "takes.")
        self.assertEqual(trace["budgets"]["steps"], 5)

    def test_a_trace_stops_at_its_size(self):
        trace = self.traced(FOUR_NODES, "four", ["-g"], "--bytes", "3000")
        self.assertEqual(trace["end"]["reason"], "size-budget")
        self.assertGreater(len(trace["steps"]), 1)
        self.assertTrue(trace["end"]["sentence"].startswith("Stopped when the trace reached "
                                                            "3000 bytes"))
        # The program ends with the trace: it delivers nothing that no step shows.
        self.assertEqual(len(trace["output"]), trace["steps"][-1]["output"])


# An exception unwinds two calls that return values, before other calls from the same line
# of main, and from a line that starts where the first call returned to.
UNWINDS = """#include <stdexcept>
int thrower(int x) {
    if (x > 0) throw std::runtime_error("no");
    return x;
}
int middle(int x) {
    int got = thrower(x);
    return got + 1;
}
int twice(int x) {
    return x * 2;
}
int main() {
    try {
        middle(1);
    } catch (const std::exception &) {
    }
    int v = twice(3);
    int w = middle(0);
    return v + w - 7;
}
"""


class Returns(TracerTest):
    def test_calls_after_an_exception_unwound_others_return_at_their_steps(self):
        lines = UNWINDS.split("\n")
        line = lambda text: next(n for n, written in enumerate(lines, 1) if text in written)
        for variant, (flags, options) in variants().items():
            with self.subTest(variant=variant):
                executable = self.build(UNWINDS, "unwinds_" + variant, ["-g", *flags])
                result, output = self.trace(executable, *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                steps = self.load(output)["steps"]
                returns = [(step["line"], step["returned"]["function"],
                            step["returned"]["value"]) for step in steps if "returned" in step]
                self.assertEqual(returns, [(line("twice(3)"), "twice", 6),
                                           (line("got = thrower"), "thrower", 0),
                                           (line("middle(0)"), "middle", 1)])
                # The line where the unwound call would have returned is a step of its own.
                in_main = [step["line"] for step in steps if step["event"] == "line"
                           and len(step["frames"]) == 1]
                self.assertEqual(in_main, list(range(line("middle(1)"), line("return v") + 2)))


class OneByteStatements(TracerTest):
    def test_forty_returns_jumped_over_are_never_steps(self):
        # Each `return;` here is one byte that the stop after it follows: its stop is a
        # hardware breakpoint (tracer/machine.py), forty of them, ten times as many as x86
        # has. Half the calls take their return, half jump over it.
        count = 40
        functions = "".join("""void refuse%d(int*& pointer, bool refused) {
    if (refused) {
        return;
    }
    pointer = nullptr;
}
""" % number for number in range(count))
        calls = "".join("    refuse%d(pointer, %s);\n    pointer = &item;\n" % (
            number, "true" if number % 2 else "false") for number in range(count))
        source = functions + "int main() {\n    int item = 1;\n    int* pointer = &item;\n" + \
            calls + "    return *pointer - 1;\n}\n"
        returns = {6 * number + 3 for number in range(count)}
        taken = [6 * number + 3 for number in range(count) if number % 2]
        for variant, (flags, options) in variants().items():
            with self.subTest(variant=variant):
                trace = self.traced(source, "returns_" + variant, ["-g", *flags], *options)
                self.assertEqual([step["line"] for step in trace["steps"]
                                  if step["line"] in returns and len(step["frames"]) == 2],
                                 taken)
                self.assertEqual((trace["end"]["reason"], trace["end"]["status"]),
                                 ("exited", 0))


# A program that a signal ends at its second line: SIGNAL is put in its place.
ENDS_BY_SIGNAL = """#include <csignal>
int main() {
    int before = 1;
    raise(SIGNAL);
    return before;
}
"""


class SignalEndings(TracerTest):
    def test_a_signal_that_ends_the_program_ends_the_trace_as_a_signal_ending(self):
        # SIGKILL ends the process with no stop for GDB to see (under qemu-i386, QEMU with
        # it); SIGTERM and SIGINT (which GDB would keep for itself) arrive at a step of
        # their own and are delivered; SIGABRT is a fault, which ends the trace at the line
        # where it arose.
        sentences = {"SIGKILL": ("The program was ended by the signal SIGKILL.", "exited"),
                     "SIGTERM": ("The program was ended by the signal SIGTERM.", "exited"),
                     "SIGINT": ("The program was ended by the signal SIGINT.", "exited"),
                     "SIGABRT": ("The program was stopped by the signal SIGABRT at line 4.",
                                 "signal")}
        for name, (sentence, last) in sentences.items():
            for variant, (flags, options) in variants().items():
                with self.subTest(signal=name, variant=variant):
                    trace = self.traced(ENDS_BY_SIGNAL.replace("SIGNAL", name),
                                        "%s_%s" % (name, variant), ["-g", *flags], *options)
                    self.assertEqual(trace["end"], {"reason": "signal", "signal": name,
                                                    "sentence": sentence})
                    self.assertEqual([step["line"] for step in trace["steps"]][:2], [3, 4])
                    self.assertEqual(trace["steps"][-1]["event"], last)

    def test_a_signal_that_the_program_handles_is_a_step_and_the_run_goes_on(self):
        source = """#include <csignal>
volatile int seen = 0;
void on_usr1(int) {
    seen = seen + 1;
}
int main() {
    std::signal(SIGUSR1, on_usr1);
    std::raise(SIGUSR1);
    return seen - 1;
}
"""
        for name, variant in itertools.product(["SIGUSR1", "SIGINT"], variants()):
            flags, options = variants()[variant]
            with self.subTest(signal=name, variant=variant):
                trace = self.traced(source.replace("SIGUSR1", name), "%s_%s" % (name, variant),
                                    ["-g", *flags], *options)
                arrivals = [(step["line"], step["signal"]) for step in trace["steps"]
                            if step["event"] == "arrival"]
                self.assertEqual(arrivals, [(8, name)])
                after = trace["steps"][[step["event"] for step in trace["steps"]].index(
                    "arrival") + 1]
                # The whole stack: the handler above main, called by no library function.
                self.assertEqual([(frame["function"], frame.get("through"))
                                  for frame in after["frames"]],
                                 [("main", None), ("on_usr1", None)])
                self.assertEqual(after["line"], 4)
                self.assertEqual((trace["end"]["reason"], trace["end"]["status"]),
                                 ("exited", 0))

    def test_an_alarm_arrives_while_the_program_is_stepped(self):
        # A loop that runs until the alarm has rung: its signal, sent by the kernel a second
        # after alarm(), must arrive however slowly the steps go (under memcheck it waits
        # for Valgrind to look for it; tracer/waiting_signals.py). Handled, its handler's
        # lines are steps and the loop then ends; unhandled, it ends the program.
        source = """#include <csignal>
#include <unistd.h>
volatile std::sig_atomic_t rang = 0;
void on_alarm(int) {
    rang = 1;
}
int main() {
    HANDLER;
    alarm(1);
    int laps = 0;
    while (rang == 0) {
        laps = laps + 1;
    }
    return 0;
}
"""
        loop = {10, 11, 12}  # the lines after alarm(): a stalled machine may take a second
        cases = {"handled": "std::signal(SIGALRM, on_alarm)", "unhandled": "(void)on_alarm"}
        for case, handler in cases.items():
            for variant, (flags, options) in variants().items():
                with self.subTest(case=case, variant=variant):
                    trace = self.traced(source.replace("HANDLER", handler),
                                        "alarm_%s_%s" % (case, variant), ["-g", *flags],
                                        "--steps", "50000", *options)
                    events = [step["event"] for step in trace["steps"]]
                    self.assertEqual(events.count("arrival"), 1)
                    arrival = events.index("arrival")
                    self.assertIn(trace["steps"][arrival]["line"], loop)
                    self.assertEqual(trace["steps"][arrival]["signal"], "SIGALRM")
                    after = [(step["line"], [frame["function"] for frame in step["frames"]])
                             for step in trace["steps"][arrival + 1:]]
                    if case == "unhandled":
                        self.assertEqual(after, [(None, [])])
                        self.assertEqual((trace["end"]["reason"], trace["end"]["signal"]),
                                         ("signal", "SIGALRM"))
                        continue
                    self.assertEqual(after[:2], [(5, ["main", "on_alarm"]),
                                                 (6, ["main", "on_alarm"])])
                    self.assertIn(after[2][0], loop)
                    self.assertEqual(after[2][1], ["main"])
                    self.assertEqual(after[-3:], [(14, ["main"]), (15, ["main"]), (None, [])])
                    self.assertEqual((trace["end"]["reason"], trace["end"]["status"]),
                                     ("exited", 0))


# The program's own code called by the library: a comparison by std::sort, a constructor by
# std::make_unique, destructors by a unique_ptr's reset and, in them, by another's end.
CALLED_BY_THE_LIBRARY = """#include <algorithm>
#include <memory>
#include <vector>
struct Node {
    int item;
    std::unique_ptr<Node> next;
    Node(int value, std::unique_ptr<Node> rest) : item(value), next(std::move(rest)) {
    }
    ~Node() {
        item = 0;
    }
};
bool descending(int a, int b) {
    return a > b;
}
int main() {
    std::vector<int> numbers{1, 3, 2};
    std::sort(numbers.begin(), numbers.end(), descending);
    auto list = std::make_unique<Node>(1, std::make_unique<Node>(2, nullptr));
    list.reset();
    return numbers[0] - 3;
}
"""


class CallStack(TracerTest):
    def test_own_code_that_the_library_calls_keeps_main_and_names_the_library_between(self):
        # The library function between each frame and the one before it, by frame.
        expected = {
            "descending": [None, "std::sort"],
            "Node::Node": [None, "std::make_unique"],
            "Node::~Node": [None, "std::unique_ptr::reset"],
            "Node::~Node Node::~Node": [None, "std::unique_ptr::reset",
                                        "std::unique_ptr::~unique_ptr"],
        }
        for variant, (flags, options) in variants().items():
            with self.subTest(variant=variant):
                executable = self.build(CALLED_BY_THE_LIBRARY, "library_" + variant,
                                        ["-g", *flags])
                result, output = self.trace(executable, *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                seen = {}
                for step in self.load(output)["steps"]:
                    if len(step["frames"]) < 2 or step["event"] != "line":
                        continue
                    functions = [frame["function"] for frame in step["frames"]]
                    self.assertEqual(functions[0], "main")
                    # main keeps its variables while the library runs the program's code.
                    self.assertIn("numbers", [variable["name"] for variable in
                                              step["frames"][0]["variables"]])
                    seen[" ".join(functions[1:])] = [frame.get("through")
                                                     for frame in step["frames"]]
                self.assertEqual(seen, expected)


# A loop that reads one element past a block of three, then a second release of the block.
READS_PAST_AND_RELEASES_TWICE = """#include <cstdio>
int main() {
    int *row = new int[3]{1, 2, 3};
    int sum = 0;
    for (int i = 0; i <= 3; i++) {
        sum += row[i];
    }
    delete[] row;
    delete[] row;
    std::printf("%d\\n", sum > 0);
    return 0;
}
"""


class MemcheckFindings(TracerTest):
    def test_each_error_memcheck_reports_is_at_the_step_after_its_line(self):
        for variant, (flags, options) in variants().items():
            with self.subTest(variant=variant):
                trace = self.traced(READS_PAST_AND_RELEASES_TWICE, "past_" + variant,
                                    ["-g", *flags], *options)
                steps = trace["steps"]
                found = [(steps[index - 1]["line"], finding) for index, step in
                         enumerate(steps) for finding in step.get("findings", [])]
                if variant == "x86-64":
                    place = {"relation": "after", "distance": 0, "block_size": 12,
                             "released": False, "block": "b0"}
                    self.assertEqual(found, [
                        (6, {"kind": "invalid-read", "report": "Invalid read of size 4",
                             "size": 4, **place}),
                        (9, {"kind": "invalid-release",
                             "report": "Invalid free() / delete / delete[] / realloc()",
                             **place, "relation": "inside", "released": True})])
                    self.assertEqual(trace["end"]["sentence"], (
                        "The program ended with status 0. memcheck stopped a second release "
                        "of b0 at line 9; run alone, the C library may end the program there."))
                elif expected_backends()[variant] == "memcheck":
                    self.assertEqual(found, reported_on_x86_64, "as on x86-64")
                    self.assertEqual(trace["end"]["sentence"], sentence_on_x86_64)
                else:
                    # Without memcheck, nothing is found, and the trace says why.
                    self.assertEqual(found, [])
                    self.assertFalse(trace["definedness"]["known"])
                if variant == "x86-64":
                    reported_on_x86_64, sentence_on_x86_64 = found, trace["end"]["sentence"]

    def test_a_static_32_bit_program_keeps_its_own_allocator_which_memcheck_cannot_watch(self):
        if not machine()["runs 32-bit code"]:
            self.skipTest("this machine runs no 32-bit code, and so no 32-bit memcheck")
        trace = self.traced(READS_PAST_AND_RELEASES_TWICE, "past_static", ["-g", "-m32",
                                                                            "-static"])
        # It finds nothing in the program's code (what it reports in the C library's
        # bookkeeping is left out), and the C library ends the program at the second
        # release.
        self.assertTrue(trace["definedness"]["known"])
        self.assertEqual([finding for step in trace["steps"]
                          for finding in step.get("findings", [])], [])
        self.assertEqual(trace["end"]["signal"], "SIGABRT")


# Small faulty programs, each with the one error memcheck must find in it: the line that
# makes it, its kind, and where its address fell relative to the block (None: no address).
FAULTY_PROGRAMS = {
    "read past a row": ("""int main() {
    int *row = new int[3]{1, 2, 3};
    int sum = 0;
    for (int i = 0; i <= 3; ++i) {
        sum += row[i];
    }
    delete[] row;
    return sum > 0 ? 0 : 0;
}
""", [(5, "invalid-read", ("after", 0, False))]),
    "value from unset bytes": ("""int main() {
    int *cells = new int[2];
    int value = cells[1] + 1;
    int result = 0;
    if (value > 1) {
        result = 1;
    }
    delete[] cells;
    return result * 0;
}
""", [(5, "unset-decision", None)]),
    "double delete": ("""int main() {
    int *cell = new int(5);
    delete cell;
    delete cell;
    return 0;
}
""", [(4, "invalid-release", ("inside", 0, True))]),
    "use after delete": ("""int main() {
    int *cell = new int(5);
    delete cell;
    int copy = *cell;
    return copy * 0;
}
""", [(4, "invalid-read", ("inside", 0, True))]),
}


class FaultsOnBothArchitectures(TracerTest):
    """memcheck finds the same error on 32-bit x86 as on 64-bit, in the program's own code;
    a run under qemu-i386 finds none, and says that it cannot."""

    def test_each_fault_is_found_on_both_architectures(self):
        if machine()["memcheck runs 32-bit code"]:
            self.assertTrue(machine()["memcheck runs shared 32-bit code"],
                            "memcheck runs 32-bit programs here, but none linked to the shared "
                            "C library: install Debian's libc6-dbg:i386")
        for name, (source, expected) in FAULTY_PROGRAMS.items():
            found_on = {}
            for variant, (flags, options) in variants().items():
                with self.subTest(program=name, variant=variant):
                    trace = self.traced(source, name.replace(" ", "_") + "_" + variant,
                                        ["-g", *flags], *options)
                    steps = trace["steps"]
                    found = [(steps[index - 1]["line"], finding) for index, step in
                             enumerate(steps) for finding in step.get("findings", [])]
                    if expected_backends()[variant] == "qemu":
                        self.assertEqual(found, [])
                        self.assertIn("a block used after its release or released twice",
                                      trace["definedness"]["why"])
                        continue
                    self.assertEqual(backend_of(trace), "memcheck")
                    self.assertEqual([(line, finding["kind"], (
                        finding["relation"], finding["distance"], finding["released"])
                        if "relation" in finding else None) for line, finding in found],
                        expected)
                    for _, finding in found:
                        if "relation" in finding:
                            self.assertEqual(finding["block"], "b0")
                    found_on[trace["architecture"]] = found
            if expected_backends()["i386"] == "memcheck":
                with self.subTest(program=name):
                    self.assertEqual(found_on.get("i386"), found_on.get("x86-64"))


class ValuesNotSet(TracerTest):
    """A value read from memory that nothing set is shown as not set, never as a number, and
    turns into its number at the step that sets it; where nothing can tell, the trace says
    so and marks nothing."""

    def traces_of(self, source, name):
        """`source` built and traced in each variant, which must have run under the backend
        that this machine gives it: (variant, its backend, its trace) for each."""
        for variant, (flags, options) in variants().items():
            trace = self.traced(source, name + "_" + variant, ["-g", *flags], *options)
            backend = expected_backends()[variant]
            self.assertEqual(backend_of(trace), backend, variant)
            yield variant, backend, trace

    def test_a_copy_of_a_value_never_set_is_not_set(self):
        for variant, backend, trace in self.traces_of(READS_UNSET, "unset"):
            with self.subTest(variant=variant):
                copies = [r.variable(step["frames"][0], "copy") for step in trace["steps"]
                          if step["frames"]]
                copies = [value for value in copies if value is not None]
                if backend == "qemu":
                    self.assertNotIn({"unset": True}, copies)
                    self.assertEqual(copies[-1], 5)
                    continue
                # Declared, copied from never_set (not set), then given 5.
                self.assertEqual(copies[0], {"unset": True})
                self.assertEqual(copies[-1], 5)

    def test_a_result_never_set_is_not_set(self):
        for variant, backend, trace in self.traces_of(RETURNS_UNSET, "returns"):
            with self.subTest(variant=variant):
                returned = {step["returned"]["function"]: step["returned"]["value"]
                            for step in trace["steps"] if "returned" in step}
                self.assertEqual(returned["set_int"], 7)
                if backend == "qemu":
                    # Shown as read: an integer, as a number or, beyond 2^53, as its text.
                    for function in ("unset_int", "unset_long"):
                        value = returned[function]
                        self.assertTrue(type(value) is int or list(value) == ["integer"], value)
                    self.assertEqual([field["value"] for field in returned["pair"]["fields"]],
                                     [1, 2])
                    continue
                self.assertEqual(returned["unset_int"], {"unset": True})
                self.assertEqual(returned["unset_long"], {"unset": True})
                self.assertEqual(returned["pair"], {"unknown": "Pair"})

    def test_a_32_bit_program_without_memcheck_says_why_in_its_own_words(self):
        # Valgrind's folder of tools, but with its 32-bit memcheck missing, or one that
        # this kernel cannot run (as where no 32-bit code runs).
        real = os.path.join(os.path.dirname(os.path.realpath(shutil.which("valgrind"))), "..",
                            "libexec", "valgrind")
        cases = {
            "missing": (None, ["is not installed here", "memcheck-x86-linux",
                               "apt-get install --reinstall valgrind"]),
            "not runnable": (b"not a program\n", ["this machine runs no 32-bit code"]),
        }
        executable = self.build(READS_UNSET, "unset_i386", ["-g", "-m32", "-static"])
        whys = set()
        for case, (content, words) in cases.items():
            with self.subTest(case=case):
                tools = os.path.join(self.folder, case.replace(" ", "_"))
                os.mkdir(tools)
                for name in os.listdir(real):
                    if name != "memcheck-x86-linux":
                        os.symlink(os.path.join(real, name), os.path.join(tools, name))
                if content is not None:
                    with open(os.path.join(tools, "memcheck-x86-linux"), "wb") as stream:
                        stream.write(content)
                    os.chmod(os.path.join(tools, "memcheck-x86-linux"), 0o755)
                result, output = self.trace(executable, environment=dict(
                    os.environ, VALGRIND_LIB=tools))
                self.assertEqual(result.returncode, 0, result.stderr)
                trace = self.load(output)
                self.assertEqual(backend_of(trace), "qemu")
                for word in words:
                    self.assertIn(word, trace["definedness"]["why"])
                whys.add(trace["definedness"]["why"])
        self.assertEqual(len(whys), len(cases))


class RefusedInput(TracerTest):
    """Each refusal: a non-zero status, one line on standard error that says what is wrong
    and how to mend it, and no trace left behind."""

    def assert_refused(self, result, output, *words):
        self.assertNotEqual(result.returncode, 0)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        for word in words:
            self.assertIn(word, lines[0])
        self.assertFalse(os.path.exists(output))
        self.assertFalse(os.path.exists(output[:-len(".json")] + ".txt"))

    def test_bad_files(self):
        text_file = os.path.join(self.folder, "notes")
        with open(text_file, "w", encoding="utf-8") as stream:
            stream.write("not a program\n")
        os.chmod(text_file, os.stat(text_file).st_mode | stat.S_IXUSR)
        cases = {
            "missing": (os.path.join(self.folder, "absent"), ["no such file"]),
            "folder": (self.folder, ["not an executable file"]),
            "text": (text_file, ["not an ELF executable"]),
            "no debug information": (self.build(FOUR_NODES, "bare", ["-g0"]),
                                     ["no debug information", "cmake --preset steps"]),
        }
        for case, (path, words) in cases.items():
            with self.subTest(case=case):
                self.assert_refused(*self.trace(path), *words)

    def test_missing_tools(self):
        cases = {
            "gdb": ({"GDB": "/nonexistent/gdb"}, [], [], ["apt-get install gdb"]),
            "valgrind": ({"VALGRIND": "/nonexistent/valgrind"}, [], [],
                         ["apt-get install valgrind"]),
            "qemu-i386": ({"QEMU_I386": "/nonexistent/qemu-i386"}, ["-m32", "-static"],
                          ["--qemu"], ["apt-get install qemu-user"]),
            "bwrap": ({"BWRAP": "/nonexistent/bwrap"}, [], [], ["apt-get install bubblewrap"]),
            # A bwrap that cannot make the sandbox here, as in a container that allows no
            # namespaces: the program is not traced without one.
            "a sandbox": ({"BWRAP": self.fails_as_bwrap()}, [], [],
                          ["no sandbox could be made", "it runs in none",
                           "bwrap: Creating new namespace failed"]),
        }
        for tool, (variables, flags, options, words) in cases.items():
            with self.subTest(tool=tool):
                executable = self.build(FOUR_NODES, "four_" + tool, ["-g", *flags])
                environment = dict(os.environ, **variables)
                self.assert_refused(*self.trace(executable, *options,
                                                environment=environment), *words)

    def fails_as_bwrap(self):
        """A command that fails as bwrap does where it may make no namespace."""
        path = os.path.join(self.folder, "bwrap")
        with open(path, "w", encoding="utf-8") as stream:
            stream.write("#!/bin/sh\necho 'bwrap: Creating new namespace failed: Operation not "
                         "permitted' >&2\nexit 1\n")
        os.chmod(path, 0o755)
        return path

    def test_bad_options(self):
        executable = self.build(FOUR_NODES, "four", ["-g"])
        cases = [("--steps", "0"), ("--steps", "-3"), ("--steps", "many"), ("--steps", "inf"),
                 ("--seconds", "0"), ("--seconds", "nan"), ("--seconds", "inf"),
                 ("--seconds", "-inf"), ("--seconds", "1e400"), ("--seconds", "-2"),
                 ("--bytes", "lots"), ("--bytes", "nan")]
        for option, value in cases:
            with self.subTest(option=option, value=value):
                self.assert_refused(*self.trace(executable, option, value), option)
        with self.subTest(option="--qemu"):
            self.assert_refused(*self.trace(executable, "--qemu"), "--qemu", "32-bit")
        with self.subTest(option="--qemu", linked="to shared libraries"):
            shared = self.build(FOUR_NODES, "four_i386", ["-g", "-m32"])
            self.assert_refused(*self.trace(shared, "--qemu"), "linked to shared libraries",
                                "--qemu asks for qemu-i386", "-static")

    def test_outputs_that_the_tracer_did_not_write(self):
        executable = self.build(FOUR_NODES, "four", ["-g"])
        with open(executable, "rb") as stream:
            program = stream.read()

        def written(name, text):
            path = os.path.join(self.folder, name)
            with open(path, "w", encoding="utf-8") as stream:
                stream.write(text)
            return path

        # Each output: the words of its refusal, and the files that must stay as they were.
        cases = {
            "the executable": (executable, ["a trace's name ends in .json"]),
            "the executable, named .json": (
                os.path.join(self.folder, "four.json"), ["the executable itself"]),
            "another JSON": (written("settings.json", '{"format": "other"}'),
                             ["is not a trace's"]),
            "text": (written("notes.json", "not JSON at all\n"), ["is not a trace's"]),
            "text beside a trace": (written("beside.json", '{"format": "%s"}' % (
                r.facts()["format"])), ["beside.txt exists and is not a trace's"]),
        }
        os.link(executable, cases["the executable, named .json"][0])
        written("beside.txt", "a learner's notes\n")
        for case, (output, words) in cases.items():
            with self.subTest(case=case):
                kept = contents(output, output[:-len(".json")] + ".txt")
                result, _ = self.trace(executable, output=output)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                for word in words:
                    self.assertIn(word, result.stderr)
                self.assertEqual(contents(*kept), kept)
        with open(executable, "rb") as stream:
            self.assertEqual(stream.read(), program)

    def test_an_earlier_trace_is_replaced_or_on_a_refusal_removed(self):
        executable = self.build(FOUR_NODES, "four", ["-g"])
        for case, path in (("traced", executable), ("refused", executable + "_absent")):
            with self.subTest(case=case):
                output = earlier_trace(self.folder, "earlier")
                result, _ = self.trace(path, output=output)
                if case == "traced":
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(self.load(output)["output"], "-> 1-> 2-> 3-> 4\n")
                else:
                    self.assert_refused(result, output, "no such file")


def earlier_trace(folder, name):
    """Writes NAME.json and NAME.txt into `folder` as an earlier trace would stand there,
    written before the format changed, and returns the first: what the tracer may replace."""
    output = os.path.join(folder, name + ".json")
    with open(output, "w", encoding="utf-8") as stream:
        json.dump({"format": r.facts()["format"].split("/")[0] + "/1", "program": name},
                  stream)
    with open(output[:-len(".json")] + ".txt", "w", encoding="utf-8") as stream:
        stream.write("%s (x86-64, 8-byte pointers): 3 steps\n" % name)
    return output


def contents(*paths):
    """Each of `paths` with its bytes, or None where no file is."""
    found = {}
    for path in paths:
        try:
            with open(path, "rb") as stream:
                found[path] = stream.read()
        except FileNotFoundError:
            found[path] = None
    return found


def processes_naming(text):
    """The processes whose command line holds `text`."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as stream:
                if text.encode() in stream.read():
                    found.append(int(entry))
        except (OSError, ValueError):
            continue
    return [pid for pid in found if pid != os.getpid()]


# Runs a line at a time for as long as it is let.
RUNS_LONG = """
int main() {
    long turns = 0;
    for (;;) {
        ++turns;
    }
}
"""


class EndingsAsAlone(TracerTest):
    """A run ends as the program alone would end it, or its ending says what of the tracer's
    made it end otherwise."""

    def test_a_failed_allocation_fails_in_the_program_or_says_memcheck_refused_it(self):
        source = """#include <cstddef>
#include <iostream>
#include <limits>
#include <new>
int main() {
    int caught = 0;
    try {
        std::size_t count = std::numeric_limits<std::size_t>::max() - 4095;
        char *huge = new char[count];
        huge[0] = 1;
    } catch (const std::bad_alloc &) {
        caught = 1;
    }
    std::cout << "caught " << caught << '\\n';
    return 0;
}
"""
        for variant, (flags, options) in variants().items():
            with self.subTest(variant=variant):
                trace = self.traced(source, "huge_" + variant, ["-g", *flags], *options)
                if expected_backends()[variant] == "qemu":
                    self.assertEqual(trace["output"], "caught 1\n")
                    self.assertEqual(trace["end"]["status"], 0)
                    continue
                # memcheck cannot throw std::bad_alloc, and ends the process instead.
                self.assertEqual(trace["output"], "")
                self.assertEqual(trace["end"]["status"], 1)
                self.assertEqual(trace["end"]["sentence"], (
                    "memcheck could not give the memory that a new at line 9 asked for, and "
                    "ended the program with status 1 where, run alone, the new throws "
                    "std::bad_alloc; memcheck said: “new/new[] failed and should throw an "
                    "exception, but Valgrind cannot throw exceptions and so is aborting "
                    "instead. Sorry.”"))

    def test_an_abort_gives_its_message_and_the_output_it_lost(self):
        source = """#include <iostream>
int main() {
    std::cout << "kept";
    int *cell = new int(5);
    delete cell;
    delete cell;
    std::cout << " and written\\n";
    return 0;
}
"""
        for variant, (flags, options) in variants().items():
            with self.subTest(variant=variant):
                trace = self.traced(source, "abort_" + variant, ["-g", *flags], *options)
                if expected_backends()[variant] == "memcheck":
                    # memcheck stops the second release, and the program runs on.
                    self.assertEqual(trace["output"], "kept and written\n")
                    self.assertIn("memcheck stopped a second release of b0 at line 6",
                                  trace["end"]["sentence"])
                    continue
                self.assertEqual(trace["output"], "")
                self.assertEqual(trace["steps"][-1]["held"], "kept")
                self.assertEqual(trace["end"]["sentence"], (
                    "The program was stopped by the signal SIGABRT at line 6, an abort, after "
                    "it wrote “free(): double free detected in tcache 2” to standard error. "
                    "The output that it held, not yet written out, was lost with it."))

    def test_a_line_slow_only_for_the_tracer_is_never_called_unfinished(self):
        # Each release at the closing brace is a stop of the tracer's, thousands of them:
        # far longer than the tracer gives one line, while the program alone takes a
        # millisecond. It ends by itself or by the time budget, which says whose time.
        source = """#include <memory>
#include <vector>
int main() {
    int total = 0;
    {
        std::vector<std::unique_ptr<int>> cells;
        for (int i = 0; i < 8000; ++i) cells.push_back(std::make_unique<int>(i));
        total = static_cast<int>(cells.size());
    }
    return total - 8000;
}
"""
        trace = self.traced(source, "released_at_once", ["-g"], "--seconds", "25")
        end = trace["end"]
        self.assertIn(end["reason"], ["exited", "time-budget"], end["sentence"])
        if end["reason"] == "time-budget":
            self.assertIn("the tracer's budget", end["sentence"])
            self.assertIn("the tracer's time", end["sentence"])
        else:
            self.assertEqual(end["status"], 0)


class Interrupts(TracerTest):
    """SIGTERM, SIGINT or SIGHUP to the tracer, or to its whole process group, as Ninja, CI
    and `timeout` send: every process it started ends, its temporary folder goes, the
    earlier trace stays and no partial one is written, and it exits non-zero. The same for
    the build's step that traces (cmake/trace_if_built.sh), which writes no trace error."""

    BUILD_STEP = os.path.join(REPO, "cmake", "trace_if_built.sh")

    def interrupted(self, command, executable, output, number, whole_group):
        """Runs `command`, which traces `executable` into `output`, with a temporary folder
        of its own; interrupts it with the signal `number` once the trace has steps; returns
        its status and standard error, after checking that it left nothing running and no
        temporary folder behind."""
        temporary = tempfile.mkdtemp(dir=self.folder)
        process = subprocess.Popen(command, stderr=subprocess.PIPE, text=True,
                                   start_new_session=True,
                                   env=dict(os.environ, TMPDIR=temporary))
        self.addCleanup(end_group, process)
        deadline = time.monotonic() + 120
        while not any_step(temporary):
            self.assertIsNone(process.poll(), "the trace ended before it was interrupted")
            self.assertLess(time.monotonic(), deadline, "no step after 120 s")
            time.sleep(0.1)
        if whole_group:
            os.killpg(process.pid, number)
        else:
            os.kill(process.pid, number)
        _, errors = process.communicate(timeout=60)
        self.assertEqual(processes_naming(executable), [])
        self.assertEqual(os.listdir(temporary), [])
        shutil.rmtree(temporary)
        return process.returncode, errors

    def test_signals_to_the_tracer_and_to_its_group(self):
        executable = self.build(RUNS_LONG, "runs_long", ["-g"])
        qemu_executable = self.build(RUNS_LONG, "runs_long_i386", ["-g", "-m32", "-static"])
        budgets = ["--steps", "100000000", "--seconds", "3600", "--bytes", "1000000000"]
        cases = [(number, whole_group, "tracer", [])
                 for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
                 for whole_group in (False, True)]
        cases += [(signal.SIGTERM, whole_group, "tracer", ["--qemu"])
                  for whole_group in (False, True)]
        cases += [(number, whole_group, "build step", [])
                  for number in (signal.SIGTERM, signal.SIGINT)
                  for whole_group in (False, True)]
        for number, whole_group, what, options in cases:
            with self.subTest(signal=number.name, to="group" if whole_group else "alone",
                              what=what, options=options):
                traced = qemu_executable if options else executable
                output = earlier_trace(self.folder, "earlier")
                trace_error = os.path.join(self.folder, "earlier.trace-error.txt")
                before = contents(output, output[:-len(".json")] + ".txt", trace_error)
                if what == "tracer":
                    command = ["bash", TRACE, *budgets, *options, traced, output]
                else:
                    command = ["bash", self.BUILD_STEP, os.path.join(self.folder, "none"),
                               traced, output]
                status, errors = self.interrupted(command, traced, output, number,
                                                  whole_group)
                self.assertNotEqual(status, 0)
                self.assertIn("interrupted by SIG", errors)
                self.assertEqual(len(errors.splitlines()), 1, errors)
                self.assertEqual(contents(*before), before)
                self.assertEqual([name for name in os.listdir(self.folder)
                                  if name.endswith(".part")], [])

    def test_sigkill_to_any_of_its_processes_ends_them_all_and_leaves_no_folder(self):
        """SIGKILL, after which no process cleans up after itself: to the build's step, the
        tracer, GDB, bwrap, memcheck, vgdb or QEMU. The other processes end with it, the
        temporary folder goes, and no trace is left that would pass for this run's: the
        earlier one stays where the tracer was killed; where one of its tools was, the
        tracer says which in one line (kept for the page by the build's step); and where
        the program's own process was (memcheck's or QEMU's), its trace says so."""
        source = "#include <unistd.h>\nint main() {\n    return static_cast<int>(sleep(600));\n}\n"
        executable = self.build(source, "sleeps", ["-g"])
        qemu_executable = self.build(source, "sleeps_i386", ["-g", "-m32", "-static"])
        step = [self.BUILD_STEP, os.path.join(self.folder, "none")]
        # Each killed process by the start of its command line, and the command it is of.
        cases = {"build step": ("bash", step), "tracer": ("python", step),
                 "GDB": ("gdb", step), "bwrap": ("bwrap", step),
                 "memcheck": ("valgrind", step), "vgdb": ("vgdb", step),
                 "QEMU": ("qemu-i386", [TRACE, "--qemu"])}
        for what, (name, command) in cases.items():
            with self.subTest(killed=what):
                traced = qemu_executable if what == "QEMU" else executable
                output = earlier_trace(self.folder, "earlier")
                trace_error = output[:-len(".json")] + ".trace-error.txt"
                before = contents(output, output[:-len(".json")] + ".txt")
                temporary = tempfile.mkdtemp(dir=self.folder)
                process = subprocess.Popen(["bash", *command, traced, output],
                                           stderr=subprocess.PIPE, text=True,
                                           start_new_session=True,
                                           env=dict(os.environ, TMPDIR=temporary))
                self.addCleanup(end_group, process)
                deadline = time.monotonic() + 120
                while not any_step(temporary):
                    self.assertIsNone(process.poll(), "the trace ended before the kill")
                    self.assertLess(time.monotonic(), deadline, "no step after 120 s")
                    time.sleep(0.1)
                victim = next(pid for pid in [process.pid] + descendants(process.pid)
                              if command_of(pid).startswith(name))
                os.kill(victim, signal.SIGKILL)
                _, errors = process.communicate(timeout=60)
                # What no process waits for goes within moments all the same.
                deadline = time.monotonic() + 10
                while (processes_naming(traced) or os.listdir(temporary)) and \
                        time.monotonic() < deadline:
                    time.sleep(0.1)
                self.assertEqual(processes_naming(traced), [])
                self.assertEqual(os.listdir(temporary), [])
                self.assertEqual([name for name in os.listdir(self.folder)
                                  if name.endswith(".part")], [])
                if what in ("build step", "tracer"):
                    self.assertEqual(contents(*before), before)
                    self.assertFalse(os.path.exists(trace_error))
                elif what in ("memcheck", "QEMU"):
                    # The program's own process: killed, as it may be without a tracer.
                    self.assertEqual(process.returncode, 0, errors)
                    self.assertTrue(os.path.exists(output), errors)
                    self.assertEqual(self.load(output)["end"]["signal"], "SIGKILL")
                else:
                    self.assertEqual(contents(*before), dict.fromkeys(before), errors)
                    self.assertEqual(errors.count("trace: %s:" % traced), 1, errors)
                    if command == step:
                        with open(trace_error, encoding="utf-8") as stream:
                            self.assertEqual(stream.read(), errors)
                        os.remove(trace_error)
                shutil.rmtree(temporary)

# Starts a command before main, where no tracer stops it, with posix_spawnp and with a raw
# fork; the command leaves a mark that it ran and then sleeps for 30 s, named by MARK.
SPAWNS = r"""
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

static char shell[] = "sh";
static char option[] = "-c";
static char line[] = "touch MARK.$0; exec sleep 30.MARK";

struct Starts {
    Starts() {
        char spawned[] = "spawned";
        char* spawn_argv[] = {shell, option, line, spawned, nullptr};
        pid_t child;
        posix_spawnp(&child, "sh", nullptr, nullptr, spawn_argv, environ);
        if (syscall(SYS_fork) == 0) {
            execlp("sh", "sh", "-c", line, "forked", nullptr);
            _exit(127);
        }
    }
} starts;

int main() {
    int answer = 42;
    return answer - 42;
}
"""


class Descendants(TracerTest):
    """Whatever the program starts, however, has ended when the tracer has."""

    def test_no_process_that_the_program_started_outlives_the_tracer(self):
        for variant, (flags, options) in variants().items():
            with self.subTest(variant=variant):
                mark = "%d%d" % (os.getpid(), time.monotonic_ns() % 10 ** 9)
                marks = os.path.join(self.folder, mark)
                source = SPAWNS.replace("MARK", mark).replace("touch " + mark,
                                                                 "touch " + marks)
                executable = self.build(source, "spawns_" + variant, ["-g", *flags])
                result, output = self.trace(executable, *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                # The trace ends where the program has started another process, here at
                # its first step; under memcheck a child may still wait for a debugger
                # then, under QEMU it runs on: either way nothing of it is left.
                self.assertEqual(self.load(output)["end"]["reason"], "process")
                self.assertEqual(processes_naming("30." + mark), [])
                self.assertEqual(processes_naming(executable), [])


# Writes without end, on one line, to standard output, to standard error or to a file.
FLOODS = """
#include <cstdio>
#include <cstring>

int main() {
    static char chunk[1 << 16];
    std::memset(chunk, 'x', sizeof chunk);
    std::FILE* out = STREAM;
    for (;;) { std::fwrite(chunk, 1, sizeof chunk, out); }
}
"""


class Bounds(TracerTest):
    """What a program writes, and the source it comes from, stay within stated bounds on
    disk, in the tracer's memory and in the trace; what is left out is counted or noted."""

    def test_a_flood_is_stopped_at_the_file_limit_and_counted_whole(self):
        # Where the program writes, and the trace's key for it (None: a file of its own, in
        # its working folder, which is its sandbox's scratch folder and gone at its end).
        cases = {"stdout": "output", "stderr": "errors", 'std::fopen("own", "wb")': None}
        for stream, key in cases.items():
            for variant, (flags, options) in variants().items():
                with self.subTest(stream=key, variant=variant):
                    trace = self.traced(FLOODS.replace("STREAM", stream),
                                        "floods_%s_%s" % (key, variant), ["-g", *flags],
                                        *options)
                    self.assertEqual(trace["end"]["signal"], "SIGXFSZ")
                    if key is None:
                        self.assertEqual((trace["output"], trace["errors"]), ("", ""))
                        self.assertFalse(os.path.exists("own"))
                        self.assertIn("the signal of a write past %d bytes"
                                      % document.FILE_LIMIT, trace["end"]["sentence"])
                        continue
                    self.assertIn("wrote past %d bytes" % document.FILE_LIMIT,
                                  trace["end"]["sentence"])
                    self.assertEqual(trace[key], "x" * document.TEXT_LIMIT)
                    self.assertEqual(len(trace[key]) + trace[key + "_cut"],
                                     document.FILE_LIMIT)
                    self.assertEqual(trace["steps"][-1][key], document.TEXT_LIMIT)

    def test_delivered_text_is_read_in_bounded_memory(self):
        # (bytes that repeat, length): zeros of a file with a hole, which take no disk; and
        # a two-byte character cut at the end, which counts as one replaced.
        cases = {"large": (b"\0", 200 * 1024 * 1024), "multibyte": ("é".encode(), 3000001)}
        for case, (unit, length) in cases.items():
            with self.subTest(case=case):
                path = os.path.join(self.folder, case)
                with open(path, "wb") as stream:
                    if unit == b"\0":
                        stream.truncate(length)
                    else:
                        stream.write(unit * (length // len(unit) + 1))
                text = unit.decode()
                tracemalloc.start()
                try:
                    first, kept, cut = document.delivered(path, length)
                    peak = tracemalloc.get_traced_memory()[1]
                finally:
                    tracemalloc.stop()
                self.assertLess(peak, 8 * 1024 * 1024)
                self.assertEqual(kept, text * document.TEXT_LIMIT)
                whole = length // len(unit) + (1 if length % len(unit) else 0)
                self.assertEqual(len(kept) + cut, whole)
                self.assertLessEqual(len(first), 4 * document.TEXT_LIMIT + 4)

    def test_a_long_opening_comment_and_long_lines_are_cut_with_a_note(self):
        comment = "// " + "words " * 12 + "\n"
        long_line = "    int set = 1; // " + "y" * 2000 + "\n"
        source = comment * 80000 + "int main() {\n" + long_line + "    return set - 1;\n}\n"
        executable = self.build(source, "long_comment", ["-g"])
        result, output = self.trace(executable)
        self.assertEqual(result.returncode, 0, result.stderr)
        trace = self.load(output)
        about = trace["about"]
        full = len(" ".join([comment[2:].strip()] * 80000))
        self.assertTrue(about.startswith("words words"))
        self.assertIn("… (%d characters more in the opening comment, left out of the trace)"
                      % (full - document.ABOUT_LIMIT), about)
        self.assertLess(len(about), document.ABOUT_LIMIT + 100)
        (text,) = trace["sources"].values()
        lines = text.split("\n")
        # Each line where a step stands is where it stood, whole or cut with a note.
        for step in trace["steps"]:
            if step["line"]:
                self.assertEqual(lines[step["line"] - 1][:40],
                                 source.split("\n")[step["line"] - 1][:40])
        self.assertIn("left out of the trace", lines[0])
        cut = lines[80000 + 1]
        self.assertTrue(cut.startswith(long_line[:-1][:document.LINE_LIMIT] + " … (1520 "), cut)
        self.assertLess(len(text), 100 * 1000)
        self.assertLess(os.path.getsize(output), 500 * 1000)

    def test_a_long_source_keeps_its_lines_at_the_compilers_numbers_whatever_ends_them(self):
        for name, ending in {"LF": "\n", "CR LF": "\r\n", "CR alone": "\r"}.items():
            with self.subTest(ending=name):
                source = "// one\f and" + ending + "// two" + ending + "".join(
                    "int line_%d;%s" % (number, ending) for number in range(3, 30001))
                kept = document.kept_source(source, {15000}).split("\n")
                self.assertEqual(kept[15000 - 1], "int line_15000;")
                self.assertIn("left out of the trace", kept[0])
                self.assertEqual(document.about_of(source), "one\f and two")


def descendants(root):
    """The processes descended from `root`, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry, "rb") as stream:
                children.setdefault(int(stream.read().rsplit(b")", 1)[1].split()[1]),
                                    []).append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    found, waiting = [], [root]
    while waiting:
        for child in children.get(waiting.pop(), []):
            found.append(child)
            waiting.append(child)
    return found


def command_of(pid):
    """The name of the file that the process `pid` runs, as its command line gives it, or
    "" once it has ended."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as stream:
            return os.path.basename(stream.read().split(b"\0")[0].decode(errors="replace"))
    except OSError:
        return ""


def any_step(temporary):
    """Whether a trace's journal in the folder `temporary` holds a step."""
    for folder in os.listdir(temporary):
        try:
            with open(os.path.join(temporary, folder, "journal"), "rb") as stream:
                if b'{"record":"step"' in stream.read():
                    return True
        except OSError:
            continue
    return False


def end_group(process):
    """Ends what a test started in a process group of its own, and whatever of it is left
    should the test fail."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


if __name__ == "__main__":
    unittest.main()
