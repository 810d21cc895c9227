"""Programs that a curious learner writes, built here and now and traced on both
architectures: whatever a program does, the trace ends within its budget, says truly why,
and loses nothing the program wrote.

Needs what tracer/tests/test_tracer.py needs. The checks ask no more of a loaded machine
than the tracer promises: a run that a budget must stop is traced under a short one, and
must end within it and what the driver allows around it; every other run must end by
itself, under a budget that no load reaches, and what it costs is bounded in processor time
(the tracer's and that of every process it started and waited for: GDB, memcheck or QEMU,
the program), which a loaded machine does not lengthen as it does the time on the clock."""

import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_tracer import TRACE, TracerTest, r, variants  # noqa: E402
from drive import GRACE, STARTUP  # noqa: E402

# The runs that a budget must stop, and their time budget.
STOPPED = {"one_line_loop", "deep_recursion", "long_list"}
SECONDS = 10
# Every other run must end by itself, under a time budget so long that no loaded machine
# reaches it (nor, in a fifth of it, a line's share), in less processor time than the short
# budget gives, GDB's start included.
ENDING_SECONDS = 300
COST = SECONDS
# Runs that cost what the program costs, which the tracer once cut short, may cost more,
# but well under what one stop per allocation, or per element shown, would cost.
COSTLY = {"many_allocations", "zeroed_cube", "large_frame"}
COSTLY_COST = 30
# Past its budget a run may take what the driver allows around it (tracer/drive.py): GDB's
# start, which the budget does not count, for up to STARTUP seconds however loaded the
# machine, then its grace; and the writing of the trace.
MARGIN = STARTUP + GRACE + 10


def budget_of(name):
    """The time budget, in seconds, that the program `name` is traced under."""
    return SECONDS if name in STOPPED else ENDING_SECONDS


def cost_of(name):
    """The most processor time, in seconds, that tracing the program `name` may take, or
    None for a run that a budget stops."""
    if name in STOPPED:
        return None
    return COSTLY_COST if name in COSTLY else COST


PROGRAMS = {
    "one_line_loop": """
int main() {
    for (;;) {}
}
""",
    "deep_recursion": """
int depth(int n) {
    if (n == 0) {
        return 0;
    }
    return 1 + depth(n - 1);
}

int main() {
    return depth(100000) == 100000 ? 0 : 1;
}
""",
    "large_arrays": """
#include <cstdio>

int main() {
    int table[100000];
    for (int i = 0; i < 100000; ++i) { table[i] = i; }
    int* heap = new int[1000000]();
    std::printf("%d %d\\n", table[99999], heap[999999]);
    delete[] heap;
    return 0;
}
""",
    # Past the blocks a trace follows, an allocation must cost no stop: under memcheck the
    # program alone runs this in about a second.
    "many_allocations": """
int main() {
    int* last = nullptr;
    for (int i = 0; i < 200000; ++i) { last = new int(i); }
    return *last == 199999 ? 0 : 1;
}
""",
    # 256,000 elements, all set: 40 of each of the four dimensions would be all of them.
    "zeroed_cube": """
int main() {
    int cube[40][40][40][4] = {};
    cube[39][39][39][3] = 7;
    return cube[39][39][39][3] - 7;
}
""",
    # 6.25 MB of stack, shown from main's first step on, since its declaration has no code.
    "large_frame": """
int main() {
    char grid[50][50][50][50];
    grid[49][49][49][49] = 1;
    return grid[49][49][49][49] - 1;
}
""",
    "long_list": """
#include "reverse_list/linked_list.h"

int main() {
    Linked_list list;
    for (int item = 0; item < 1000; ++item) {
        list.add_to_head(item);
    }
    return 0;
}
""",
    "output_then_crash": """
#include <iostream>

int main() {
    std::cout << "before\\n";
    int* nowhere = nullptr;
    return *nowhere;
}
""",
    "uncaught_exception": """
#include <stdexcept>

int main() {
    throw std::runtime_error("boom");
}
""",
    "exit_in_a_function": """
#include <cstdlib>

void leave() {
    std::exit(3);
}

int main() {
    leave();
    return 0;
}
""",
    "a_thread": """
#include <thread>

int main() {
    int answer = 0;
    std::thread worker([&answer] { answer = 42; });
    worker.join();
    return answer == 42 ? 0 : 1;
}
""",
    "spawnp": """
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int main() {
    pid_t child = 0;
    char name[] = "true";
    char* arguments[] = {name, nullptr};
    posix_spawnp(&child, "true", nullptr, nullptr, arguments, environ);
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}
""",
    "raw_fork": """
#include <sys/syscall.h>
#include <unistd.h>

int main() {
    long child = syscall(SYS_fork);
    if (child == 0) { _exit(0); }
    int after = 1;
    return after - 1;
}
""",
    # clone() with the flags of a child process, and with those of a thread.
    "clone_process": """
#include <csignal>
#include <sched.h>
#include <unistd.h>

static char stack[64 * 1024];

int leave(void*) { _exit(0); }

int main() {
    int child = clone(leave, stack + sizeof stack, SIGCHLD, nullptr);
    int after = child > 0;
    return after - 1;
}
""",
    "clone_thread": """
#include <sched.h>
#include <unistd.h>

static char stack[64 * 1024];

int wait_there(void*) { for (;;) { pause(); } }

int main() {
    int flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
    int thread = clone(wait_there, stack + sizeof stack, flags, nullptr);
    int after = thread > 0;
    return after - 1;
}
""",
    # Library sequences whose lengths their printers say only in words.
    "library_sequences": """
#include <deque>
#include <vector>

int main() {
    std::deque<int> queue;
    for (int item = 0; item < 300; ++item) { queue.push_back(item); }
    std::vector<bool> flags(70, true);
    flags[69] = false;
    const std::vector<int>& view = std::vector<int>(100, 7);
    return view.size() == 100 ? 0 : 1;
}
""",
    "broken_vector": """
#include <cstdint>
#include <cstring>
#include <vector>

int main() {
    std::vector<int> items{1, 2, 3};
    const std::uintptr_t garbage[3] = {0x1000, 0x7fff0000, 0x7fff0000};
    std::memcpy(static_cast<void*>(&items), garbage, sizeof garbage);
    int after = 1;
    return after - 1;
}
""",
    # A comment in Latin-1, not UTF-8: the byte 0xE9 is an e with an accent there.
    "latin1_comment": "// caf\xe9\nint main() {\n    int x = 1;\n    return x - 1;\n}\n",
    # An e with an accent in UTF-8 (two bytes) across the 1000th byte, where a long string's
    # text is cut.
    "long_string": """
#include <string>

int main() {
    std::string text(100000, 'a');
    text[0] = 'H';
    text[999] = '\\xc3';
    text[1000] = '\\xa9';
    std::string word = "short";
    return text.size() == 100000 && word.size() == 5 ? 0 : 1;
}
""",
    # Written in one line of the program's own code: one step.
    "many_lines": """
#include <cstdio>
#include <string>

int main() {
    std::fputs(std::string(70000, '\\n').c_str(), stdout);
    std::puts("done");
    return 0;
}
""",
}


def members(prefix, count):
    """The declarations of `count` int members named PREFIX0, PREFIX1, ..., 100 a line."""
    names = ["int %s%d;" % (prefix, number) for number in range(count)]
    return "\n".join("    " + " ".join(names[start:start + 100])
                     for start in range(0, count, 100))


# A class of 10,000 members, and 1,000 of a class of 1,000 in a block.
PROGRAMS["wide_class"] = """
struct Wide {
%s
};

struct Row {
%s
};

int main() {
    Wide wide{};
    wide.f9999 = 7;
    Row* rows = new Row[1000]();
    rows[999].c999 = 9;
    int sum = wide.f9999 + rows[999].c999;
    delete[] rows;
    return sum - 16;
}
""" % (members("f", 10000), members("c", 1000))


# The most innermost elements that a trace shows of one array, whatever its dimensions.
SHOWN_IN_ALL = 16 * 16


def variable(step, name):
    """The value of main's variable `name` at `step`."""
    return next(v["value"] for v in step["frames"][0]["variables"] if v["name"] == name)


def innermost(array, dimensions):
    """How many innermost elements of `array`, of `dimensions`, a trace shows, and the first
    and the last of them."""
    if dimensions == 0:
        return 1, array, array
    inner = [innermost(element, dimensions - 1) for element in array["elements"]]
    return sum(count for count, _, _ in inner), inner[0][1], inner[-1][2]


def lines_of(trace, step):
    return trace["sources"][step["file"]].splitlines()[step["line"] - 1]


class LearnerPrograms(TracerTest):
    @classmethod
    def setUpClass(cls):
        """Builds and traces every program in every variant, two at a time."""
        cls.runs = {}
        maker = TracerTest()
        maker.setUp()
        cls.maker = maker
        jobs = []
        for name, source in PROGRAMS.items():
            for variant, (flags, options) in variants().items():
                encoded = source.encode("latin-1")
                executable = maker.build(encoded, "%s_%s" % (name, variant),
                                         ["-g", "-pthread", *flags])
                jobs.append((name, variant, executable, budget_of(name), options))
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = pool.map(lambda job: (job[0], job[1], cls.timed_trace(*job[2:])), jobs)
            for name, variant, result in results:
                cls.runs[(name, variant)] = result

    @classmethod
    def tearDownClass(cls):
        cls.maker.doCleanups()

    @classmethod
    def timed_trace(cls, executable, seconds, options):
        """The tracer's result on `executable`, its trace's path, and the run's time on the
        clock and in the processor (the tracer's and that of every process it waited for)."""
        output = executable + ".json"
        with tempfile.TemporaryFile("w+") as errors:
            started = time.monotonic()
            process = subprocess.Popen(["bash", TRACE, "--seconds", str(seconds), *options,
                                        executable, output], stdout=subprocess.DEVNULL,
                                       stderr=errors, text=True)
            _, status, usage = os.wait4(process.pid, 0)
            took = time.monotonic() - started
            process.returncode = os.waitstatus_to_exitcode(status)
            errors.seek(0)
            result = subprocess.CompletedProcess(process.args, process.returncode, "",
                                                 errors.read())
        return result, output, took, usage.ru_utime + usage.ru_stime

    def each(self, name):
        """Each variant's trace of `name`, for those that were written and ended in time."""
        traces = []
        for variant in variants():
            result, output, took, processor = self.runs[(name, variant)]
            with self.subTest(program=name, variant=variant, check="traced in time"):
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertLess(took, budget_of(name) + MARGIN)
                if cost_of(name) is not None:
                    self.assertLess(processor, cost_of(name), "processor seconds")
                traces.append((variant, self.load(output)))
        return traces

    def test_a_line_that_loops_forever_is_interrupted_and_named(self):
        for variant, trace in self.each("one_line_loop"):
            with self.subTest(program="one_line_loop", variant=variant):
                self.assertEqual(trace["end"]["reason"], "unfinished-line")
                last = trace["steps"][-1]
                self.assertEqual(lines_of(trace, last).strip(), "for (;;) {}")
                self.assertIn("the tracer's budget for one line", trace["end"]["sentence"])
                self.assertIn("line %d" % last["line"], trace["end"]["sentence"])

    def test_runs_that_would_end_are_only_said_to_be_stopped(self):
        for name in ("deep_recursion", "long_list"):
            for variant, trace in self.each(name):
                with self.subTest(program=name, variant=variant):
                    self.assertIn(trace["end"]["reason"], r.budget_ends())
                    self.assertNotIn("ring", trace["end"])
                    self.assertNotIn("would not have ended", trace["end"]["sentence"])
                    self.assertTrue(trace["end"]["sentence"].startswith("Stopped"))

    def test_large_arrays_are_kept_in_bounded_form(self):
        for variant, trace in self.each("large_arrays"):
            with self.subTest(program="large_arrays", variant=variant):
                self.assertEqual(trace["end"], {"reason": "exited", "status": 0,
                                                "sentence": trace["end"]["sentence"]})
                self.assertEqual(trace["output"], "99999 0\n")
                last_in_main = [step for step in trace["steps"] if step["frames"]][-1]
                table = next(v["value"] for v in last_in_main["frames"][0]["variables"]
                             if v["name"] == "table")
                self.assertEqual(table["count"], 100000)
                shown = table["elements"]
                self.assertLess(len(shown), 100)
                # The first elements, then the last ones, each where it stands.
                self.assertEqual(shown[:3], [0, 1, 2])
                self.assertEqual(shown[-1], 99999)
                self.assertEqual(shown[table["gap"]], 100000 - (len(shown) - table["gap"]))
                blocks = [block for step in trace["steps"] for block in step["blocks"]]
                self.assertTrue(blocks, "the block of a million must be seen")
                self.assertTrue(all(len(block["value"]["elements"]) < 100 for block in blocks
                                    if block["value"]))

    def test_costly_runs_end_by_themselves_well_within_their_budget(self):
        def allocations_not_followed(trace, last):
            self.assertTrue(trace["blocks_cut"])
            self.assertLessEqual(max(len(step["blocks"]) for step in trace["steps"]), 500)

        def cube_bounded(trace, last):
            cube = variable(last, "cube")
            self.assertEqual(cube["count"], 40)
            self.assertIn("gap", cube)
            shown, first, final = innermost(cube, 4)
            self.assertLessEqual(shown, SHOWN_IN_ALL)
            self.assertEqual((first, final), (0, 7))

        def grid_bounded(trace, last):
            grid = variable(last, "grid")
            self.assertEqual(grid["count"], 50)
            shown, _, final = innermost(grid, 4)
            self.assertLessEqual(shown, SHOWN_IN_ALL)
            # Read on every backend: memcheck takes the 6.25 MB frame for a frame, not for
            # a switch to another stack whose bytes are no one's (tracer/drive.py).
            self.assertEqual(final, {"char": "'\\x01'", "code": 1})  # a char that does not print

        rows = {"many_allocations": allocations_not_followed, "zeroed_cube": cube_bounded,
                "large_frame": grid_bounded}
        self.assertEqual(set(rows), COSTLY)
        for name, check in rows.items():
            # each() holds the whole run, GDB's start included, to COSTLY_COST.
            for variant, trace in self.each(name):
                with self.subTest(program=name, variant=variant):
                    self.assertEqual(trace["end"]["reason"], "exited")
                    self.assertEqual(trace["end"]["status"], 0)
                    check(trace, [step for step in trace["steps"] if step["frames"]][-1])

    def test_output_held_at_a_crash_is_shown_as_held(self):
        for variant, trace in self.each("output_then_crash"):
            with self.subTest(program="output_then_crash", variant=variant):
                self.assertEqual(trace["end"]["reason"], "signal")
                self.assertEqual(trace["end"]["signal"], "SIGSEGV")
                last = trace["steps"][-1]
                self.assertEqual(last["event"], "signal")
                self.assertEqual(last["held"], "before\n")
                self.assertEqual(trace["output"][:last["output"]], "")

    def test_standard_error_reaches_the_trace(self):
        for variant, trace in self.each("uncaught_exception"):
            with self.subTest(program="uncaught_exception", variant=variant):
                self.assertEqual(trace["end"]["signal"], "SIGABRT")
                self.assertIn("terminate called after throwing an instance of "
                              "'std::runtime_error'", trace["errors"])
                self.assertIn("boom", trace["errors"])
                self.assertEqual(trace["steps"][-1]["errors"], len(trace["errors"]))
                self.assertEqual(trace["steps"][0]["errors"], 0)

    def test_one_step_per_line_of_the_programs_own_code(self):
        for variant, trace in self.each("exit_in_a_function"):
            with self.subTest(program="exit_in_a_function", variant=variant):
                self.assertEqual(trace["end"]["reason"], "exited")
                self.assertEqual(trace["end"]["status"], 3)
                lines = [(step["file"], step["line"]) for step in trace["steps"]
                         if step["event"] == "line"]
                self.assertEqual(len(lines), len(set(lines)), lines)
                self.assertEqual([lines_of(trace, step).strip() for step in trace["steps"]
                                  if step["event"] == "line"], ["leave();", "std::exit(3);"])

    def test_another_thread_or_process_ends_the_trace_where_it_starts(self):
        """By the C library's functions, or by system calls that no function of the
        library names: the trace ends with the line that started it as its last step."""
        rows = {"a_thread": ("thread", "std::thread worker("),
                "spawnp": ("process", "posix_spawnp("),
                "raw_fork": ("process", "syscall(SYS_fork)"),
                "clone_process": ("process", "clone(leave,"),
                "clone_thread": ("thread", "clone(wait_there,")}
        sentences = {"thread": "starts a thread: not traced further",
                     "process": "starts another process: not traced further"}
        for name, (reason, call) in rows.items():
            for variant, trace in self.each(name):
                with self.subTest(program=name, variant=variant):
                    self.assertEqual(trace["end"]["reason"], reason)
                    self.assertIn(sentences[reason], trace["end"]["sentence"])
                    last = trace["steps"][-1]
                    self.assertEqual(last["event"], "line")
                    self.assertIn(call, lines_of(trace, last))

    def test_library_sequences_show_their_length_and_their_first_elements(self):
        for variant, trace in self.each("library_sequences"):
            with self.subTest(program="library_sequences", variant=variant):
                self.assertEqual(trace["end"]["status"], 0)
                last = [step for step in trace["steps"] if step["frames"]][-1]
                queue, flags = variable(last, "queue"), variable(last, "flags")
                view = variable(last, "view")["value"]
                # More than a block of the deque's: its length spans buffers.
                self.assertEqual((queue["count"], queue["gap"]), (300, 32))
                self.assertEqual(queue["elements"], list(range(32)))
                self.assertEqual((flags["count"], flags["gap"]), (70, 32))
                self.assertEqual(flags["elements"], [1] * 32)
                self.assertEqual((view["count"], view["elements"][:2]), (100, [7, 7]))

    def test_a_broken_vector_is_shown_unreadable_and_the_trace_goes_on(self):
        for variant, trace in self.each("broken_vector"):
            with self.subTest(program="broken_vector", variant=variant):
                # Its destructor then releases garbage: under memcheck a reported error, in a
                # static 32-bit program a fault. Either way the run is traced to its end.
                self.assertIn(trace["end"]["reason"], ("exited", "signal"))
                last = [step for step in trace["steps"] if step["frames"]][-1]
                items = next(v["value"] for v in last["frames"][0]["variables"]
                             if v["name"] == "items")
                # Its pointers lead to memory that is not the program's: a printer that
                # walks from one to the other reads nothing, and only the first are tried.
                self.assertLessEqual(len(items["elements"]), 40)
                self.assertIn({"unreadable": True}, items["elements"])
                self.assertNotIn(1, items["elements"])

    def test_a_class_of_many_members_shows_its_first_and_last_and_counts_them(self):
        for variant, trace in self.each("wide_class"):
            with self.subTest(program="wide_class", variant=variant):
                self.assertEqual(trace["end"]["status"], 0)
                held = [step for step in trace["steps"] if step["blocks"]][-1]
                wide = variable(held, "wide")
                self.assertEqual((wide["count"], wide["gap"]), (10000, 32))
                self.assertEqual([field["name"] for field in wide["fields"]],
                                 ["f%d" % n for n in list(range(32)) + list(range(9992, 10000))])
                self.assertEqual(wide["fields"][-1]["value"], 7)
                (block,) = held["blocks"]
                self.assertEqual((block["type"], block["value"]["count"]), ("Row[1000]", 1000))
                rows = block["value"]["elements"]
                # Each row shows its first and last members, fewer of them as there are
                # more rows: the block shows no more than an array of numbers would.
                self.assertLessEqual(sum(len(row["fields"]) for row in rows), SHOWN_IN_ALL)
                for row in rows:
                    self.assertEqual(row["count"], 1000)
                    self.assertEqual((row["fields"][0]["name"], row["fields"][-1]["name"]),
                                     ("c0", "c999"))
                self.assertEqual(rows[-1]["fields"][-1]["value"], 9)

    def test_a_long_string_keeps_its_start_and_counts_the_rest(self):
        for variant, trace in self.each("long_string"):
            with self.subTest(program="long_string", variant=variant):
                self.assertEqual(trace["end"]["status"], 0)
                last = [step for step in trace["steps"] if step["frames"]][-1]
                text, word = variable(last, "text"), variable(last, "word")
                # Cut before the character whose two bytes run across the cut, not inside.
                self.assertEqual(text["text"], "H" + "a" * 998)
                self.assertEqual(len(text["text"].encode("utf-8")) + text["text_cut"], 100000)
                self.assertIn("storage", text)
                self.assertEqual(word["text"], "short")
                self.assertNotIn("text_cut", word)

    def test_seventy_thousand_lines_are_kept_up_to_the_limit_and_counted(self):
        for variant, trace in self.each("many_lines"):
            with self.subTest(program="many_lines", variant=variant):
                self.assertEqual(trace["end"]["status"], 0)
                self.assertEqual(trace["output"], "\n" * len(trace["output"]))
                self.assertEqual(len(trace["output"]) + trace["output_cut"],
                                 70000 + len("done\n"))
                self.assertEqual(trace["steps"][-1]["output"], len(trace["output"]))

    def test_a_source_that_is_not_utf8_is_read_with_replacements(self):
        for variant, trace in self.each("latin1_comment"):
            with self.subTest(program="latin1_comment", variant=variant):
                self.assertEqual(trace["end"]["status"], 0)
                (text,) = trace["sources"].values()
                self.assertTrue(text.startswith("// caf\ufffd\n"))


if __name__ == "__main__":
    unittest.main()
