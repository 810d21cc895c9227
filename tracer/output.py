"""What the program has written: how much of its output and errors it has delivered, and
the text that the C library and C++'s streams still hold in their buffers for each."""

import os

import gdb

from machine import ActionBreakpoint, pointer_size, symbol_address, symbol_exists
from streams import StreamBuffer, held_between

# Where a program gives standard error a buffer, or C++'s streams buffers of their own: from
# the first call on, those buffers are read at every step (a round trip to the server each);
# before it, they hold nothing.
REBUFFERS = ["setvbuf", "_IO_setvbuf", "setbuf", "setbuffer", "_IO_setbuffer", "setlinebuf",
             "_ZNSt8ios_base15sync_with_stdioEb"]

# glibc's FILE keeps, after its int of flags, three read pointers and then the start and
# the end of what is written but not yet delivered: the pointer-sized words 4 and 5, on
# 64-bit and 32-bit x86 alike.
FILE_WRITE_WORD = 4


def file_size(path):
    """The bytes in the file at `path`, 0 where there is none."""
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


class Output:
    """Reads the program's output at each step: the files that receive its standard output
    and errors, and the FILE that holds what is not delivered yet."""

    def __init__(self, stdout_path, stderr_path):
        self.stdout_path, self.stderr_path = stdout_path, stderr_path
        self.stdout_file = None  # the address of standard output's FILE, once it is known
        self.stderr_file = None  # and of standard error's
        self.streams = {}  # "held", "held_errors" -> the C++ stream that writes there
        self.rebuffered = False  # whether the program has called one of REBUFFERS

    def find_buffer(self):
        """Learns where standard output's FILE is: `_IO_2_1_stdout_`, where std::cout, in
        step with C's stdio by default, writes too; and standard error's, which holds text
        once the program makes it buffered; and the C++ streams that may keep buffers of
        their own. Asked once the program has started."""
        if symbol_exists("_IO_2_1_stdout_"):
            self.stdout_file = symbol_address("_IO_2_1_stdout_")
        if symbol_exists("_IO_2_1_stderr_"):
            self.stderr_file = symbol_address("_IO_2_1_stderr_")
        self.streams = {"held": StreamBuffer("std::cout"),
                        "held_errors": StreamBuffer("std::clog")}
        for name in REBUFFERS:
            if symbol_exists(name):
                ActionBreakpoint(name, self.on_rebuffer)

    def on_rebuffer(self):
        """The program gives a stream a buffer: from now on, every buffer is read."""
        self.rebuffered = True
        return False

    def state(self, running=True):
        """How much of the output and the errors the program has delivered, and the text it
        has written that the C library still holds (none once it has ended)."""
        state = {"output_bytes": file_size(self.stdout_path), "held": "",
                 "errors_bytes": file_size(self.stderr_path), "held_errors": ""}
        if running:
            state["held"] = self.held_text(self.stdout_file)
        if running and self.rebuffered:
            # A FILE's text first: a stream's own buffer, once it has one, is written into
            # the FILE only as it is flushed.
            state["held"] += self.streams["held"].held()
            state["held_errors"] = self.held_text(self.stderr_file) + \
                self.streams["held_errors"].held()
        return state

    @staticmethod
    def held_text(file):
        """What the buffer of the FILE at `file` holds (None: no FILE known)."""
        if file is None:
            return ""
        try:
            return held_between(gdb.selected_inferior(),
                                file + FILE_WRITE_WORD * pointer_size())
        except gdb.MemoryError:
            return ""
