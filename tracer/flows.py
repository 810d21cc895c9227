"""Notices the program starting another thread or process, by any means: breakpoints on the
C library's functions that start one, the system calls that do it caught where the GDB
server can catch them (memcheck's; qemu-i386's catches none), and the process's tasks and
children, as /proc shows them, at every stop. The process is Valgrind's or QEMU's, which
runs the program.

Under memcheck it notices too the program asking the C library's kill to signal every
process it may (the id -1), which in its sandbox reaches vgdb, the tracer's link to it, and
nothing else but the sandbox's first process, which no signal from inside reaches
(tracer/sandbox.py); Linux spares the sender. Under QEMU no other process shares the
sandbox, and the run goes on. (A raw system call to that end is not noticed.)"""

import os
import re
import signal
import time

import gdb

from machine import ActionBreakpoint, pointer_size, symbol_exists

# The C library's functions that start another thread or process, and what each starts.
STARTERS = {"pthread_create": "thread", "fork": "process", "vfork": "process",
            "posix_spawn": "process", "posix_spawnp": "process", "system": "process",
            "execve": "process"}
# The system calls that start a thread or a process, by their numbers on 64-bit and on
# 32-bit x86; clone and clone3 start a thread when their flags have CLONE_THREAD.
CALLS = {8: {"fork": 57, "vfork": 58, "clone": 56, "clone3": 435},
         4: {"fork": 2, "vfork": 190, "clone": 120, "clone3": 435}}
CLONE_THREAD = 0x10000
# The signals whose default neither ends nor stops a process: sent to every process, they
# leave vgdb as it was (0 is no signal, only the question whether one may be sent).
HARMLESS = {0, signal.SIGCONT, signal.SIGCHLD, signal.SIGURG, signal.SIGWINCH}


class NewFlows:
    """Watches for a new thread or process; `reason` says which, once one has started."""

    def __init__(self, memcheck, remote, pid=0):
        self.memcheck = memcheck
        self.remote = remote  # the GDB server's address: qemu-i386's socket without memcheck
        # The program's process as the driver knows it, where it does (0: found here). The
        # server's own word on it is an id in the program's sandbox, not this one's.
        self.given_pid = pid
        # "thread" or "process", once the program has started one; or "signals-all"
        self.reason = None
        self.signal = None  # the signal, where the reason is "signals-all"
        self.catchpoint = None  # the catchpoint of the system calls, under memcheck
        self.pid = None  # the process that runs the program, where it can be found
        self.tasks = 0  # its tasks at main: QEMU has threads of its own

    def watch(self):
        """Breakpoints on the starters, and the system calls caught, or /proc read."""
        for name, reason in STARTERS.items():
            if symbol_exists(name):
                ActionBreakpoint(name, lambda reason=reason: self.started(reason))
        if self.memcheck and symbol_exists("kill"):
            ActionBreakpoint("kill", self.signals_all)
        if self.memcheck:
            numbers = " ".join(str(number) for number in CALLS[pointer_size()].values())
            gdb.execute("catch syscall %s" % numbers, to_string=True)
            self.catchpoint = gdb.breakpoints()[-1]
        if self.given_pid:
            self.pid = self.given_pid
        else:
            self.pid = memcheck_pid() if self.memcheck else qemu_pid(self.remote)
        self.tasks = len(tasks_of(self.pid)) if self.pid is not None else 0

    def started(self, reason):
        """A starter was called: the trace ends at this stop."""
        self.reason = reason
        return True

    def check(self, event):
        """After the stop `event`: whether a thread or process has started (then `reason`
        says which)."""
        if self.reason is None and self.catchpoint is not None \
                and isinstance(event, gdb.BreakpointEvent) \
                and self.catchpoint in event.breakpoints:
            self.reason = self.caught()
        if self.reason is None and self.pid is not None:
            self.reason = self.in_proc()
        return self.reason is not None

    def signals_all(self):
        """At the entry of the C library's kill: whether it sends every process a signal
        that vgdb would not outlive (then the trace ends at this stop)."""
        if pointer_size() == 8:
            target, number = (int(gdb.parse_and_eval(word)) for word in ("$rdi", "$rsi"))
        else:
            target, number = (int(gdb.parse_and_eval("*(int *)($esp + %d)" % offset))
                              for offset in (4, 8))
        # The id is a pid_t, 32 bits wide on both.
        if target & 0xFFFFFFFF != 0xFFFFFFFF or number in HARMLESS:
            return False
        self.reason, self.signal = "signals-all", number
        return True

    def end(self):
        """The trace's end (docs/trace-format.md), once `check` has seen why."""
        if self.reason == "signals-all":
            return {"reason": self.reason, "signal": signal.Signals(self.signal).name}
        return {"reason": self.reason}

    def caught(self):
        """What the system call at which the program is stopped starts."""
        numbers = CALLS[pointer_size()]
        if pointer_size() == 8:
            number, first = int(gdb.parse_and_eval("$rax")), int(gdb.parse_and_eval("$rdi"))
        else:
            number, first = int(gdb.parse_and_eval("$eax")), int(gdb.parse_and_eval("$ebx"))
        if number == numbers["clone3"]:
            # Its first argument points to its arguments, which open with the flags.
            flags = bytes(gdb.selected_inferior().read_memory(first, 8))
            first = int.from_bytes(flags, "little")
        if number in (numbers["clone"], numbers["clone3"]) and first & CLONE_THREAD:
            return "thread"
        return "process"

    def in_proc(self):
        """"process" when the process has a child, "thread" when it has more tasks than
        at main, else None."""
        if self.children():
            return "process"
        return "thread" if len(tasks_of(self.pid)) > self.tasks else None

    def children(self):
        """The ids of the children of the process, as /proc lists them."""
        found = []
        for task in tasks_of(self.pid) if self.pid is not None else []:
            try:
                with open("/proc/%d/task/%s/children" % (self.pid, task)) as stream:
                    found.extend(int(word) for word in stream.read().split())
            except OSError:
                continue  # a task that has just ended
        return found

    def end_children(self):
        """Ends the children that the program has started, before the program itself: a
        child of a program under memcheck waits for GDB forever."""
        for child in self.children():
            try:
                os.kill(child, signal.SIGKILL)
            except OSError:
                pass  # it has ended by itself


def ending_signal(pid):
    """The name of the signal that ended the process `pid`, which its parent has not yet
    reaped, or None: the exit code in its /proc stat (its 52nd field), once it is a zombie."""
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as stream:
                fields = stream.read().rsplit(")", 1)[1].split()
        except OSError:
            return None
        if fields[0] == "Z":
            status = int(fields[49])
            return signal.Signals(status & 0x7f).name if status & 0x7f else None
        time.sleep(0.05)
    return None


def replaced(pid):
    """Whether the process `pid` no longer runs memcheck or QEMU: it has replaced the program
    with another (a raw execve, which neither server follows), now running or ended."""
    try:
        name = os.path.basename(os.readlink("/proc/%d/exe" % pid))
    except OSError:
        try:
            with open("/proc/%d/stat" % pid) as stream:
                return stream.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return False
    return not name.startswith(("memcheck-", "qemu-"))


def tasks_of(pid):
    """The ids of the tasks (threads) of the process `pid`, none once it has gone."""
    try:
        return os.listdir("/proc/%d/task" % pid)
    except OSError:
        return []


def memcheck_pid():
    """The process of Valgrind that runs the program, as its GDB server names the system's
    thread of the program's first thread (GDB itself sees a made-up process id)."""
    text = gdb.execute("monitor v.info scheduler", to_string=True)
    match = re.search(r"lwpid (\d+)", text)
    return int(match.group(1)) if match else None


def qemu_pid(socket):
    """The process of qemu-i386 that serves GDB at `socket`: the one started with `-g
    socket`, whose path is the driver's own. None where there is none to be seen."""
    wanted = ["-g", socket]
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as stream:
                words = stream.read().decode("utf-8", "replace").split("\0")
        except OSError:
            continue
        if any(words[i:i + 2] == wanted for i in range(len(words) - 1)):
            return int(entry)
    return None
