"""The standard streams whatever the program does with them. Input given in advance
(tracer/trace.sh --stdin FILE): the trace holds it, and at each step how much of it the
program has read; without a file the input is empty, and the trace says where the program
found so. Text held, whatever holds it: C's FILEs, std::cout's own buffer once it has one,
std::clog's, and a standard error made fully buffered; the streams' buffers are not the
program's blocks. Learner programs traced on both architectures.

Needs what tracer/tests/test_tracer.py needs."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_tracer import TracerTest, variants  # noqa: E402

READS = """
#include <iostream>

int main() {
    int first = 0;
    int second = 0;
    std::cin >> first;
    std::cin >> second;
    std::cout << first + second << "\\n";
    int more = 0;
    std::cin >> more;
    return more;
}
"""

# Each write is held by another buffer until the flushes at the end.
HOLDS = """
#include <cstdio>
#include <iostream>

int main() {
    std::ios::sync_with_stdio(false);
    std::cout << "waiting";
    std::clog << "logged";
    std::setvbuf(stderr, nullptr, _IOFBF, 1024);
    std::fprintf(stderr, "buffered ");
    std::cout << std::flush;
    std::clog << std::flush;
    std::fflush(stderr);
    return 0;
}
"""


def step_after(trace, line_text):
    """The step of the line that follows the one whose text is `line_text`."""
    lines = trace["sources"][trace["steps"][0]["file"]].splitlines()
    steps = trace["steps"]
    at = next(number for number, step in enumerate(steps)
              if step["line"] and lines[step["line"] - 1].strip() == line_text)
    return steps[at + 1]


def read_after(trace, line_text):
    """(how much input was read, whether its end was met) at the step of the line that
    follows the one whose text is `line_text`."""
    after = step_after(trace, line_text)
    return after["input"], after.get("input_end", False)


class Streams(TracerTest):
    @classmethod
    def setUpClass(cls):
        """READS built once in each variant, and traced with an input and without; HOLDS
        traced once in each."""
        maker = TracerTest()
        maker.setUp()
        cls.maker, cls.traces = maker, {}
        given = os.path.join(maker.folder, "reads.in")
        with open(given, "w", encoding="utf-8") as stream:
            stream.write("3 4\n")
        word = os.path.join(maker.folder, "word.in")
        with open(word, "w", encoding="utf-8") as stream:
            stream.write("three 4\n")
        for variant, (flags, options) in variants().items():
            executable = maker.build(READS, "reads_" + variant, ["-g", *flags])
            for name, more in (("given", ["--stdin", given]), ("none", []),
                               ("word", ["--stdin", word])):
                cls.traces[name, variant] = maker.trace(
                    executable, *options, *more, output="%s_%s.json" % (executable, name))
            executable = maker.build(HOLDS, "holds_" + variant, ["-g", *flags])
            cls.traces["holds", variant] = maker.trace(executable, *options,
                                                       output=executable + ".json")

    @classmethod
    def tearDownClass(cls):
        cls.maker.doCleanups()

    def each(self, name):
        for variant in variants():
            result, output = self.traces[name, variant]
            self.assertEqual(result.returncode, 0, result.stderr)
            yield variant, self.load(output)

    def test_the_input_given_is_read_as_the_program_takes_it(self):
        for variant, trace in self.each("given"):
            with self.subTest(variant=variant):
                self.assertEqual((trace["input"], trace["input_cut"]), ("3 4\n", 0))
                self.assertEqual(trace["output"], "7\n")
                # >> takes "3" and leaves the space after it; then " 4", leaving the end of
                # the line; the last >> meets the end.
                self.assertEqual(read_after(trace, "std::cin >> first;"), (1, False))
                self.assertEqual(read_after(trace, "std::cin >> second;"), (3, False))
                self.assertEqual(read_after(trace, "std::cin >> more;"), (4, True))
                counts = [step["input"] for step in trace["steps"]]
                self.assertEqual(counts, sorted(counts))
                self.assertEqual(trace["steps"][-1]["input"], 4)
                # Only the read that met the end failed, and left std::cin failed.
                self.assertNotIn("input_failed", step_after(trace, "std::cin >> second;"))
                self.assertEqual(step_after(trace, "std::cin >> more;")["input_failed"],
                                 ["eof", "fail"])

    def test_a_read_that_fails_leaves_std_cin_failed_and_its_variable_zero(self):
        for variant, trace in self.each("word"):
            with self.subTest(variant=variant):
                self.assertNotIn("input_failed", step_after(trace, "int second = 0;"))
                after = step_after(trace, "std::cin >> first;")
                self.assertEqual(after["input_failed"], ["fail"])
                self.assertEqual(after["input"], 0)  # a failed number takes nothing
                first = next(entry["value"] for entry in after["frames"][-1]["variables"]
                             if entry["name"] == "first")
                self.assertEqual(first, 0)
                # A failed stream reads nothing more, and stays failed.
                self.assertEqual(step_after(trace, "std::cin >> second;")["input_failed"],
                                 ["fail"])
                self.assertEqual(trace["output"], "0\n")

    def test_without_a_file_the_input_is_empty_and_its_end_met_at_the_first_read(self):
        for variant, trace in self.each("none"):
            with self.subTest(variant=variant):
                self.assertEqual(trace["input"], "")
                self.assertFalse(any(step.get("input_end") for step in trace["steps"][:3]))
                self.assertEqual(read_after(trace, "std::cin >> first;"), (0, True))
                self.assertEqual(step_after(trace, "std::cin >> first;")["input_failed"],
                                 ["eof", "fail"])

    def test_text_held_by_any_buffer_is_shown_held_until_its_flush(self):
        # (the line just run, the text held for the output, and for standard error)
        expected = [
            ('std::cout << "waiting";', "waiting", ""),
            ('std::clog << "logged";', "waiting", "logged"),
            # A FILE's text before a stream's, which reaches the FILE only at its flush.
            ('std::fprintf(stderr, "buffered ");', "waiting", "buffered logged"),
            ("std::cout << std::flush;", "", "buffered logged"),
            # std::clog's buffer writes to the file itself, past the FILE's.
            ("std::clog << std::flush;", "", "buffered "),
            ("std::fflush(stderr);", "", ""),
        ]
        for variant, trace in self.each("holds"):
            for line_text, held, held_errors in expected:
                with self.subTest(variant=variant, after=line_text):
                    step = step_after(trace, line_text)
                    self.assertEqual((step["held"], step["held_errors"]), (held, held_errors))
            with self.subTest(variant=variant, check="delivered"):
                self.assertEqual((trace["output"], trace["errors"]),
                                 ("waiting", "loggedbuffered "))
                # The six buffers of sync_with_stdio(false) are the library's.
                self.assertEqual([step["blocks"] for step in trace["steps"]],
                                 [[]] * len(trace["steps"]))

    def test_an_input_file_that_is_not_there_is_refused_in_one_line(self):
        executable = self.build("int main() { return 0; }\n", "empty", ["-g"])
        missing = os.path.join(self.folder, "missing.in")
        result, output = self.trace(executable, "--stdin", missing)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "trace: --stdin %s: no such file, to give the program "
                                        "as its standard input\n" % missing)
        self.assertFalse(os.path.exists(output))


if __name__ == "__main__":
    unittest.main()
