"""Writes the page of one failing case of an exercise: the learner's run and the project's
side by side (exercise_check/compare.js, on the player's own modules and style), the
check's findings linked to the learner's steps, and the steps at which the two runs go
in lockstep.

The lockstep: from the step before the operation, each run's steps that change memory
are taken in order, a change being what the step did to the free store's blocks and to
main's variables (each part of them, pointers by the block they point to; the
operation's own locals are the learner's business). Both runs build the case's data
alike, so the same block has the same id in both. The k-th changes of the two runs are
paired while they are the same changes; the first pair that differs is where the runs
part, and from there each is stepped on its own."""

import json
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PLAYER = os.path.join(os.path.dirname(HERE), "player")
sys.path.insert(0, PLAYER)
import build_page  # noqa: E402
from page_modules import joined_script  # noqa: E402

PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>@@TITLE@@</title>
<style>
@@STYLE@@
.sides { display: grid; grid-template-columns: 1fr 1fr; gap: 1em; }
.side { min-width: 0; border: 1px solid #888; padding: 0.5em; }
.side .code { height: 14em; overflow: auto; font-family: monospace; }
.side .diagram { position: relative; font-size: 12px; overflow: auto; }
.sample-origin { font-weight: bold; color: var(--released); }
.side .note-run { border-left: 4px double var(--ink); padding: 2px 8px; }
.differs { outline: 3px dashed var(--released); outline-offset: 1px; }
.tag.differs-tag { color: var(--released); }
.line.origin { background: #fecaca; box-shadow: inset 4px 0 var(--released); }
.line.origin .text::after {
  content: "  \\2190 made it so"; font-weight: bold; color: var(--released);
}
</style>
</head>
<body>
<h1>@@TITLE@@</h1>
<h2>What the check found</h2>
<ol id="findings"></ol>
<p><label><input type="checkbox" id="lockstep" checked> step both in lockstep</label>
<span id="lockstep-state"></span></p>
<p>At the end of the operation, each value that differs between the two runs is outlined
<span class="differs">like this</span>, and its block or variable is tagged
<span class="tag differs-tag">differs</span>. A finding's link shows the step of your run
that made it so, with its line marked <span class="sample-origin">&larr; made it so</span>.
<b>Predict first</b>, beside your run's buttons, asks what your line will do before each
telling step, and draws the step once you answer.</p>
<div class="sides">
@@SIDES@@
</div>
<script type="application/json" id="case-data">@@DATA@@</script>
<script>
@@SCRIPT@@</script>
</body>
</html>
"""

SIDE = """<section class="side" id="SIDE">
<h2>HEADING</h2>
<p><button type="button" class="first" aria-label="first step">|&lt;</button>
<button type="button" class="back" aria-label="step back">&larr;</button>
<button type="button" class="forward" aria-label="step forward">&rarr;</button>
<button type="button" class="last" aria-label="last step">&gt;|</button>
<button type="button" class="done">operation done</button>
PREDICT_MODE<span class="step-number"></span></p>
PREDICT_PANEL<p class="note-run" hidden></p>
<p class="sentence"></p>
<h3 class="code-file" id="SIDE-code-file"></h3>
<div class="code" tabindex="0" role="region" aria-labelledby="SIDE-code-file"></div>
<div class="diagram"></div>
</section>"""


def memory(step):
    """What the blocks and main's variables hold at `step`, part by part."""
    found = {}

    def flatten(value, path):
        if isinstance(value, dict) and "reference" in value:
            value = value.get("value")
        if isinstance(value, dict) and "fields" in value:
            for member in value["fields"]:
                flatten(member["value"], path + "." + member["name"])
        elif isinstance(value, dict) and "elements" in value:
            for index, element in enumerate(value["elements"]):
                flatten(element, "%s[%d]" % (path, index))
        elif isinstance(value, dict) and "pointer" in value:
            found[path] = "null" if value.get("null") else (value.get("block"),
                                                           value.get("offset"))
        else:
            found[path] = json.dumps(value, sort_keys=True)

    for block in step["blocks"]:
        flatten(block["value"], block["id"])
    if step["frames"]:
        for variable in step["frames"][0]["variables"]:
            flatten(variable["value"], "main." + variable["name"])
    return found


def changes(run):
    """Each step of `run`'s operation that changes memory, with its change: up to the step
    after it, whose line has stored what the operation returned."""
    found = []
    last = memory(run.steps[run.before])
    for index in range(run.before + 1, run.end() + 1):
        now = memory(run.steps[index])
        change = {key: now.get(key) for key in set(now) | set(last)
                  if now.get(key) != last.get(key)}
        if change:
            found.append((index, change))
        last = now
    return found


def lockstep(learner, project):
    """The pairs of steps that go together, the pair where the runs part (or None), and how
    they part, in words. Where one run's operation ends before a change of the other's,
    that run parts at the end of its operation."""
    pairs = [[learner.before, project.before]]
    mine, theirs = changes(learner), changes(project)
    for (index, change), (other, their_change) in zip(mine, theirs):
        if change != their_change:
            return pairs, [index, other], ("at your step %d and the project's step %d the "
                                           "runs first change memory differently" %
                                           (index, other))
        pairs.append([index, other])
    if len(mine) > len(theirs):
        extra = mine[len(pairs) - 1][0]
        return pairs, [extra, project.end()], (
            "your step %d changes memory, and the project's operation has ended by its step "
            "%d without such a change" % (extra, project.end()))
    if len(theirs) > len(mine):
        extra = theirs[len(pairs) - 1][0]
        return pairs, [learner.end(), extra], (
            "the project's step %d changes memory, and your operation has ended by your step "
            "%d without such a change" % (extra, learner.end()))
    return pairs, None, None


def origin(run, place):
    """The file, as `run`'s trace names it, and the line of `place` (FILE:LINE as the check
    shows it), or None."""
    if place is None:
        return None
    shown, line = place.rsplit(":", 1)
    for file in run.trace["sources"]:
        if run.shown_file(file) == shown:
            return {"file": file, "line": int(line)}
    return None


def predict_markup():
    """The step page's button and panel of "Predict first" (player/page.html), for the
    learner's run: its questions are asked of the learner's own steps."""
    with open(os.path.join(PLAYER, "page.html"), encoding="utf-8") as stream:
        text = stream.read()
    mode = re.search(r'<button type="button" id="predict-mode".*?</button>', text, re.S)
    panel = re.search(r'<section id="predict" .*?</section>', text, re.S)
    return mode.group(0).replace(" (P)", "") + "\n", panel.group(0) + "\n"


def write(path, title, learner, project, problems):
    """Writes the page of a case to `path`: `learner` and `project` are its two runs
    (check.py's Run), `problems` what the check found."""
    pairs, parted, parting = lockstep(learner, project)
    data = {
        "learner": build_page.pack_trace(learner.trace, learner.trace["architecture"]),
        "project": build_page.pack_trace(project.trace, project.trace["architecture"]),
        "before": {"learner": learner.before, "project": project.before},
        "after": {"learner": learner.end(), "project": project.end()},
        "lockstep": pairs,
        "parted": parted,
        "parting": parting,
        "findings": [{"text": problem.text, "step": problem.step, "place": problem.place,
                      "origin": origin(learner, problem.place)} for problem in problems],
        "differences": [problem.marks for problem in problems if problem.marks],
    }
    folder = tempfile.mkdtemp()
    try:
        for name in os.listdir(PLAYER):
            if name.endswith(".js"):
                shutil.copy(os.path.join(PLAYER, name), folder)
        shutil.copy(os.path.join(HERE, "compare.js"), folder)
        script = joined_script(folder, "compare.js")
    finally:
        shutil.rmtree(folder)
    mode, panel = predict_markup()
    sides = "\n".join(SIDE.replace("SIDE", side).replace("HEADING", heading)
                      .replace("PREDICT_MODE", mode if side == "learner" else "")
                      .replace("PREDICT_PANEL", panel if side == "learner" else "")
                      for side, heading in (("learner", "Your run"),
                                            ("project", "The project's run")))
    with open(os.path.join(PLAYER, "player.css"), encoding="utf-8") as stream:
        style = stream.read()
    escaped = title.replace("&", "&amp;").replace("<", "&lt;")
    # The learner's texts come last: nothing they hold is taken for a marker.
    page = PAGE.replace("@@TITLE@@", escaped)
    for marker, text in (("@@STYLE@@", style), ("@@SIDES@@", sides), ("@@SCRIPT@@", script),
                         ("@@DATA@@", build_page.script_safe_json(data))):
        page = page.replace(marker, text, 1)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(page)
