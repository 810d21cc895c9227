"""Stepping: the program runs at full speed from one stop to the next, stopping at every
statement of its own code and where a function that returns a value returns, and is ended
by its budgets, its exit, a signal, or a thread or process that it starts (flows.py). An
ending ends the program at once: run on, it would deliver output that no step shows."""

import collections
import signal
import time

import gdb

from flows import ending_signal, replaced
from machine import LineBreakpoint, kill
from scopes import frame_key, function_name, place_of
from values import type_name

# A line whose code runs this many times in a row with no other line between is a loop
# inside one line: its stops are switched off until another line runs.
SAME_LINE_STOPS = 50

# What GDB says when its connection to the server (vgdb, or qemu-i386) ends: at its end of
# file, or at a read or write that fails (a connection reset by the server's end).
SERVER_GONE = ("Remote connection closed", "Remote communication error.  Target disconnected.")

# The signals of a fault, which end the trace at the line where they arose (a handler that
# would run on is not followed), and SIGXFSZ, the signal of a write past a traced run's files.
FAULTS = {"SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT", "SIGTRAP", "SIGSYS", "SIGXFSZ"}

# A stop that makes a step: its event (docs/trace-format.md), the program's own frames, and
# the signal of a "signal" stop.
Stop = collections.namedtuple("Stop", "event frames signal")


class Finished(Exception):
    """The trace has ended, for the reason given (an `end` of docs/trace-format.md)."""

    def __init__(self, end):
        super().__init__(end["reason"])
        self.end = end


class Stepping:
    """Runs the program from step to step under the `budgets` of trace_format/facts.json,
    by their names there (steps; seconds, from the first step; bytes, of the steps) and
    `line_seconds` (for one line), until `flows` (flows.NewFlows) sees it start another
    thread or process; memcheck's stops at the errors it reports go to `findings`
    (findings.Findings), and the program runs on. Signals that wait for Valgrind are taken
    by `waiting` (waiting_signals.WaitingSignals) before the program runs on."""

    def __init__(self, budgets, line_seconds, flows, findings, waiting):
        self.budgets, self.line_seconds = budgets, line_seconds
        self.flows = flows
        self.findings = findings  # findings.Findings: memcheck's stops at its errors
        self.waiting = waiting
        self.started = None  # when the first step was taken: the time budget counts from it
        self.step_count = 0
        self.line_breakpoints = {}  # (file, line) -> breakpoints
        self.quiet_lines = []  # breakpoints switched off inside a looping line
        self.last_place = None  # (frame key, line) of the last step
        self.same_place_stops = 0
        self.stop_event = None  # the event of the last stop
        self.exit_status = None  # the program's exit status once it has ended, or "unknown"
        self.exit_signal = None  # the name of the signal that ended the process, if one did
        self.returned = None  # the value a function returned since the last step
        self.return_watches = {}  # frame key -> the ReturnWatch of a frame not yet returned

    def stop_at(self, statements):
        """A breakpoint at each of `statements`, as (file, line, pc). `continue` then runs
        the program at full speed, the libraries included, from one line to the next: far
        cheaper than single-stepping under memcheck or QEMU, and a line that loops forever
        cannot keep GDB from answering."""
        starts = {pc for _, _, pc in statements}
        for name, line, pc in statements:
            self.line_breakpoints.setdefault((name, line), []).append(
                LineBreakpoint(pc, pc + 1 in starts))

    def on_exit(self, event):
        """GDB's exited event: notes the exit status."""
        self.exit_status = event.exit_code if hasattr(event, "exit_code") else None
        if self.exit_status is None:
            self.exit_status = "unknown"
            self.exit_signal = exit_signal()

    def on_stop(self, event):
        """GDB's stop event: kept for `resume`."""
        self.stop_event = event

    def resume(self):
        """Lets the program run to its next stop; returns the stop event (None at the end)."""
        self.stop_event = None
        gdb.events.stop.connect(self.on_stop)
        try:
            if not self.waiting.take():
                gdb.execute("continue", to_string=True)
        except gdb.error as error:
            # The server ends with the program's process when SIGKILL ends it, before it
            # can tell GDB.
            if not any(words in str(error) for words in SERVER_GONE) or self.flows.pid is None:
                raise
            self.exit_status = "unknown"
            self.exit_signal = ending_signal(self.flows.pid)
            if self.exit_signal is None and replaced(self.flows.pid):
                # A raw execve: the server does not follow the program it becomes.
                self.exit_status = None
                raise Finished({"reason": "process"})
            if self.exit_signal is None:
                raise
        finally:
            gdb.events.stop.disconnect(self.on_stop)
        return self.stop_event

    def stepped(self, frames, step_bytes):
        """Counts a step, taken with the own `frames`, after which the steps written come to
        `step_bytes`; ends the trace when they reach the size budget."""
        if self.started is None:
            self.started = time.monotonic()
        self.step_count += 1
        if frames:
            self.last_place = place_of(frames[-1])
        if step_bytes >= self.budgets["bytes"]:
            kill()
            raise Finished({"reason": "size-budget", "bytes": self.budgets["bytes"]})

    def next_stop(self, scopes, last_frames, convert_result):
        """Runs to the next stop that makes a step, and returns it; or ends the trace. The
        frames of the last step are watched for a return, whose value `convert_result`
        converts."""
        if self.step_count >= self.budgets["steps"]:
            kill()
            raise Finished({"reason": "step-cap", "steps": self.budgets["steps"]})
        if time.monotonic() - self.started >= self.budgets["seconds"]:
            kill()
            raise Finished({"reason": "time-budget", "seconds": self.budgets["seconds"]})
        self.watch_return(last_frames, convert_result)
        line_started = time.monotonic()
        while True:
            event = self.resume()
            if self.exit_status is not None:
                return Stop("exited", [], None)
            if self.flows.check(event):
                self.flows.end_children()
                kill()
                raise Finished(self.flows.end())
            if self.findings.noted(event):
                pass  # memcheck's stop at an error it reports: the line runs on
            elif isinstance(event, gdb.SignalEvent):
                if event.stop_signal in FAULTS:
                    return Stop("signal", scopes.own_frames(), event.stop_signal)
                # Delivered when the program runs on: its handler's lines are steps, or it
                # ends the process (on_exit), or it is ignored, as in the program's own run.
                return Stop("arrival", scopes.own_frames(), event.stop_signal)
            elif self.returned is not None:
                return Stop("return", scopes.own_frames(), None)
            else:
                frames = scopes.own_frames()
                if frames and self.is_new_place(scopes, frames):
                    return Stop("line", frames, None)
            # A line has its share of the time budget (tracer/drive.py) to reach another;
            # the budget itself, spent within a line, is still the time budget.
            now = time.monotonic()
            if now - self.started >= self.budgets["seconds"]:
                kill()
                raise Finished({"reason": "time-budget", "seconds": self.budgets["seconds"]})
            if now - line_started >= self.line_seconds:
                kill()
                raise Finished({"reason": "unfinished-line",
                                "seconds": round(now - line_started, 1)})

    def is_new_place(self, scopes, frames):
        """Whether this stop starts a line: not another part of the line of the last step,
        run again with no other line between (a loop's condition, a call's return)."""
        newest = frames[-1]
        place = place_of(newest)
        if place != self.last_place:
            self.same_place_stops = 0
            self.wake_quiet_lines()
            return True
        self.same_place_stops += 1
        if self.same_place_stops >= SAME_LINE_STOPS:
            # A loop inside one line: let it run without stops until another line runs.
            for breakpoint in self.line_breakpoints.get((scopes.own_file(
                    newest.find_sal().symtab), place[1]), []):
                breakpoint.enabled = False
                self.quiet_lines.append(breakpoint)
        return False

    def wake_quiet_lines(self):
        """Switches the stops of a looping line back on: another line runs."""
        for breakpoint in self.quiet_lines:
            breakpoint.enabled = True
        self.quiet_lines = []

    def watch_return(self, frames, convert_result):
        """Watches the running function for its return, when it returns a value, so that the
        step at which it returns can show the value. main's value goes to the runtime."""
        self.forget_frames_gone(frames)
        if len(frames) < 2:
            return
        newest = frames[-1]
        function = newest.function()
        if function is None or function.type.target().code == gdb.TYPE_CODE_VOID:
            return
        key = frame_key(newest)
        if key in self.return_watches and self.return_watches[key].is_valid():
            return
        self.return_watches[key] = ReturnWatch(newest, self, convert_result)

    def forget_frames_gone(self, frames):
        """Deletes the watches of frames that are not among `frames`: an exception unwound
        them, and a watch left behind would stop at a later call's line with a return that
        did not happen, and stand for a later frame at the same place, which then had
        none."""
        live = {frame_key(frame) for frame in frames}
        for key in [key for key in self.return_watches if key not in live]:
            watch = self.return_watches.pop(key)
            if watch.is_valid():
                watch.delete()

    def take_returned(self):
        """The value returned since the last step, or None; forgotten once taken."""
        returned, self.returned = self.returned, None
        return returned


def exit_signal():
    """The name of the signal that has just ended the process (SIGKILL, which no stop comes
    before, or one delivered after its arrival), or None where none did or GDB was not
    told."""
    try:
        number = int(gdb.parse_and_eval("$_exitsignal"))
    except (gdb.error, ValueError):
        return None  # void: the process exited, or the server did not say why
    try:
        return signal.Signals(number).name
    except ValueError:
        return "SIG%d" % number


class ReturnWatch(gdb.FinishBreakpoint):
    """Catches the return of one frame, with the value it returns, for `stepping`."""

    def __init__(self, frame, stepping, convert_result):
        super().__init__(frame, internal=True)
        self.silent = True
        self.stepping, self.convert_result = stepping, convert_result
        self.frame_key = frame_key(frame)
        self.function = function_name(frame)

    def stop(self):
        """Notes the value returned, and stops for its step."""
        value = self.return_value
        self.stepping.returned = {
            "function": self.function,
            "type": type_name(value.type) if value is not None else None,
            "value": self.convert_result(value) if value is not None else None,
        }
        return True

    def out_of_scope(self):
        """The frame never returned (a fault, or the end): there is no value to show."""
