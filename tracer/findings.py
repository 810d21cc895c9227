"""What memcheck finds, taken from memcheck itself: each error it reports stops the program
(its gdbserver's vgdb-error 0) with SIGTRAP, and its report is read there through the
server (v.info last_error). A finding is kept for the next step, the one at which the
changes of the line that made it show; the program runs on, as memcheck lets it. Under
qemu-i386 there is no memcheck, and no findings: the trace says so by its definedness."""

import re

import gdb

# memcheck's first line of each kind of error it reports, by the trace's name of the kind.
KINDS = [
    ("invalid-read", r"^Invalid read of size"),
    ("invalid-write", r"^Invalid write of size"),
    ("unset-decision", r"^Conditional jump or move depends on uninitialised"),
    ("unset-value", r"^Use of uninitialised value"),
    ("unset-output", r"^Syscall param .* uninitialised"),
    ("invalid-release", r"^Invalid free\(\)"),
    ("mismatched-release", r"^Mismatched free\(\)"),
]
# Where memcheck says the address fell, relative to a block it knows.
ADDRESS = re.compile(r"Address (0x[0-9a-fA-F]+) is (\d+) bytes (after|inside|before) a block "
                     r"of size (\d+) (alloc'd|free'd)")


class Findings:
    """memcheck's reports, read at its stops and handed to the step after each."""

    def __init__(self, memcheck, scopes):
        self.memcheck = memcheck
        self.scopes = scopes  # scopes.Scopes: which code is the program's own
        self.shown = 0  # the errors memcheck had shown at the last look
        self.pending = []  # the findings not yet in a step
        self.block_ids = {}  # a block's first address -> the id of the last block there
        self.own_allocator = False  # whether the C library's allocator is the program's own

    def watch(self):
        """Has memcheck stop the program at each error it reports."""
        if self.memcheck:
            gdb.execute("monitor v.set vgdb-error 0", to_string=True)
            # Those shown before main are the runtime's, read by nobody.
            self.shown = errors_shown()
            # memcheck's new and delete come in a library that it preloads, which a static
            # program cannot load.
            self.own_allocator = not any("vgpreload" in (objfile.filename or "")
                                         for objfile in gdb.objfiles())

    def noted(self, event):
        """Whether the stop `event` is memcheck's at an error, whose report is then kept: GDB
        sees a stop at no breakpoint (or, as it may, a SIGTRAP), and memcheck has shown
        another error."""
        if not self.memcheck or event is None or isinstance(event, gdb.BreakpointEvent) or \
                getattr(event, "stop_signal", "SIGTRAP") != "SIGTRAP":
            return False
        # Its answer counts the errors shown too: memcheck shows an error, and stops at it,
        # the first time it arises; a recurrence is only counted.
        shown = errors_shown()
        if shown is None or shown == self.shown:
            return False
        self.shown = shown
        finding = read_report(gdb.execute("monitor v.info last_error", to_string=True))
        if finding["kind"] == "unset-output" or not self.own_allocator or \
                not self.in_library():
            self.pending.append(finding)
        return True

    def in_library(self):
        """Whether the program stopped inside library code, neither its own nor memcheck's
        new and delete, which stand for the program's own calls. Where the program keeps
        its C library's allocator (a static program), memcheck cannot watch it, and reports
        errors in its bookkeeping that are not the program's: those are left out (bytes not
        set that reach a system call are the program's, wherever the call is made). Where
        memcheck's allocator stands in its place, an error in a library is the program's,
        and kept."""
        frame = gdb.newest_frame()
        if self.scopes.own_file(frame.find_sal().symtab) is not None:
            return False
        return "vgpreload" not in (gdb.solib_name(frame.pc()) or "")

    def take(self, blocks):
        """The findings since the last step, their blocks named by the ids of `blocks` (the
        step's records) or of blocks seen before at the same place."""
        for block in blocks:
            self.block_ids[int(block["address"], 16)] = block["id"]
        taken, self.pending = self.pending, []
        for finding in taken:
            start = finding.pop("start", None)
            if start in self.block_ids:
                finding["block"] = self.block_ids[start]
        return taken


def errors_shown():
    """How many errors memcheck has shown, by its own count; None where it does not say."""
    counts = gdb.execute("monitor v.info n_errs_found", to_string=True)
    match = re.search(r"n_errs_shown (\d+)", counts)
    return int(match.group(1)) if match else None


def read_report(text):
    """A finding from memcheck's report of one error: its kind, memcheck's first line, the
    size of the access, and where its address fell relative to a block (`start` is that
    block's first address, which `take` turns into the block's id)."""
    lines = [re.sub(r"^==\d+==\s?", "", line).strip() for line in text.splitlines()]
    lines = [line for line in lines if line]
    first = lines[0] if lines else "an error"
    finding = {"kind": next((kind for kind, pattern in KINDS if re.search(pattern, first)),
                            "other"), "report": first}
    size = re.search(r"of size (\d+)", first)
    if size:
        finding["size"] = int(size.group(1))
    found = ADDRESS.search(text)
    if found:
        address, distance, relation, block_size = (int(found.group(1), 16),
                                                   int(found.group(2)), found.group(3),
                                                   int(found.group(4)))
        finding.update(relation=relation, distance=distance, block_size=block_size,
                       released=found.group(5) == "free'd")
        finding["start"] = {"after": address - distance - block_size,
                            "inside": address - distance,
                            "before": address + distance}[relation]
    return finding
