"""Which blocks the program has lost: those that nothing it holds points to any more,
directly or through other blocks, as memcheck's leak check counts them (its "definitely" and
"indirectly" lost). Plain Python over the steps that the journal records, run by
tracer/document.py once the run is over.

The roots are every frame's variables, the value a function has just returned (it is in a
register until the caller stores it), and the program's own globals (the journal's
`globals`, a step's values that the trace itself does not show). From them every pointer
and reference is followed into the blocks it points into, and on through their values. A
pointer into the middle of a block holds it, as one to its start does: memcheck calls such
a block "possibly lost", never "definitely". Released blocks are followed no further.

A step may show less than the program holds: a block whose type is not known yet shows no
value, a long array shows its first and last elements (a class of many members, its first
and last members), and a value may be unreadable or of a kind not shown. Where anything
reached is like that, the step says nothing of what is lost, though a block lost before it
and after it is lost at it too. A block obtained by
the standard library for a container whose value does not name its blocks (the nodes of a
std::map) is the library's to reach, and held.

A temporary holds a block for a while between two steps without any value showing it
(`f(new Node, g())`, while g runs): so a block is lost only from the step after which it is
never reached again while it is listed. Once lost, a block cannot be reached by the
program: from then on it is lost at each step that lists it."""


def reached(step, globals_=()):
    """The ids of the blocks that `step`'s roots are seen to reach, and whether the step
    shows all that they might reach."""
    blocks = {block["id"]: block for block in step["blocks"]}
    found, pending = set(), []
    opaque = False

    def walk(value):
        nonlocal opaque
        stack = [value]
        while stack:
            value = stack.pop()
            if isinstance(value, list):
                stack.extend(value)
                continue
            if not isinstance(value, dict):
                continue
            if value.get("unreadable") or ("unknown" in value and not value["unknown"].endswith(
                    ("float", "double"))):
                opaque = True
            if "gap" in value and ("fields" in value or any(
                    may_hold_pointers(element) for element in value["elements"])):
                opaque = True  # the elements or members left out may hold pointers too
            for key in ("block", "storage"):
                if key in value and value[key] not in found and value[key] in blocks:
                    found.add(value[key])
                    pending.append(value[key])
            stack.extend(value.get("elements", []))
            stack.extend(member["value"] for member in value.get("fields", []))
            if "value" in value:
                stack.append(value["value"])  # a reference's object

    for frame in step["frames"]:
        for variable in frame["variables"]:
            walk(variable["value"])
    if "returned" in step:
        walk(step["returned"]["value"])
    walk(list(globals_))
    for block in blocks.values():
        if (block["type"] or "").startswith("std::") and block["id"] not in found:
            found.add(block["id"])
            pending.append(block["id"])
    while pending:
        block = blocks[pending.pop()]
        if block["value"] is None:
            opaque = True
        walk(block["value"])
    return found, not opaque


def may_hold_pointers(value):
    """Whether a value of the same type as `value` may hold a pointer."""
    return isinstance(value, dict) and any(
        key in value for key in ("pointer", "reference", "fields", "elements", "library",
                                 "unknown", "unreadable"))


def mark_lost(steps, globals_per_step=None):
    """Marks each block record of `steps` that is lost at its step with `"lost": true`.
    `globals_per_step`, one list of values per step, are the globals' values at each. A step
    that does not show all it holds neither starts a loss nor ends one: a block lost before
    it and after it is lost at it too."""
    globals_per_step = globals_per_step or [()] * len(steps)
    shown_all = []
    lost_after = None  # the ids lost at the step after this one; None past the last step
    lost_at = [None] * len(steps)
    for index in range(len(steps) - 1, -1, -1):
        step = steps[index]
        held, whole = reached(step, globals_per_step[index])
        unreached = {block["id"] for block in step["blocks"]} - held
        lost_at[index] = unreached if lost_after is None else unreached & lost_after
        shown_all.append(whole)
        lost_after = lost_at[index]
    shown_all.reverse()
    before = set()
    for index, step in enumerate(steps):
        if not shown_all[index]:
            lost_at[index] &= before
        for block in step["blocks"]:
            if block["id"] in lost_at[index]:
                block["lost"] = True
        before = lost_at[index]


def newly_lost(steps, index):
    """The ids of the blocks lost at step `index` that were not lost at the step before."""
    before = set() if index == 0 else {block["id"] for block in steps[index - 1]["blocks"]
                                       if block.get("lost")}
    return [block["id"] for block in steps[index]["blocks"]
            if block.get("lost") and block["id"] not in before]
