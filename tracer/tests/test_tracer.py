"""The tracer itself: a program built here and now, traced on both architectures, so that
nothing can pass on a stored trace; the budgets; which values are set; and every input it
must refuse.

Needs a C++ compiler that also builds 32-bit x86 (CXX, g++ by default), gdb, valgrind and
qemu-i386."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "trace_format"))
import trace_reading as r  # noqa: E402

REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
TRACE = os.path.join(REPO, "tracer", "trace.sh")
CXX = os.environ.get("CXX", "g++")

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
    everywhere with --qemu: both are tried wherever the tests run. -static, so that
    qemu-i386 needs no 32-bit libraries."""
    return {
        "x86-64": ([], []),
        "i386": (["-m32", "-static"], []),
        "i386 under qemu": (["-m32", "-static"], ["--qemu"]),
    }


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
        executable = self.build(FOUR_NODES, "four", ["-g"])
        result, output = self.trace(executable, "--cap", "5")
        self.assertEqual(result.returncode, 0, result.stderr)
        trace = self.load(output)
        self.assertEqual(len(trace["steps"]), 5)
        self.assertEqual(trace["end"]["reason"], "step-cap")
        self.assertEqual(trace["end"]["sentence"], "Stopped after 5 steps, the most a trace "
                                                   "takes.")
        self.assertEqual(trace["budgets"]["steps"], 5)

    def test_a_trace_stops_at_its_size(self):
        executable = self.build(FOUR_NODES, "four", ["-g"])
        result, output = self.trace(executable, "--bytes", "3000")
        self.assertEqual(result.returncode, 0, result.stderr)
        trace = self.load(output)
        self.assertEqual(trace["end"]["reason"], "size-budget")
        self.assertGreater(len(trace["steps"]), 1)
        self.assertTrue(trace["end"]["sentence"].startswith("Stopped when the trace reached "
                                                            "3000 bytes"))
        # The program ends with the trace: it delivers nothing that no step shows.
        self.assertEqual(len(trace["output"]), trace["steps"][-1]["output"])


class ValuesNotSet(TracerTest):
    """A value read from memory that nothing set is shown as not set, never as a number, and
    turns into its number at the step that sets it; where nothing can tell, the trace says
    so and marks nothing."""

    def traces_of(self, source, name):
        """`source` built and traced in each variant: (variant, its trace) for each."""
        for variant, (flags, options) in variants().items():
            executable = self.build(source, name + "_" + variant, ["-g", *flags])
            result, output = self.trace(executable, *options)
            self.assertEqual(result.returncode, 0, result.stderr)
            yield variant, self.load(output)

    def test_a_copy_of_a_value_never_set_is_not_set(self):
        for variant, trace in self.traces_of(READS_UNSET, "unset"):
            with self.subTest(variant=variant):
                copies = [r.variable(step["frames"][0], "copy") for step in trace["steps"]
                          if step["frames"]]
                copies = [value for value in copies if value is not None]
                if not trace["definedness"]["known"]:
                    self.assertIn("qemu-i386", trace["definedness"]["why"])
                    self.assertNotIn({"unset": True}, copies)
                    continue
                # Declared, copied from never_set (not set), then given 5.
                self.assertEqual(copies[0], {"unset": True})
                self.assertEqual(copies[-1], 5)

    def test_a_result_never_set_is_not_set(self):
        for variant, trace in self.traces_of(RETURNS_UNSET, "returns"):
            with self.subTest(variant=variant):
                returned = {step["returned"]["function"]: step["returned"]["value"]
                            for step in trace["steps"] if "returned" in step}
                self.assertEqual(returned["set_int"], 7)
                if not trace["definedness"]["known"]:
                    for function in ("unset_int", "unset_long"):
                        self.assertIsInstance(returned[function], int)
                    self.assertEqual([field["value"] for field in returned["pair"]["fields"]],
                                     [1, 2])
                    continue
                self.assertEqual(returned["unset_int"], {"unset": True})
                self.assertEqual(returned["unset_long"], {"unset": True})
                self.assertEqual(returned["pair"], {"unknown": "Pair"})

    def test_memcheck_runs_the_64_bit_program(self):
        executable = self.build(READS_UNSET, "unset", ["-g"])
        result, output = self.trace(executable)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(self.load(output)["definedness"]["known"])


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
        }
        for tool, (variables, flags, options, words) in cases.items():
            with self.subTest(tool=tool):
                executable = self.build(FOUR_NODES, "four_" + tool, ["-g", *flags])
                environment = dict(os.environ, **variables)
                self.assert_refused(*self.trace(executable, *options,
                                                environment=environment), *words)

    def test_bad_options(self):
        executable = self.build(FOUR_NODES, "four", ["-g"])
        cases = [("--cap", "0"), ("--cap", "-3"), ("--cap", "many"), ("--seconds", "0"),
                 ("--bytes", "lots")]
        for option, value in cases:
            with self.subTest(option=option, value=value):
                self.assert_refused(*self.trace(executable, option, value), option)
        with self.subTest(option="--qemu"):
            self.assert_refused(*self.trace(executable, "--qemu"), "--qemu", "32-bit")


if __name__ == "__main__":
    unittest.main()
