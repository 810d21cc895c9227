"""A fault's cause, found where the program faulted, in the terms of its own line: the
pointer that the line reads or writes through, and what it held (null, a released block,
bytes never set), or a stack that ran out, and how deep the calls were. Each pointer that
the line's text dereferences (`p->field`, `*p`, `p[i]`) is evaluated in the faulting frame:
nothing is guessed from the signal alone, and a cause that no pointer shows is not given.
Works alike under memcheck and qemu-i386, through GDB alone."""

import re

import gdb

from values import address_of

# An expression as a line writes it: a name, then fields, arrows and subscripts.
NAME = r"[A-Za-z_]\w*"
CHAIN = r"%s(?:\s*(?:\.|->)\s*%s|\[[^\[\]]*\])*" % (NAME, NAME)
ARROW = re.compile(r"(%s)\s*->\s*(%s)" % (CHAIN, NAME))
STAR = re.compile(r"(?<![\w)\]])\*\s*(%s)" % CHAIN)
SUBSCRIPT = re.compile(r"(%s)\s*\[" % CHAIN)
# What follows an access that writes to it (an assignment, not a comparison).
WRITES = re.compile(r"\s*(?:[-+*/%&|^]|<<|>>)?=(?!=)|\s*(?:\+\+|--)")
# A recursion whose calls take more of the stack than this, at a fault, has run out of
# stack: far less than any stack's limit (8 MiB by default), far more than a line's frames
# take without recursion.
DEEP_BYTES = 1 << 20


def cause_of(frames, source_line, memory):
    """The cause of the fault at the newest of the own `frames`, whose line reads
    `source_line`, as the end of a trace states it (docs/trace-format.md); None where none
    is seen. `memory` (memory.Memory) tells blocks live and released."""
    if len(frames) >= 2 and frames[-1].name() == frames[-2].name():
        taken = int(frames[0].read_register("sp")) - int(frames[-1].read_register("sp"))
        if taken >= DEEP_BYTES:
            function = frames[-1].name()
            depth = sum(1 for frame in frames if frame.name() == function)
            return {"kind": "stack", "function": str(function), "depth": depth}
    if not source_line:
        return None
    frame = frames[-1]
    frame.select()
    for pointer, access, end in accesses(source_line):
        try:
            value = gdb.parse_and_eval(pointer)
        except (gdb.error, gdb.MemoryError):
            continue
        if value.type.strip_typedefs().code != gdb.TYPE_CODE_PTR:
            continue
        by = "write" if WRITES.match(source_line, end) else "read"
        cause = {"pointer": pointer, "access": access, "by": by}
        if value.address is not None and not memory.definedness.is_set(
                address_of(value.address), value.type.sizeof):
            return dict(cause, kind="unset")
        address = address_of(value)
        if address == 0:
            return dict(cause, kind="null")
        released = next((block for block in reversed(list(memory.released_blocks.values()))
                         if block["address"] <= address < block["address"] + max(block["size"], 1)),
                        None)
        if released is not None and memory.block_at(address) is None:
            return dict(cause, kind="released", block=released["id"])
    return None


def accesses(line):
    """The pointers that `line` dereferences, each with the access as written and where the
    access ends in the line, leftmost first; code after `//` is left out."""
    line = line.split("//", 1)[0]
    found = []
    for match in ARROW.finditer(line):
        # Each arrow of a chain is an access through what stands before it.
        chain, field = match.group(1), match.group(2)
        parts = re.split(r"\s*->\s*", chain)
        for count in range(1, len(parts)):
            found.append((match.start(), "->".join(parts[:count]),
                          "->".join(parts[:count + 1]), match.start() + len(chain)))
        found.append((match.start(), chain, "%s->%s" % (chain, field), match.end()))
    for match in STAR.finditer(line):
        found.append((match.start(), match.group(1), "*" + match.group(1), match.end()))
    for match in SUBSCRIPT.finditer(line):
        close = line.find("]", match.end())
        if close != -1:
            found.append((match.start(), match.group(1),
                          line[match.start():close + 1], close + 1))
    found.sort(key=lambda entry: (entry[0], len(entry[2])))
    return [(pointer.strip(), access.strip(), end) for _, pointer, access, end in found]
