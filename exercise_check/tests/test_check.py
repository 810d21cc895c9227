"""The exercises' check (exercise_check/check.py) judged on versions of the three operations
that learners write: right ones in other styles than the project's, which must pass, and
wrong ones, each with the case that shows it, what the verdict must say and the line of the
learner's file it must name; on x86-64 and on i386 (under memcheck where this machine runs
32-bit code, under qemu-i386 otherwise), and on i386 where no 32-bit code runs, made so
for the check (WhereNo32BitCodeRuns). Also the exercises as shipped, which are "not
written yet", and the project's own operations copied into them, which pass every case.

Needs what tracer/tests/test_tracer.py needs. The versions are traced in parallel; the
project's runs once per case and architecture."""

import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tracer", "tests"))
import check  # noqa: E402
from test_tracer import expected_backends  # noqa: E402

CXX = os.environ.get("CXX", "g++")
# The learner's file must lie below the project's folder for the tracer to step through it,
# as exercises/ does: the versions are written below the build's folder.
BUILD = os.environ.get("EXERCISE_CHECK_BUILD", os.path.join(ROOT, "build", "exercise-tests"))
ARCHITECTURES = ["x86-64", "i386"]

HEADERS = {"concat_lists": '#include "concat_lists/linked_list.h"\n',
           "reverse_list": '#include "reverse_list/linked_list.h"\n',
           "jagged_sum": "#include <cstdint>\n"}
SIGNATURES = {
    "concat_lists": "void Concatenate_linked_lists(LinkedList& first_list, "
                    "LinkedList& second_list)",
    "reverse_list": "void reverse(Linked_list& list)",
    "jagged_sum": "std::int32_t recursiveArraySum(const std::int32_t* const* rows, "
                  "const std::int32_t* row_lengths, std::int32_t last_row)",
}

# Each version: its exercise, the case that shows it, its code (helpers, then the body),
# and what each of its verdict's lines must hold: a fragment of text, and the line of the
# version (by its text) that the same verdict line names, or None for any line of it. A
# right version's verdict is "passed". A third part names the only runs that must say it.
VERSIONS = {
    "a join that keeps a pointer to the link to set": (
        "concat_lists", "the same join twice", "", """
    Node** tail = &first_list.front;
    while (*tail != nullptr) {
        if (*tail == second_list.front) {
            return;
        }
        tail = &(*tail)->link;
    }
    const bool had_nodes = tail != &first_list.front;
    *tail = second_list.front;
    if (had_nodes) {
        std::cout << "Concatenated.\\n";
    }
""", "passed"),
    "a join that loses the first list's tail": (
        "concat_lists", "the program's two lists", "", """
    if (first_list.front == nullptr) {
        first_list.front = second_list.front;
        return;
    }
    first_list.front->link = second_list.front;
    std::cout << "Concatenated.\\n";
""", [("lost b0 (Node, item 3) and b1 (Node, item 2)", "first_list.front->link = second")]),
    "a join onto an empty list that never sets front": (
        "concat_lists", "onto an empty list", "", """
    Node* last = first_list.front;
    if (last == nullptr) {
        last = second_list.front;
        return;
    }
    while (last->link != nullptr) {
        last = last->link;
    }
    last->link = second_list.front;
    std::cout << "Concatenated.\\n";
""", [("first_list.front is null; the project's is first_list #1 (item 4) (the operation "
       "never changed it)", "return;")]),
    "a join made twice that closes a ring": (
        "concat_lists", "the same join twice", "", """
    if (first_list.front == nullptr) {
        first_list.front = second_list.front;
        return;
    }
    Node* last = first_list.front;
    while (last->link != nullptr) {
        last = last->link;
    }
    last->link = second_list.front;
    std::cout << "Concatenated.\\n";
""", [("wrote \"Concatenated.\\nConcatenated.\\n\"; the project's wrote \"Concatenated.\\n\"",
       "std::cout"),
      ("closed a chain into a ring", "last->link = second_list.front;")]),
    "a join that copies the second list's nodes": (
        "concat_lists", "one node onto one node", "", """
    Node* last = first_list.front;
    while (last->link != nullptr) {
        last = last->link;
    }
    for (const Node* node = second_list.front; node != nullptr; node = node->link) {
        last->link = new Node(node->item);
        last = last->link;
    }
    std::cout << "Concatenated.\\n";
""", [("made a node (b2, Node) that it never released", "new Node")]),
    "a recursive reversal": (
        "reverse_list", "the program's list", """
namespace {

Node* reversed(Node* node, Node* previous) {
    if (node == nullptr) {
        return previous;
    }
    Node* const following = node->link;
    node->link = previous;
    return reversed(following, node);
}

}  // namespace
""", """
    list.front = reversed(list.front, nullptr);
""", "passed"),
    "a reversal that loses its tail": (
        "reverse_list", "the program's list", "", """
    Node* previous = nullptr;
    Node* current = list.front;
    while (current != nullptr) {
        current->link = previous;
        previous = current;
        current = current->link;
    }
    list.front = previous;
""", [("lost b0 (Node, item 10) and b1 (Node, item 20)", "current->link = previous;")]),
    "a reversal that never updates front": (
        "reverse_list", "two nodes", "", """
    Node* previous = nullptr;
    Node* current = list.front;
    while (current != nullptr) {
        Node* following = current->link;
        current->link = previous;
        previous = current;
        current = following;
    }
""", [("lost b0 (Node, item 10)", None),
      ("list.front is list #1 (item 20); the project's is list #1 (item 10) (the operation "
       "never changed it)", None)]),
    "a reversal that leaves the first node's link": (
        "reverse_list", "the program's list", "", """
    Node* previous = list.front;
    Node* current = list.front->link;
    while (current != nullptr) {
        Node* following = current->link;
        current->link = previous;
        previous = current;
        current = following;
    }
    list.front = previous;
""", [("closed a chain into a ring (b1, b2)", "current->link = previous;")]),
    "a reversal that turns a link ahead of itself, round a ring": (
        "reverse_list", "the program's list", "", """
    Node* previous = nullptr;
    Node* current = list.front;
    while (current != nullptr) {
        Node* following = current->link;
        previous = current;
        current = following;
        if (current != nullptr) {
            current->link = previous;
        }
    }
    list.front = previous;
""", [("closed the chain into a ring (b2, b1)", "current->link = previous;"),
      ("did not end within its budget", None)]),
    "a sum that recurses from row 0 up": (
        "jagged_sum", "a total that wraps", """
namespace {

std::uint32_t rows_from(const std::int32_t* const* rows, const std::int32_t* row_lengths,
                        std::int32_t row, std::int32_t last_row) {
    if (row > last_row) {
        return 0;
    }
    std::uint32_t total = 0;
    for (std::int32_t index = 0; index < row_lengths[row]; ++index) {
        total += static_cast<std::uint32_t>(rows[row][index]);
    }
    return total + rows_from(rows, row_lengths, row + 1, last_row);
}

}  // namespace
""", """
    return static_cast<std::int32_t>(rows_from(rows, row_lengths, 0, last_row));
""", "passed"),
    "a sum that skips row 0": (
        "jagged_sum", "the program's rows", "", """
    if (last_row <= 0) {
        return 0;
    }
    std::int32_t row_total = 0;
    for (std::int32_t index = 0; index < row_lengths[last_row]; ++index) {
        row_total += rows[last_row][index];
    }
    return row_total + recursiveArraySum(rows, row_lengths, last_row - 1);
""", [("total is 45; the project's is 55", "return row_total + recursiveArraySum")]),
    "a sum that reads one past each row": (
        "jagged_sum", "one row", "", """
    if (last_row < 0) {
        return 0;
    }
    std::int32_t row_total = 0;
    for (std::int32_t index = 0; index <= row_lengths[last_row]; ++index) {
        row_total += rows[last_row][index];
    }
    return row_total + recursiveArraySum(rows, row_lengths, last_row - 1);
""", [
      # Under qemu-i386 nothing is found: it does not watch the free store.
      ("memcheck: Invalid read of size 4 (0 bytes after a block of 8 bytes)",
       "row_total += rows[last_row][index];", {"x86-64", "i386 under memcheck"})]),
    "a sum whose recursion never ends": (
        "jagged_sum", "one row", "", """
    if (last_row < 0) {
        return 0;
    }
    std::int32_t row_total = 0;
    for (std::int32_t index = 0; index < row_lengths[last_row]; ++index) {
        row_total += rows[last_row][index];
    }
    return row_total + recursiveArraySum(rows, row_lengths, last_row);
""", [("did not end within its budget", None), ("calls deep", None)]),
}


def version_text(exercise, helpers, body):
    return "%s%s\n%s {%s}\n" % (HEADERS[exercise], helpers, SIGNATURES[exercise], body)


class ExerciseCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(BUILD, exist_ok=True)
        cls.folder = tempfile.mkdtemp(dir=BUILD)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def check(self, jobs):
        """Checks each job, (name, exercise, folder, architecture, cases), in parallel; their
        verdicts by name."""
        def one(job):
            name, exercise, folder, architecture, cases = job
            results = check.check([exercise], folder, os.path.join(self.folder, "out"),
                                  architecture, CXX, 1, report=lambda line: None, only=cases)
            return name, results[exercise]
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            return dict(pool.map(one, jobs))

    def test_versions(self):
        jobs = []
        for index, (name, (exercise, case, helpers, body, _)) in enumerate(VERSIONS.items()):
            folder = os.path.join(self.folder, "version-%d" % index)
            os.makedirs(folder)
            with open(os.path.join(folder, exercise + ".cpp"), "w", encoding="utf-8") as stream:
                stream.write(version_text(exercise, helpers, body))
            for architecture in ARCHITECTURES:
                jobs.append(((name, architecture), exercise, folder, architecture, [case]))
        verdicts = self.check(jobs)
        runs = {"x86-64": "x86-64", "i386": "i386 under " + expected_backends()["i386"]}
        for (name, architecture), results in sorted(verdicts.items()):
            exercise, case, helpers, body, expected = VERSIONS[name]
            verdict = results[case]
            with self.subTest(version=name, architecture=architecture):
                if expected == "passed":
                    self.assertEqual(verdict, ["passed"])
                    continue
                lines = version_text(exercise, helpers, body).split("\n")
                for fragment, line, *only in expected:
                    if only and runs[architecture] not in only[0]:
                        continue
                    number = r"\d+"
                    if line is not None:
                        number = str(next(index for index, text in enumerate(lines, 1)
                                          if line in text))
                    pattern = r"%s\.cpp:%s: step \d+: .*%s" % (exercise, number,
                                                                re.escape(fragment))
                    self.assertTrue(any(re.search(pattern, said) for said in verdict),
                                    "%s not in:\n%s" % (pattern, "\n".join(verdict)))

    def test_shipped_and_project_copies(self):
        """The shipped exercises wait to be written; with the project's own operations copied
        into their bodies, every case passes."""
        shipped = check.check(list(check.EXERCISES), os.path.join(ROOT, "exercises"),
                              os.path.join(self.folder, "out"), "x86-64", CXX, 1,
                              report=lambda line: None)
        for exercise, results in shipped.items():
            self.assertEqual(set(results), {case for case, _ in
                                            check.EXERCISES[exercise]["cases"]})
            self.assertEqual({tuple(verdict) for verdict in results.values()},
                             {("not written yet",)}, exercise)

        copies = os.path.join(self.folder, "copies")
        os.makedirs(copies)
        sources = {"concat_lists": ("concat_lists/linked_list.h", "Concatenate_linked_lists"),
                   "reverse_list": ("reverse_list/linked_list.h", "reverse"),
                   "jagged_sum": ("jagged_sum/jagged_array.h", "recursiveArraySum")}
        for exercise, (header, operation) in sources.items():
            with open(os.path.join(ROOT, header), encoding="utf-8") as stream:
                text = stream.read()
            start, end = check.body_span(text, operation)
            body = text[start:end]
            if exercise == "reverse_list":
                body = re.sub(r"\bfront\b", "list.front", body)  # the member's own front
            with open(os.path.join(ROOT, "exercises", exercise + ".cpp"),
                      encoding="utf-8") as stream:
                shipped_text = stream.read()
            start, end = check.body_span(shipped_text, operation)
            with open(os.path.join(copies, exercise + ".cpp"), "w", encoding="utf-8") as stream:
                stream.write(shipped_text[:start] + body + shipped_text[end:])
        copied = self.check([(exercise, exercise, copies, "x86-64", None)
                             for exercise in check.EXERCISES])
        for exercise, results in copied.items():
            with self.subTest(exercise=exercise):
                self.assertEqual(len(results), len(check.EXERCISES[exercise]["cases"]))
                self.assertEqual({case: verdict for case, verdict in results.items()
                                  if verdict != ["passed"]}, {})



# Runs check.check in a process of its own, whose environment makes the 32-bit path its own
# (tracer/drive.py decides once per process): for each job, (name, folder, case), the
# report of the version in `folder` on that one case, on i386, as lines.
QEMU_CHECK = """
import concurrent.futures, json, sys
sys.path.insert(0, sys.argv[1])
import check
jobs, build, cxx = json.loads(sys.argv[2]), sys.argv[3], sys.argv[4]
def one(job):
    name, folder, case = job
    lines = []
    check.check(["jagged_sum"], folder, build, "i386", cxx, 1, report=lines.append, only=[case])
    return name, lines
with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
    print(json.dumps(dict(pool.map(one, jobs))))
"""


class WhereNo32BitCodeRuns(unittest.TestCase):
    """The check's 32-bit path on a machine that refuses 32-bit code ("Exec format error"):
    its cases built static and traced under qemu-i386, a right version passed, a wrong
    one's finding reported, and each report saying what memcheck could not watch for.

    Such a machine is made here by Valgrind's own VALGRIND_LIB: its tools, but with a 32-bit
    memcheck that the kernel refuses to run, as it refuses every 32-bit program there. The
    tracer and the check ask that tool whether it runs (tracer/drive.py), and nothing else."""

    def setUp(self):
        os.makedirs(BUILD, exist_ok=True)
        self.folder = tempfile.mkdtemp(dir=BUILD)
        self.addCleanup(shutil.rmtree, self.folder)

    def refusing_tools(self):
        real = os.path.join(os.path.dirname(os.path.realpath(shutil.which("valgrind"))), "..",
                            "libexec", "valgrind")
        tools = os.path.join(self.folder, "valgrind")
        os.mkdir(tools)
        for name in os.listdir(real):
            if name != "memcheck-x86-linux":
                os.symlink(os.path.join(real, name), os.path.join(tools, name))
        refused = os.path.join(tools, "memcheck-x86-linux")
        with open(refused, "wb") as stream:
            stream.write(b"not a program this kernel runs\n")
        os.chmod(refused, 0o755)
        return tools

    def test_a_case_under_qemu(self):
        versions = {"a sum that recurses from row 0 up": "the program's rows",
                    "a sum that skips row 0": "the program's rows",
                    "a sum that reads one past each row": "one row"}
        jobs = []
        for index, (name, case) in enumerate(versions.items()):
            exercise, _, helpers, body, _ = VERSIONS[name]
            folder = os.path.join(self.folder, "version-%d" % index)
            os.makedirs(folder)
            with open(os.path.join(folder, exercise + ".cpp"), "w", encoding="utf-8") as stream:
                stream.write(version_text(exercise, helpers, body))
            jobs.append((name, folder, case))
        result = subprocess.run(
            [sys.executable, "-c", QEMU_CHECK, os.path.dirname(HERE), json.dumps(jobs),
             os.path.join(self.folder, "out"), CXX], capture_output=True, text=True,
            env=dict(os.environ, VALGRIND_LIB=self.refusing_tools()), check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        reports = json.loads(result.stdout)

        for name, lines in reports.items():
            with self.subTest(version=name):
                said = "\n".join(lines)
                self.assertIn("not watched by memcheck: the program ran under qemu-i386", said)
                self.assertIn("this machine runs no 32-bit code", said)
                self.assertNotIn("memcheck: Invalid", said)
        self.assertIn("  passed  the program's rows", reports["a sum that recurses from row 0 up"])
        exercise, _, helpers, body, _ = VERSIONS["a sum that skips row 0"]
        line = next(number for number, text in enumerate(
            version_text(exercise, helpers, body).split("\n"), 1)
            if "return row_total + recursiveArraySum" in text)
        self.assertTrue(any(re.search(r"jagged_sum\.cpp:%d: step \d+: total is 45; the "
                                      r"project's is 55" % line, said)
                            for said in reports["a sum that skips row 0"]),
                        "\n".join(reports["a sum that skips row 0"]))


if __name__ == "__main__":
    unittest.main()
