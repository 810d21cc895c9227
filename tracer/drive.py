"""Traces one executable built with debug information, step by step, under GDB: writes
OUT.json (docs/trace-format.md) and OUT.txt, the same steps as text.

    tracer/trace.sh [--cap STEPS] [--seconds S] [--bytes B] [--qemu] EXECUTABLE OUT.json

A 64-bit x86 executable runs under Valgrind's memcheck, which GDB reaches through vgdb and
asks at every step which bytes the program has set. A 32-bit x86 one runs under memcheck
too where this machine runs 32-bit code, and otherwise (or with --qemu) under qemu-i386,
where nothing can tell which bytes are set and the trace says so. The budgets bound the
steps, the time from the first step and the size of a trace, whatever the program; their
defaults are in trace_format/facts.json.

Any problem is one line on standard error and a non-zero status, and then no trace is left
behind: a trace that exists is complete, or says why it is not."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# The trace format's reader and facts, which the page builder and the README's checks share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "trace_format"))
import document  # noqa: E402
import trace_reading  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
USAGE = ("usage: tracer/trace.sh [--cap STEPS] [--seconds S] [--bytes B] [--qemu] EXECUTABLE "
         "OUTPUT.json")
# The time budget counts from the first step. Before it, GDB and the program have this long
# to start and reach main, however loaded the machine.
STARTUP = 60.0
# After it, they are given this long past the time budget to end by themselves, and a line
# this long past its share (tracer/trace.py) to finish, before the driver stops them: a line
# that loops inside code that makes no stop.
GRACE = 5.0


class Refusal(Exception):
    """Why no trace can be written, in one line."""


def main(arguments):
    try:
        budgets, emulate, executable, output = parse(arguments)
        run(budgets, emulate, executable, output)
    except Refusal as refusal:
        print("trace: %s" % refusal, file=sys.stderr)
        return 1
    except Exception as error:  # noqa: BLE001 - any fault of the tracer is still one line
        print("trace: %s: internal error: %s: %s" % (
            arguments[-2] if len(arguments) >= 2 else "?", type(error).__name__, error),
            file=sys.stderr)
        return 1
    return 0


def parse(arguments):
    budgets = dict(trace_reading.facts()["budgets"])
    names = {"--cap": "steps", "--seconds": "seconds", "--bytes": "bytes"}
    emulate = False
    while arguments and arguments[0] in list(names) + ["--qemu"]:
        if arguments[0] == "--qemu":
            emulate, arguments = True, arguments[1:]
            continue
        if len(arguments) < 2:
            raise Refusal(USAGE)
        name, text = arguments[0], arguments[1]
        try:
            value = float(text) if name == "--seconds" else int(text)
        except ValueError:
            value = 0
        if value <= 0:
            raise Refusal("%s takes a number greater than 0, not %r" % (name, text))
        budgets[names[name]] = value
        arguments = arguments[2:]
    if len(arguments) != 2:
        raise Refusal(USAGE)
    return budgets, emulate, arguments[0], arguments[1]


def architecture_of(executable):
    """"x86-64" or "i386", from the ELF header's class (byte 4: 1 for 32-bit, 2 for 64-bit)
    and machine (bytes 18-19: 3 for i386, 62 for x86-64)."""
    if not os.path.exists(executable):
        raise Refusal("%s: no such file" % executable)
    if not (os.path.isfile(executable) and os.access(executable, os.X_OK)):
        raise Refusal("%s: not an executable file" % executable)
    with open(executable, "rb") as stream:
        header = stream.read(20)
    if header[:4] != b"\x7fELF":
        raise Refusal("%s: not an ELF executable" % executable)
    # By the ELF class (byte 4: 2 for 64-bit, 1 for 32-bit) and the machine (bytes 18-19).
    architectures = {(2, 62): "x86-64", (1, 3): "i386"}
    architecture = architectures.get((header[4], int.from_bytes(header[18:20], "little")))
    if architecture is None:
        raise Refusal("%s: not an x86 executable (64-bit or 32-bit)" % executable)
    return architecture


def tool(variable, name, package):
    path = shutil.which(os.environ.get(variable, name))
    if path is None:
        raise Refusal("no %s here: install Debian's %s (apt-get install %s)" % (
            os.environ.get(variable, name), package, package))
    return path


def memcheck_runs(valgrind, architecture):
    """Whether memcheck can run a program of `architecture` here: its 32-bit tool is a
    32-bit program, which some kernels refuse to run ("Exec format error")."""
    if architecture == "x86-64":
        return True
    libexec = os.path.join(os.path.dirname(os.path.realpath(valgrind)), "..", "libexec",
                           "valgrind", "memcheck-x86-linux")
    try:
        subprocess.run([libexec, "--version"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10, check=False)
        return True
    except (OSError, subprocess.TimeoutExpired):
        return False


def run(budgets, emulate, executable, output):
    architecture = architecture_of(executable)
    if emulate and architecture != "i386":
        raise Refusal("%s: --qemu is for 32-bit x86 programs" % executable)
    gdb = tool("GDB", "gdb", "gdb")
    valgrind = tool("VALGRIND", "valgrind", "valgrind")
    memcheck = not emulate and memcheck_runs(valgrind, architecture)
    qemu = None if memcheck else tool("QEMU_I386", "qemu-i386", "qemu-user")
    for path in (output, text_path(output)):
        if os.path.exists(path):
            os.remove(path)
    parent = os.path.dirname(os.path.abspath(output))
    os.makedirs(parent, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="trace-") as work:
        files = {name: os.path.join(work, name) for name in
                 ("stdout", "stderr", "journal", "gdb.log", "valgrind.log", "gdb.socket")}
        with open(files["stdout"], "wb") as stdout, open(files["stderr"], "wb") as stderr:
            if memcheck:
                prefix = os.path.join(work, "vgdb")
                program = subprocess.Popen(
                    [valgrind, "--tool=memcheck", "-q", "--vgdb=yes", "--vgdb-error=0",
                     "--vgdb-shadow-registers=yes", "--vgdb-prefix=" + prefix,
                     "--log-file=" + files["valgrind.log"], os.path.abspath(executable)],
                    stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
                remote = "| vgdb --vgdb-prefix=%s --pid=%d --wait=30" % (prefix, program.pid)
                definedness = {"known": True}
            else:
                program = subprocess.Popen([qemu, "-g", files["gdb.socket"], executable],
                                           stdin=subprocess.DEVNULL, stdout=stdout,
                                           stderr=stderr)
                wait_for_socket(program, files["gdb.socket"], qemu, executable)
                remote = files["gdb.socket"]
                definedness = {"known": False, "why": (
                    "the program ran under qemu-i386, which cannot tell which bytes the "
                    "program has set" + ("" if emulate else
                                          ": this machine runs no 32-bit code, and so no "
                                          "32-bit program under Valgrind's memcheck"))}
            try:
                cut_short = run_gdb(gdb, executable, budgets, files, remote, memcheck)
            finally:
                stop(program)
        try:
            with open(files["stdout"], "rb") as stream:
                delivered_output = stream.read()
            with open(files["stderr"], "rb") as stream:
                delivered_errors = stream.read()
            if not memcheck:
                delivered_errors = without_qemu_report(delivered_errors)
            trace = document.assemble(files["journal"], delivered_output, delivered_errors,
                                      budgets, definedness, cut_short)
        except (OSError, ValueError) as error:
            raise Refusal("%s: %s%s" % (executable, error, gdb_said(files["gdb.log"])))
        try:
            trace_reading.validate(trace)
        except ValueError as error:
            raise Refusal("%s: the trace does not hold to its format: %s" % (executable, error))
    # Written whole or not at all: a trace that exists is complete.
    write_whole(output, json.dumps(trace, separators=(",", ":"), ensure_ascii=False))
    write_whole(text_path(output), document.text_of(trace))


def without_qemu_report(errors):
    """The program's standard error without the lines that QEMU adds to it when a signal or
    the tracer ends the program ("qemu: uncaught target signal 6 (Aborted) - core dumped",
    "qemu-i386: QEMU: Terminated via GDBstub")."""
    return re.sub(rb"(^qemu[^\n]*(\n|\Z))+\Z", b"", errors, flags=re.MULTILINE)


def wait_for_socket(program, socket, qemu, executable):
    for _ in range(200):
        if os.path.exists(socket):
            return
        if program.poll() is not None:
            raise Refusal("%s could not start %s" % (qemu, executable))
        time.sleep(0.05)
    raise Refusal("%s opened no debugging socket" % qemu)


def run_gdb(gdb, executable, budgets, files, remote, memcheck):
    """Runs the tracer under GDB; returns None when it ended by itself, or how long the last
    line had been running when the driver had to stop it."""
    command = ["trace-steps", "--cap", str(budgets["steps"]), "--seconds",
               str(budgets["seconds"]), "--line-seconds", str(line_share(budgets["seconds"])),
               "--bytes", str(budgets["bytes"]), "--journal",
               files["journal"], "--stdout", files["stdout"], "--stderr", files["stderr"],
               "--remote", remote, "--memcheck", "yes" if memcheck else "no", "--root", ROOT]
    environment = dict(os.environ, DEBUGINFOD_URLS="")
    with open(files["gdb.log"], "wb") as log:
        process = subprocess.Popen(
            [gdb, "-batch", "-nx", "-x", os.path.join(HERE, "trace.py"),
             "-ex", command[0] + " " + " ".join(quote(word) for word in command[1:]), executable],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log, env=environment)
        started = time.monotonic()
        first_step = None
        line_limit = line_share(budgets["seconds"]) + GRACE
        while process.poll() is None:
            time.sleep(0.1)
            now = time.monotonic()
            if first_step is None:
                if has_a_step(files["journal"]):
                    first_step = now
                elif now - started > STARTUP:
                    process.kill()
                    process.wait()
                    raise Refusal("%s: GDB had not reached main after %d s" % (
                        executable, STARTUP))
                continue
            quiet = now - last_change(files["journal"], started)
            if now - first_step > budgets["seconds"] + GRACE or quiet > line_limit:
                process.kill()
                process.wait()
                return quiet
    if process.returncode != 0:
        raise Refusal("%s%s" % (executable, gdb_said(files["gdb.log"])))
    return None


def line_share(seconds):
    """How long one line may run before it is taken for a line that does not finish: a fifth
    of the time budget, and at least 5 s, which no line of a teaching program needs."""
    return max(seconds / 5, 5.0)


def has_a_step(journal):
    """Whether the journal holds a step. Before its first step it holds only the start and
    the sources, so it is read whole; each record is a line that opens with its name."""
    try:
        with open(journal, "rb") as stream:
            return b'\n{"record":"step"' in stream.read()
    except OSError:
        return False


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
        with open(log, encoding="utf-8", errors="replace") as stream:
            lines = [line.strip() for line in stream if line.strip()]
    except OSError:
        return ""
    own = [line for line in lines if line.startswith("trace: ")]
    if own:
        return ": " + own[-1][len("trace: "):]
    return ": GDB failed: " + lines[-1] if lines else ""


def stop(program):
    if program.poll() is None:
        program.kill()
    program.wait()


def quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


def text_path(output):
    return os.path.splitext(output)[0] + ".txt"


def write_whole(path, text):
    with open(path + ".part", "w", encoding="utf-8") as stream:
        stream.write(text)
    os.replace(path + ".part", path)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
