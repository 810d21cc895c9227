# Records the steps of a program as it runs under GDB: at every line of the project's own
# code, the call stack with its variables, the blocks that the program obtained from the
# free store and still holds (their values read by tracer/memory.py), the value a function
# has just returned, and the output written so far, delivered or still held in the C
# library's buffer.
#
# Loaded into GDB, this file adds the command `trace-steps`, which tracer/drive.py gives
# (tracer/trace.sh is the way to run it). It does not write the trace itself: it appends
# what it sees to a journal, one JSON object a line, which tracer/document.py turns into
# the trace (docs/trace-format.md). So a run that had to be cut short by the driver still
# leaves every step it took.

import json
import os
import re
import shlex
import sys
import time

import gdb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import memory  # noqa: E402
from memory import Definedness, Memory, Unknown, address_of, hex_address, type_name  # noqa: E402

# A line whose code runs this many times in a row with no other line between is a loop
# inside one line: its stops are switched off until another line runs.
SAME_LINE_STOPS = 50
# The most live blocks a trace follows (docs/trace-format.md, `blocks_cut`).
MAX_BLOCKS = 500
# glibc's FILE keeps, after its int of flags, three read pointers and then the start and
# the end of what is written but not yet delivered: the pointer-sized words 4 and 5, on
# 64-bit and 32-bit x86 alike.
FILE_WRITE_WORD = 4


class Finished(Exception):
    """The trace has ended, for the reason given (an `end` of docs/trace-format.md)."""

    def __init__(self, end):
        super().__init__(end["reason"])
        self.end = end


def symbol_exists(name):
    """Whether the program has the function or object `name` (a static build has only the
    parts of the libraries it uses)."""
    try:
        gdb.execute("info address %s" % name, to_string=True)
        return True
    except gdb.error:
        return False


def symbol_address(name):
    text = gdb.execute("info address %s" % name, to_string=True)
    return int(re.search(r"0x[0-9a-f]+", text).group(0), 16)



class Tracer:
    def __init__(self, options):
        # Code in files below these folders is the program's own.
        self.roots = [os.path.join(os.path.realpath(root), "") for root in options.roots]
        self.journal = open(options.journal, "w", encoding="utf-8")
        self.journal_bytes = 0
        self.stdout_path, self.stderr_path = options.stdout, options.stderr
        self.cap, self.seconds, self.budget_bytes = options.cap, options.seconds, options.bytes
        self.line_seconds = options.line_seconds
        self.started = None  # when the first step was taken: the time budget counts from it
        self.step_count = 0
        self.released = []  # ids released since the last step
        self.last_records = {}  # block id -> its record at the last step
        self.next_block = 0
        self.pending_new = None  # ("new" or "new[]", size) of an allocation not yet returned
        self.returned = None  # the value a function returned since the last step
        self.last_place = None  # (frame key, line) of the last step
        self.same_place_stops = 0
        self.quiet_lines = []  # breakpoints switched off inside a looping line
        self.line_breakpoints = {}  # (file, line) -> breakpoints
        self.frames_seen = []  # per depth: the function and the lines passed in it
        self.files = {}  # a symtab's file name -> its name in the trace, or None
        self.absolute = {}  # each own file's name in the trace -> its path here
        self.sources = set()
        self.allocators = []  # the breakpoints of new and new[]
        self.return_sites = {}  # address -> the breakpoint where a new returns to
        self.pointer_size = gdb.lookup_type("char").pointer().sizeof
        self.memcheck = options.memcheck
        self.memory = Memory(Definedness() if options.memcheck else Unknown())
        self.marks_new_blocks = False
        self.stdout_file = None

    # ---- the journal ----

    def write(self, name, **record):
        """Appends a record to the journal, under its key "record" the `name` that says
        which ("start", "step", "source", "blocks-cut", "end"; tracer/document.py reads
        them)."""
        # The name first, where the driver looks for the first step.
        line = json.dumps({"record": name, **record}, separators=(",", ":")) + "\n"
        self.journal.write(line)
        self.journal.flush()
        return len(line)

    # ---- where the program's own code is ----

    def own_file(self, symtab):
        """The name of `symtab`'s file, relative to the folder of own code that holds it,
        or None for a file that is not the program's own."""
        if symtab is None:
            return None
        name = symtab.filename
        if name not in self.files:
            self.files[name] = self.own_path(symtab.fullname())
        return self.files[name]

    def own_path(self, path):
        # A library's file that GDB could not find has a name relative to where it was
        # built, which says nothing of where it is here.
        if not os.path.isabs(path):
            return None
        path = os.path.realpath(path)
        if not os.path.isfile(path):
            return None
        for root in self.roots:
            if path.startswith(root):
                self.absolute[path[len(root):]] = path
                return path[len(root):]
        return None

    def own_frames(self):
        """The frames of the program's own code, from main outward to the newest."""
        frames = []
        frame = gdb.newest_frame()
        while frame is not None:
            if self.own_file(frame.find_sal().symtab) is not None:
                frames.append(frame)
            elif frames:
                break  # below main: the runtime that called it
            frame = frame.older()
        frames.reverse()
        return frames

    def in_own_code(self):
        """Whether the program's own code is on the stack: then the library works for it."""
        frame = gdb.newest_frame().older()
        while frame is not None:
            if self.own_file(frame.find_sal().symtab) is not None:
                return True
            frame = frame.older()
        return False

    # ---- stops at every line, instead of GDB's `step` ----

    def stop_at_every_line(self):
        """A breakpoint at each statement of the program's own code. `continue` then runs
        the program at full speed, the libraries included, from one line to the next: far
        cheaper than single-stepping under memcheck or QEMU, and a line that loops forever
        cannot keep GDB from answering."""
        seen = set()
        for symtab in self.own_symtabs():
            name = self.own_file(symtab)
            for entry in symtab.linetable():
                if entry.line <= 0 or not getattr(entry, "is_stmt", True) or entry.pc in seen:
                    continue
                # A function's first instruction is before its frame is set up: its
                # first line is reached again once the frame is ready.
                block = gdb.block_for_pc(entry.pc)
                while block is not None and block.function is None:
                    block = block.superblock
                if block is None or block.start == entry.pc:
                    continue
                seen.add(entry.pc)
                breakpoint = LineBreakpoint(entry.pc)
                self.line_breakpoints.setdefault((name, entry.line), []).append(breakpoint)

    def own_symtabs(self):
        """The symbol tables of the program's own files: a header's code has one in every
        file that includes it."""
        listed = gdb.execute("info sources", to_string=True)
        paths = {path for path in re.split(r"[,\s]+", listed) if path.startswith("/")}
        symtabs = []
        for path in sorted(paths):
            if self.own_path(path) is None:
                continue
            try:
                locations = gdb.decode_line("%s:1" % path)[1] or []
            except gdb.error:
                continue  # a file with no code of its own
            symtabs.extend(sal.symtab for sal in locations if sal.symtab is not None)
        return symtabs

    # ---- the free store, seen at its entry points ----

    def first_argument(self):
        """The first argument of a function stopped at its first instruction: in a register
        on 64-bit x86, on the stack above the return address on 32-bit x86."""
        if self.pointer_size == 8:
            return int(gdb.parse_and_eval("$rdi"))
        return self.stack_word(1)

    def stack_word(self, offset):
        """The pointer-sized word at the stack pointer plus `offset` words."""
        register = "$rsp" if self.pointer_size == 8 else "$esp"
        word = "unsigned long" if self.pointer_size == 8 else "unsigned int"
        return int(gdb.parse_and_eval("*(%s*)(%s + %d)" % (word, register,
                                                           offset * self.pointer_size)))

    def on_allocate(self, by):
        """At the entry of new or new[]: notes the request, and where it returns to, where a
        breakpoint then reads the block's address. Neither stop reaches the step loop."""
        # new[] may call new, which then seems a second request.
        if self.pending_new is not None:
            return False
        returns_to = self.stack_word(0)
        # The program's requests come from the program, the library's templates included
        # (a vector's elements), or from a shared library that the program called (a
        # string's characters); the runtime's own, from a shared library on its own.
        if gdb.current_progspace().solib_name(returns_to) is not None \
                and not self.in_own_code():
            return False
        self.pending_new = (by, self.first_argument())
        if returns_to not in self.return_sites:
            self.return_sites[returns_to] = ActionBreakpoint(
                "*0x%x" % returns_to, self.on_allocated)
        return False

    def on_allocated(self):
        if self.pending_new is None:
            return False  # the same place, reached again without an allocation
        by, size = self.pending_new
        self.pending_new = None
        register = "$rax" if self.pointer_size == 8 else "$eax"
        address = int(gdb.parse_and_eval(register)) & ((1 << (8 * self.pointer_size)) - 1)
        self.memory.blocks[address] = {
            "id": "b%d" % self.next_block, "address": address, "size": size, "by": by,
            "type": None, "count": 0,
        }
        self.next_block += 1
        if self.marks_new_blocks:
            # Where memcheck could not put its own new in place (a static program), the
            # block may hold what a block released earlier held: memcheck must learn that
            # none of it is set yet.
            gdb.execute("monitor make_memory undefined 0x%x %d" % (address, size),
                        to_string=True)
        if len(self.memory.blocks) >= MAX_BLOCKS:
            self.follow_no_more_blocks()
        return False

    def follow_no_more_blocks(self):
        """Past MAX_BLOCKS live blocks, new ones are no longer followed: two stops for each
        allocation would make a program that allocates in a loop too slow to trace."""
        for breakpoint in self.allocators:
            breakpoint.enabled = False
        self.write("blocks-cut")

    def on_release(self):
        block = self.memory.blocks.pop(self.first_argument(), None)
        if block is not None:
            self.released.append(block["id"])
            self.memory.released_blocks[block["id"]] = block
        return False

    # ---- one step ----

    def frame_variables(self, frame, passed):
        """The arguments, and the locals whose declarations have run, at `frame`'s line, as
        (symbol, value)."""
        found, names = [], set()
        block = frame.block()
        while block is not None:
            for symbol in block:
                if not (symbol.is_argument or symbol.is_variable) or symbol.name in names:
                    continue
                if symbol.name.startswith("__"):
                    continue  # the compiler's own, such as a range-for's hidden iterators
                # A local holds its value once the frame has run its declaration's line;
                # before, or when a return skipped it, it is only leftover stack. A
                # declaration with no code (`int table[8];`) has run once the frame has gone
                # past it.
                if not symbol.is_argument and not self.declared(symbol, passed,
                                                                 frame.find_sal().line):
                    continue
                names.add(symbol.name)
                found.append((symbol, symbol.value(frame)))
            if block.function is not None:
                break
            block = block.superblock
        found.sort(key=lambda pair: (not pair[0].is_argument, pair[0].line))
        return found

    def declared(self, symbol, passed, line):
        """Whether the declaration of the local `symbol` has run, in a frame at `line` that
        has run the lines `passed`."""
        if symbol.line in passed:
            return True
        has_code = (self.own_file(symbol.symtab), symbol.line) in self.line_breakpoints
        return not has_code and any(later > symbol.line for later in passed | {line})

    def note_lines_passed(self, frames):
        """Tracks, per frame, the lines the frame has gone past (for `frame_variables`)."""
        functions = [str(frame.name()) for frame in frames]
        lines = [frame.find_sal().line for frame in frames]
        kept = 0
        while kept < min(len(functions), len(self.frames_seen)) and \
                self.frames_seen[kept]["function"] == functions[kept]:
            kept += 1
        # The frames past those have returned, or are new: a step is taken after every
        # return and at every call, so no frame can return and be replaced between two.
        del self.frames_seen[kept:]
        for depth in range(len(self.frames_seen)):
            seen = self.frames_seen[depth]
            if seen["line"] != lines[depth]:
                seen["passed"].add(seen["line"])
            seen["line"] = lines[depth]
        for depth in range(len(self.frames_seen), len(frames)):
            self.frames_seen.append({"function": functions[depth], "line": lines[depth],
                                     "passed": set()})

    def snapshot(self, event, frames):
        """Records the step the program is at."""
        self.memory.definedness.forget()
        self.last_frames = frames
        if frames:
            self.last_place = self.place_of(frames[-1])
        self.note_lines_passed(frames)
        collected, variables = [], {}
        for index, frame in enumerate(frames):
            pairs = self.frame_variables(frame, self.frames_seen[index]["passed"])
            collected.append((frame, pairs))
            for symbol, value in pairs:
                if value.address is not None:
                    start = address_of(value.address)
                    variables[(index, symbol.name)] = (start, value.type.sizeof)
        self.memory.definedness.learn(list(variables.values()) + [
            (block["address"], block["size"]) for block in self.memory.blocks.values()])
        frame_records = [self.frame_record(frame, pairs, variables)
                         for frame, pairs in collected]
        blocks = [self.memory.block_record(block, variables)
                  for block in sorted(self.memory.blocks.values(), key=lambda b: int(b["id"][1:]))]
        newest = frame_records[-1] if frame_records else None
        step = {
            "event": event,
            "file": newest["file"] if newest else None,
            "line": newest["line"] if newest else None,
            "frames": frame_records,
            "blocks": blocks,
            "released": [self.last_records[id_] for id_ in self.released
                         if id_ in self.last_records],
        }
        step.update(self.output_state())
        if self.returned is not None:
            step["returned"] = self.returned
            self.returned = None
        self.released = []
        self.last_records = {record["id"]: record for record in blocks}
        for frame in frames:
            self.remember_source(frame.find_sal().symtab)
        self.record(step)

    def record(self, step):
        if self.started is None:
            self.started = time.monotonic()
        self.step_count += 1
        self.journal_bytes += self.write("step", step=step)
        if self.journal_bytes >= self.budget_bytes:
            raise Finished({"reason": "size-budget", "bytes": self.budget_bytes})

    def frame_record(self, frame, pairs, variables):
        sal = frame.find_sal()
        record = {"function": str(frame.name()), "file": self.own_file(sal.symtab),
                  "line": sal.line, "variables": []}
        for symbol, value in pairs:
            record["variables"].append({
                "name": symbol.name,
                "kind": "argument" if symbol.is_argument else "local",
                "type": type_name(symbol.type),
                "address": None if value.address is None else hex_address(
                    address_of(value.address)),
                "size": value.type.sizeof,
                "value": self.memory.convert(value, variables)})
        return record

    def output_state(self):
        """How much of the output and the errors the program has delivered, and the text it
        has written that the C library still holds in standard output's buffer."""
        return {"output_bytes": file_size(self.stdout_path), "held": self.held_text(),
                "errors_bytes": file_size(self.stderr_path)}

    def held_text(self):
        """What standard output's buffer holds: read from the C library's FILE for it,
        `_IO_2_1_stdout_`, as std::cout, in step with C's stdio by default, writes there."""
        if self.stdout_file is None:
            return ""
        size = self.pointer_size
        inferior = gdb.selected_inferior()
        try:
            words = inferior.read_memory(self.stdout_file + FILE_WRITE_WORD * size, 2 * size)
            base = int.from_bytes(bytes(words[:size]), "little")
            end = int.from_bytes(bytes(words[size:]), "little")
            if base == 0 or not 0 <= end - base <= 1 << 20:
                return ""
            return bytes(inferior.read_memory(base, end - base)).decode("utf-8", "replace")
        except gdb.MemoryError:
            return ""

    def remember_source(self, symtab):
        path = self.own_file(symtab)
        if path is not None and path not in self.sources:
            self.sources.add(path)
            with open(self.absolute[path], "rb") as stream:
                text = stream.read().decode("utf-8", errors="replace")
            self.write("source", path=path, text=text)

    # ---- the run ----

    def run(self, start, memcheck):
        gdb.events.exited.connect(self.on_exit)
        gdb.execute("set pagination off")
        gdb.execute("set confirm off")
        gdb.execute("set print pretty off")
        # The breakpoints stay in the program while it runs, instead of being taken out at
        # every stop and put back at every start: hundreds of messages to the server a step.
        gdb.execute("set breakpoint always-inserted on")
        start()
        # GDB then reads memory in lines of a cache, kept until the program runs again,
        # instead of asking the server for every value: a round trip each through vgdb or
        # QEMU.
        gdb.execute("mem 0 0 cache", to_string=True)
        gdb.execute("set dcache line-size 256", to_string=True)
        if memcheck:
            # memcheck's own reports would stop the program: they are not steps.
            gdb.execute("monitor v.set vgdb-error 999999999", to_string=True)
        gdb.Breakpoint("main", internal=True, temporary=True)
        self.resume()
        if self.exit_status is not None:
            raise TraceError("the program ended before main")
        if symbol_exists("_IO_2_1_stdout_"):
            self.stdout_file = symbol_address("_IO_2_1_stdout_")
        self.watch_the_free_store()
        self.watch_threads_and_processes()
        self.stop_at_every_line()
        try:
            self.snapshot("line", self.own_frames())
            while True:
                self.next_step()
        except Finished as finished:
            return finished.end

    def watch_the_free_store(self):
        """Breakpoints at new, new[], delete and delete[], by their mangled names, also in
        their sized forms, and in the versions that memcheck puts in their place. The size
        is the last letter: m (unsigned long) on 64-bit x86, j (unsigned int) on 32-bit."""
        size = "m" if self.pointer_size == 8 else "j"
        allocators = {"_Znw" + size: "new", "_Zna" + size: "new[]"}
        releasers = ["_ZdlPv", "_ZdlPv" + size, "_ZdaPv", "_ZdaPv" + size]
        # memcheck's versions are named for the library whose function they replace; which
        # one runs depends on how the program was linked.
        libraries = ["libstdcZpZpZa", "VgSoSynsomalloc", "libcZdsoZa", "libcZpZpZa"]
        for name, by in allocators.items():
            for full in [name] + ["_vgr10030ZU_%s_%s" % (lib, name) for lib in libraries]:
                if symbol_exists(full):
                    self.allocators.append(ActionBreakpoint(
                        full, lambda by=by: self.on_allocate(by)))
        replaced = any(symbol_exists("_vgr10030ZU_%s_%s" % (lib, name))
                       for lib in libraries for name in allocators)
        self.marks_new_blocks = self.memcheck and not replaced
        for name in releasers:
            for full in [name] + ["_vgr10050ZU_%s_%s" % (lib, name) for lib in libraries]:
                if symbol_exists(full):
                    ActionBreakpoint(full, self.on_release)

    def watch_threads_and_processes(self):
        reasons = {"pthread_create": "thread", "fork": "process", "vfork": "process",
                   "posix_spawn": "process", "system": "process", "execve": "process"}
        for name, reason in reasons.items():
            if symbol_exists(name):
                ActionBreakpoint(name, lambda reason=reason: self.on_new_flow(reason))

    def on_new_flow(self, reason):
        self.new_flow = reason
        return True

    exit_status = None
    new_flow = None

    def resume(self):
        """Lets the program run to its next stop; returns the stop event (None at the end)."""
        self.stop_event = None
        gdb.events.stop.connect(self.on_stop)
        try:
            gdb.execute("continue", to_string=True)
        finally:
            gdb.events.stop.disconnect(self.on_stop)
        return self.stop_event

    def on_stop(self, event):
        self.stop_event = event

    def next_step(self):
        """Runs to the next step and records it, or ends the trace."""
        if self.step_count >= self.cap:
            raise Finished(self.at_cap())
        if time.monotonic() - self.started >= self.seconds:
            raise Finished({"reason": "time-budget", "seconds": self.seconds})
        self.watch_return(self.last_frames)
        line_started = time.monotonic()
        while True:
            event = self.resume()
            if self.exit_status is not None:
                self.record_exit()
            if self.new_flow is not None:
                self.kill()
                raise Finished({"reason": self.new_flow})
            if isinstance(event, gdb.SignalEvent):
                self.snapshot("signal", self.own_frames())
                self.kill()
                raise Finished({"reason": "signal", "signal": event.stop_signal})
            if self.returned is not None:
                self.snapshot("return", self.own_frames())
                return
            else:
                frames = self.own_frames()
                if frames and self.is_new_place(frames):
                    self.snapshot("line", frames)
                    return
            # A line has its share of the time budget (tracer/drive.py) to reach another.
            now = time.monotonic()
            if now - self.started >= self.seconds or now - line_started >= self.line_seconds:
                self.kill()
                raise Finished({"reason": "unfinished-line",
                                "seconds": round(now - line_started, 1)})

    def is_new_place(self, frames):
        """Whether this stop starts a line: not another part of the line of the last step,
        run again with no other line between (a loop's condition, a call's return)."""
        newest = frames[-1]
        place = self.place_of(newest)
        if place != self.last_place:
            self.same_place_stops = 0
            self.wake_quiet_lines()
            return True
        self.same_place_stops += 1
        if self.same_place_stops >= SAME_LINE_STOPS:
            # A loop inside one line: let it run without stops until another line runs.
            for breakpoint in self.line_breakpoints.get((self.own_file(
                    newest.find_sal().symtab), place[1]), []):
                breakpoint.enabled = False
                self.quiet_lines.append(breakpoint)
        return False

    def wake_quiet_lines(self):
        for breakpoint in self.quiet_lines:
            breakpoint.enabled = True
        self.quiet_lines = []

    def watch_return(self, frames):
        """Watches the running function for its return, when it returns a value, so that the
        step at which it returns can show the value. main's value goes to the runtime."""
        if len(frames) < 2:
            return
        newest = frames[-1]
        function = newest.function()
        if function is None or function.type.target().code == gdb.TYPE_CODE_VOID:
            return
        key = self.frame_key(newest)
        if any(isinstance(bp, ReturnWatch) and bp.frame_key == key for bp in gdb.breakpoints()):
            return
        ReturnWatch(newest, self)

    def place_of(self, frame):
        return (self.frame_key(frame), frame.find_sal().line)

    @staticmethod
    def frame_key(frame):
        depth, older = 0, frame.older()
        while older is not None:
            depth, older = depth + 1, older.older()
        return (str(frame.name()), depth)

    def on_exit(self, event):
        self.exit_status = event.exit_code if hasattr(event, "exit_code") else None
        if self.exit_status is None:
            self.exit_status = "unknown"

    def record_exit(self):
        # The process is gone: the blocks that it never released are shown as the last
        # step saw them.
        step = {"event": "exited", "file": None, "line": None, "frames": [],
                "blocks": [record for id_, record in self.last_records.items()
                           if any(block["id"] == id_ for block in self.memory.blocks.values())],
                "released": []}
        step.update({"output_bytes": file_size(self.stdout_path), "held": "",
                     "errors_bytes": file_size(self.stderr_path)})
        self.record(step)
        status = self.exit_status if isinstance(self.exit_status, int) else None
        raise Finished({"reason": "exited", "status": status})

    def at_cap(self):
        self.kill()
        return {"reason": "step-cap", "cap": self.cap}

    @staticmethod
    def kill():
        try:
            gdb.execute("kill", to_string=True)
        except gdb.error:
            pass


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


class TraceError(Exception):
    """A problem with what was handed to the tracer, said in one line with its remedy."""


class LineBreakpoint(gdb.Breakpoint):
    """A stop at one statement of the program's own code."""

    def __init__(self, pc):
        super().__init__("*0x%x" % pc, internal=True)
        self.silent = True


class ActionBreakpoint(gdb.Breakpoint):
    """A breakpoint at a function's first instruction that asks `action` whether to stop."""

    def __init__(self, name, action):
        super().__init__(name, internal=True)
        self.silent = True
        self.action = action

    def stop(self):
        return self.action()


class ReturnWatch(gdb.FinishBreakpoint):
    """Catches the return of one frame, with the value it returns."""

    def __init__(self, frame, tracer):
        super().__init__(frame, internal=True)
        self.silent = True
        self.tracer = tracer
        self.frame_key = Tracer.frame_key(frame)
        self.function = str(frame.name())

    def stop(self):
        value = self.return_value
        self.tracer.returned = {
            "function": self.function,
            "type": type_name(value.type) if value is not None else None,
            "value": self.tracer.memory.convert_result(value) if value is not None else None,
        }
        return True

    def out_of_scope(self):
        pass  # the frame never returned (a fault, or the end): there is no value to show


class Options:
    def __init__(self, words):
        values = {"--cap": None, "--seconds": None, "--line-seconds": None, "--bytes": None,
                  "--journal": None,
                  "--stdout": None, "--stderr": None, "--remote": None, "--memcheck": "no"}
        roots = []
        while words and words[0].startswith("--"):
            if words[0] == "--root":
                roots.append(words[1])
            elif words[0] in values:
                values[words[0]] = words[1]
            else:
                raise gdb.GdbError("trace-steps: unknown option %s" % words[0])
            words = words[2:]
        if words or None in (values["--cap"], values["--seconds"], values["--line-seconds"],
                             values["--bytes"],
                             values["--journal"], values["--stdout"], values["--stderr"],
                             values["--remote"]):
            raise gdb.GdbError("usage: trace-steps --cap N --seconds S --line-seconds S "
                               "--bytes B --journal FILE --stdout FILE --stderr FILE "
                               "--remote TARGET [--memcheck yes] [--root DIR]...")
        self.cap, self.seconds = int(values["--cap"]), float(values["--seconds"])
        self.line_seconds = float(values["--line-seconds"])
        self.bytes = int(values["--bytes"])
        self.journal, self.stdout, self.stderr = (values["--journal"], values["--stdout"],
                                                  values["--stderr"])
        self.remote, self.memcheck = values["--remote"], values["--memcheck"] == "yes"
        self.roots = roots


class TraceStepsCommand(gdb.Command):
    """trace-steps --cap N --seconds S --line-seconds S --bytes B --journal FILE --stdout FILE
--stderr FILE --remote TARGET [--memcheck yes] [--root DIR]...

Traces the loaded executable, started and stopped at its entry by a GDB server (memcheck's,
through vgdb, or qemu's), from main to its end or a budget, writing the journal FILE. Code in
files below each DIR, and in the folder of the file that holds main, is the program's own."""

    def __init__(self):
        super().__init__("trace-steps", gdb.COMMAND_RUNNING)

    def invoke(self, argument, from_tty):
        options = Options(shlex.split(argument))
        try:
            trace(options)
        except TraceError as error:
            gdb.write("trace: %s\n" % error, gdb.STDERR)
            gdb.execute("quit 1")
        gdb.execute("quit 0")


def trace(options):
    program = gdb.current_progspace().filename
    symbol = gdb.lookup_global_symbol("main")
    if symbol is None or symbol.symtab is None:
        raise TraceError("%s has no debug information for main: build it with the "
                         "`steps` preset (cmake --preset steps), which compiles with -g -O0"
                         % program)
    # The folder of main's file is the program's own too: it may lie outside the project
    # (a program of the tests, say).
    main_file = os.path.realpath(symbol.symtab.fullname())
    options.roots.append(os.path.dirname(main_file))
    memory.load_library_printers()
    tracer = Tracer(options)
    tracer.write("start", program=os.path.splitext(os.path.basename(program))[0],
                 main=tracer.own_path(main_file), pointer_size=tracer.pointer_size)

    def start():
        gdb.execute("target remote %s" % options.remote, to_string=True)

    end = tracer.run(start, options.memcheck)
    tracer.write("end", end=end)
    tracer.journal.close()


TraceStepsCommand()
