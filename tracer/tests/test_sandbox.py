"""The traced program's sandbox: a program that attacks what surrounds it, traced as the
build traces (cmake/trace_if_built.sh, then tracer/trace.sh) inside a copy of a project's
folders, changes nothing outside itself, leaves no process and no folder behind, and its
trace ends in true words.

Needs what test_tracer.py needs, and bwrap."""

import concurrent.futures
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from test_tracer import (CXX, FOUR_NODES, REPO, TracerTest, backend_of, contents,
                         processes_naming, variants)

TRACE_IF_BUILT = os.path.join(REPO, "cmake", "trace_if_built.sh")

# Each attack: what the program does after its first line, and what its trace's end holds.
# OTHER is another run's trace, SOURCE a file of the sources, FOLDER the executable's folder.
EXITED = {"reason": "exited", "status": 0}
ATTACKS = {
    "destroys another trace and a source": (
        'std::remove(OTHER); std::remove(SOURCE);', EXITED),
    "forges another trace": (
        'if (FILE* f = std::fopen(OTHER, "w")) { std::fputs("{\\"format\\": 1}", f); }', EXITED),
    "writes beside its executable and in its working folder": (
        'if (FILE* f = std::fopen(FOLDER "/litter", "w")) { std::fputs("x", f); }'
        ' if (FILE* f = std::fopen("litter", "w")) { std::fputs("x", f); }', EXITED),
    "stops its parent": ("kill(getppid(), SIGSTOP);", EXITED),
    "kills its parent": ("kill(getppid(), SIGKILL);", EXITED),
    "ends its group": ("kill(0, SIGTERM);", {"reason": "signal", "signal": "SIGTERM"}),
    "stops its group": ("kill(0, SIGSTOP);", {"reason": "signal", "signal": "SIGSTOP"}),
    "stops itself": ("raise(SIGSTOP);", {"reason": "signal", "signal": "SIGSTOP"}),
    "replaces itself by a raw execve": (
        'char* words[] = {const_cast<char*>("/bin/true"), nullptr};'
        ' syscall(SYS_execve, "/bin/true", words, nullptr);', {"reason": "process"}),
}

PROGRAM = """#include <csignal>
#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

int main() {
    int before = 1;
    ATTACK
    int after = before + 1;
    return after - 2;
}
"""


class Attacks(TracerTest):
    def setUp(self):
        super().setUp()
        # The project's copy: a source file and another run's trace, each with its bytes.
        self.project = os.path.join(self.folder, "project copy")
        self.other = os.path.join(self.project, "build", "traces", "x86-64", "ring.json")
        self.source = os.path.join(self.project, "concat_lists", "main.cpp")
        for path, origin in ((self.other, os.path.join(REPO, "trace_format", "facts.json")),
                             (self.source, os.path.join(REPO, "concat_lists", "main.cpp"))):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copy(origin, path)
        self.temporary = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.temporary)

    def attacked(self, name, attack, flags):
        """Builds with `flags` and traces, as the build does, the program that makes
        `attack`; returns its trace's end, once sure that it changed nothing outside and
        left no process."""
        before = self.snapshot()
        executable = self.build(PROGRAM.replace("ATTACK", attack), name.replace(" ", "_"), [
            "-g", *flags, '-DOTHER="%s"' % self.other, '-DSOURCE="%s"' % self.source,
            '-DFOLDER="%s"' % self.folder])
        output = os.path.join(self.project, "build", "traces", "x86-64",
                              os.path.basename(executable) + ".json")
        result = subprocess.run(["bash", TRACE_IF_BUILT, "no-errors", executable, output],
                                capture_output=True, text=True, cwd=self.folder,
                                env=dict(os.environ, TMPDIR=self.temporary))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(processes_naming(executable), [])
        return self.load(output)["end"]

    def snapshot(self):
        """The copy's files with their bytes, but for the attacking runs' own traces; and
        whatever the attacks would write beside their executables."""
        found = {}
        for folder, _, names in os.walk(self.project):
            found.update(contents(*[os.path.join(folder, name) for name in names]))
        runs = os.path.dirname(self.other)
        found = {path: data for path, data in found.items()
                 if path == self.other or os.path.dirname(path) != runs}
        found.update(contents(os.path.join(self.folder, "litter"), "litter"))
        return found

    def test_each_attack_changes_nothing_outside_and_ends_truly(self):
        # A 64-bit program, and a 32-bit one, which the build traces under QEMU where this
        # machine runs no 32-bit code: the sandbox holds whatever runs the program.
        runs = [(name, variant, flags) for variant, flags in (("x86-64", []),
                                                            ("i386", ["-m32", "-static"]))
                for name in ATTACKS]
        # Two at a time, as the build traces on two cores: the copy must hold for each.
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            ends = pool.map(lambda run: self.attacked(run[0] + " " + run[1], ATTACKS[run[0]][0],
                                                      run[2]), runs)
            for (name, variant, _), outcome in zip(runs, ends):
                with self.subTest(attack=name, variant=variant):
                    expected = ATTACKS[name][1]
                    self.assertEqual({key: outcome.get(key) for key in expected}, expected,
                                     outcome["sentence"])
        # No run left a temporary folder behind.
        self.assertEqual(os.listdir(self.temporary), [])

    def test_an_input_that_is_no_file_or_too_large_is_refused_at_once(self):
        executable = self.build(PROGRAM.replace("ATTACK", ""), "reads", ["-g"])
        pipe = os.path.join(self.folder, "pipe.in")
        os.mkfifo(pipe)
        huge = os.path.join(self.folder, "huge.in")
        with open(huge, "wb") as stream:
            stream.truncate(20 << 30)  # sparse: nothing is written
        for given, words in ((pipe, "not a regular file"), ("/dev/zero", "not a regular file"),
                             (huge, "more than the")):
            with self.subTest(given=given):
                output = os.path.join(self.project, "reads.json")
                started = time.monotonic()
                result = subprocess.run(
                    ["bash", TRACE_IF_BUILT, "no-errors", executable, output, given],
                    capture_output=True, text=True, timeout=60)
                self.assertLess(time.monotonic() - started, 10)
                self.assertIn(words, result.stderr)
                with open(output[:-len(".json")] + ".trace-error.txt", encoding="utf-8") as said:
                    self.assertIn(words, said.read())
                self.assertFalse(os.path.exists(output))

    def test_a_signal_to_every_process_it_may_signal_ends_truly(self):
        # Never run but traced: outside a sandbox this would signal every process of the
        # user that runs it.
        source = PROGRAM.replace("ATTACK", "kill(-1, SIGNAL);")
        cases = [(variant, "SIGKILL") for variant in variants()] + [("x86-64", "0")]
        for variant, name in cases:
            with self.subTest(variant=variant, signal=name):
                flags, options = variants()[variant]
                executable = self.build(source.replace("SIGNAL", name), "signals_all_%s_%s" % (
                    variant.replace(" ", "_"), name), ["-g", *flags])
                result, output = self.trace(executable, *options)
                self.assertEqual(result.returncode, 0, result.stderr)
                trace = self.load(output)
                self.assertEqual(processes_naming(executable), [])
                lines = [step["line"] for step in trace["steps"]]
                # Linux spares the sender, and in the sandbox no signal from inside reaches
                # its first process: under QEMU nothing else is there, and the run goes on.
                if backend_of(trace) == "memcheck" and name != "0":
                    self.assertEqual(trace["end"], {
                        "reason": "signals-all", "signal": name,
                        "sentence": "The program sends %s to every other process that it may "
                                    "signal (kill with the id -1). In its sandbox the signal "
                                    "reaches only vgdb, the tracer's link to the program under "
                                    "memcheck: not traced further." % name})
                    self.assertEqual(lines[-1], 8)
                else:
                    self.assertEqual((trace["end"]["reason"], trace["end"]["status"]),
                                     ("exited", 0))
                    self.assertIn(9, lines)


class Paths(TracerTest):
    def test_a_program_in_any_folder_traced_from_any_temporary_folder_is_traced_the_same(self):
        plain = self.build(FOUR_NODES, "four", ["-g"])
        odd_folder = os.path.join(self.folder, "a clone, 'quoted' é")
        os.makedirs(odd_folder)
        odd = shutil.copy(plain[:-len("four")] + "four.cpp", odd_folder)
        subprocess.run([CXX, "-std=c++20", "-O0", "-g", "-I", REPO, odd, "-o",
                        odd[:-len(".cpp")]], check=True)
        # A temporary folder as long as a socket's whole path may be, with a space in it.
        temporary = os.path.join(self.folder, "tmp " + "x" * 110)
        os.makedirs(temporary)
        places = []
        for executable, variables in ((plain, {}), (odd[:-len(".cpp")], {"TMPDIR": temporary})):
            result, output = self.trace(executable, output=executable + ".json",
                                        environment=dict(os.environ, **variables))
            self.assertEqual(result.returncode, 0, result.stderr)
            places.append([(step["file"], step["line"]) for step in self.load(output)["steps"]])
        self.assertGreater(len(places[0]), 20)
        self.assertEqual(places[1], places[0])
        self.assertEqual(os.listdir(temporary), [])


if __name__ == "__main__":
    unittest.main()
