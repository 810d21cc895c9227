"""The tracer itself: a program built here and now, traced on both architectures, so that
nothing can pass on a stored trace; the step cap; and every input it must refuse.

Needs a C++ compiler that also builds 32-bit x86 (CXX, g++ by default), gdb and
qemu-i386."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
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

# -m32 builds for 32-bit x86, static so that qemu-i386 needs no 32-bit libraries.
ARCHITECTURES = {"x86-64": [], "i386": ["-m32", "-static"]}


class TracerTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def build(self, source, name, flags):
        source_path = os.path.join(self.folder, name + ".cpp")
        with open(source_path, "w", encoding="utf-8") as stream:
            stream.write(source)
        executable = os.path.join(self.folder, name)
        subprocess.run([CXX, "-std=c++20", "-O0", "-I", REPO, *flags, source_path, "-o",
                        executable], check=True)
        return executable

    def trace(self, executable, *options, environment=None):
        output = os.path.join(self.folder, "trace.json")
        result = subprocess.run(["bash", TRACE, *options, executable, output],
                                capture_output=True, text=True, env=environment)
        return result, output


class TracesAProgramBuiltNow(TracerTest):
    def test_four_nodes_reversed(self):
        for architecture, flags in ARCHITECTURES.items():
            with self.subTest(architecture=architecture):
                executable = self.build(FOUR_NODES, "four_" + architecture, ["-g", *flags])
                result, output = self.trace(executable)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                trace = r.load(output)
                self.assertEqual(trace["architecture"], architecture)
                self.assertEqual(trace["output"], "-> 1-> 2-> 3-> 4\n")
                self.assertEqual(trace["end"], {"reason": "exited", "status": 0})
                before, after = r.around_call(trace, "Linked_list::reverse")
                front = lambda step: r.field(r.variable(step["frames"][0], "list"), "front")
                self.assertEqual(r.items(before, r.chain(before, front(before))), [4, 3, 2, 1])
                chain_after = r.chain(after, front(after))
                self.assertEqual(chain_after, list(reversed(r.chain(before, front(before)))))
                self.assertIsNone(r.links(after)[chain_after[-1]], "the chain must end")
                self.assertTrue(os.path.isfile(output[:-len(".json")] + ".txt"))


class StepCap(TracerTest):
    def test_a_run_longer_than_the_cap_is_stopped_and_says_so(self):
        executable = self.build(FOUR_NODES, "four", ["-g"])
        result, output = self.trace(executable, "--cap", "5")
        self.assertEqual(result.returncode, 0, result.stderr)
        trace = r.load(output)
        self.assertEqual(len(trace["steps"]), 5)
        self.assertEqual(trace["end"], {"reason": "step-cap", "cap": 5})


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
            "gdb": ({"GDB": "/nonexistent/gdb"}, [], ["apt-get install gdb"]),
            "qemu-i386": ({"QEMU_I386": "/nonexistent/qemu-i386"}, ["-m32", "-static"],
                          ["apt-get install qemu-user"]),
        }
        for tool, (variables, flags, words) in cases.items():
            with self.subTest(tool=tool):
                executable = self.build(FOUR_NODES, "four_" + tool, ["-g", *flags])
                environment = dict(os.environ, **variables)
                self.assert_refused(*self.trace(executable, environment=environment), *words)

    def test_bad_cap(self):
        executable = self.build(FOUR_NODES, "four", ["-g"])
        for cap in ("0", "-3", "many"):
            with self.subTest(cap=cap):
                self.assert_refused(*self.trace(executable, "--cap", cap), "--cap")


if __name__ == "__main__":
    unittest.main()
