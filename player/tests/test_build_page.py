"""The page builder without a browser: every run the build lists has its file, traces checked
once and kept until they change, and the page's modules joined in the order their imports
give, a fault among them stopping the build in one line.

    python3 -m unittest -v test_build_page      (in player/tests)
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
PLAYER = os.path.dirname(HERE)
ROOT = os.path.dirname(PLAYER)
sys.path.insert(0, PLAYER)
import build_page  # noqa: E402 (found through the path set just above)
from page_modules import ModuleError, joined_script, read_modules  # noqa: E402

# A small trace that holds to the format, the format's own example.
EVERY_FORM = os.path.join(ROOT, "trace_format", "tests", "fixtures", "every_form.json")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(text)


def trace_text(architecture="x86-64"):
    with open(EVERY_FORM, encoding="utf-8") as stream:
        document = json.load(stream)
    document["architecture"] = architecture
    document["pointer_size"] = build_page.FACTS["architectures"][architecture]
    return json.dumps(document)


def run_builder(builder, traces, output):
    """The builder's status and the lines it wrote to standard error."""
    done = subprocess.run([sys.executable, builder, traces, output], capture_output=True,
                          text=True, check=False)
    return done.returncode, done.stderr.splitlines()


class Folder(unittest.TestCase):
    """A traces folder made here, and the page written beside it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="build-page-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.traces = os.path.join(self.folder, "traces")
        self.page = os.path.join(self.folder, "index.html")

    def runs(self, programs, scenarios, architectures=("x86-64", "i386")):
        write(os.path.join(self.traces, "runs.json"), json.dumps(
            {"programs": programs, "scenarios": scenarios, "architectures": list(architectures)}))

    def file(self, relative, text=None):
        path = os.path.join(self.traces, relative)
        write(path, trace_text(relative.split("/")[0]) if text is None else text)
        return path


class EveryRun(Folder):
    def test_each_run_of_runs_json_needs_its_trace_or_its_message(self):
        self.runs(["walk"], ["odd", "fine"])
        self.file("x86-64/walk.json")
        self.file("i386/walk.build-error.txt", "walk.cpp:1: error: no\n")
        self.file("x86-64/odd.trace-error.txt", "trace: refused\n")
        self.file("x86-64/fine.json")
        self.file("i386/fine.json")
        status, lines = run_builder(os.path.join(PLAYER, "build_page.py"), self.traces, self.page)
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(os.path.join(self.traces, "i386", "odd.json"), lines[0])
        self.assertIn("odd on i386", lines[0])
        with open(self.page, encoding="utf-8") as stream:
            self.assertIn('"name":"walk","kind":"program"', stream.read(), "the others are shown")

        self.file("i386/odd.trace-error.txt", "trace: refused too\n")
        self.assertEqual(run_builder(os.path.join(PLAYER, "build_page.py"), self.traces,
                                     self.page), (0, []))

    def test_a_run_of_any_allowed_name_is_shown(self):
        # Names of the build's own files, beside the traces or the page.
        names = ["runs", "index", "traces-cache"]
        self.runs([], names, ["x86-64"])
        for name in names:
            self.file("x86-64/%s.json" % name)
        self.assertEqual(run_builder(os.path.join(PLAYER, "build_page.py"), self.traces,
                                     self.page), (0, []))
        with open(self.page, encoding="utf-8") as stream:
            page = stream.read()
        for name in names:
            self.assertIn('"name":"%s","kind":"scenario"' % name, page)

    def test_the_architectures_offered_are_those_of_the_runs_present_in_the_builds_order(self):
        self.runs([], ["fine"], ["i386", "x86-64"])
        self.file("i386/fine.json")
        self.file("x86-64/fine.build-error.txt", "no\n")
        traces, packed, architectures, faults = build_page.collect(
            self.traces, build_page.Checked(self.page + ".cache"))
        self.assertEqual(faults, [])
        self.assertEqual(architectures, [{"name": name, "pointer_size": size} for name, size in
                                         (("i386", 4), ("x86-64", 8))])
        self.runs([], ["fine"], ["x86-64"])
        os.remove(os.path.join(self.traces, "x86-64", "fine.build-error.txt"))
        self.assertEqual([each["name"] for each in build_page.collect(
            self.traces, build_page.Checked(self.page + ".cache"))[2]], ["i386"])


class Kept(Folder):
    """A trace is checked again only when its file changed, or the checking did."""

    def build_reading(self):
        """Builds the page and returns the trace files read and checked to do it."""
        with mock.patch.object(build_page, "read_document", wraps=build_page.read_document) as read:
            faults = build_page.build(self.traces, self.page)
        read_now = [os.path.relpath(call.args[0], self.traces) for call in read.call_args_list]
        return sorted(read_now), faults

    def test_only_a_trace_that_changed_is_checked_again(self):
        self.runs([], ["one", "two"], ["x86-64"])
        one = self.file("x86-64/one.json")
        self.file("x86-64/two.json")
        self.assertEqual(self.build_reading(), (["x86-64/one.json", "x86-64/two.json"], []))
        with open(self.page, encoding="utf-8") as stream:
            first = stream.read()
        self.assertEqual(self.build_reading(), ([], []))
        with open(self.page, encoding="utf-8") as stream:
            self.assertEqual(stream.read(), first, "the page from kept traces is the same page")

        status = os.stat(one)
        os.utime(one, ns=(status.st_atime_ns, status.st_mtime_ns + 1000))
        self.assertEqual(self.build_reading(), (["x86-64/one.json"], []))
        write(one, trace_text().replace("every", "EVERY"))
        os.utime(one, ns=(status.st_atime_ns, status.st_mtime_ns))
        self.assertEqual(self.build_reading()[0], ["x86-64/one.json"], "same time, other size")

    def test_a_refused_trace_is_never_kept(self):
        self.runs([], ["bad"], ["x86-64"])
        self.file("x86-64/bad.json", '{"format": "list-demos-trace/1", "steps": []}')
        for _ in range(2):
            read, faults = self.build_reading()
            self.assertEqual(read, ["x86-64/bad.json"])
            self.assertEqual(len(faults), 1)
            self.assertIn("bad.json is not a trace", faults[0])

    def test_a_cache_of_other_checking_or_unreadable_is_not_used(self):
        self.runs([], ["one"], ["x86-64"])
        self.file("x86-64/one.json")
        self.build_reading()
        cache = self.page + ".traces-cache.json"
        with open(cache, encoding="utf-8") as stream:
            kept = json.load(stream)
        kept["key"] = "another schema"
        write(cache, json.dumps(kept))
        self.assertEqual(self.build_reading()[0], ["x86-64/one.json"])
        write(cache, "{not json")
        self.assertEqual(self.build_reading()[0], ["x86-64/one.json"])
        self.assertEqual(self.build_reading()[0], [])


class Modules(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="page-modules-")
        self.addCleanup(shutil.rmtree, self.folder)

    def modules(self, **texts):
        for name, text in texts.items():
            write(os.path.join(self.folder, name.replace("_js", ".js")), text)

    def test_each_module_comes_after_those_it_imports_and_gets_their_exports(self):
        self.modules(
            main_js='import * as Words from "./words.js";\n'
                    'import { twice as double } from "./twice.js";\n'
                    'globalThis.said = double(Words.hello());\n',
            twice_js='import { hello } from "./words.js";\nexport function twice(text) {\n'
                     '  return text + " " + text + " (" + hello().length + ")";\n}\n',
            words_js='export const HELLO = "hello";\nfunction hello() {\n  return HELLO;\n}\n'
                     'export { hello };\n')
        self.assertEqual([module.name for module in read_modules(self.folder, "main.js")],
                         ["words.js", "twice.js", "main.js"])
        script = joined_script(self.folder, "main.js") + "console.log(globalThis.said);\n"
        ran = subprocess.run(["node", "-e", script], capture_output=True, text=True, check=True)
        self.assertEqual(ran.stdout, "hello hello (5)\n")

    def test_the_faults_are_named_in_one_line(self):
        cases = [
            ("a circle", {"a_js": 'import * as B from "./b.js";\nexport const A = 1;\n',
                          "b_js": 'import { c } from "./c.js";\nexport const B = c;\n',
                          "c_js": 'import { A } from "./a.js";\nexport const c = A;\n'},
             "in a circle: a.js -> b.js -> c.js -> a.js"),
            ("a name not exported", {"a_js": 'import { nothing } from "./b.js";\n',
                                     "b_js": "export const something = 1;\n"},
             "a.js imports nothing from b.js, which does not export it"),
            ("a name not exported, through a namespace", {
                "a_js": 'import * as B from "./b.js";\nB.something();\nB.nothing();\n',
                "b_js": "export function something() {}\n"},
             "a.js imports nothing from b.js"),
            ("a module not there", {"a_js": 'import * as B from "./b.js";\n'},
             "b.js (imported by a.js) could not be read"),
            ("a form not read", {"a_js": 'import B from "./b.js";\n'},
             "a.js:1: an import of a form the page's joiner does not read"),
            ("a default export", {"a_js": "export default 3;\n"},
             "a.js:1: an export of a form the page's joiner does not read"),
            ("a script that ends its element", {"a_js": 'const text = "</script>";\n'},
             "a.js would end its own <script> element"),
        ]
        for name, texts, words in cases:
            with self.subTest(name):
                shutil.rmtree(self.folder)
                self.modules(**texts)
                with self.assertRaises(ModuleError) as raised:
                    joined_script(self.folder, "a.js")
                self.assertIn(words, str(raised.exception))
                self.assertNotIn("\n", str(raised.exception))

    def test_the_builder_stops_on_a_fault_of_the_players_own_modules_in_one_line(self):
        # A copy of the player beside the real format folder, one of its modules broken.
        copy = os.path.join(self.folder, "copy")
        shutil.copytree(PLAYER, os.path.join(copy, "player"),
                        ignore=shutil.ignore_patterns("node_modules", "tests", "__pycache__"))
        os.symlink(os.path.join(ROOT, "trace_format"), os.path.join(copy, "trace_format"))
        values = os.path.join(copy, "player", "values.js")
        with open(values, encoding="utf-8") as stream:
            text = stream.read()
        write(values, 'import * as Layout from "./layout.js";\n' + text)
        page = os.path.join(self.folder, "index.html")
        write(os.path.join(self.folder, "traces", "x86-64", "one.json"), trace_text())
        status, lines = run_builder(os.path.join(copy, "player", "build_page.py"),
                                    os.path.join(self.folder, "traces"), page)
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^build_page: .*in a circle: .*values\.js -> layout\.js -> "
                                   r"values\.js$")
        self.assertFalse(os.path.exists(page))


if __name__ == "__main__":
    unittest.main()
