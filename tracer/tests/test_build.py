"""The step-by-step build's edit loop, on a copy of the project in a folder of its own, built
once with the steps preset: a scenario added is the only run traced again and the page lists
it; nothing changed, or only the player, traces nothing; a scenario that does not compile,
or that the tracer refuses, is on the page with the compiler's or the tracer's message
while the others stay, and the build fails naming it; a program added is in the list of
runs, and its missing tests are named.

The copy keeps one of the scenarios, so that building it takes little time. Needs what the
steps preset needs (CMAKE names the cmake to run)."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
CMAKE = os.environ.get("CMAKE", "cmake")
KEPT_SCENARIO = "reverse_one"

ADDED = """// A list of two nodes, reversed.
#include "reverse_list/linked_list.h"

int main() {
    Linked_list list;
    list.add_to_head(1);
    list.add_to_head(2);
    list.reverse();
    list.display();
    return 0;
}
"""

# Only a warning: built and traced all the same, the warning shown.
WARNS = """// A variable never used.
int main() {
    int unused = 1;
    return 0;
}
"""

BROKEN = """// A name that nothing declares.
int main() {
    return not_declared_anywhere;
}
"""


def copy_project(destination):
    """Copies the project's sources into `destination`: no build, no history, one scenario."""
    def ignored(folder, names):
        if os.path.samefile(folder, REPO):
            return {"build", ".git", ".cache"} & set(names)
        if os.path.basename(folder) == "scenarios":
            return {name for name in names if name.endswith((".cpp", ".in"))
                    and os.path.splitext(name)[0] != KEPT_SCENARIO}
        return {"node_modules", "__pycache__"} & set(names)
    shutil.copytree(REPO, destination, ignore=ignored)


class EditLoop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="edit-loop-")
        cls.source = os.path.join(cls.work, "project")
        copy_project(cls.source)
        cls.build_folder = os.path.join(cls.source, "build", "steps")
        cls.traces = os.path.join(cls.build_folder, "traces")
        cls.page = os.path.join(cls.build_folder, "index.html")
        status, output = cls.run_cmake(["--workflow", "--preset", "steps"])
        if status != 0:
            raise AssertionError("the copy's first build failed:\n" + output)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def run_cmake(cls, arguments, environment=None):
        """cmake run in the copy with `arguments` (and `environment`, if given): its status
        and its output."""
        done = subprocess.run([CMAKE] + arguments, cwd=cls.source, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=900, env=environment)
        return done.returncode, done.stdout

    def build(self):
        """The README's third command in the copy: its status and its output."""
        return self.run_cmake(["--workflow", "--preset", "steps"])

    def setUp(self):
        self.added = []
        self.addCleanup(self.take_away_added)

    def write_scenario(self, name, text):
        """Writes scenarios/NAME.cpp in the copy; a new one is taken away after the test."""
        path = os.path.join(self.source, "scenarios", name + ".cpp")
        if not os.path.exists(path):
            self.added.append(path)
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(text)

    def take_away_added(self):
        """Takes away the scenarios that the test added, and builds without them."""
        if self.added:
            for path in self.added:
                os.remove(path)
            status, output = self.build()
            self.assertEqual(status, 0, output)

    def trace_times(self):
        """Each file of the traces folder, as ARCH/NAME.EXT, with its time of change."""
        times = {}
        for architecture in self.runs()["architectures"]:
            folder = os.path.join(self.traces, architecture)
            for name in os.listdir(folder):
                times[architecture + "/" + name] = os.stat(os.path.join(folder, name)).st_mtime_ns
        return times

    def runs(self):
        with open(os.path.join(self.traces, "runs.json"), encoding="utf-8") as stream:
            return json.load(stream)

    def page_text(self):
        with open(self.page, encoding="utf-8") as stream:
            return stream.read()

    def traced_beside_the_others(self, name):
        """Adds the scenario `name` (a list reversed) and builds; returns the times of the
        other runs' files, which what then happens to `name` must leave alone."""
        self.write_scenario(name, ADDED)
        status, output = self.build()
        self.assertEqual(status, 0, output)
        return {file: time for file, time in self.trace_times().items()
                if not file.split("/")[1].startswith(name + ".")}

    def assert_traced_again(self, name, message):
        """Builds, which must succeed: the scenario `name` has its traces again, and not the
        file of its earlier `message` ("build-error.txt" or "trace-error.txt")."""
        status, output = self.build()
        self.assertEqual(status, 0, output)
        after = self.trace_times()
        for architecture in self.runs()["architectures"]:
            self.assertIn("%s/%s.json" % (architecture, name), after)
            self.assertNotIn("%s/%s.%s" % (architecture, name, message), after)

    def assert_traced_nothing(self, output):
        self.assertNotRegex(output, r"Tracing \w+ on ", output)

    def test_an_added_scenario_alone_is_traced_and_then_nothing_is(self):
        before = self.trace_times()
        self.write_scenario("added_here", ADDED)
        status, output = self.build()
        self.assertEqual(status, 0, output)
        after = self.trace_times()
        architectures = self.runs()["architectures"]
        added = {architecture + "/added_here." + ext
                 for architecture in architectures for ext in ("json", "txt")}
        self.assertEqual(set(after), set(before) | added)
        self.assertEqual({name: after[name] for name in before}, before)
        self.assertIn("added_here", self.runs()["scenarios"])
        self.assertIn("added_here", self.page_text())

        page_time = os.stat(self.page).st_mtime_ns
        status, output = self.build()
        self.assertEqual(status, 0, output)
        self.assert_traced_nothing(output)
        self.assertEqual(self.trace_times(), after)
        self.assertEqual(os.stat(self.page).st_mtime_ns, page_time)

    def test_a_change_to_the_player_writes_the_page_and_traces_nothing(self):
        before = self.trace_times()
        page_time = os.stat(self.page).st_mtime_ns
        os.utime(os.path.join(self.source, "player", "player.css"))
        status, output = self.build()
        self.assertEqual(status, 0, output)
        self.assert_traced_nothing(output)
        self.assertEqual(self.trace_times(), before)
        self.assertGreater(os.stat(self.page).st_mtime_ns, page_time)

    def test_a_scenario_that_does_not_compile_stops_only_itself(self):
        # Traced first, so that once broken its old traces must go too.
        before = self.traced_beside_the_others("does_not_build")
        self.write_scenario("does_not_build", BROKEN)
        self.write_scenario("only_warns", WARNS)
        status, output = self.build()
        self.assertNotEqual(status, 0, output)
        self.assertRegex(output, r"Could not build\s+does_not_build\s+on\s")
        self.assertIn("-Wunused-variable", output)
        after = self.trace_times()
        self.assertEqual({name: after[name] for name in before}, before)
        for architecture in self.runs()["architectures"]:
            with self.subTest(architecture=architecture):
                self.assertIn(architecture + "/only_warns.json", after)
                self.assertNotIn(architecture + "/does_not_build.json", after)
                with open(os.path.join(self.traces, architecture,
                                       "does_not_build.build-error.txt"),
                          encoding="utf-8") as stream:
                    self.assertIn("not_declared_anywhere", stream.read())
        self.assertIn("does_not_build", self.page_text())
        self.assertIn("not_declared_anywhere", self.page_text())

        # Mended, it is traced, and its messages are gone.
        self.write_scenario("does_not_build", ADDED)
        self.assert_traced_again("does_not_build", "build-error.txt")

    def test_a_scenario_that_the_tracer_refuses_stops_only_itself(self):
        # A GDB that fails for that one scenario alone, as the tracer may on a learner's
        # program; traced first, so that its old traces must go.
        before = self.traced_beside_the_others("cannot_trace")
        failing_gdb = os.path.join(self.work, "failing-gdb")
        with open(failing_gdb, "w", encoding="utf-8") as stream:
            stream.write('#!/bin/sh\n'
                         'case "$*" in *cannot_trace*) echo "no symbols" >&2; exit 1 ;; esac\n'
                         'exec "%s" "$@"\n' % shutil.which("gdb"))
        os.chmod(failing_gdb, 0o755)
        self.write_scenario("cannot_trace", ADDED + "// changed\n")
        status, output = self.run_cmake(["--workflow", "--preset", "steps"],
                                        dict(os.environ, GDB=failing_gdb))
        self.assertNotEqual(status, 0, output)
        self.assertRegex(output, r"Could not trace\s+cannot_trace\s+on\s")
        after = self.trace_times()
        self.assertEqual({name: after[name] for name in before}, before)
        for architecture in self.runs()["architectures"]:
            with self.subTest(architecture=architecture):
                self.assertNotIn(architecture + "/cannot_trace.json", after)
                with open(os.path.join(self.traces, architecture,
                                       "cannot_trace.trace-error.txt"),
                          encoding="utf-8") as stream:
                    said = stream.read()
                self.assertRegex(said, r"^trace: .*cannot_trace.*no symbols")
                self.assertEqual(said.count("\n"), 1, said)
        self.assertRegex(self.page_text(), r'"trace_error":"trace: [^"]*no symbols')

        # With the tracer able again, it is traced, and the message is gone.
        self.assert_traced_again("cannot_trace", "trace-error.txt")

    def test_an_added_program_is_in_the_runs_and_its_missing_tests_are_named(self):
        lists = os.path.join(self.source, "CMakeLists.txt")
        with open(lists, encoding="utf-8") as stream:
            original = stream.read()
        self.addCleanup(self.restore, lists, original)
        shutil.copytree(os.path.join(self.source, "reverse_list"),
                        os.path.join(self.source, "reverse_again"))
        self.addCleanup(shutil.rmtree, os.path.join(self.source, "reverse_again"))
        changed, count = re.subn(r"set\(DEMO_PROGRAMS ([^)]*)\)",
                                 r"set(DEMO_PROGRAMS \1 reverse_again)", original)
        self.assertEqual(count, 1, "CMakeLists.txt sets DEMO_PROGRAMS once")
        with open(lists, "w", encoding="utf-8") as stream:
            stream.write(changed)

        folder = os.path.join(self.work, "fourth")
        status, output = self.run_cmake(["--preset", "steps", "-B", folder])
        self.assertEqual(status, 0, output)
        with open(os.path.join(folder, "traces", "runs.json"), encoding="utf-8") as stream:
            runs = json.load(stream)
        self.assertEqual(runs["programs"][-1], "reverse_again")
        self.assertEqual(runs["programs"][:-1], self.runs()["programs"])
        self.assertEqual(runs["scenarios"], [KEPT_SCENARIO])

        status, output = self.run_cmake(["--preset", "dev", "-B",
                                         os.path.join(self.work, "fourth-tests")])
        self.assertNotEqual(status, 0, output)
        self.assertIn("reverse_again: tests/reverse_again_test.cpp", output)
        self.assertIn("flushes_reverse_again", output)

    def restore(self, path, text):
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(text)


class ScenarioNames(unittest.TestCase):
    """A scenario file whose name cannot be a run's is refused at configure, naming the
    file; no two files make one run."""

    def test_names_that_cannot_be_a_runs(self):
        work = tempfile.mkdtemp(prefix="scenario-names-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        source = os.path.join(work, "project")
        copy_project(source)
        # Each file name, and what the refusal says of it.
        cases = {
            KEPT_SCENARIO + ".v2.cpp": "has only letters, digits, underscores and hyphens",
            "notes.v2.cpp": "has only letters, digits, underscores and hyphens",
            "two words.cpp": "has only letters, digits, underscores and hyphens",
            KEPT_SCENARIO.capitalize() + ".cpp": "differs only in case from the scenario",
            "Reverse_list.cpp": "differs only in case from the program reverse_list",
            "reverse_list.cpp": "reverse_list is a program's name already",
            "orphan.in": "no scenario scenarios/orphan.cpp reads it as its standard input",
            "piped.cpp": "not a regular file (a named pipe",
            KEPT_SCENARIO + ".in": "not a regular file (a named pipe",
        }
        # Made as named pipes, which a build that read them would wait on for ever.
        pipes = {"piped.cpp", KEPT_SCENARIO + ".in"}
        for number, (name, words) in enumerate([(None, None), *cases.items()]):
            with self.subTest(file=name):
                path = os.path.join(source, "scenarios", name or "")
                if name in pipes:
                    os.mkfifo(path)
                elif name:
                    with open(path, "w", encoding="utf-8") as stream:
                        stream.write(ADDED)
                done = subprocess.run([CMAKE, "--preset", "steps", "-B",
                                       os.path.join(work, "build%d" % number)], cwd=source,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      text=True, timeout=300)
                if name:
                    os.remove(path)
                    self.assertNotEqual(done.returncode, 0, done.stdout)
                    said = " ".join(done.stdout.split())
                    self.assertIn("scenarios/" + name, said)
                    self.assertIn(words, said)
                    self.assertNotIn("add_executable", said)
                else:
                    self.assertEqual(done.returncode, 0, done.stdout)


if __name__ == "__main__":
    unittest.main()
