"""Signals that wait for Valgrind. Under memcheck, a signal sent to the program from outside
it (an alarm's, another process's kill) is held by the kernel, blocked, until Valgrind asks
for it: at a system call that may block, at a change of the signal mask, and once the
program has run 100,000 blocks of code (Valgrind's units of translation) since it last
asked. Run under memcheck alone, the program gets there within milliseconds; stopped at every line, it runs a few blocks a step, and the signal
would come thousands of steps late, or never.

So at a stop where such a signal waits, the program is made to ask: GDB calls
`sigprocmask(SIG_BLOCK, NULL, NULL)` in it, which changes nothing, and on whose system call
Valgrind looks for signals. A signal the program does not block then stops GDB inside that
call: its arrival is a step at the line the program stands at (the call's own frames are
not the program's, scopes.Scopes leaves them out). Run on, the program delivers it: a
handler runs on top of the call, the call returns to GDB, which puts back every register as
it was at the line, and the line runs. A signal that ends the program ends it there."""

import gdb

from machine import symbol_exists

# Asks Valgrind to look for signals; the mask given is none, so nothing changes.
ASK = "call (void)sigprocmask(0, 0, 0)"


class WaitingSignals:
    """Has Valgrind take the signals that wait for it in its process, under memcheck (under
    QEMU, signals reach the program as they come)."""

    def __init__(self, memcheck):
        self.memcheck = memcheck
        self.pid = None  # Valgrind's process, once known (watch)
        self.unanswered = 0  # the signals waiting when asking last delivered none

    def watch(self, pid):
        """Starts looking at the process `pid` for signals that wait: where the program
        has a sigprocmask to call (a static build has it only if it uses it)."""
        if self.memcheck and pid is not None and symbol_exists("sigprocmask"):
            self.pid = pid

    def take(self):
        """Asks for the signals that wait, if any the program may not block; whether the
        program stopped or ended meanwhile (a signal arrived), as GDB's events then say."""
        if self.pid is None:
            return False
        waiting = pending(self.pid)
        # Signals that the program blocks wait as they would in its own run; Valgrind
        # looks again by itself when the program changes its mask.
        if waiting == 0 or waiting == self.unanswered:
            return False
        events = []
        note = events.append
        gdb.events.stop.connect(note)
        gdb.events.exited.connect(note)
        try:
            gdb.execute(ASK, to_string=True)
        except gdb.error:
            if events:
                return True  # stopped by the signal inside the call, or ended by it
            self.pid = None  # a call that cannot be made: signals come at Valgrind's pace
            return False
        finally:
            gdb.events.stop.disconnect(note)
            gdb.events.exited.disconnect(note)
        self.unanswered = pending(self.pid)
        return False


def pending(pid):
    """The signals that wait in the kernel for the process `pid` and its first thread, as a
    mask with bit n - 1 for signal n; 0 once the process has gone."""
    try:
        with open("/proc/%d/status" % pid) as stream:
            fields = dict(line.split(":", 1) for line in stream if ":" in line)
    except OSError:
        return 0
    return int(fields["SigPnd"], 16) | int(fields["ShdPnd"], 16)
