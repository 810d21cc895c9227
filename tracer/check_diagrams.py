"""Checks the Mermaid diagrams of a Markdown file against the traced programs: each diagram
says in a comment which moment of which program it draws, and must draw what the program
held then.

    python3 tracer/check_diagrams.py README.md TRACES

TRACES holds NAME.json for each program named. The comments, one per drawing:

    %% chains of SUBGRAPH: PROGRAM at FILE:LINE
        the lists of SUBGRAPH, each a stadium-shaped node ([name]) followed by nodes labelled
        with items down to ((null)), are the chains that the variables of that name reach
        at the first step at FILE:LINE in main
    %% calls of FUNCTION: PROGRAM
        the nodes labelled "sum(N) ..." joined by -->|calls| edges are the nested calls of
        FUNCTION with those arguments, and the -.-> edges' labels end in the values that
        the calls returned, in the order of their returns

Exits 1, naming the diagram, when one does not match; prints what it checked."""

import os
import re
import sys

import trace_reading as r

COMMENT = re.compile(r"^\s*%%\s*(chains of (\w+): (\w+) at ([\w/.]+):(\d+)|calls of (\w+): (\w+))")
# A node: its id, then its shape's opening (([ stadium, (( circle, [ box) and its label,
# quoted or not.
NODE = re.compile(r'(\w+)\s*(?:(\(\[|\(\(|\[)(?:"([^"]*)"|([^\])]*)))?')
EDGE = re.compile(r"\s*(-->|==>|-\.->)\s*(\|[^|]*\|)?\s*")


def diagrams(markdown):
    """Each Mermaid block of the file, as its list of lines."""
    blocks, current = [], None
    for line in markdown.splitlines():
        if current is None and line.strip() == "```mermaid":
            current = []
        elif current is not None and line.startswith("```"):
            blocks.append(current)
            current = None
        elif current is not None:
            current.append(line)
    return blocks


def parse_graph(lines):
    """The nodes (id -> (shape, label)) and edges ((source, target, kind, label)) of
    `lines`."""
    nodes, edges = {}, []
    for line in lines:
        parts = EDGE.split(line.strip())
        # parts: node, operator, label, node, operator, label, node ...
        previous = None
        for index in range(0, len(parts), 3):
            match = NODE.match(parts[index].strip())
            if not match:
                previous = None
                continue
            node, shape = match.group(1), match.group(2)
            if shape:
                nodes[node] = (shape, (match.group(3) or match.group(4) or "").strip())
            if previous is not None:
                operator, edge_label = parts[index - 2], parts[index - 1] or ""
                edges.append((previous, node, operator, edge_label.strip("|").strip('"')))
            previous = node
    return nodes, edges


def subgraph(lines, name):
    """The lines of subgraph `name`."""
    inside, found = False, []
    for line in lines:
        if re.match(r"^\s*subgraph\s+%s\b" % re.escape(name), line):
            inside = True
        elif inside and line.strip() == "end":
            return found
        elif inside:
            found.append(line)
    raise ValueError("no subgraph %s" % name)


def drawn_chains(lines):
    """Each list that a subgraph draws: its name and the items of its chain."""
    nodes, edges = parse_graph(lines)
    following = {source: target for source, target, _, _ in edges}
    chains = {}
    for node, (shape, label) in nodes.items():
        if shape != "([":
            continue
        items, current = [], following.get(node)
        while current is not None and nodes[current][0] != "((":
            items.append(int(nodes[current][1]))
            current = following.get(current)
        chains[label] = items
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
                       if "fields" in v["value"]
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


def check_calls(lines, function, trace):
    nodes, edges = parse_graph(lines)
    calls = [source for source, _, _, label in edges if label == "calls"]
    calls.append([target for _, target, _, label in edges if label == "calls"][-1])
    drawn_arguments = [int(re.search(r"\((-?\d+)\)", nodes[call][1]).group(1)) for call in calls]
    drawn_returns = [int(re.findall(r"-?\d+", label)[-1])
                     for _, _, operator, label in edges if operator == "-.->"]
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
    return problems


def main(markdown_path, traces):
    with open(markdown_path, encoding="utf-8") as stream:
        blocks = diagrams(stream.read())
    checked, problems = 0, []
    for number, lines in enumerate(blocks, start=1):
        for line in lines:
            match = COMMENT.match(line)
            if not match:
                continue
            checked += 1
            if match.group(2):
                name, program, file, line_number = match.group(2, 3, 4, 5)
                trace = r.load(os.path.join(traces, program + ".json"))
                found = check_chains(lines, name, trace, file, int(line_number))
                what = "%s of %s at %s:%s" % (name, program, file, line_number)
            else:
                function, program = match.group(6, 7)
                trace = r.load(os.path.join(traces, program + ".json"))
                found = check_calls(lines, function, trace)
                what = "the calls of %s in %s" % (function, program)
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
        sys.exit("usage: python3 tracer/check_diagrams.py MARKDOWN TRACES")
    sys.exit(main(sys.argv[1], sys.argv[2]))
