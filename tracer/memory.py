"""The program's memory as a trace shows it (docs/trace-format.md), read through GDB: the
blocks of the free store that the program holds, each value as JSON, with where each
pointer points and, where Valgrind's memcheck runs, which values are not set yet. Used by
tracer/trace.py, under GDB."""

import os
import re
import sys

import gdb
import gdb.types

# Arrays and library sequences longer than this show their first and last elements only.
SHOWN_HEAD, SHOWN_TAIL = 32, 8
# Which bytes are set is asked for many variables and blocks at once, over a range up to
# this size, with gaps up to MERGED_GAP between them; past it, as the values are shown,
# ASKED_AHEAD bytes at a time. Each question costs a round trip, and each byte two
# characters of the answer: a few hundred bytes a question is the cheapest.
LEARNT_AT_ONCE = 512
MERGED_GAP = 256
ASKED_AHEAD = 256


def hex_address(number):
    return "0x%x" % number


def address_of(pointer):
    """The address that the gdb.Value `pointer` holds, as a number."""
    # Looked up once: each lookup searches every symbol table of the program and its
    # libraries.
    if not ADDRESS_TYPE:
        ADDRESS_TYPE.append(gdb.lookup_type("unsigned long long"))
    return int(pointer.cast(ADDRESS_TYPE[0]))


ADDRESS_TYPE = []


def holds(block, address):
    """Whether `address` lies in `block` (a block of 0 bytes still has its one address)."""
    return block["address"] <= address < block["address"] + max(block["size"], 1)


def type_name(type_):
    """`type_` named as a learner writes it: a standard library template without its default
    arguments (std::vector<int>, std::map<int, std::string>), as libstdc++'s type printers
    name it, and any other type by GDB's own name for it."""
    name = str(type_)
    if name not in TYPE_NAMES:
        # The printers know the type without its qualifiers, which GDB names first.
        unqualified = type_.unqualified()
        qualifiers = name[:-len(str(unqualified))] if name.endswith(str(unqualified)) else ""
        try:
            recognized = gdb.types.apply_type_recognizers(gdb.types.get_type_recognizers(),
                                                          unqualified)
        except Exception:  # noqa: BLE001 - a type printer that fails leaves GDB's name
            recognized = None
        TYPE_NAMES[name] = qualifiers + recognized if recognized else name
    return TYPE_NAMES[name]


TYPE_NAMES = {}  # GDB's name of each type met -> the name a trace gives it


def is_lazy_string(value):
    """Whether a printer gave a lazy string (GDB's Python has no name for its class)."""
    return not isinstance(value, (gdb.Value, str)) and hasattr(value, "length") \
        and hasattr(value, "address")


def shown_indices(count):
    """The indices of a sequence of `count` elements that a trace shows, and where the gap
    of the ones left out falls (None when all are shown)."""
    if count <= SHOWN_HEAD + SHOWN_TAIL:
        return list(range(count)), None
    return list(range(SHOWN_HEAD)) + list(range(count - SHOWN_TAIL, count)), SHOWN_HEAD


def sequence(elements, count, gap):
    result = {"elements": elements, "count": count}
    if gap is not None:
        result["gap"] = gap
    return result


# ---- which bytes are set: Valgrind's memcheck, asked through GDB ----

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
    def all_set(undefined):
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
    def result_is_set(type_):
        """Whether a function's result of type `type_`, just returned, is set: True, False,
        or None where the tracer does not know which registers hold it.

        A result lies in registers, which get_vbits cannot ask about; memcheck shows their
        definedness bits to GDB as shadow registers (valgrind's --vgdb-shadow-registers),
        named after each register with "s1". The x86 calling conventions put a result of
        integer class (an integer, a character, a bool, an enumeration, a pointer) in rax
        and then rdx, or eax and then edx on 32-bit x86. A class result has no rule here
        (GDB hands it over as a copy, wherever it was returned); a floating-point value is
        not shown at all (convert)."""
        type_ = type_.strip_typedefs()
        size, word = type_.sizeof, gdb.lookup_type("long").sizeof
        if type_.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_BOOL,
                          gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_PTR) and size <= 2 * word:
            first, second = ("rax", "rdx") if word == 8 else ("eax", "edx")
            undefined = shadow_bits(first, min(size, word))
            if size > word:
                undefined |= shadow_bits(second, size - word)
            return undefined == 0
        return None


def shadow_bits(register, size):
    """The definedness bits of the low `size` bytes of `register`, from memcheck's shadow
    register: set where a bit is not set."""
    bits = int(gdb.parse_and_eval("$%ss1" % register))
    return bits & ((1 << (8 * size)) - 1)


class Unknown:
    """Used where nothing can tell which bytes are set: every value is shown as read, and
    the trace says once that definedness is unknown."""

    def forget(self):
        pass

    def is_set(self, address, size):
        return True

    @staticmethod
    def result_is_set(type_):
        return True

    def learn(self, ranges):
        pass


class Memory:
    """The blocks that the program holds, and its values as a trace shows them."""

    def __init__(self, definedness):
        self.definedness = definedness
        self.blocks = {}  # address -> live block
        self.released_blocks = {}  # id -> block released, kept to name dangling pointers

    def block_at(self, address):
        return next((block for block in self.blocks.values() if holds(block, address)), None)

    def target_of(self, address, pointee, variables):
        """Where a pointer to `address` points: a block, a variable, or nothing owned."""
        if address == 0:
            return {"null": True}
        block = self.block_at(address)
        if block is not None:
            offset = address - block["address"]
            if block["type"] is None and offset == 0 and pointee is not None:
                self.give_type(block, pointee)
            return {"block": block["id"], "offset": offset}
        for (frame_index, name), (start, size) in variables.items():
            if start <= address < start + size:
                return {"frame": frame_index, "variable": name, "offset": address - start}
        for block in reversed(list(self.released_blocks.values())):
            if holds(block, address):
                return {"outside": True, "released": block["id"],
                        "offset": address - block["address"]}
        return {"outside": True}

    def give_type(self, block, pointee):
        pointee = pointee.strip_typedefs()
        if pointee.code == gdb.TYPE_CODE_VOID or pointee.sizeof == 0:
            return
        block["type"] = pointee
        block["count"] = block["size"] // pointee.sizeof

    def convert(self, value, variables):
        """`value` as JSON: a number, or an object that says what it is."""
        try:
            return self.convert_readable(value, variables)
        except (gdb.MemoryError, gdb.error, RuntimeError, ValueError, OverflowError):
            # Memory that cannot be read, a value the compiler did not keep, or a library
            # printer that failed on a broken object.
            return {"unreadable": True}

    def convert_result(self, value):
        """A function's result, just returned, as JSON. A result in registers is shown only
        where memcheck can say whether it is set (or where nothing can, for any value)."""
        if value.address is None:
            try:
                is_set = self.definedness.result_is_set(value.type)
            except gdb.error:
                is_set = None  # a register that this GDB or memcheck does not show
            if is_set is False:
                return {"unset": True}
            if is_set is None:
                return {"unknown": type_name(value.type)}
        return self.convert(value, {})

    def is_set(self, value):
        address = value.address
        if address is None:
            return True  # a result in registers: convert_result has asked about it
        return self.definedness.is_set(address_of(address), value.type.sizeof)

    def convert_readable(self, value, variables):
        type_ = value.type.strip_typedefs()
        code = type_.code
        printer = gdb.default_visualizer(value) if code == gdb.TYPE_CODE_STRUCT else None
        if printer is not None:
            return self.convert_printed(value, printer, variables)
        if code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_BOOL,
                    gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_PTR):
            if not self.is_set(value):
                return {"unset": True}
            if code != gdb.TYPE_CODE_PTR:
                return int(value)
            return self.convert_pointer(value, type_, variables)
        if code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            referred = value.referenced_value()
            address = address_of(referred.address)
            result = {"reference": hex_address(address)}
            result.update(self.target_of(address, None, variables))
            result["value"] = self.convert(referred, variables)
            return result
        if code == gdb.TYPE_CODE_ARRAY:
            low, high = type_.range()
            indices, gap = shown_indices(high - low + 1)
            return sequence([self.convert(value[low + i], variables) for i in indices],
                            high - low + 1, gap)
        if code == gdb.TYPE_CODE_STRUCT:
            return {"fields": self.fields_of(value, type_, variables)}
        return {"unknown": type_name(value.type)}

    def convert_pointer(self, value, type_, variables):
        address = address_of(value)
        pointee = type_.target()
        result = {"pointer": hex_address(address)}
        result.update(self.target_of(address, pointee, variables))
        character = pointee.strip_typedefs()
        if result.get("outside") and "released" not in result \
                and character.code == gdb.TYPE_CODE_INT and character.sizeof == 1:
            text = self.read_text(value)
            if text is not None:
                result["text"] = text
        return result

    def fields_of(self, value, type_, variables):
        """The members of a class value, its base classes' members first."""
        fields = []
        for field in type_.fields():
            if not hasattr(field, "bitpos"):
                continue  # a static member: not part of the object
            if field.is_base_class:
                base = self.convert(value[field], variables)
                fields.extend(base.get("fields", []) if isinstance(base, dict) else [])
                continue
            fields.append({"name": field.name, "value": self.convert(value[field], variables)})
        return fields

    def convert_printed(self, value, printer, variables):
        """A value of a library type, as libstdc++'s printer for it shows it."""
        if str(value.type.strip_typedefs()).startswith("std::initializer_list"):
            # The elements that the braces listed, not a summary of them.
            first, length = value["_M_array"], int(value["_M_len"])
            indices, gap = shown_indices(length)
            return sequence([self.convert(first[i], variables) for i in indices], length, gap)
        result = {"library": type_name(value.type.strip_typedefs()), "summary": None}
        hint = printer.display_hint() if hasattr(printer, "display_hint") else None
        summary = printer.to_string() if hasattr(printer, "to_string") else None
        if hint == "string":
            result["text"] = self.text_of_summary(summary)
            if is_lazy_string(summary):
                self.type_the_block_at(summary.address, summary.type.target())
            return result
        if summary is not None:
            result["summary"] = self.text_of_summary(summary)
        if not hasattr(printer, "children"):
            return result
        children = printer.children()
        if hint == "array":
            count = self.count_of(result["summary"])
            if count is not None:
                result.update(self.printed_sequence(children, count, variables))
                return result
        fields, key = [], None
        for index, (name, child) in enumerate(children):
            if index >= 2 * (SHOWN_HEAD + SHOWN_TAIL):
                result["summary"] = (result["summary"] or "") + " (shown in part)"
                break
            if hint == "map" and index % 2 == 0:
                key = self.convert(child, variables) if isinstance(child, gdb.Value) else child
                continue
            if hint == "map":
                name = "[%s]" % (key if isinstance(key, (int, str)) else "…")
            fields.append({"name": str(name), "value": self.element_of(child, variables)})
        if hint == "array":
            result.update(sequence([field["value"] for field in fields], len(fields), None))
        else:
            result["fields"] = fields
        return result

    def printed_sequence(self, children, count, variables):
        """The first elements of a library sequence of `count`: a printer reaches the last
        only through all the others, which a broken object (a vector whose pointers are
        garbage) may make billions."""
        elements = []
        for _, child in children:
            if len(elements) == min(count, SHOWN_HEAD + SHOWN_TAIL):
                break
            elements.append(self.element_of(child, variables))
        if count <= SHOWN_HEAD + SHOWN_TAIL:
            return sequence(elements, count, None)
        # The first SHOWN_HEAD, then none of the last: the gap runs to the end.
        return sequence(elements[:SHOWN_HEAD], count, SHOWN_HEAD)

    def element_of(self, child, variables):
        if not isinstance(child, gdb.Value):
            return str(child)
        if child.address is not None:
            self.type_the_block_at(address_of(child.address), child.type)
        return self.convert(child, variables)

    def type_the_block_at(self, address, element):
        """The block that holds a library's elements is the program's: its type is learnt
        from the first element, as a pointer to it would teach."""
        block = self.block_at(address)
        if block is not None and block["type"] is None and block["address"] == address:
            self.give_type(block, element)

    @staticmethod
    def count_of(summary):
        match = re.search(r"(?:length|with) (\d+)", summary or "")
        return int(match.group(1)) if match else None

    @staticmethod
    def text_of_summary(summary):
        if summary is None:
            return None
        if is_lazy_string(summary):
            summary = summary.value()
        if isinstance(summary, gdb.Value):
            try:
                return summary.string(errors="replace")
            except gdb.error:
                return str(summary)
        return str(summary)

    @staticmethod
    def read_text(value):
        """The characters a `char` pointer points to, up to the null or a limit."""
        try:
            data = bytes(gdb.selected_inferior().read_memory(address_of(value), 256))
        except (gdb.error, gdb.MemoryError):
            return None
        return data.split(b"\0", 1)[0].decode("utf-8", errors="replace")

    def block_record(self, block, variables):
        record = {"id": block["id"], "address": hex_address(block["address"]),
                  "size": block["size"], "by": block["by"], "type": None, "value": None}
        if block["type"] is None:
            return record
        element = block["type"]
        pointer = gdb.Value(block["address"]).cast(element.pointer())
        if block["count"] == 1 and block["by"] == "new":
            record["type"] = type_name(element)
            record["value"] = self.convert(pointer.dereference(), variables)
        else:
            indices, gap = shown_indices(block["count"])
            record["type"] = "%s[%d]" % (type_name(element), block["count"])
            record["value"] = sequence([self.convert(pointer[i], variables) for i in indices],
                                       block["count"], gap)
        return record


def load_library_printers():
    """libstdc++'s printers, which Debian's GDB loads with a dynamic libstdc++ but not for a
    static program."""
    folder = "/usr/share/gcc/python"
    if not os.path.isdir(folder):
        return
    sys.path.insert(0, folder)
    try:
        from libstdcxx.v6.printers import register_libstdcxx_printers
        register_libstdcxx_printers(None)
    except Exception:  # noqa: BLE001 - without printers, library types show as classes
        pass
