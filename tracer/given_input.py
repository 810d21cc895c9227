"""What the program has read of its standard input: the file that the driver gave it
(tracer/drive.py's --stdin), or nothing, which reads as empty; and whether a read from
std::cin has failed, which leaves it in a failed state."""

import gdb

from machine import ActionBreakpoint, pointer_size, symbol_address, symbol_exists
from streams import stream_state

# glibc's FILE keeps, after its int of flags, where reading stands in what it has taken from
# the file and where that ends: the pointer-sized words 1 and 2, on 64-bit and 32-bit x86.
FILE_READ_WORD = 1
# The flag of a FILE that has met the end of its file (glibc's _IO_EOF_SEEN).
EOF_SEEN = 0x10
# More read ahead than this is taken for a FILE that is not what it seems.
MOST_AHEAD = 1 << 20
# Where a FILE takes more from its file: the first call tells that the program reads its
# input (names vary with the C library's build; those found are watched).
REFILLS = ["__underflow", "__uflow", "_IO_file_underflow", "_IO_new_file_underflow"]


class Input:
    """Reads at each step how much of its standard input the program has taken: what the
    file has given to the process, less what standard input's FILE holds still unread."""

    def __init__(self, pid):
        # The kernel's word on file descriptor 0 of the process `pid` (memcheck and
        # qemu-i386 run the program in their own process, with its descriptors).
        self.position_path = "/proc/%d/fdinfo/0" % pid if pid else None
        self.stdin_file = None  # the address of standard input's FILE, once it is known
        self.last = {"input_bytes": 0}  # the state at the last step
        # Whether the program has read: until it has, its FILE is not asked about, a round
        # trip to the server a step.
        self.reading = False
        self.cin_state = lambda: None  # std::cin's state (streams.stream_state), once known

    def find_buffer(self):
        """Learns where standard input's FILE is, which std::cin reads through by default.
        Asked once the program has started."""
        if symbol_exists("_IO_2_1_stdin_"):
            self.stdin_file = symbol_address("_IO_2_1_stdin_")
        self.cin_state = stream_state("std::cin")
        for name in REFILLS:
            if symbol_exists(name):
                ActionBreakpoint(name, self.on_refill)

    def on_refill(self):
        """A FILE takes more from its file: from now on standard input's is asked about."""
        self.reading = True
        return False

    def state(self, running=True):
        """How many bytes of its input the program has read, and whether it has met the
        input's end (only when it has); once it has ended, as at its last step."""
        if not running:
            return dict(self.last)
        position = self.position()
        # std::cin reads the file itself after sync_with_stdio(false), past any FILE.
        self.reading = self.reading or position > 0
        unread, ended = self.in_buffer() if self.reading else (0, False)
        self.last = {"input_bytes": max(position - unread, 0)}
        if ended:
            self.last["input_end"] = True
        state = self.cin_state() if self.reading else None
        if state and state & {"fail", "bad"}:
            self.last["input_failed"] = sorted(state)
        return dict(self.last)

    def position(self):
        """How far into the file the process has read; 0 where nothing says."""
        try:
            with open(self.position_path or "", encoding="ascii") as stream:
                for line in stream:
                    if line.startswith("pos:"):
                        return int(line.split()[1])
        except (OSError, ValueError):
            pass
        return 0

    def in_buffer(self):
        """The bytes that standard input's FILE holds unread, and whether it has met the end
        of its file."""
        if self.stdin_file is None:
            return 0, False
        size = pointer_size()
        inferior = gdb.selected_inferior()
        try:
            flags = int.from_bytes(bytes(inferior.read_memory(self.stdin_file, 4)), "little")
            words = inferior.read_memory(self.stdin_file + FILE_READ_WORD * size, 2 * size)
        except gdb.MemoryError:
            return 0, False
        current = int.from_bytes(bytes(words[:size]), "little")
        end = int.from_bytes(bytes(words[size:]), "little")
        unread = end - current if 0 <= end - current <= MOST_AHEAD else 0
        return unread, bool(flags & EOF_SEEN)
