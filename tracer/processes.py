"""The processes the tracer starts, and what it does to leave none behind: each started so
that it dies with the tracer, every orphan that the program leaves adopted by the tracer, all
of them ended at the end, and SIGTERM, SIGINT and SIGHUP turned into an exception that the
tracer cleans up after. Its temporary folder goes when it ends, however it ends: even
SIGKILL, after which the tracer itself cleans up nothing. Linux only (prctl(2) and /proc)."""

import ctypes
import os
import resource
import shutil
import signal
import subprocess
import sys
import time

# What Linux defines for prctl(2), which Python's standard library does not wrap.
PR_SET_PDEATHSIG, PR_SET_CHILD_SUBREAPER = 1, 36
INTERRUPTS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


class Interrupted(Exception):
    """A signal asked the tracer to stop; its number is the argument."""


def catch_interrupts():
    """From now on SIGTERM, SIGINT and SIGHUP raise Interrupted, once."""
    for number in INTERRUPTS:
        signal.signal(number, interrupt)


def end_with_ancestors():
    """From now on the end of the process that started this one, however it ends (SIGKILL
    too), is SIGTERM to this one: the build's step that runs the tracer, killed, takes it
    along. So is the end of any process above it (Ninja, CMake), once ancestors_ended is
    asked: a build killed stops its traces, which ends what it left running (Ninja starts
    nothing after a failed step)."""
    prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    ANCESTORS.extend(lineage(os.getppid()))


# The processes above this one, each as (id, start time), for ancestors_ended.
ANCESTORS = []


def lineage(pid):
    """The process `pid` and those above it, up to process 1 (not included), each as (id,
    start time): an id may be taken again by another process once its own has ended."""
    found = []
    while pid > 1:
        state = process_state(pid)
        if state is None:
            break
        found.append((pid, state[2]))
        pid = state[1]
    return found


def process_state(pid):
    """The state (a letter: Z for a process that has ended, not yet reaped), parent and
    start time of the process `pid`, from /proc; None where there is none."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as stream:
            fields = stream.read().rsplit(b")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return fields[0], int(fields[1]), int(fields[19])


def ancestors_ended():
    """Sends this process SIGTERM, as the end of its parent does, if a process above it
    (end_with_ancestors) has ended."""
    for pid, started in ANCESTORS:
        state = process_state(pid)
        if state is None or state[0] == b"Z" or state[2] != started:
            os.kill(os.getpid(), signal.SIGTERM)
            return


def interrupt(number, _frame):
    """A signal's handler: once, since ending the run must not be cut short in its turn."""
    ignore_interrupts()
    raise Interrupted(number)


def ignore_interrupts():
    """From now on SIGTERM, SIGINT and SIGHUP change nothing: the tracer is ending."""
    # A handler that does nothing, not SIG_IGN: a second signal that arrived before this
    # call (SIGINT to the group, then SIGTERM from the build's step) is still handled by
    # Python afterwards, which raises an error where the handler has become SIG_IGN.
    for number in INTERRUPTS:
        signal.signal(number, lambda *_: None)


def adopt_orphans():
    """Whatever the program starts, and however it leaves it behind, becomes this process's
    child when its parent ends, so that end_descendants finds it."""
    prctl(PR_SET_CHILD_SUBREAPER, 1)


def prctl(option, value):
    """Linux's prctl(2) with one argument; OSError when it fails."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(option, ctypes.c_ulong(value), 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl: " + os.strerror(ctypes.get_errno()))


def start(command, stdout, stderr, file_limit, environment=None, stdin=subprocess.DEVNULL,
          cwd=None):
    """Starts `command`, which dies with the tracer, whatever ends the tracer; unless
    `file_limit` is None, it may write no file past that many bytes (the signal SIGXFSZ)."""
    def in_the_child():
        prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if file_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit,) * 2)
    return subprocess.Popen(command, stdin=stdin, stdout=stdout, stderr=stderr,
                            env=environment, preexec_fn=in_the_child, cwd=cwd)


# What keeps a temporary folder (temporary_folder): it makes the folder, says its path on a
# line, and removes it once its standard input ends, which is when the tracer has ended.
KEEPER = """import os, shutil, sys, tempfile
folder = tempfile.mkdtemp(prefix="trace-")
try:
    os.write(1, folder.encode() + b"\\n")
finally:
    while os.read(0, 1):
        pass
    shutil.rmtree(folder, ignore_errors=True)
"""
# The keepers of this process's folders, by process id, each with the end of the pipe that
# is its standard input: end_descendants leaves them be.
KEEPERS = {}


def temporary_folder():
    """A new temporary folder (in TMPDIR, else /tmp), which goes when this process ends. A
    keeper made it and removes it when the pipe that only this process holds is closed:
    the kernel closes it however this process ends. The keeper is in a session of its own,
    so that no signal to the tracer's process group reaches it, and it holds back SIGTERM,
    SIGINT and SIGHUP (held here when it starts, they stay held through exec): it ends when
    the tracer has. Only SIGKILL to the keeper itself would leave the folder behind."""
    reading, writing = os.pipe()
    held = signal.pthread_sigmask(signal.SIG_BLOCK, INTERRUPTS)
    try:
        keeper = subprocess.Popen([sys.executable, "-I", "-S", "-c", KEEPER], stdin=reading,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        os.close(reading)
    KEEPERS[keeper.pid] = (keeper, writing)
    folder = keeper.stdout.readline().decode("utf-8", "surrogateescape").rstrip("\n")
    keeper.stdout.close()
    if not folder:
        remove_folder(None, keeper.pid)
        raise OSError("no temporary folder could be made (in TMPDIR, else /tmp)")
    return folder, keeper.pid


def remove_folder(folder, keeper):
    """Removes the temporary `folder`, and ends its keeper (the id that temporary_folder
    gave with it)."""
    if folder is not None:
        shutil.rmtree(folder, ignore_errors=True)
    process, writing = KEEPERS.pop(keeper)
    os.close(writing)
    process.wait()


def end_descendants():
    """Kills every process descended from this one and reaps those that are its children:
    GDB, vgdb, Valgrind, QEMU, the program, and whatever the program started; but not the
    keepers of its folders. A process whose parent ends becomes this one's child
    (PR_SET_CHILD_SUBREAPER), so that none escapes; the search goes on until none is left,
    or for 10 s."""
    deadline = time.monotonic() + 10
    while True:
        found = [pid for pid in descendants(os.getpid()) if pid not in KEEPERS]
        for pid in found:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        reap_children()
        if not found or time.monotonic() > deadline:
            return
        time.sleep(0.01)


def descendants(root):
    """The processes descended from `root`, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as stream:
                fields = stream.read().rsplit(b")", 1)[1].split()
        except (OSError, IndexError):
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, waiting = [], [root]
    while waiting:
        for child in children.get(waiting.pop(), []):
            found.append(child)
            waiting.append(child)
    return found


def reap_children():
    """Collects the status of every child that has ended, so that none stays a zombie."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return
