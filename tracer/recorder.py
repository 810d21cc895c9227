"""The recorder: runs the program from main to its end or a budget, and at every step writes
to the journal the call stack with its variables, the blocks the program holds, the value a
function has just returned and the output so far. Its parts: stepping (tracer/stepping.py),
scopes and frames (scopes.py), the free store's watch (free_store.py), new threads and
processes (flows.py), values (memory.py), output (output.py) and the journal (journal.py)."""

import gdb

from definedness import Definedness, Unknown
from faults import cause_of
from findings import Findings
from flows import NewFlows
from free_store import FreeStoreWatch
from journal import Journal
from machine import kill, pointer_size
from memory import Memory
from given_input import Input
from output import Output
from scopes import Scopes, function_name
from signal_frames import follow_signal_returns
from stepping import Finished, Stepping
from values import address_of, hex_address, type_name
from waiting_signals import WaitingSignals


class TraceError(Exception):
    """A problem with what was handed to the tracer, said in one line with its remedy."""


class Recorder:
    """Records one run, as `options` (trace.Options) say, into the journal they name."""

    def __init__(self, options):
        self.journal = Journal(options.journal)
        self.scopes = Scopes(options.roots)
        self.memory = Memory(Definedness() if options.memcheck else Unknown())
        self.free_store = FreeStoreWatch(self.memory, self.scopes, self.journal,
                                         options.memcheck)
        self.output = Output(options.stdout, options.stderr)
        self.input = Input(options.program_pid)
        self.flows = NewFlows(options.memcheck, options.remote, options.program_pid)
        self.findings = Findings(options.memcheck, self.scopes)
        self.waiting = WaitingSignals(options.memcheck)
        self.stepping = Stepping(options.budgets, options.line_seconds, self.flows,
                                 self.findings, self.waiting)
        self.memcheck = options.memcheck
        self.last_frames = []  # the own frames of the last step
        self.last_records = {}  # block id -> its record at the last step
        self.last_globals = []  # the values of the own globals at the last step
        # (function, file, line) of the newest frame at the last step: the line that runs
        # until the next
        self.last_place = None
        self.steps_recorded = 0
        self.sources = set()  # the own files whose text the journal holds

    def run(self, start):
        """Starts the program through `start`, runs it to main and records it from there;
        returns how it ended (an `end` of docs/trace-format.md)."""
        gdb.events.exited.connect(self.stepping.on_exit)
        gdb.execute("set pagination off")
        gdb.execute("set confirm off")
        gdb.execute("set print pretty off")
        # The breakpoints stay in the program while it runs, instead of being taken out at
        # every stop and put back at every start: hundreds of messages to the server a step.
        gdb.execute("set breakpoint always-inserted on")
        # Every signal that reaches the program stops GDB, for the step of its arrival: by
        # default, GDB lets SIGALRM, SIGCHLD and a few others through unseen. "all" leaves
        # out the two that GDB takes for its own: SIGTRAP, which memcheck's stops are, and
        # SIGINT, which GDB would keep from the program; the program meets it as it would
        # alone.
        gdb.execute("handle all stop print pass", to_string=True)
        gdb.execute("handle SIGINT stop print pass", to_string=True)
        start()
        # GDB then reads memory in lines of a cache, kept until the program runs again,
        # instead of asking the server for every value: a round trip each through vgdb or
        # QEMU.
        gdb.execute("mem 0 0 cache", to_string=True)
        gdb.execute("set dcache line-size 256", to_string=True)
        if self.memcheck:
            # Until main, memcheck's reports are the runtime's, not the program's: they do not
            # stop it (findings.Findings has them stop it from main on).
            gdb.execute("monitor v.set vgdb-error 999999999", to_string=True)
        gdb.Breakpoint("main", internal=True, temporary=True)
        self.stepping.resume()
        if self.stepping.exit_status is not None:
            raise TraceError("the program ended before main")
        self.output.find_buffer()
        self.input.find_buffer()
        self.free_store.watch()
        self.flows.watch()
        self.waiting.watch(self.flows.pid)
        if not self.memcheck and pointer_size() == 4:
            follow_signal_returns()  # a handler's way back, under qemu-i386
        self.findings.watch()
        self.stepping.stop_at(self.scopes.statements())
        try:
            self.snapshot("line", self.scopes.own_frames())
            while True:
                self.next_step()
        except Finished as finished:
            return finished.end

    def next_step(self):
        """Runs to the next step and records it, or ends the trace."""
        stop = self.stepping.next_stop(self.scopes, self.last_frames,
                                       self.memory.convert_result)
        if stop.event == "exited":
            self.record_exit()
        self.snapshot(stop.event, stop.frames, stop.signal)
        if stop.event == "signal":
            end = {"reason": "signal", "signal": stop.signal}
            cause = self.cause_of_fault(stop.frames)
            if cause is not None:
                end["cause"] = cause
            kill()
            raise Finished(end)

    def cause_of_fault(self, frames):
        """What made the program fault in the newest of its own `frames` (faults.py)."""
        if not frames:
            return None
        sal = frames[-1].find_sal()
        path = self.scopes.own_file(sal.symtab)
        lines = self.scopes.source_text(path).splitlines() if path else []
        line = lines[sal.line - 1] if 0 < sal.line <= len(lines) else ""
        try:
            return cause_of(frames, line, self.memory)
        except (gdb.error, gdb.MemoryError):
            return None

    def snapshot(self, event, frames, arrived=None):
        """Records the step the program is at, with its own `frames`; at an "arrival", the
        signal `arrived`."""
        self.memory.definedness.forget()
        self.last_frames = frames
        self.scopes.note_lines_passed(frames)
        collected, variables = [], {}
        for depth, frame in enumerate(frames):
            pairs = self.scopes.variables(frame, depth)
            collected.append((frame, pairs))
            for symbol, value in pairs:
                if value.address is not None:
                    start = address_of(value.address)
                    variables[(depth, symbol.name)] = (start, value.type.sizeof)
        self.memory.definedness.learn(list(variables.values()) + [
            (block["address"], block["size"]) for block in self.memory.blocks.values()])
        frame_records = [self.frame_record(frame, pairs, variables)
                         for frame, pairs in collected]
        # What the globals hold reaches blocks too, and may type them, before they are
        # recorded; the trace shows no globals, so only tracer/document.py reads them, for
        # the blocks that the program has lost.
        self.last_globals = [self.memory.convert(symbol.value(), variables)
                             for symbol in self.scopes.globals()]
        blocks = [self.memory.block_record(block, variables) for block in
                  sorted(self.memory.blocks.values(), key=lambda b: int(b["id"][1:]))]
        newest = frame_records[-1] if frame_records else None
        step = {
            "event": event,
            "file": newest["file"] if newest else None,
            "line": newest["line"] if newest else None,
            "frames": frame_records,
            "blocks": blocks,
            "released": [self.last_records[id_] for id_ in self.free_store.take_released()
                         if id_ in self.last_records],
        }
        step.update(self.output.state())
        step.update(self.input.state())
        findings = self.findings.take(blocks + step["released"], self.last_place,
                                      self.steps_recorded)
        if findings:
            step["findings"] = findings
        if event == "arrival":
            step["signal"] = arrived
        returned = self.stepping.take_returned()
        if returned is not None:
            step["returned"] = returned
        if self.last_globals:
            step["globals"] = self.last_globals
        self.last_records = {record["id"]: record for record in blocks}
        self.last_place = (newest["function"], newest["file"], newest["line"]) if newest \
            else None
        for frame in frames:
            self.remember_source(frame.find_sal().symtab)
        self.record(step, frames)

    def record_exit(self):
        """Records the step after the process has ended, and ends the trace: the blocks that
        it never released are shown as the last step saw them."""
        live = {block["id"] for block in self.memory.blocks.values()}
        step = {"event": "exited", "file": None, "line": None, "frames": [],
                "blocks": [record for id_, record in self.last_records.items() if id_ in live],
                "released": []}
        if self.last_globals:
            step["globals"] = self.last_globals
        step.update(self.output.state(running=False))
        step.update(self.input.state(running=False))
        # Once the process has ended, memcheck can no longer be asked for its count.
        findings = self.findings.take(list(self.last_records.values()), None,
                                      self.steps_recorded)
        if findings:
            step["findings"] = findings
        self.record(step, [])
        if self.stepping.exit_signal is not None:
            raise Finished({"reason": "signal", "signal": self.stepping.exit_signal})
        status = self.stepping.exit_status
        raise Finished({"reason": "exited", "status": status if isinstance(status, int)
                        else None})

    def record(self, step, frames):
        """Writes `step` to the journal and counts it against the budgets."""
        self.journal.write("step", step=step)
        self.steps_recorded += 1
        self.stepping.stepped(frames, self.journal.step_bytes)

    def frame_record(self, frame, pairs, variables):
        """`frame` as a step lists it, with its variables `pairs` of (symbol, value)."""
        sal = frame.find_sal()
        record = {"function": function_name(frame), "file": self.scopes.own_file(sal.symtab),
                  "line": sal.line, "variables": []}
        through = self.scopes.through(frame)
        if through is not None:
            record["through"] = through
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

    def remember_source(self, symtab):
        """Writes the text of `symtab`'s file to the journal the first time a step is in it,
        if it is the program's own."""
        path = self.scopes.own_file(symtab)
        if path is not None and path not in self.sources:
            self.sources.add(path)
            self.journal.write("source", path=path, text=self.scopes.source_text(path))

    def start_record(self, program, main_file):
        """Writes the journal's first record: the program, the file of main, the pointers."""
        self.journal.write("start", program=program, main=self.scopes.own_path(main_file),
                           pointer_size=pointer_size())
