"""What the program has written: how much of its output and errors it has delivered, and
the text that the C library still holds in standard output's buffer."""

import os

import gdb

from machine import pointer_size, symbol_address, symbol_exists

# glibc's FILE keeps, after its int of flags, three read pointers and then the start and
# the end of what is written but not yet delivered: the pointer-sized words 4 and 5, on
# 64-bit and 32-bit x86 alike.
FILE_WRITE_WORD = 4
# More held text than this is taken for a FILE that is not what it seems.
MOST_HELD = 1 << 20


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

    def find_buffer(self):
        """Learns where standard output's FILE is: `_IO_2_1_stdout_`, where std::cout, in
        step with C's stdio by default, writes too. Asked once the program has started."""
        if symbol_exists("_IO_2_1_stdout_"):
            self.stdout_file = symbol_address("_IO_2_1_stdout_")

    def state(self, running=True):
        """How much of the output and the errors the program has delivered, and the text it
        has written that the C library still holds (none once it has ended)."""
        return {"output_bytes": file_size(self.stdout_path),
                "held": self.held_text() if running else "",
                "errors_bytes": file_size(self.stderr_path)}

    def held_text(self):
        """What standard output's buffer holds, read from its FILE."""
        if self.stdout_file is None:
            return ""
        size = pointer_size()
        inferior = gdb.selected_inferior()
        try:
            words = inferior.read_memory(self.stdout_file + FILE_WRITE_WORD * size, 2 * size)
            base = int.from_bytes(bytes(words[:size]), "little")
            end = int.from_bytes(bytes(words[size:]), "little")
            if base == 0 or not 0 <= end - base <= MOST_HELD:
                return ""
            return bytes(inferior.read_memory(base, end - base)).decode("utf-8", "replace")
        except gdb.MemoryError:
            return ""
