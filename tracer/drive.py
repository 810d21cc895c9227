"""Traces one executable built with debug information, step by step, under GDB: writes
OUT.json (docs/trace-format.md) and OUT.txt, the same steps as text. The program runs in a
sandbox (tracer/sandbox.py), or not at all.

    tracer/trace.sh [--steps N] [--seconds S] [--bytes B] [--qemu] [--stdin FILE]
                    EXECUTABLE OUT.json

A 64-bit x86 executable runs under Valgrind's memcheck, which GDB reaches through vgdb and
asks at every step which bytes the program has set. A 32-bit x86 one runs under memcheck
too where this machine runs 32-bit code (one linked to the shared C library needs that
library's symbols: Debian's libc6-dbg:i386), and otherwise (or with --qemu) under
qemu-i386, which takes static programs only: there nothing can tell which bytes are set
nor find what memcheck finds, and the trace says so. The budgets bound the
steps, the time from the first step and the size of a trace, whatever the program; their
defaults are in trace_format/facts.json. The program reads the file given by --stdin as
its standard input, and an empty one without it.

Any problem is one line on standard error and a non-zero status, and then no trace is left
behind: a trace that exists is complete, or says why it is not. The tracer replaces only an
earlier trace (OUT.json of the format, OUT.txt of its text form), never another file.

SIGTERM, SIGINT or SIGHUP, to the tracer or to its process group, ends every process it
started and whatever the program started, removes its temporary folder and leaves an
earlier trace as it was: one line, and the status 128 + the signal's number. SIGKILL to any
of its processes (this one, GDB, bwrap, memcheck, vgdb, QEMU) ends them all as well, since
each dies with the process that started it, and its temporary folder goes all the same
(tracer/processes.py)."""

import errno
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import time

# The trace format's reader and facts, which the page builder and the README's checks share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "trace_format"))
import document  # noqa: E402
from processes import (Interrupted, catch_interrupts, adopt_orphans, end_descendants,  # noqa: E402
                       ancestors_ended, end_with_ancestors, ignore_interrupts, start,
                       descendants, prctl, remove_folder, temporary_folder, INTERRUPTS,
                       PR_SET_PDEATHSIG)
import sandbox  # noqa: E402
import trace_reading  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
USAGE = ("usage: tracer/trace.sh [--%s N]... [--qemu] [--stdin FILE] EXECUTABLE OUTPUT.json"
         % "|".join(trace_reading.facts()["budgets"]))
# The time budget counts from the first step. Before it, GDB and the program have this long
# to start and reach main, however loaded the machine.
STARTUP = 60.0
# After it, they are given this long past the time budget to end by themselves, and a line
# this long past its share (tracer/trace.py) to finish, before the driver stops them: a line
# that loops inside code that makes no stop.
GRACE = 5.0
# The ELF header tells each architecture of trace_format/facts.json by its pointer size: the
# class (byte 4: 2 for 8-byte pointers, 1 for 4-byte ones) and the machine (bytes 18-19: 62
# for x86-64, 3 for i386). The 32-bit one is the one that memcheck may not run here.
ELF_HEADERS = {8: (2, 62), 4: (1, 3)}
# Valgrind's memcheck for 32-bit x86, a 32-bit program itself, in Valgrind's folder of tools.
MEMCHECK_32 = "memcheck-x86-linux"
# What a run under qemu-i386 cannot see, which memcheck sees: the page shows it with the run.
UNDER_QEMU = ("the program ran under qemu-i386, which cannot tell which bytes the program has "
              "set, nor find what memcheck finds: a read or write outside a block, a block "
              "used after its release or released twice")


class Refusal(Exception):
    """Why no trace can be written, in one line."""


def main(arguments):
    catch_interrupts()
    end_with_ancestors()
    owned = []
    try:
        adopt_orphans()
        budgets, emulate, given, executable, output = parse(arguments)
        owned = owned_outputs(executable, output)
        trace = run(budgets, emulate, executable, given)
        ignore_interrupts()
        os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
        # Written whole or not at all: a trace that exists is complete.
        write_whole({output: json.dumps(trace, separators=(",", ":"), ensure_ascii=False),
                     text_path(output): document.text_of(trace)})
    except Interrupted as interrupted:
        ignore_interrupts()
        print("trace: %s: interrupted by %s: no trace written, and an earlier one, if any, "
              "left as it was" % (name_of(arguments),
                                  signal.Signals(interrupted.args[0]).name), file=sys.stderr)
        return 128 + interrupted.args[0]
    except Exception as error:  # noqa: BLE001 - any fault of the tracer is still one line
        ignore_interrupts()
        # A trace of an earlier run would pass for this one's.
        for path in owned:
            if os.path.exists(path):
                os.remove(path)
        if isinstance(error, Refusal):
            print("trace: %s" % error, file=sys.stderr)
        else:
            print("trace: %s: internal error: %s: %s" % (
                name_of(arguments), type(error).__name__, error), file=sys.stderr)
        return 1
    finally:
        end_descendants()
    return 0


def name_of(arguments):
    """The executable named in `arguments`, for a line that says what failed."""
    return arguments[-2] if len(arguments) >= 2 else "?"


def parse(arguments):
    budgets = dict(trace_reading.facts()["budgets"])
    # Each budget's option is its name in trace_format/facts.json.
    names = {"--" + name: name for name in budgets}
    emulate, given = False, None
    while arguments and arguments[0] in list(names) + ["--qemu", "--stdin"]:
        if arguments[0] == "--qemu":
            emulate, arguments = True, arguments[1:]
            continue
        if len(arguments) < 2:
            raise Refusal(USAGE)
        if arguments[0] == "--stdin":
            given, arguments = arguments[1], arguments[2:]
            refuse_input(given)
            continue
        name, text = arguments[0], arguments[1]
        try:
            value = float(text)
        except ValueError:
            value = 0.0
        if math.isfinite(value) and value.is_integer():
            value = int(value)
        if not (math.isfinite(value) and value > 0):
            raise Refusal("%s takes a finite number greater than 0, not %r" % (name, text))
        budgets[names[name]] = value
        arguments = arguments[2:]
    if len(arguments) != 2:
        raise Refusal(USAGE)
    return budgets, emulate, given, arguments[0], arguments[1]


def refuse_input(given):
    """Refuses, at once, a standard input that is not a regular file of at most
    document.FILE_LIMIT bytes: a named pipe or a device may never end, and a file is read
    whole to show it."""
    if not os.path.exists(given):
        raise Refusal("--stdin %s: no such file, to give the program as its standard "
                      "input" % given)
    if not os.path.isfile(given):
        raise Refusal("--stdin %s: not a regular file (a named pipe, a device or a folder): "
                      "a program's standard input is a file" % given)
    size = os.path.getsize(given)
    if size > document.FILE_LIMIT:
        raise Refusal("--stdin %s: %d bytes, more than the %d bytes that a traced program "
                      "may be given as its standard input" % (given, size, document.FILE_LIMIT))


def owned_outputs(executable, output):
    """The files of an earlier trace at `output` that a new one replaces, after refusing an
    output that the tracer did not write: the executable itself, say, or a user's file."""
    if not output.endswith(".json"):
        raise Refusal("%s: a trace's name ends in .json (its text goes beside it, in .txt)"
                      % output)
    if os.path.exists(executable) and os.path.exists(output) and \
            os.path.samefile(executable, output):
        raise Refusal("%s: the output is the executable itself" % output)
    owned = []
    for path, ours in ((output, is_a_trace), (text_path(output), is_a_trace_text)):
        if os.path.lexists(path):
            if not (os.path.isfile(path) and ours(path)):
                raise Refusal("%s exists and is not a trace's: the tracer replaces only its "
                              "own files; remove it or choose another output" % path)
            owned.append(path)
    return owned


def is_a_trace(path):
    """Whether `path` is a trace, by its "format": of this version of the format or of
    another, such as a build's traces written before the format changed."""
    try:
        with open(path, encoding="utf-8") as stream:
            found = json.load(stream)
    except (OSError, ValueError):
        return False
    family = trace_reading.facts()["format"].split("/")[0] + "/"
    return isinstance(found, dict) and str(found.get("format")).startswith(family)


def is_a_trace_text(path):
    """Whether `path` opens as document.text_of's text does."""
    try:
        with open(path, encoding="utf-8") as stream:
            first = stream.readline(1000)
    except (OSError, ValueError):
        return False
    return re.fullmatch(r"\S+ \([\w-]+, \d+-byte pointers\): \d+ steps\n", first) is not None


def architecture_of(executable):
    """The name that trace_format/facts.json gives the executable's architecture, from its
    ELF header."""
    if not os.path.exists(executable):
        raise Refusal("%s: no such file" % executable)
    if not (os.path.isfile(executable) and os.access(executable, os.X_OK)):
        raise Refusal("%s: not an executable file" % executable)
    with open(executable, "rb") as stream:
        header = stream.read(20)
    if header[:4] != b"\x7fELF":
        raise Refusal("%s: not an ELF executable" % executable)
    architectures = {ELF_HEADERS[size]: name
                     for name, size in trace_reading.facts()["architectures"].items()}
    architecture = architectures.get((header[4], int.from_bytes(header[18:20], "little")))
    if architecture is None:
        raise Refusal("%s: not an executable of %s" % (executable,
                                                        " or ".join(architectures.values())))
    return architecture


def is_32_bit(architecture):
    """Whether `architecture`, one of trace_format/facts.json, has 4-byte pointers."""
    return trace_reading.facts()["architectures"][architecture] == 4


def tool(variable, name, package):
    path = shutil.which(os.environ.get(variable, name))
    if path is None:
        raise Refusal("no %s here: install Debian's %s (apt-get install %s)" % (
            os.environ.get(variable, name), package, package))
    return path


# The largest move of the stack pointer that memcheck takes for a frame, not a switch to
# another stack. Its 2 MB default is less than a frame a learner writes (a 6.25 MB array):
# 32-bit memcheck then holds such a frame's bytes for no one's, and reports the program's
# writes to them as invalid. The program has one stack and no other to switch to; 64 MB is
# eight times the stack that Linux gives a program by default (ulimit -s: 8 MB).
MAX_STACKFRAME = 64 * 1024 * 1024


def why_not_memcheck(valgrind, architecture, executable):
    """None where memcheck can run `executable`, of `architecture`, here; else why not, in
    words that name the remedy. Its 32-bit tool is a 32-bit program, which some kernels
    refuse to run ("Exec format error"), and which a Valgrind built without it lacks."""
    if not is_32_bit(architecture):
        return None
    return why_not_memcheck_32(valgrind) or why_not_dynamic_32(valgrind, executable)


def why_not_memcheck_32(valgrind):
    """Why Valgrind's 32-bit memcheck itself cannot run here, if it cannot."""
    folder = os.environ.get("VALGRIND_LIB") or os.path.join(
        os.path.dirname(os.path.realpath(valgrind)), "..", "libexec", "valgrind")
    path = os.path.normpath(os.path.join(folder, MEMCHECK_32))
    if not os.path.isfile(path):
        return ("Valgrind's memcheck for 32-bit programs, %s, is not installed here (Debian's "
                "valgrind package installs it: apt-get install --reinstall valgrind)" % path)
    try:
        subprocess.run([path, "--version"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10, check=False)
        return None
    except OSError as error:
        if error.errno == errno.ENOEXEC:
            return "this machine runs no 32-bit code, and so no 32-bit program under memcheck"
        return "Valgrind's memcheck for 32-bit programs, %s, does not run: %s" % (
            path, error.strerror)
    except subprocess.TimeoutExpired:
        return "Valgrind's memcheck for 32-bit programs, %s, does not answer" % path


# What memcheck needs to start a dynamically linked 32-bit program, and how Debian gives it.
LIBC_DEBUG_32 = ("the debugging information of the 32-bit C library, which is not installed "
                 "here (Debian's libc6-dbg:i386: dpkg --add-architecture i386 && apt-get "
                 "update && apt-get install libc6-dbg:i386)")


def why_not_dynamic_32(valgrind, executable):
    """Why memcheck cannot start `executable`, a 32-bit program, if it cannot."""
    loader = interpreter_of(executable)
    if loader is None:
        return None  # a static program brings its own C library
    return why_not_loader(valgrind, loader)


def why_not_shared_32():
    """Why memcheck cannot run a 32-bit program linked to the shared C library here, if it
    cannot: what the build asks, before it builds the 32-bit programs, to link them so
    (else statically, for qemu-i386, under which GDB finds no shared library)."""
    try:
        valgrind = tool("VALGRIND", "valgrind", "valgrind")
    except Refusal as refusal:
        return str(refusal)
    return why_not_memcheck_32(valgrind) or why_not_loader(valgrind, LOADER_32)


# The dynamic loader that a 32-bit x86 program built here names.
LOADER_32 = "/lib/ld-linux.so.2"


def why_not_loader(valgrind, loader):
    """Why memcheck cannot start a 32-bit program that the dynamic loader `loader` starts,
    if it cannot. On 32-bit x86 memcheck must put its own strlen in the loader's place
    before the program starts, which it does by the loader's symbols, and Debian ships
    those apart (libc6-dbg:i386); without them memcheck refuses every such program. The
    loader itself, run under memcheck, says whether it can: it starts as the program
    would, and prints its version."""
    if not os.path.isfile(loader):
        return "no 32-bit dynamic loader %s here" % loader
    try:
        started = subprocess.run([valgrind, "--tool=memcheck", "-q", loader, "--version"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 timeout=30, check=False)
    except subprocess.TimeoutExpired:
        return "memcheck did not start the 32-bit dynamic loader %s" % loader
    if started.returncode != 0:
        return "memcheck cannot start a dynamically linked 32-bit program without " + \
            LIBC_DEBUG_32
    return None


def refuse_shared_under_qemu(executable, why_not):
    """Refuses a program linked to shared libraries that must run under qemu-i386: GDB finds
    none of them there (QEMU's stub does not say where they are loaded), and so neither the
    frames inside them nor the way back to the program's own code."""
    if interpreter_of(executable) is None:
        return
    raise Refusal("%s: a 32-bit program linked to shared libraries is traced under memcheck "
                  "only (under qemu-i386 GDB finds none of its libraries), and %s: link it "
                  "with -static" % (executable, "--qemu asks for qemu-i386" if why_not is None
                                    else "memcheck cannot run it here: " + why_not))


def interpreter_of(executable):
    """The dynamic loader that the 32-bit ELF `executable` names (its PT_INTERP program
    header), or None for a static program."""
    with open(executable, "rb") as stream:
        header = stream.read(52)
        table, entry_size, count = (int.from_bytes(header[28:32], "little"),
                                    int.from_bytes(header[42:44], "little"),
                                    int.from_bytes(header[44:46], "little"))
        for index in range(count):
            stream.seek(table + index * entry_size)
            entry = stream.read(20)
            if int.from_bytes(entry[0:4], "little") == 3:  # PT_INTERP
                stream.seek(int.from_bytes(entry[4:8], "little"))
                name = stream.read(int.from_bytes(entry[16:20], "little"))
                return name.rstrip(b"\0").decode("utf-8", errors="replace")
    return None


def run(budgets, emulate, executable, given=None):
    """The trace of `executable` run under the budgets, with the file `given` as its standard
    input (None: an empty one). Every process it started has ended when it returns, however
    it returns, and its temporary folder is gone."""
    architecture = architecture_of(executable)
    if emulate and not is_32_bit(architecture):
        raise Refusal("%s: --qemu is for 32-bit x86 programs" % executable)
    gdb = tool("GDB", "gdb", "gdb")
    valgrind = tool("VALGRIND", "valgrind", "valgrind")
    why_not = None if emulate else why_not_memcheck(valgrind, architecture, executable)
    memcheck = not emulate and why_not is None
    qemu = None if memcheck else tool("QEMU_I386", "qemu-i386", "qemu-user")
    if qemu is not None:
        refuse_shared_under_qemu(executable, why_not)
    work, keeper = temporary_folder()
    try:
        files = {name: os.path.join(work, name) for name in
                 ("stdout", "stderr", "journal", "gdb.log", "sandbox.log", "link")}
        os.mkdir(files["link"])
        with open(files["stdout"], "wb") as stdout, open(files["stderr"], "wb") as stderr, \
                open(given or os.devnull, "rb") as stdin:
            socket = sandbox.LINK + "/gdb.socket"
            if memcheck:
                command = [socket, valgrind, "--tool=memcheck", "-q", "--vgdb=yes",
                           "--vgdb-error=0", "--vgdb-shadow-registers=yes",
                           "--max-stackframe=%d" % MAX_STACKFRAME,
                           "--vgdb-prefix=" + sandbox.VGDB_PREFIX,
                           # In the folder shared with the driver, which reads memcheck's
                           # own words on how the run ended (say_memchecks_ending).
                           "--log-file=%s/valgrind.log" % sandbox.LINK,
                           os.path.realpath(executable)]
                definedness = {"known": True}
            else:
                command = ["-", qemu, "-g", socket, os.path.realpath(executable)]
                definedness = {"known": False, "why": (
                    UNDER_QEMU + ("" if emulate else ": " + why_not))}
            program, pid = start_sandboxed(command, executable, files, (stdin, stdout, stderr),
                                           [valgrind if memcheck else qemu])
            if not memcheck:
                wait_for_socket(program, os.path.join(files["link"], "gdb.socket"), qemu,
                                executable)
            # Relative to GDB's working folder, the run's: a socket's path is short.
            remote = os.path.join("link", "gdb.socket")
            cut_short = run_gdb(gdb, executable, budgets, files, remote, memcheck, pid)
        stop(program)
        errors_length = os.path.getsize(files["stderr"])
        if not memcheck:
            errors_length -= qemu_report_length(files["stderr"])
        try:
            trace = document.assemble(
                files["journal"], (files["stdout"], os.path.getsize(files["stdout"])),
                (files["stderr"], errors_length), budgets, definedness, cut_short,
                (given or os.devnull, os.path.getsize(given) if given else 0))
        except (OSError, ValueError) as error:
            raise Refusal("%s: %s%s" % (executable, error, gdb_said(files["gdb.log"])))
        if memcheck:
            say_memchecks_ending(trace, os.path.join(files["link"], "valgrind.log"))
        try:
            trace_reading.validate(trace)
        except ValueError as error:
            raise Refusal("%s: the trace does not hold to its format: %s" % (executable, error))
        return trace
    finally:
        # Held back meanwhile, an interrupt comes after: what was started is gone by then.
        held = signal.pthread_sigmask(signal.SIG_BLOCK, INTERRUPTS)
        try:
            end_descendants()
            remove_folder(work, keeper)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)


def start_sandboxed(command, executable, files, streams, tools):
    """Starts the program's side of the run (`command`: the sandbox's socket or "-", then
    what runs the program) in its sandbox (tracer/sandbox.py), with `streams` (its standard
    input, output and error, opened here) as its own; returns the sandbox's process and
    the id of the program's process, as this process sees it."""
    descriptors = [stream.fileno() for stream in streams]
    launcher = ([command[0], str(document.FILE_LIMIT)] +
                [str(number) for number in descriptors] + ["--"] + command[1:])
    words = sandbox.command(tool("BWRAP", "bwrap", "bubblewrap"), launcher, executable,
                            files["link"], tools)
    with open(files["sandbox.log"], "wb") as log:
        process = subprocess.Popen(words, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=log, pass_fds=descriptors,
                                   preexec_fn=lambda: prctl(PR_SET_PDEATHSIG, signal.SIGKILL))
    ready = process.stdout.readline().decode("utf-8", "replace").split()
    process.stdout.close()
    if ready[:1] != ["ready"]:
        process.wait()
        said = last_line(files["sandbox.log"]) or "bwrap ended at once"
        if "make / slave" in said:
            # bwrap mounts below the root it is in, which a chroot may not have made a mount.
            said += " (in a chroot, make its root a mount point first: mount --bind ROOT ROOT)"
        raise Refusal("%s: no sandbox could be made to run it in, and it runs in none: %s" % (
            executable, said))
    pid = outside_pid(process.pid, int(ready[1]))
    if pid is None:
        raise Refusal("%s: its process in the sandbox is not to be seen" % executable)
    return process, pid


def outside_pid(root, inside):
    """The id, as this process sees it, of the process descended from `root` whose id in
    its own process namespace is `inside`."""
    for pid in descendants(root):
        try:
            with open("/proc/%d/status" % pid) as stream:
                for line in stream:
                    if line.startswith("NSpid:"):
                        ids = line.split()[1:]
                        if len(ids) > 1 and int(ids[-1]) == inside:
                            return pid
        except OSError:
            continue
    return None


def last_line(path):
    """The last line of the small file at `path`, or ""."""
    try:
        with open(path, "rb") as stream:
            lines = stream.read().decode("utf-8", "replace").strip().splitlines()
    except OSError:
        return ""
    return lines[-1] if lines else ""


def say_memchecks_ending(trace, log):
    """Puts in the ending of `trace` an end that memcheck itself brought, which its log (the
    file at `log`) tells: a new that asked for more memory than memcheck could give, which
    ends the process with status 1 where the program alone gets std::bad_alloc. memcheck
    writes such messages to the user on lines that open with **PID**."""
    try:
        with open(log, encoding="utf-8", errors="replace") as stream:
            said = " ".join(" ".join(line.split()[1:]) for line in stream
                            if re.match(r"\*\*\d+\*\*", line))
    except OSError:
        return
    if trace["end"]["reason"] == "exited" and "new/new[] failed" in said:
        trace["end"]["sentence"] = document.allocation_refused(trace["end"], trace["steps"],
                                                               said)


def qemu_report_length(path):
    """How many bytes at the end of the program's standard error (the file at `path`) are
    the lines that QEMU adds to it when a signal or the tracer ends the program ("qemu:
    uncaught target signal 6 (Aborted) - core dumped", "qemu-i386: QEMU: Terminated via
    GDBstub")."""
    with open(path, "rb") as stream:
        stream.seek(max(0, os.path.getsize(path) - 4096))
        tail = stream.read()
    found = re.search(rb"(^qemu[^\n]*(\n|\Z))+\Z", tail, flags=re.MULTILINE)
    return len(found.group(0)) if found else 0


def wait_for_socket(program, socket, qemu, executable):
    for _ in range(200):
        if os.path.exists(socket):
            return
        if program.poll() is not None:
            raise Refusal("%s could not start %s" % (qemu, executable))
        time.sleep(0.05)
    raise Refusal("%s opened no debugging socket" % qemu)


def run_gdb(gdb, executable, budgets, files, remote, memcheck, pid):
    """Runs the tracer under GDB, on the program that the process `pid` runs; returns None
    when it ended by itself, or else the end (docs/trace-format.md) of the budget at which
    the driver had to stop it: the time budget, or one line's share of it; or the end of a
    program that stopped itself."""
    # trace-steps's settings (tracer/trace.py's Options), by a plain path from GDB's folder.
    work = os.path.dirname(files["link"])
    settings = {"budgets": budgets, "line_seconds": line_share(budgets["seconds"]),
                "journal": files["journal"], "stdout": files["stdout"],
                "stderr": files["stderr"], "remote": remote, "memcheck": memcheck,
                "roots": [ROOT], "program_pid": pid}
    with open(os.path.join(work, "settings.json"), "w", encoding="utf-8") as stream:
        json.dump(settings, stream)
    environment = dict(os.environ, DEBUGINFOD_URLS="")
    # GDB reads its executable's name as words, which a quote in a folder's name would cut
    # short: it is given a link, by a plain path from the run's folder, its working one.
    loaded = os.path.join("program", os.path.basename(executable))
    os.makedirs(os.path.join(work, "program"))
    os.symlink(os.path.abspath(executable), os.path.join(work, loaded))
    with open(files["gdb.log"], "wb") as log:
        process = start(
            [gdb, "-batch", "-nx", "-x", os.path.join(HERE, "trace.py"),
             "-ex", "trace-steps settings.json", loaded],
            subprocess.DEVNULL, log, file_limit=None, environment=environment, cwd=work)
        started = time.monotonic()
        first_step = None
        scanned = 0
        line_limit = line_share(budgets["seconds"]) + GRACE
        stopped = 0
        while process.poll() is None:
            time.sleep(0.1)
            ancestors_ended()
            now = time.monotonic()
            if first_step is None:
                seen, scanned = step_seen(files["journal"], scanned)
                if seen:
                    first_step = now
                elif now - started > STARTUP:
                    process.kill()
                    process.wait()
                    raise Refusal("%s: GDB had not reached main after %d s" % (
                        executable, STARTUP))
                continue
            quiet = now - last_change(files["journal"], started)
            stopped = stopped_by_itself(pid, stopped)
            if now - first_step > budgets["seconds"] + GRACE or quiet > line_limit or \
                    stopped >= STOPPED_POLLS:
                process.kill()
                process.wait()
                return STOPPED_END if stopped >= STOPPED_POLLS else \
                    budget_met(budgets, quiet, line_limit)
    if process.returncode < 0:
        raise Refusal("%s: GDB was ended by the signal %s, which the tracer did not send" % (
            executable, signal.Signals(-process.returncode).name))
    if process.returncode != 0:
        raise Refusal("%s%s" % (executable, gdb_said(files["gdb.log"])))
    return None


# A program that stops itself (raise(SIGSTOP), or SIGSTOP to its group) stays stopped: nothing
# in its sandbox can let it go on. Seen stopped at this many polls in a row, its run ends so.
STOPPED_POLLS = 3
STOPPED_END = {"reason": "signal", "signal": "SIGSTOP"}


def stopped_by_itself(pid, polls):
    """How many polls in a row the process `pid` has been stopped by a signal (state T, not
    t: stopped by a debugger), counting this one."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as stream:
            state = stream.read().rsplit(b")", 1)[1].split()[0]
    except (OSError, IndexError):
        return 0
    return polls + 1 if state == b"T" else 0


def budget_met(budgets, quiet, line_limit):
    """The end of a run that the driver stopped after the line of its last step had been
    `quiet` seconds without a sign of the tracer's work: that line's budget where it passed
    `line_limit`, else the whole run's."""
    if quiet > line_limit:
        return {"reason": "unfinished-line", "seconds": quiet}
    return {"reason": "time-budget", "seconds": budgets["seconds"]}


def line_share(seconds):
    """How long one line may run before it is taken for a line that does not finish: a fifth
    of the time budget, and at least 5 s, which no line of a teaching program needs."""
    return max(seconds / 5, 5.0)


def step_seen(journal, offset):
    """Whether the journal holds a step past `offset`, and where to look from next time. Each
    record is a line that opens with its name; before the first step come the start and the
    sources, which may be long, and so they are read once, a piece at a time."""
    mark = b'\n{"record":"step"'
    try:
        with open(journal, "rb") as stream:
            stream.seek(offset)
            while True:
                piece = stream.read(1 << 20)
                if mark in piece:
                    return True, offset
                if len(piece) <= len(mark):
                    return False, offset
                offset += len(piece) - len(mark)
                stream.seek(offset)
    except OSError:
        return False, offset


def last_change(path, otherwise):
    """When `path` last grew, on the monotonic clock."""
    try:
        age = time.time() - os.path.getmtime(path)
    except OSError:
        return otherwise
    return time.monotonic() - age


def gdb_said(log):
    """GDB's last word on a failure: the tracer's own line if it wrote one."""
    try:
        with open(log, "rb") as stream:
            stream.seek(max(0, os.path.getsize(log) - 65536))
            tail = stream.read().decode("utf-8", errors="replace")
    except OSError:
        return ""
    lines = [line.strip() for line in tail.splitlines() if line.strip()]
    own = [line for line in lines if line.startswith("trace: ")]
    if own:
        return ": " + own[-1][len("trace: "):]
    return ": GDB failed: " + lines[-1] if lines else ""


def stop(program):
    if program.poll() is None:
        program.kill()
    program.wait()


def text_path(output):
    return os.path.splitext(output)[0] + ".txt"


def write_whole(texts):
    """Writes each file of `texts` (path: text) beside its place first, then puts them all in
    place: a file that exists is whole, and an interrupt leaves the earlier ones."""
    try:
        for path, text in texts.items():
            with open(path + ".part", "w", encoding="utf-8") as stream:
                stream.write(text)
        for path in texts:
            os.replace(path + ".part", path)
    finally:
        for path in texts:
            if os.path.exists(path + ".part"):
                os.remove(path + ".part")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
