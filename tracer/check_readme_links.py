"""Checks the README's links to steps of the page and its picture of the page: each link
[TEXT](build/steps/index.html#PROGRAM/ARCHITECTURE/STEP) must lead to a step at which the
trace holds what TEXT says (CLAIMS below, keyed by the link's text) and which the page,
opened there in Debian's Chromium, shows; and the README's pictures of the page must be the
browser test's current screenshots, byte for byte.

    python3 tracer/check_readme_links.py README.md TRACES PAGE SCREENSHOT

TRACES holds ARCHITECTURE/PROGRAM.json; PAGE is build/steps/index.html; SCREENSHOT is where
the page's browser test saved its picture (SCREENSHOT of player/tests/page.test.mjs), with
its other pictures beside it. STEP may be "end", the trace's last step.
Exits 1, naming the link, when one does not hold; prints what it checked."""

import json
import os
import re
import subprocess
import sys

import trace_reading as r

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
    if end["reason"] not in ("step-cap", "time-budget", "size-budget"):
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
    and step, from tracer/page_steps.mjs."""
    result = subprocess.run(["node", os.path.join(HERE, "page_steps.mjs"), page, *fragments],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("the page could not be opened: %s" % result.stderr.strip())
    return [json.loads(line) for line in result.stdout.splitlines()]


def check_picture(markdown, readme_folder, screenshot):
    """What is wrong with the README's pictures of the page, or None: each must be the
    screenshot of its name that the browser test saved beside SCREENSHOT."""
    pictures = PICTURE.findall(markdown)
    if not pictures:
        return "the README has no picture of the page"
    for name in pictures:
        picture = os.path.join(readme_folder, name)
        taken_path = os.path.join(os.path.dirname(screenshot), os.path.basename(name))
        if not os.path.isfile(taken_path):
            return "no screenshot at %s: run the page's browser test first" % taken_path
        with open(picture, "rb") as drawn, open(taken_path, "rb") as taken:
            if drawn.read() != taken.read():
                return "%s is not the browser test's current screenshot: cp %s %s" % (
                    name, taken_path, name)
        print("links: %s is the browser test's current screenshot" % name)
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
        sys.exit("usage: python3 tracer/check_readme_links.py MARKDOWN TRACES PAGE SCREENSHOT")
    sys.exit(main(*sys.argv[1:]))
