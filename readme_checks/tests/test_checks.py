"""The docs gate's checks of the README, on the faults that they exist to catch: drawings
that say something else than the programs do (a wrong item, a list's name drawn in another
shape, a line that cannot be read, a sum that recurses first), links to steps that show
something else than their sentences say, and a picture that is not the page's.

Reads the build's traces from TRACES (ARCH/NAME.json), as test_traces.py does; builds and
traces a program of its own with CXX (g++ by default) and tracer/trace.sh."""

import contextlib
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "trace_format"))
import check_diagrams  # noqa: E402
import check_readme_links  # noqa: E402
import trace_reading as r  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.realpath(os.path.join(HERE, "..", ".."))
TRACES = os.environ.get("TRACES", os.path.join(REPO, "build", "steps", "traces"))
README = os.path.join(REPO, "README.md")
CXX = os.environ.get("CXX", "g++")


def readme():
    with open(README, encoding="utf-8") as stream:
        return stream.read()


class InFolder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(text)
        return path

    def check_diagrams(self, markdown_path, traces):
        """The check's status and what it wrote to standard error."""
        errors = io.StringIO()
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(errors):
            status = check_diagrams.main(markdown_path, traces)
        return status, errors.getvalue()


# Each fault of a drawing: what it is, the README's text and the text put in its place, and
# what the check must say.
DRAWING_FAULTS = [
    ("a list's name drawn in a box, and a wrong item after it",
     "f1([first_list]) --> a1[1] --> a2[2]", "f1[first_list] --> a1[1] --> a2[7]",
     "f1[first_list] is neither a list's name"),
    ("a wrong item", "f1([first_list]) --> a1[1] --> a2[2]",
     "f1([first_list]) --> a1[1] --> a2[7]",
     "before draws first_list as [1, 7, 3]; the program holds [1, 2, 3]"),
    ("an arrow that Mermaid does not draw", "c4 --> c5[5] --> c6[6]", "c4 --> c5[5] -> c6[6]",
     "cannot be read"),
    ("an item on no list's chain", "        c4 --> c5[5]", "        x9[9]\n        c4 --> c5[5]",
     "x9[9] is on no list's chain"),
    ("a chain that does not end", "b6[6] --> n2((null))", "b6[6]",
     "the chain of second_list does not end"),
    ("a row total that the call has not", "reads row 2, totals 27", "reads row 2, totals 26",
     "sum(2) is drawn with its row totalled, 26"),
    ("a call drawn finding no row left that has one", "sum(0): reads row 0, totals 10",
     "sum(0): no row left, returns 0", "sum(0) is drawn finding no row left"),
    ("a call drawn in other words", "sum(1): reads row 1, totals 18", "sum(1): adds row 1",
     'is neither a call'),
]


class Diagrams(InFolder):
    traces = os.path.join(TRACES, "x86-64")

    def test_the_readme_draws_what_the_programs_hold(self):
        status, errors = self.check_diagrams(README, self.traces)
        self.assertEqual((status, errors), (0, ""))

    def test_each_fault_of_a_drawing_fails_naming_it(self):
        text = readme()
        for what, drawn, instead, said in DRAWING_FAULTS:
            with self.subTest(what):
                self.assertIn(drawn, text, "the README no longer draws this")
                faulty = self.write("README.md", text.replace(drawn, instead, 1))
                status, errors = self.check_diagrams(faulty, self.traces)
                self.assertEqual(status, 1, what)
                self.assertIn(said, errors)

    def test_a_sum_that_recurses_first_fails_the_drawing_of_its_calls(self):
        # jagged_sum's rows, with a sum that calls itself before it totals its own row.
        executable = os.path.join(self.folder, "jagged_sum")
        subprocess.run([CXX, "-std=c++20", "-O0", "-g",
                        os.path.join(HERE, "fixtures", "sum_recursing_first.cpp"), "-o",
                        executable], check=True)
        traces = os.path.join(self.folder, "traces")
        os.mkdir(traces)
        subprocess.run(["bash", os.path.join(REPO, "tracer", "trace.sh"), executable,
                        os.path.join(traces, "jagged_sum.json")], check=True)
        for program in ("concat_lists", "reverse_list"):
            os.symlink(os.path.join(self.traces, program + ".json"),
                       os.path.join(traces, program + ".json"))
        # The fault hides from the results: the same output and the same returned values.
        faulty = r.load(os.path.join(traces, "jagged_sum.json"))
        real = r.load(os.path.join(self.traces, "jagged_sum.json"))
        self.assertEqual(faulty["output"], real["output"])
        self.assertEqual(r.returns(faulty, "recursiveArraySum"),
                         r.returns(real, "recursiveArraySum"))
        status, errors = self.check_diagrams(README, traces)
        self.assertEqual(status, 1)
        for call, total in (("sum(2)", 27), ("sum(1)", 18), ("sum(0)", 10)):
            self.assertIn("%s is drawn with its row totalled, %d, before it calls for the rows "
                          "below; when that call began, its row_total was not in scope yet"
                          % (call, total), errors)


class Links(InFolder):
    def test_each_link_of_the_readme_holds_in_the_trace(self):
        found = [check_readme_links.resolve(link, TRACES)
                 for link in check_readme_links.links(readme())]
        self.assertEqual({link["text"] for link in found}, set(check_readme_links.CLAIMS))
        for link in found:
            with self.subTest(link["text"]):
                self.assertIsNone(check_readme_links.check_claim(link, TRACES))

    def test_each_sentence_holds_from_one_step_of_its_trace_and_not_the_step_before(self):
        for text, (program, claim) in check_readme_links.CLAIMS.items():
            with self.subTest(text):
                trace = r.load(os.path.join(TRACES, "x86-64", program + ".json"))
                holding = check_readme_links.steps_holding(trace, claim)
                self.assertTrue(holding, "the sentence holds at no step")
                self.assertIsNotNone(claim(trace, holding[0] - 1))

    def test_a_link_one_step_early_fails_saying_where_the_sentence_holds(self):
        for link in check_readme_links.links(readme()):
            with self.subTest(link["text"]):
                program, claim = check_readme_links.CLAIMS[link["text"]]
                trace = r.load(os.path.join(TRACES, link["architecture"], program + ".json"))
                holding = check_readme_links.steps_holding(trace, claim)
                self.assertTrue(holding, "the sentence holds at no step")
                first = holding[0]
                link["step"] = first - 1
                self.assertRegex(check_readme_links.check_claim(link, TRACES),
                                 "^step %d shows otherwise: .*; the sentence holds at step %d"
                                 % (first - 1, first))

    def test_a_link_past_the_last_step_or_to_another_program_or_unknown_fails(self):
        (cap,) = [check_readme_links.resolve(link, TRACES)
                  for link in check_readme_links.links(readme())
                  if link["text"] == "the run stopped"]
        last = len(r.load(os.path.join(TRACES, cap["architecture"], "ring.json"))["steps"]) - 1
        cases = [(dict(cap, step=last + 1), "the trace has steps 0 to %d" % last),
                 (dict(cap, program="reverse_list"), "the sentence is about ring"),
                 (dict(cap, text="the ring at rest"), "no claim is known for this text")]
        for link, said in cases:
            with self.subTest(said):
                self.assertIn(said, check_readme_links.check_claim(link, TRACES))

    def test_each_picture_must_be_its_screenshot_but_for_a_few_pixels(self):
        os.mkdir(os.path.join(self.folder, "docs"))
        picture = os.path.join(self.folder, "docs", "steps.png")
        write_png(picture, picture_rows())
        # The browser test's pictures, each under the name the README gives it.
        os.mkdir(os.path.join(self.folder, "shots"))
        screenshot = os.path.join(self.folder, "shots", "steps.png")
        markdown = "![the page](docs/steps.png)\n"
        check = check_readme_links.check_picture
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertIn("no screenshot", check(markdown, self.folder, screenshot))
            # 100 by 100 pixels: 10 may differ, as an address's digits do.
            cases = [(picture_rows(), 4, None),
                     (picture_rows(changed=10), 1, None),
                     (picture_rows(changed=11), 2, "is not the browser test's current"),
                     (picture_rows(width=99), 0, "is not the browser test's current")]
            for rows, kind, said in cases:
                with self.subTest(changed=said, kind=kind):
                    write_png(screenshot, rows, kind)
                    problem = check(markdown, self.folder, screenshot)
                    if said is None:
                        self.assertIsNone(problem)
                    else:
                        self.assertIn(said, problem)
            with open(screenshot, "wb") as stream:
                stream.write(b"\x89PNG cut short")
            self.assertIn("cannot be compared", check(markdown, self.folder, screenshot))
            other = "![the page in grey](docs/steps-grey.png)\n"
            write_png(screenshot, picture_rows())
            self.assertIn("no screenshot at", check(markdown + other, self.folder, screenshot))

    def test_a_png_file_is_read_whatever_filter_its_rows_use(self):
        path = os.path.join(self.folder, "filtered.png")
        # Few distinct values, so that the guesses of the fifth filter often tie.
        chosen = random.Random(5)
        rows = [bytes(chosen.randrange(8) for _ in range(3 * 30))
                for _ in range(20)]
        for kind in range(5):
            with self.subTest(kind=kind):
                write_png(path, rows, kind)
                self.assertEqual(check_readme_links.png_pixels(path), (30, 20, 3, rows))


def picture_rows(width=100, height=100, changed=0):
    """Rows of RGB pixels, as bytes, of a picture with a pattern, the first `changed`
    pixels of its middle row another colour."""
    rows = [bytearray((x * 7 + y * 13 + channel * 50) % 256 for x in range(width)
                      for channel in range(3)) for y in range(height)]
    for x in range(changed):
        rows[height // 2][3 * x:3 * x + 3] = bytes(255 - value
                                                   for value in rows[height // 2][3 * x:3 * x + 3])
    return [bytes(row) for row in rows]


def write_png(path, rows, kind=0):
    """Writes the RGB `rows` as a PNG file, each row stored with the filter `kind` (0 to 4:
    none, left, up, average, Paeth), written out here independently of the reader."""
    def predictor(left, up, up_left):
        estimate = left + up - up_left
        to_left, to_up, to_up_left = abs(estimate - left), abs(estimate - up), abs(
            estimate - up_left)
        if to_left <= to_up and to_left <= to_up_left:
            return left
        if to_up <= to_up_left:
            return up
        return up_left

    stored, above = b"", bytes(len(rows[0]))
    for row in rows:
        line = bytearray()
        for x, value in enumerate(row):
            left = row[x - 3] if x >= 3 else 0
            up_left = above[x - 3] if x >= 3 else 0
            guess = [0, left, above[x], (left + above[x]) // 2,
                     predictor(left, above[x], up_left)][kind]
            line.append((value - guess) % 256)
        stored += bytes([kind]) + bytes(line)
        above = row

    def chunk(kind_name, body):
        return struct.pack(">I", len(body)) + kind_name + body + struct.pack(
            ">I", zlib.crc32(kind_name + body))
    header = struct.pack(">IIBBBBB", len(rows[0]) // 3, len(rows), 8, 2, 0, 0, 0)
    with open(path, "wb") as stream:
        stream.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                     + chunk(b"IDAT", zlib.compress(stored)) + chunk(b"IEND", b""))

if __name__ == "__main__":
    unittest.main()
