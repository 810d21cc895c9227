"""What memcheck finds, taken from memcheck itself: each error it reports stops the program
(its gdbserver's vgdb-error 0) with SIGTRAP, and its report is read there through the
server (v.info last_error). A finding is kept for the next step, the one at which the
changes of the line that made it show; the program runs on, as memcheck lets it. Under
qemu-i386 there is no memcheck, and no findings: the trace says so by its definedness.

memcheck shows an error, and stops at it, only the first time it arises at a place (the
same calls down to the same instruction); each time it recurs there, it only counts it.
Its count (v.info n_errs_found), read at every step, tells each recurrence: one arises
exactly where an error shown before arose, so in the line that the step before stood at,
and it is the error shown there, again (`again`: the step that first showed it). What
memcheck does not say of a recurrence (the address, so the block) is not guessed."""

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
        self.found = 0  # the errors memcheck had found, recurrences included, at the last look
        self.pending = []  # the findings not yet in a step
        self.block_ids = {}  # a block's first address -> the id of the last block there
        self.own_allocator = False  # whether the C library's allocator is the program's own
        # (function, file, line) of the innermost own frame -> the findings shown there,
        # each with the index of its step
        self.shown_at = {}

    def watch(self):
        """Has memcheck stop the program at each error it reports."""
        if self.memcheck:
            gdb.execute("monitor v.set vgdb-error 0", to_string=True)
            # memcheck's new and delete come in a library that it preloads, which a static
            # program cannot load.
            self.own_allocator = not any("vgpreload" in (objfile.filename or "")
                                         for objfile in gdb.objfiles())
            # Those shown before main are the runtime's, read by nobody.
            self.shown, self.found = errors_counted()

    def noted(self, event):
        """Whether the stop `event` is memcheck's at an error, whose report is then kept: GDB
        sees a stop at no breakpoint (or, as it may, a SIGTRAP), and memcheck has shown
        another error."""
        if not self.memcheck or event is None or isinstance(event, gdb.BreakpointEvent) or \
                getattr(event, "stop_signal", "SIGTRAP") != "SIGTRAP":
            return False
        # Its answer counts the errors shown too: memcheck shows an error, and stops at it,
        # the first time it arises; a recurrence is only counted.
        shown, found = errors_counted()
        if shown is None or shown == self.shown:
            return False
        self.shown = shown
        # Counted from here: what recurred before is of errors not shown as the program's.
        self.found = found if found is not None else self.found
        finding = read_report(gdb.execute("monitor v.info last_error", to_string=True))
        if finding["kind"] == "unset-output" or not self.own_allocator or \
                not self.in_library():
            finding["place"] = self.innermost_place()
            self.pending.append(finding)
        return True

    def innermost_place(self):
        """(function, file, line) of the newest frame of the program's own code."""
        frames = self.scopes.own_frames()
        if not frames:
            return None
        sal = frames[-1].find_sal()
        return (str(frames[-1].name()), self.scopes.own_file(sal.symtab), sal.line)

    def recurrences(self, place, step_index):
        """The errors found again since the last look, while the line at `place` ((function,
        file, line) of the step before's newest frame) ran: the findings first shown there,
        again, each with how many times. Those that match no finding shown there (memcheck's
        reports inside the library, which are left out) are not the program's."""
        # Only an error shown before can recur; until one is, memcheck is not asked (a
        # round trip through the server, a few milliseconds a step).
        if not self.memcheck or place is None or not self.shown_at:
            return []
        _, found = errors_counted()
        if found is None:
            return []
        again, self.found = found - self.found, found
        earlier = self.shown_at.get(place, [])
        if again <= 0 or not earlier:
            return []
        kinds = {(finding["kind"], finding["report"]) for _, finding in earlier}
        if len(kinds) > 1:
            # Several errors were shown at this line: memcheck's count does not say which
            # recurred, so the finding says only that some did.
            return [{"kind": "other", "report": "memcheck found errors again that it showed "
                     "before at this line", "again": earlier[0][0], "times": again}]
        first_step, first = earlier[0]
        repeat = {key: first[key] for key in ("kind", "report", "size") if key in first}
        repeat.update(again=first_step, times=again)
        return [repeat]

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

    def take(self, blocks, place, step_index):
        """The findings since the last step, step `step_index`, their blocks named by the
        ids of `blocks` (the step's records) or of blocks seen before at the same place; and
        the errors found again while the line at `place` ran (`recurrences`)."""
        for block in blocks:
            self.block_ids[int(block["address"], 16)] = block["id"]
        taken, self.pending = self.pending, []
        taken.extend(self.recurrences(place, step_index))
        for finding in taken:
            start = finding.pop("start", None)
            if start in self.block_ids:
                finding["block"] = self.block_ids[start]
            shown_at = finding.pop("place", None)
            if "again" not in finding:
                self.shown_at.setdefault(shown_at, []).append((step_index, finding))
        return taken


def errors_counted():
    """How many errors memcheck has shown, and found (recurrences included), by its own
    count; None for each where it does not say."""
    counts = gdb.execute("monitor v.info n_errs_found", to_string=True)
    shown = re.search(r"n_errs_shown (\d+)", counts)
    found = re.search(r"n_errs_found (\d+)", counts)
    return (int(shown.group(1)) if shown else None, int(found.group(1)) if found else None)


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
