"""Checks the README's links to steps of the page and its picture of the page: each link
[TEXT](build/steps/index.html#PROGRAM/ARCHITECTURE/STEP) must lead to a step at which the
trace holds what TEXT says (CLAIMS below, keyed by the link's text) and which the page,
opened there in Debian's Chromium, shows; and the README's pictures of the page must be the
browser test's current screenshots, pixel for pixel but for a few (PIXELS_ALLOWED).

    python3 readme_checks/check_readme_links.py README.md TRACES PAGE SCREENSHOT

TRACES holds ARCHITECTURE/PROGRAM.json; PAGE is build/steps/index.html; SCREENSHOT is where
the page's browser test saved its picture (SCREENSHOT of player/tests/page.test.mjs), with
its other pictures beside it. STEP may be "end", the trace's last step.
Exits 1, naming the link, when one does not hold; prints what it checked."""

import json
import os
import re
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "trace_format"))
import trace_reading as r  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LINK = re.compile(r"\[([^\]]+)\]\((build/steps/index\.html)#([\w-]+)/([\w-]+)/(\d+|end)\)")
PICTURE = re.compile(r"!\[[^\]]*\]\((docs/[\w./-]+\.png)\)")


def items_linked(step):
    """Each node's item, with the item of the node its link reaches (None for none)."""
    blocks = r.blocks_by_id(step)
    return {r.field(block["value"], "item"):
            r.field(blocks[r.link_of(block)]["value"], "item") if r.link_of(block) else None
            for block in step["blocks"] if r.is_record(block)}


# What each link's sentence says of its step: a test of the trace at that step, which
# returns what the step shows instead, or None when the sentence holds.
def reversal_half_done(trace, index):
    step, before = trace["steps"][index], trace["steps"][max(index - 1, 0)]
    if not r.frames_of(step, "Linked_list::reverse"):
        return "the step is not inside Linked_list::reverse"
    # 30's link already null, 20's just turned back to 30; 10's not yet turned, null as it
    # was at the end of the list 30, 20, 10.
    if items_linked(step) != {30: None, 20: 30, 10: None}:
        return "the links, item to item, are %s" % items_linked(step)
    if items_linked(before).get(20) != 10:
        return "20's link was not still 10's at the step before"
    return None


def recursion_at_its_deepest(trace, index):
    function = "recursiveArraySum"
    frames = r.frames_of(trace["steps"][index], function)
    deepest = max(len(r.frames_of(step, function)) for step in trace["steps"])
    if len(frames) != 4 or deepest != 4:
        return "%d frames of %s, and %d at the deepest step" % (len(frames), function, deepest)
    if r.variable(frames[-1], "last_row") != -1:
        return "the last frame's last_row is %s" % r.variable(frames[-1], "last_row")
    return None


def ring_closing(trace, index):
    if r.ring_of(trace["steps"][index]) is None:
        return "no chain comes back to itself"
    if index == 0 or r.ring_of(trace["steps"][index - 1]) is not None:
        return "the ring was closed already at the step before"
    return None


def stopped_with_the_ring_named(trace, index):
    end = trace["end"]
    if end["reason"] not in r.budget_ends():
        return "the run ended by %s" % end["reason"]
    if index != len(trace["steps"]) - 1:
        return "the run stopped after step %d" % (len(trace["steps"]) - 1)
    if not end.get("ring") or end["ring"] != r.ring_of(trace["steps"][index]):
        return "the ending names the ring %s; the step holds %s" % (
            end.get("ring"), r.ring_of(trace["steps"][index]))
    return None


CLAIMS = {
    "the reversal half done": ("reverse_list", reversal_half_done),
    "the recursion at its deepest": ("jagged_sum", recursion_at_its_deepest),
    "the ring closing": ("ring", ring_closing),
    "the run stopped": ("ring", stopped_with_the_ring_named),
}


def links(markdown):
    """Each link to a step: its text, the fragment and the program, architecture and step."""
    return [{"text": match.group(1), "fragment": "%s/%s/%s" % match.group(3, 4, 5),
             "program": match.group(3), "architecture": match.group(4),
             "step": match.group(5)}
            for match in LINK.finditer(markdown)]


def resolve(link, traces):
    """The link with its step as a number: "end" names the trace's last step, wherever the
    budgets put it."""
    if link["step"] != "end":
        return dict(link, step=int(link["step"]))
    path = os.path.join(traces, link["architecture"], link["program"] + ".json")
    steps = len(r.load(path)["steps"]) if os.path.isfile(path) else 0
    return dict(link, step=steps - 1)


def check_claim(link, traces):
    """What is wrong with the step that `link` names, in the trace, or None."""
    if link["text"] not in CLAIMS:
        return "no claim is known for this text: add it to CLAIMS in %s" % __file__
    program, claim = CLAIMS[link["text"]]
    if link["program"] != program:
        return "the sentence is about %s" % program
    path = os.path.join(traces, link["architecture"], link["program"] + ".json")
    if not os.path.isfile(path):
        return "there is no trace %s" % path
    trace = r.load(path)
    r.validate(trace)
    holding = steps_holding(trace, claim)
    where = ("; the sentence holds at step %s" % ", ".join(map(str, holding[:3]))
             if holding else "; the sentence holds at no step of the trace")
    if link["step"] >= len(trace["steps"]):
        return "the trace has steps 0 to %d%s" % (len(trace["steps"]) - 1, where)
    found = claim(trace, link["step"])
    return "step %d shows otherwise: %s%s" % (link["step"], found, where) if found else None


def steps_holding(trace, claim):
    """The steps of `trace` at which `claim` holds: where a link could lead instead."""
    return [index for index in range(len(trace["steps"])) if claim(trace, index) is None]


def shown_by_page(page, fragments):
    """What the page, opened at each fragment, marks on its <body>: program, architecture
    and step, from readme_checks/page_steps.mjs."""
    result = subprocess.run(["node", os.path.join(HERE, "page_steps.mjs"), page, *fragments],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("the page could not be opened: %s" % result.stderr.strip())
    return [json.loads(line) for line in result.stdout.splitlines()]


# The share of a picture's pixels that may differ from the screenshot. Memcheck places the
# free store's blocks by the libraries loaded before them, so a block's address, which the
# page shows, may differ in a digit or two from one machine to another (126 pixels of a
# picture of 1440 by 797, between this project's CI and a developer's machine); a picture of
# an older page differs in far more.
PIXELS_ALLOWED = 0.001


def png_pixels(path):
    """The width, the height and the rows of pixels, as bytes, of the PNG file at `path`: 8
    bits a channel, not interlaced, as Chromium saves its screenshots. ValueError for any
    other file."""
    with open(path, "rb") as stream:
        data = stream.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    position, header, compressed = 8, None, b""
    while position + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length  # length, kind, body and checksum
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
    if header is None:
        raise ValueError("a PNG file without its header")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or interlace != 0 or channels is None:
        raise ValueError("a PNG file of a kind that Chromium does not save")
    try:
        raw = zlib.decompress(compressed)
    except zlib.error as error:
        raise ValueError("a PNG file whose pixels cannot be read: %s" % error)
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise ValueError("a PNG file cut short")
    rows, above = [], bytearray(stride)
    for start in range(0, len(raw), stride + 1):
        rows.append(bytes(unfiltered(raw[start], raw[start + 1:start + 1 + stride], above,
                                     channels)))
        above = rows[-1]
    return width, height, channels, rows


def unfiltered(kind, row, above, channels):
    """A row of a PNG file as it stood before its filter `kind` (0 to 4) was applied: each
    byte was stored as its difference from a guess made from the pixel to its left, the one
    above and the one above that (`above`, the row before, already unfiltered)."""
    if kind == 0:
        return row
    line = bytearray(row)
    for x in range(len(line)):
        left = line[x - channels] if x >= channels else 0
        up = above[x]
        up_left = above[x - channels] if x >= channels else 0
        if kind == 1:
            guess = left
        elif kind == 2:
            guess = up
        elif kind == 3:
            guess = (left + up) // 2
        elif kind == 4:
            estimate = left + up - up_left
            guess = min((abs(estimate - left), 0, left), (abs(estimate - up), 1, up),
                        (abs(estimate - up_left), 2, up_left))[2]
        else:
            raise ValueError("a PNG row of an unknown filter, %d" % kind)
        line[x] = (line[x] + guess) & 0xFF
    return line


def share_differing(first, second):
    """The share of the pixels of two PNG files that differ, or None when their sizes or
    kinds do."""
    width, height, channels, rows = png_pixels(first)
    other_width, other_height, other_channels, other_rows = png_pixels(second)
    if (width, height, channels) != (other_width, other_height, other_channels):
        return None
    differing = 0
    for row, other in zip(rows, other_rows):
        if row != other:
            differing += sum(row[x:x + channels] != other[x:x + channels]
                             for x in range(0, len(row), channels))
    return differing / (width * height)


def check_picture(markdown, readme_folder, screenshot):
    """What is wrong with the README's pictures of the page, or None: each must be the
    screenshot of its name that the browser test saved beside SCREENSHOT, but for at most
    PIXELS_ALLOWED of its pixels."""
    pictures = PICTURE.findall(markdown)
    if not pictures:
        return "the README has no picture of the page"
    for name in pictures:
        picture = os.path.join(readme_folder, name)
        taken_path = os.path.join(os.path.dirname(screenshot), os.path.basename(name))
        if not os.path.isfile(taken_path):
            return "no screenshot at %s: run the page's browser test first" % taken_path
        try:
            differing = share_differing(picture, taken_path)
        except (OSError, ValueError) as error:
            return "%s cannot be compared with %s: %s" % (name, taken_path, error)
        if differing is None or differing > PIXELS_ALLOWED:
            return "%s is not the browser test's current screenshot: cp %s %s" % (
                name, taken_path, name)
        print("links: %s is the browser test's current screenshot (%.3f %% of its pixels "
              "differ)" % (name, 100 * differing))
    return None


def main(markdown_path, traces, page, screenshot):
    with open(markdown_path, encoding="utf-8") as stream:
        markdown = stream.read()
    found = [resolve(link, traces) for link in links(markdown)]
    problems = ["no link to a step of the page"] if not found else []
    for link in found:
        problem = check_claim(link, traces)
        if problem:
            problems.append("[%s](#%s): %s" % (link["text"], link["fragment"], problem))
        else:
            print("links: [%s](#%s) holds in the trace" % (link["text"], link["fragment"]))
    if found:
        for link, shown in zip(found, shown_by_page(page, [link["fragment"] for link in found])):
            wanted = {key: str(link[key]) for key in ("program", "architecture", "step")}
            if shown != wanted:
                problems.append("[%s](#%s): the page shows %s" % (
                    link["text"], link["fragment"], shown))
            else:
                print("links: [%s](#%s) opens that step" % (link["text"], link["fragment"]))
    picture = check_picture(markdown, os.path.dirname(os.path.abspath(markdown_path)),
                            screenshot)
    if picture:
        problems.append(picture)
    for problem in problems:
        print("links: %s: %s" % (markdown_path, problem), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: python3 readme_checks/check_readme_links.py MARKDOWN TRACES PAGE "
                 "SCREENSHOT")
    sys.exit(main(*sys.argv[1:]))
