"""Which bytes of memory the program has set: Valgrind's memcheck, asked through GDB where it
runs (Definedness), and nothing where it does not (Unknown)."""

import re

import gdb

# Which bytes are set is asked for many variables and blocks at once, over a range up to
# this size, with gaps up to MERGED_GAP between them; past it, as the values are shown,
# ASKED_AHEAD bytes at a time. Each question costs a round trip, and each byte two
# characters of the answer: a few hundred bytes a question is the cheapest.
LEARNT_AT_ONCE = 512
MERGED_GAP = 256
ASKED_AHEAD = 256


class Definedness:
    """Which bytes of memory the program has set, from memcheck's `get_vbits`, asked once
    per range and step."""

    def __init__(self):
        self.ranges = []  # (start, per byte: True where a bit is undefined, None unaddressable)

    def forget(self):
        """A new step: memory may have changed."""
        self.ranges = []

    def is_set(self, address, size):
        """Whether every byte of [address, address + size) is set; gdb.MemoryError where
        one is not the program's to read (a broken object's pointers lead anywhere)."""
        for start, undefined in self.ranges:
            if start <= address and address + size <= start + len(undefined):
                return self.all_set(undefined[address - start:address - start + size])
        # The values of an array come one after another: asked for together.
        undefined = self.ask(address, max(size, ASKED_AHEAD))
        self.ranges.append((address, undefined))
        return self.all_set(undefined[:size])

    @staticmethod
    def bits_set(address, first, count):
        """Whether the `count` bits from bit `first` of the memory at `address` are all set
        (a bit-field shares its bytes with others)."""
        start = address + first // 8
        size = (first % 8 + count + 7) // 8
        text = gdb.execute("monitor get_vbits 0x%x %d" % (start, size), to_string=True)
        digits = "".join(re.findall(r"[0-9a-f]{2}", " ".join(
            line for line in text.splitlines() if re.fullmatch(r"[0-9a-f ]+", line.strip()))))
        if len(digits) < 2 * size:
            raise gdb.MemoryError("memory the program may not read")
        undefined = int.from_bytes(bytes.fromhex(digits[:2 * size]), "little")
        return not undefined >> (first % 8) & ((1 << count) - 1)

    @staticmethod
    def all_set(undefined):
        """Whether no byte of the per-byte list `undefined` has a bit not set."""
        if None in undefined:
            raise gdb.MemoryError("memory the program may not read")
        return not any(undefined)

    def learn(self, ranges):
        """Asks at once for the ranges (start, size) given, those close together in one
        question: the variables of every frame lie together on the stack, and a program's
        blocks mostly lie together on the free store."""
        merged = []
        for start, size in sorted((start, min(size, LEARNT_AT_ONCE)) for start, size in ranges):
            if merged and start - (merged[-1][0] + merged[-1][1]) <= MERGED_GAP \
                    and start + size - merged[-1][0] <= LEARNT_AT_ONCE:
                merged[-1][1] = max(merged[-1][1], start + size - merged[-1][0])
            elif size > 0:
                merged.append([start, size])
        for start, size in merged:
            self.ranges.append((start, self.ask(start, size)))

    @staticmethod
    def ask(address, size):
        """memcheck's answer for [address, address + size), per byte as `ranges` holds it."""
        text = gdb.execute("monitor get_vbits 0x%x %d" % (address, size), to_string=True)
        # Two characters a byte, in groups of four bytes: 00 when every bit is set, __
        # (None here) when the byte cannot be addressed: released, or never obtained. A
        # last line may say how many bytes were unaddressable.
        digits = "".join(re.findall(r"[0-9a-f_]{2}", " ".join(
            line for line in text.splitlines() if re.fullmatch(r"[0-9a-f_ ]+", line.strip()))))
        undefined = [None if digits[i:i + 2] == "__" else digits[i:i + 2] != "00"
                     for i in range(0, len(digits), 2)]
        return (undefined + [None] * size)[:size]

    @staticmethod
    def result_is_set(type_, integer_class):
        """Whether a function's result of type `type_`, just returned, is set: True, False,
        or None where the tracer does not know which registers hold it. `integer_class`
        says whether the x86 calling conventions return it as an integer.

        A result lies in registers, which get_vbits cannot ask about; memcheck shows their
        definedness bits to GDB as shadow registers (valgrind's --vgdb-shadow-registers),
        named after each register with "s1". A result of integer class (an integer, a
        character, a bool, an enumeration, a pointer) lies in rax and then rdx, or eax and
        then edx on 32-bit x86. A class result has no rule here (GDB hands it over as a
        copy, wherever it was returned)."""
        size, word = type_.strip_typedefs().sizeof, gdb.lookup_type("long").sizeof
        if type_.strip_typedefs().code == gdb.TYPE_CODE_FLT:
            return floating_result_is_set(type_)
        if integer_class and size <= 2 * word:
            first, second = ("rax", "rdx") if word == 8 else ("eax", "edx")
            undefined = shadow_bits(first, min(size, word))
            if size > word:
                undefined |= shadow_bits(second, size - word)
            return undefined == 0
        return None


def in_x87(type_):
    """Whether a result of `type_` is returned in the x87's st0: a long double, and every
    floating-point result on 32-bit x86. Neither Valgrind's gdbserver nor qemu-i386's shows
    st0 as the program holds it (both read 0 there), so such a result is not shown."""
    type_ = type_.strip_typedefs()
    return type_.code == gdb.TYPE_CODE_FLT and (
        type_.sizeof > 8 or gdb.lookup_type("long").sizeof == 4)


def floating_result_is_set(type_):
    """Whether a floating-point result, just returned, is set: in xmm0 on x86-64; None for
    one in st0 (in_x87)."""
    if in_x87(type_):
        return None
    bits = int(gdb.parse_and_eval("$xmm0s1.v2_int64[0]"))
    return bits & ((1 << (8 * type_.strip_typedefs().sizeof)) - 1) == 0


def shadow_bits(register, size):
    """The definedness bits of the low `size` bytes of `register`, from memcheck's shadow
    register: set where a bit is not set."""
    bits = int(gdb.parse_and_eval("$%ss1" % register))
    return bits & ((1 << (8 * size)) - 1)


class Unknown:
    """Used where nothing can tell which bytes are set: every value is shown as read, and
    the trace says once that definedness is unknown."""

    def forget(self):
        """Nothing was learnt."""

    def is_set(self, address, size):
        """Every byte is taken as set."""
        return True

    @staticmethod
    def result_is_set(type_, integer_class):
        """Every result is taken as set, but one that no register shows truly (in_x87)."""
        return None if in_x87(type_) else True

    def learn(self, ranges):
        """Nothing can be learnt."""

    @staticmethod
    def bits_set(address, first, count):
        """Every bit is taken as set."""
        return True
