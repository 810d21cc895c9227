"""Text that C++'s streams hold in buffers of their own, not yet written out: std::cout's
after std::ios::sync_with_stdio(false), and std::clog's (which it then shares with
std::cerr). Until that call they write straight into C's FILEs, which tracer/output.py
reads. And a stream's state: whether a read from std::cin has failed. libstdc++ has no
debug information here, so its objects are read by their layout."""

import gdb

from machine import pointer_size, symbol_address, symbol_exists

# Where an ostream such as std::cout keeps its stream buffer: after its own vtable pointer,
# its basic_ios's ios_base (216 bytes on 64-bit x86, 112 on 32-bit) and two words more.
STREAMBUF_AT = {8: 8 + 216 + 16, 4: 4 + 112 + 8}
# A std::streambuf keeps, after its vtable pointer, the three pointers of its get area and
# then the start and the current end of its put area: what is written and not yet sent on.
PUT_AREA_WORD = 4
# More held text than this is taken for a buffer that is not what it seems.
MOST_HELD = 1 << 20


# An ios_base keeps its state (eofbit 2, failbit 4, badbit 1) after its vtable pointer, two
# pointer-sized counts (its precision and width) and two ints (its flags and exceptions).
STATE_AFTER_WORDS, STATE_AFTER_INTS = 3, 2
# A stream's state is one of these bits, or a mix of them: anything else is not a state.
BAD, EOF, FAIL = 1, 2, 4


def stream_state(name):
    """A function that reads the state of the stream `name` (std::cin) as the set of its
    bits set ({"fail", "eof", "bad"}), None where the program has no such stream or it
    cannot be read. The stream's ios_base is its virtual base, found where the Itanium C++
    ABI keeps its offset: the third word before the stream's vtable's address point."""
    if not symbol_exists(name):
        return lambda: None
    stream = symbol_address(name)
    size = pointer_size()
    found = {}

    def state():
        inferior = gdb.selected_inferior()
        try:
            if "at" not in found:
                vtable = int.from_bytes(bytes(inferior.read_memory(stream, size)), "little")
                offset = int.from_bytes(bytes(inferior.read_memory(vtable - 3 * size, size)),
                                        "little", signed=True)
                found["at"] = stream + offset + STATE_AFTER_WORDS * size + STATE_AFTER_INTS * 4
            bits = int.from_bytes(bytes(inferior.read_memory(found["at"], 4)), "little")
        except (gdb.MemoryError, gdb.error):
            return None
        if bits & ~(BAD | EOF | FAIL):
            return None
        return {word for word, bit in (("bad", BAD), ("eof", EOF), ("fail", FAIL))
                if bits & bit}
    return state


def held_between(inferior, words_at):
    """The text between the two pointers at `words_at`: a buffer's start and where writing
    into it stands; "" where they do not make one."""
    size = pointer_size()
    words = bytes(inferior.read_memory(words_at, 2 * size))
    start = int.from_bytes(words[:size], "little")
    end = int.from_bytes(words[size:], "little")
    if start == 0 or not 0 <= end - start <= MOST_HELD:
        return ""
    return bytes(inferior.read_memory(start, end - start)).decode("utf-8", "replace")


class StreamBuffer:
    """The buffer of its own that the ostream `name` writes into, once it has one."""

    def __init__(self, name):
        self.stream = symbol_address(name) if symbol_exists(name) else None
        self.owns_buffer = {}  # a stream buffer's vtable -> whether it keeps its own buffer

    def held(self):
        """The text that the stream's own buffer holds, "" when it has none."""
        if self.stream is None:
            return ""
        size = pointer_size()
        inferior = gdb.selected_inferior()
        try:
            where = bytes(inferior.read_memory(self.stream + STREAMBUF_AT[size], size))
            buffer = int.from_bytes(where, "little")
            vtable = int.from_bytes(bytes(inferior.read_memory(buffer, size)), "little")
            if not self.keeps_own_buffer(vtable):
                return ""
            return held_between(inferior, buffer + PUT_AREA_WORD * size)
        except (gdb.MemoryError, gdb.error):
            return ""

    def keeps_own_buffer(self, vtable):
        """Whether the stream buffer of `vtable` sends its text on: any but a string's
        (std::stringbuf, whose text stays in it). libstdc++'s file buffers may have no
        symbol here; the one that writes straight into a FILE has no put area, so nothing
        held."""
        if vtable not in self.owns_buffer:
            said = gdb.execute("info symbol 0x%x" % vtable, to_string=True)
            self.owns_buffer[vtable] = "stringbuf" not in said
        return self.owns_buffer[vtable]
