"""Checks the Mermaid diagrams of a Markdown file against the traced programs: each diagram
says in a comment which moment of which program it draws, and must draw what the program
held then. A line of such a diagram that this check cannot read fails it, so that nothing a
diagram draws goes unchecked.

    python3 readme_checks/check_diagrams.py README.md TRACES

TRACES holds NAME.json for each program named. The comments, one per drawing:

    %% chains of SUBGRAPH: PROGRAM at FILE:LINE
        the lists of SUBGRAPH are the chains that the variables of that name reach at the
        first step at FILE:LINE in main. Each list is its name in a stadium, id([name]),
        followed by its items in boxes, id[3], down to a circle, id((null)); every item
        drawn is on a list's chain.
    %% calls of FUNCTION: PROGRAM
        the boxes id["sum(N): reads row N, totals T"] joined by -->|calls| edges are the
        nested calls of FUNCTION with those arguments, the last being
        id["sum(N): no row left, returns 0"]; the -.-> edges' labels end in the values that
        the calls returned, in the order of their returns, the last into id([total]). A box
        that totals T before its -->|calls| edge says that the call had totalled its row,
        T, when the call for the rows below began: its `row_total` then is already its
        final value.

Exits 1, naming the diagram, when one does not match; prints what it checked."""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "trace_format"))
import trace_reading as r  # noqa: E402

COMMENT = re.compile(r"^\s*%%\s*(chains of (\w+): (\w+) at ([\w/.]+):(\d+)|calls of (\w+): (\w+))")
# The lines of a drawing that draw nothing to check.
FRAME = re.compile(r"^\s*(|%%.*|flowchart (TB|TD|BT|LR|RL)|direction (TB|TD|BT|LR|RL)|end"
                   r'|subgraph \w+(\["[^"]*"\])?)\s*$')
# A node: its id, then optionally its shape with its label: ([stadium]), ((circle)),
# ["quoted box"] or [box].
NODE = re.compile(r'(\w+)(?:\(\[([^\]"]*)\]\)|\(\(([^)"]*)\)\)|\["([^"]*)"\]|\[([^\]"(]*)\])?')
SHAPES = ("stadium", "circle", "box", "box")
EDGE = re.compile(r'\s*(-->|==>|-\.->|~~~)\s*(?:\|("?)([^|"]*)\2\|)?\s*')
ITEM = re.compile(r"-?\d+")
CALL = re.compile(r"\w+\((-?\d+)\): (?:reads row (-?\d+), totals (-?\d+)"
                  r"|no row left, returns (-?\d+))")


class Unreadable(ValueError):
    """A line or a node of a drawing that the check cannot read."""


def diagrams(markdown):
    """Each Mermaid block of the file, as its list of (line number, line)."""
    blocks, current = [], None
    for number, line in enumerate(markdown.splitlines(), start=1):
        if current is None and line.strip() == "```mermaid":
            current = []
        elif current is not None and line.startswith("```"):
            blocks.append(current)
            current = None
        elif current is not None:
            current.append((number, line))
    return blocks


def parse_statement(text):
    """The nodes ([(id, shape, label)], shape None where only named) and edges
    ([(source, target, operator, label)]) of one line; Unreadable if it is not a chain of
    nodes joined by edges, read to its end."""
    nodes, edges, position, previous = [], [], 0, None
    text = text.strip()
    while True:
        match = NODE.match(text, position)
        if not match:
            raise Unreadable("no node at %r" % text[position:])
        shape_index = next((index for index in range(4) if match.group(index + 2) is not None),
                           None)
        shape = SHAPES[shape_index] if shape_index is not None else None
        label = match.group(shape_index + 2).strip() if shape is not None else None
        nodes.append((match.group(1), shape, label))
        if previous is not None:
            edges.append((previous[0], match.group(1), previous[1], previous[2]))
        position = match.end()
        if position == len(text):
            return nodes, edges
        edge = EDGE.match(text, position)
        if not edge or edge.end() == len(text):
            raise Unreadable("no edge and node at %r" % text[position:])
        previous = (match.group(1), edge.group(1), edge.group(3) or "")
        position = edge.end()


def parse_graph(lines):
    """The nodes (id -> (shape, label)) and edges ((source, target, operator, label)) of
    `lines`, each (line number, text); Unreadable, naming the line, on any line that draws
    something unreadable or draws a node twice in two ways."""
    nodes, edges = {}, []
    for number, text in lines:
        if FRAME.match(text):
            continue
        try:
            found, joined = parse_statement(text)
        except Unreadable as unreadable:
            raise Unreadable("line %d cannot be read: %s" % (number, unreadable)) from None
        for node, shape, label in found:
            if shape is None:
                continue
            if node in nodes and nodes[node] != (shape, label):
                raise Unreadable("line %d draws %s a second time, otherwise" % (number, node))
            nodes[node] = (shape, label)
        edges.extend(joined)
    return nodes, edges


def subgraph(lines, name):
    """The lines of subgraph `name`."""
    inside, found = False, []
    for number, line in lines:
        if re.match(r"^\s*subgraph\s+%s\b" % re.escape(name), line):
            inside = True
        elif inside and line.strip() == "end":
            return found
        elif inside:
            found.append((number, line))
    raise Unreadable("no subgraph %s" % name)


def drawn(node, nodes):
    shape, label = nodes[node]
    opening, closing = {"stadium": ("([", "])"), "circle": ("((", "))"), "box": ("[", "]")}[shape]
    return "%s%s%s%s" % (node, opening, label, closing)


def drawn_chains(lines):
    """Each list that a subgraph draws: its name and the items of its chain. Unreadable when
    a node is neither a list's name, an item nor null, or an item is on no list's chain."""
    nodes, edges = parse_graph(lines)
    for node, (shape, label) in nodes.items():
        readable = ((shape == "stadium" and re.fullmatch(r"\w+", label))
                    or (shape == "box" and ITEM.fullmatch(label))
                    or (shape == "circle" and label == "null"))
        if not readable:
            raise Unreadable("%s is neither a list's name (id([name])), an item (id[3]) nor "
                             "the end (id((null)))" % drawn(node, nodes))
    following = {}
    for source, target, operator, _ in edges:
        if operator != "~~~" and following.setdefault(source, target) != target:
            raise Unreadable("%s is drawn with two links" % drawn(source, nodes))
    chains, on_a_chain = {}, set()
    for node, (shape, label) in nodes.items():
        if shape != "stadium":
            continue
        items, passed, current = [], set(), following.get(node)
        while current in nodes and nodes[current][0] == "box" and current not in passed:
            passed.add(current)
            items.append(int(nodes[current][1]))
            current = following.get(current)
        if current not in nodes or nodes[current][0] != "circle":
            raise Unreadable("the chain of %s does not end in a circle ((null))" % label)
        chains[label] = items
        on_a_chain |= passed
    for node, (shape, _) in nodes.items():
        if shape == "box" and node not in on_a_chain:
            raise Unreadable("%s is on no list's chain" % drawn(node, nodes))
    return chains


def traced_chain(step, name):
    """The items that the list variable `name` of main (or a member `name` of one of main's
    variables) reaches at `step`."""
    main = step["frames"][0]
    value = r.variable(main, name)
    if value is not None:
        pointer = r.field(value, "front")
    else:
        pointer = next(r.field(v["value"], name) for v in main["variables"]
                       if isinstance(v["value"], dict) and "fields" in v["value"]
                       and any(f["name"] == name for f in v["value"]["fields"]))
    return r.items(step, r.chain(step, pointer))


def check_chains(lines, name, trace, file, line):
    index = r.first_step(trace, lambda step: r.where(step) == (file, line)
                         and len(step["frames"]) == 1)
    step = trace["steps"][index]
    problems = []
    for list_name, items in drawn_chains(subgraph(lines, name)).items():
        traced = traced_chain(step, list_name)
        if traced != items:
            problems.append("%s draws %s as %s; the program holds %s at %s:%d"
                            % (name, list_name, items, traced, file, line))
    return problems


def drawn_calls(lines):
    """The calls drawn, outermost first: (name, argument, row total or None), and the
    values drawn returning, in order. Unreadable on a node or an edge of another kind."""
    nodes, edges = parse_graph(lines)
    calls = {}
    for node, (shape, label) in nodes.items():
        if shape == "stadium" and re.fullmatch(r"\w+", label):
            continue
        match = CALL.fullmatch(label) if shape == "box" else None
        if not match or match.group(2) not in (None, match.group(1)):
            raise Unreadable('%s is neither a call, id["sum(N): reads row N, totals T"] or '
                             'id["sum(N): no row left, returns 0"], nor the result, id([total])'
                             % drawn(node, nodes))
        total = match.group(3)
        calls[node] = (label.split(":")[0], int(match.group(1)),
                       int(total) if total is not None else None)
    order, returned = [], []
    for source, target, operator, label in edges:
        if operator == "-->" and label == "calls" and source in calls and target in calls:
            if not order:
                order.append(source)
            order.append(target)
        elif operator == "-.->" and re.search(r"-?\d+$", label):
            returned.append(int(re.findall(r"-?\d+", label)[-1]))
        else:
            raise Unreadable("the edge %s %s|%s| %s is neither -->|calls| between calls nor "
                             "-.-> with the value returned" % (source, operator, label, target))
    return [calls[node] for node in order], returned


def order_of_work(trace, function):
    """For each call of `function`, by its `last_row`: its `row_total` when the call for the
    rows below began (None when it made none), and its `row_total` at its last step."""
    when_calling, last = {}, {}
    for step in trace["steps"]:
        frames = r.frames_of(step, function)
        for depth, frame in enumerate(frames):
            last_row = r.variable(frame, "last_row")
            if depth < len(frames) - 1 and last_row not in when_calling:
                when_calling[last_row] = r.variable(frame, "row_total")
            last[last_row] = r.variable(frame, "row_total")
    return when_calling, last


def said(value):
    """A traced value in words."""
    if value is None:
        return "not in scope yet"
    if isinstance(value, dict) and value.get("unset"):
        return "not set yet"
    return str(value)


def check_calls(lines, function, trace):
    calls, drawn_returns = drawn_calls(lines)
    drawn_arguments = [argument for _, argument, _ in calls]
    deepest = max(trace["steps"], key=lambda step: len(r.frames_of(step, function)))
    traced_arguments = [r.variable(frame, "last_row") for frame in r.frames_of(deepest, function)]
    traced_returns = r.returns(trace, function)
    problems = []
    if drawn_arguments != traced_arguments:
        problems.append("the calls drawn are %s; the program makes %s"
                        % (drawn_arguments, traced_arguments))
    if drawn_returns != traced_returns:
        problems.append("the values drawn returning are %s; the program returns %s"
                        % (drawn_returns, traced_returns))
    when_calling, last = order_of_work(trace, function)
    for name, argument, total in calls:
        if total is None:
            if argument in when_calling:
                problems.append("%s is drawn finding no row left; the program's call calls "
                                "for the rows below" % name)
        elif argument not in when_calling:
            problems.append("%s is drawn calling for the rows below; the program's call makes "
                            "no call" % name)
        elif when_calling[argument] != total:
            problems.append("%s is drawn with its row totalled, %d, before it calls for the "
                            "rows below; when that call began, its row_total was %s"
                            % (name, total, said(when_calling[argument])))
        elif last.get(argument) != total:
            problems.append("%s is drawn totalling %d; its row_total ends as %s"
                            % (name, total, said(last.get(argument))))
    return problems


def load(traces, program):
    """The trace of `program` in the folder `traces`, refused unless it is valid."""
    trace = r.load(os.path.join(traces, program + ".json"))
    r.validate(trace)
    return trace


def check(lines, match, traces):
    """What diagram `lines` draws, by its comment `match`, and the problems found."""
    parse_graph(lines)  # every line, those outside the subgraph checked included
    if match.group(2):
        name, program, file, line_number = match.group(2, 3, 4, 5)
        found = check_chains(lines, name, load(traces, program), file, int(line_number))
        return "%s of %s at %s:%s" % (name, program, file, line_number), found
    function, program = match.group(6, 7)
    return "the calls of %s in %s" % (function, program), \
        check_calls(lines, function, load(traces, program))


def main(markdown_path, traces):
    with open(markdown_path, encoding="utf-8") as stream:
        blocks = diagrams(stream.read())
    checked, problems = 0, []
    for number, lines in enumerate(blocks, start=1):
        for _, line in lines:
            match = COMMENT.match(line)
            if not match:
                continue
            checked += 1
            try:
                what, found = check(lines, match, traces)
            except Unreadable as unreadable:
                what, found = None, [str(unreadable)]
            for problem in found:
                problems.append("diagram %d of %s: %s" % (number, markdown_path, problem))
            if not found:
                print("diagrams: diagram %d draws %s as traced" % (number, what))
    for problem in problems:
        print("diagrams: " + problem, file=sys.stderr)
    if checked == 0:
        print("diagrams: no diagram of %s names the moment it draws" % markdown_path,
              file=sys.stderr)
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: python3 readme_checks/check_diagrams.py MARKDOWN TRACES")
    sys.exit(main(sys.argv[1], sys.argv[2]))
