# Records the steps of a program as it runs under GDB: at every line of the project's own
# code, the call stack with its variables, the blocks that the program obtained from the
# free store and still holds, the value a function has just returned, and the output
# written so far, delivered or still held in the C library's buffer.
#
# Loaded into GDB, this file adds the command `trace-steps`, which tracer/drive.py gives
# (tracer/trace.sh is the way to run it); the recorder is tracer/recorder.py and its parts.
# It does not write the trace itself: it appends what it sees to a journal, one JSON object
# a line, which tracer/document.py turns into the trace (docs/trace-format.md). So a run
# that had to be cut short by the driver still leaves every step it took.

import json
import os
import shlex
import sys

import gdb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from library import load_library_printers  # noqa: E402
from recorder import Recorder, TraceError  # noqa: E402


class Options:
    """The settings of `trace-steps`, read from the JSON file that it is given: one object
    whose keys are the attributes below, as tracer/drive.py's `settings` writes them."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as stream:
            given = json.load(stream)
        missing = sorted(set(REQUIRED) - set(given))
        unknown = sorted(set(given) - set(REQUIRED) - set(OPTIONAL))
        if missing or unknown:
            raise gdb.GdbError("trace-steps %s: %s" % (path, "; ".join(
                ["missing: " + ", ".join(missing)] * bool(missing) +
                ["unknown: " + ", ".join(unknown)] * bool(unknown))))
        for name, value in dict(OPTIONAL, **given).items():
            setattr(self, name, value)
        self.roots = list(self.roots)


# The settings that trace-steps needs: the budgets of trace_format/facts.json by their names
# there, how long one line may run (line_seconds), the journal to write, the files that
# receive the program's output and errors, and the GDB server to reach (remote).
REQUIRED = ("budgets", "line_seconds", "journal", "stdout", "stderr", "remote")
# And those it may be given, with their values when not: whether the server is memcheck's;
# the process that runs the program, whose standard input is read (given_input.py); what a
# program that GDB runs itself (remote "native") reads as its standard input; and the folders
# whose code is the program's own.
OPTIONAL = {"memcheck": False, "program_pid": 0, "stdin": os.devnull, "roots": []}


class TraceStepsCommand(gdb.Command):
    """trace-steps SETTINGS.json

Traces the loaded executable, started and stopped at its entry by a GDB server (memcheck's,
through vgdb, or qemu's), from main to its end or a budget, writing the journal that the
settings name (Options). Code in files below each of the roots, and in the folder of the file
that holds main, is the program's own. With the remote "native", GDB runs the program itself,
its output going to the files of stdout and stderr and its input read from stdin's: so the
tests learn which lines run with no server between."""

    def __init__(self):
        super().__init__("trace-steps", gdb.COMMAND_RUNNING)

    def invoke(self, argument, from_tty):
        """Traces, and quits GDB: with status 1 and one line where the trace cannot be."""
        options = Options(argument.strip())
        try:
            trace(options)
        except TraceError as error:
            gdb.write("trace: %s\n" % error, gdb.STDERR)
            gdb.execute("quit 1")
        gdb.execute("quit 0")


def trace(options):
    """Traces the loaded program as `options` say, ending the journal with how it ended."""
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
    load_library_printers()
    recorder = Recorder(options)
    recorder.start_record(os.path.splitext(os.path.basename(program))[0], main_file)

    def start():
        if options.remote == "native":
            gdb.execute("starti < %s > %s 2> %s" % (
                shlex.quote(options.stdin), shlex.quote(options.stdout),
                shlex.quote(options.stderr)), to_string=True)
        else:
            gdb.execute("target remote %s" % options.remote, to_string=True)

    end = recorder.run(start)
    recorder.journal.write("end", end=end)
    recorder.journal.close()


TraceStepsCommand()
