"""Reading a trace (docs/trace-format.md) for what it means: whether it is a trace at all
(the schema, trace_format/trace.schema.json), the frames and variables of a step, and the chains of
nodes that the program's pointers reach. Every Python reader of traces reads them through
here: the tracer, its tests, the page builder and the checks of the README."""

import functools
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "trace.schema.json")
FACTS = os.path.join(HERE, "facts.json")


def load(path):
    """The trace stored at `path`, as it stands: `validate` is the check."""
    with open(path, encoding="utf-8") as stream:
        return json.load(stream)


def facts():
    """The format's name, the architectures with their pointer sizes, the default budgets,
    and the end reason of a run that each budget stops."""
    with open(FACTS, encoding="utf-8") as stream:
        return json.load(stream)


def budget_ends():
    """The end reasons of a run stopped by one of its budgets, in the budgets' order."""
    found = facts()
    return tuple(found["budget_ends"][name] for name in found["budgets"])


def jsonschema_module():
    """The jsonschema package, imported only where a trace is validated, so that reading
    values needs no more than Python itself; RuntimeError, in one line, when it is absent."""
    try:
        import jsonschema
    except ImportError:
        raise RuntimeError("no jsonschema for Python here: install Debian's python3-jsonschema "
                           "(apt-get install python3-jsonschema)") from None
    return jsonschema


@functools.lru_cache(maxsize=None)
def schema_validator():
    """The schema, completed with the facts that only trace_format/facts.json states."""
    jsonschema = jsonschema_module()
    with open(SCHEMA, encoding="utf-8") as stream:
        schema = json.load(stream)
    known = facts()
    properties = schema["properties"]
    properties["format"] = {"const": known["format"]}
    properties["architecture"] = {"enum": list(known["architectures"])}
    schema["allOf"] = [
        {"if": {"properties": {"architecture": {"const": architecture}}},
         "then": {"properties": {"pointer_size": {"const": size}}}}
        for architecture, size in known["architectures"].items()]
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def validate(document):
    """Raises ValueError, with one line naming where and what, unless `document` is a trace
    of the format that trace_format/facts.json names, as trace_format/trace.schema.json states
    it."""
    expected = facts()["format"]
    if not isinstance(document, dict):
        raise ValueError("$: a trace is a JSON object, not %s" % type(document).__name__)
    if document.get("format") != expected:
        raise ValueError("$.format: %s is not %s" % (short(json.dumps(document.get("format"))),
                                                     expected))
    validator = schema_validator()
    if validator.is_valid(first_sightings(document)):
        return
    error = jsonschema_module().exceptions.best_match(validator.iter_errors(document))
    raise ValueError("%s: %s" % (json_path(error.absolute_path), short(problem(error))))


def problem(error):
    """What a schema error says is wrong: the rule's own description where the schema gives
    one, else jsonschema's message without a copy of the whole object or list at fault."""
    found = error.instance
    if isinstance(error.schema, dict) and "description" in error.schema:
        return "%s (found %s)" % (error.schema["description"], json.dumps(found))
    message = error.message
    if isinstance(found, (dict, list)) and message.startswith(repr(found)):
        message = ("this object" if isinstance(found, dict) else "this list") \
            + message[len(repr(found)):]
    return message


def first_sightings(document):
    """A copy of `document` in which each variable and each block stands only at its first
    sighting. A step repeats most of the step before (the ring's 1,422 steps hold a few dozen
    distinct variables), and the schema holds each variable and block on its own, so the copy is
    valid exactly when the document is, and is checked in a fraction of the time."""
    seen = set()

    def new(entries):
        if not isinstance(entries, list):
            return entries
        kept = []
        for entry in entries:
            key = json.dumps(entry, sort_keys=True)
            if key not in seen:
                seen.add(key)
                kept.append(entry)
        return kept

    steps = []
    for step in document.get("steps") if isinstance(document.get("steps"), list) else []:
        if not isinstance(step, dict):
            return document
        step = dict(step, blocks=new(step.get("blocks")), released=new(step.get("released")))
        if isinstance(step.get("frames"), list):
            step["frames"] = [dict(frame, variables=new(frame.get("variables")))
                              if isinstance(frame, dict) else frame
                              for frame in step["frames"]]
        steps.append(step)
    return dict(document, steps=steps) if steps else document


def json_path(parts):
    """A place in a document written as $.steps[3].frames[0]."""
    text = "$"
    for part in parts:
        text += "[%d]" % part if isinstance(part, int) else "." + part
    return text


def short(text, limit=160):
    """`text` on one line, cut to `limit` characters."""
    text = " ".join(str(text).split())
    return text if len(text) <= limit else text[:limit - 3] + "..."


def frames_of(step, function):
    """The frames of `step` that run `function`, outermost first."""
    return [frame for frame in step["frames"] if frame["function"] == function]


def variable(frame, name):
    """The value of the variable `name` of `frame`, or None if it is not in scope."""
    for candidate in frame["variables"]:
        if candidate["name"] == name:
            return candidate["value"]
    return None


def field(value, name):
    """Member `name` of a class value, or of the object a reference refers to."""
    if isinstance(value, dict) and "reference" in value:
        value = value["value"]
    for member in value["fields"]:
        if member["name"] == name:
            return member["value"]
    raise KeyError(name)


def is_record(block):
    """Whether the block holds a class value (a node), whose members can be links."""
    return isinstance(block["value"], dict) and "fields" in block["value"]


def link_of(block):
    """A node's link: the block that the node's first member that points to the start of a
    block points to, or None (a null link, a dangling one, or no such member). The page's
    `linkOf` (player/values.js) reads a link the same way."""
    if not is_record(block):
        return None
    for member in block["value"]["fields"]:
        value = member["value"]
        if isinstance(value, dict) and "pointer" in value and value.get("offset") == 0 \
                and "block" in value:
            return value["block"]
    return None


def blocks_by_id(step):
    return {block["id"]: block for block in step["blocks"]}


def chain(step, pointer):
    """The ids of the nodes reached from `pointer` by following links, in order; a chain
    that comes back to a node it has passed stops there."""
    blocks = blocks_by_id(step)
    found = []
    current = pointer.get("block") if isinstance(pointer, dict) else None
    while current in blocks and current not in found:
        found.append(current)
        current = link_of(blocks[current])
    return found


def items(step, ids):
    blocks = blocks_by_id(step)
    return [field(blocks[block]["value"], "item") for block in ids]


def links(step):
    """Each node's link (`link_of`): a block id, or None."""
    return {block["id"]: link_of(block) for block in step["blocks"] if is_record(block)}


def blocks_reached(value):
    """The blocks that the pointers in `value` point into, in the order they stand."""
    if not isinstance(value, dict):
        return []
    found = [value["block"]] if "block" in value else []
    for element in value.get("elements", []):
        found.extend(blocks_reached(element))
    for member in value.get("fields", []):
        found.extend(blocks_reached(member["value"]))
    return found


def ring_of(step):
    """The ids of the nodes of a chain that comes back to itself, in chain order from where
    the program's variables (main's first) enter it, or None when no chain does."""
    following = links(step)
    starts = [block for frame in step["frames"] for entry in frame["variables"]
              for block in blocks_reached(entry["value"])]
    for start in starts + list(following):
        seen, current = [], start
        while current is not None and current not in seen:
            seen.append(current)
            current = following.get(current)
        if current is not None:
            return seen[seen.index(current):]
    return None


def where(step):
    return (step["file"], step["line"])


def first_step(trace, test, start=0):
    """The index of the first step from `start` for which `test(step)` holds."""
    for index in range(start, len(trace["steps"])):
        if test(trace["steps"][index]):
            return index
    raise LookupError("no such step")


def around_call(trace, function):
    """The step before the first call of `function`, and the first step after it returned."""
    steps = trace["steps"]
    inside = first_step(trace, in_function(function))
    after = first_step(trace, lambda step: len(step["frames"]) < len(steps[inside]["frames"]),
                       inside)
    return steps[inside - 1], steps[after]


def in_function(function):
    """A test for `first_step`: the running function is `function`."""
    return lambda step: bool(step["frames"]) and step["frames"][-1]["function"] == function


def returns(trace, function):
    """The values that `function` returned, in the order of its returns."""
    return [step["returned"]["value"] for step in trace["steps"]
            if "returned" in step and step["returned"]["function"] == function]


def value_history(trace, index, path):
    """The steps at which something happened to the value that step `index` shows at `path`,
    each as {"step", "kind", "line"}: "appeared", "changed", "gone" (its call or scope ended),
    "released" (with its block), "dangling" (a pointer whose block was released), "lost" (its
    block), or "finding" (memcheck's, about its block or the one the pointer points into,
    also after the block's release), and the line of the step before, whose running made it
    so ([file, line], or None at step 0); in the order of their steps. `path` is
    the page's address form: a block's id with its fields and elements ("b1.link", "b0[2]"), or
    a function's variable ("main.list.front"), of the innermost call of that function. A frame's
    value lives while its call does: the steps in a row that run that function at that depth.
    A pointer is compared by its address alone, as the page compares it."""
    steps = trace["steps"]
    head, rest = split_path(path)
    if any(block["id"] == head for block in steps[index]["blocks"]):
        def holds(step):
            return any(block["id"] == head for block in step["blocks"])

        def read(step):
            found = [block["value"] for block in step["blocks"] if block["id"] == head]
            return part_of(found[0], rest) if found else None
    else:
        if not rest:
            raise LookupError("%s names a function, not one of its variables" % path)
        function, name = head, rest.pop(0)
        depths = [depth for depth, frame in enumerate(steps[index]["frames"])
                  if frame["function"] == function]
        if not depths:
            raise LookupError("no call of %s at step %d" % (function, index))

        def holds(step, depth=depths[-1]):
            return len(step["frames"]) > depth and step["frames"][depth]["function"] == function

        def read(step, depth=depths[-1]):
            return part_of(variable(step["frames"][depth], name), rest)
    if read(steps[index]) is None:
        raise LookupError("no value %s at step %d" % (path, index))
    first = last = index
    while first > 0 and holds(steps[first - 1]):
        first -= 1
    while last + 1 < len(steps) and holds(steps[last + 1]):
        last += 1
    block = head if any(block["id"] == head for block in steps[index]["blocks"]) else None
    entries, was, before, was_lost = [], None, None, False

    def add(at, kind):
        previous = steps[at - 1] if at > 0 else None
        line = [previous["file"], previous["line"]] if previous and previous["file"] else None
        entries.append({"step": at, "kind": kind, "line": line})

    def findings(at, value):
        about = block if block is not None else (value or {}).get(
            "block", (value or {}).get("released")) if isinstance(value, dict) else None
        return [] if about is None else [finding for finding in steps[at].get("findings", [])
                                         if finding.get("block") == about]

    for at in range(first, last + 1):
        for _ in findings(at, before):
            add(at, "finding")
        value = read(steps[at])
        now = None if value is None else comparable(value)
        if now != was:
            add(at, "appeared" if was is None else "gone" if now is None else "changed")
        elif isinstance(before, dict) and isinstance(value, dict) and "block" in before \
                and value.get("released") == before["block"]:
            add(at, "dangling")
        was, before = now, value
        lost = block is not None and any(record["id"] == block and record.get("lost")
                                         for record in steps[at]["blocks"])
        if lost and not was_lost:
            add(at, "lost")
        was_lost = lost
    if last + 1 < len(steps) and was is not None:
        released = block is not None and any(record["id"] == block
                                             for record in steps[last + 1]["released"])
        add(last + 1, "released" if released else "gone")
    if block is not None:
        for at in range(last + 1, len(steps)):
            for _ in findings(at, None):
                add(at, "finding")
    entries.sort(key=lambda entry: entry["step"])
    return entries


def split_path(path):
    """"main.list.front" as ("main", ["list", "front"]); "b0[2]" as ("b0", [2])."""
    names = []
    for piece in path.replace("[", ".[").split("."):
        names.append(int(piece[1:-1]) if piece.startswith("[") else piece)
    return names[0], names[1:]


def part_of(value, names):
    """The part of `value` that `names` reach (field names and element indexes), or None."""
    for name in names:
        if not isinstance(value, dict):
            return None
        if isinstance(name, int):
            elements = value.get("elements", [])
            count = value.get("count", len(elements))
            gap = value.get("gap", len(elements))
            tail = count - (len(elements) - gap)
            value = elements[name] if 0 <= name < gap \
                else elements[gap + name - tail] if tail <= name < count else None
        else:
            members = [member["value"] for member in value.get("fields", [])
                       if member["name"] == name]
            value = members[0] if members else None
    return value


def comparable(value):
    """`value` as a key that is equal exactly when the values are: a pointer or a reference by
    its address alone."""
    if isinstance(value, dict):
        if "pointer" in value or "reference" in value:
            return "@" + str(value.get("pointer", value.get("reference")))
        return json.dumps({key: comparable(item) for key, item in value.items()}, sort_keys=True)
    if isinstance(value, list):
        return json.dumps([comparable(item) for item in value])
    return json.dumps(value)
