"""The program's memory as a trace shows it (docs/trace-format.md), read through GDB: the
blocks of the free store that the program holds, and each value as JSON, converted by a
table with one row for each kind of type, with where each pointer points and which values
are not set yet."""

import collections

import gdb

import scalars
from library import LibraryValues, stored
from machine import pointer_size
from values import SHOWN_HEAD, SHOWN_IN_ALL, SHOWN_TAIL, address_of, bounded_indices, \
    each_budget, hex_address, sequence, shown_indices, type_name


def holds(block, address):
    """Whether `address` lies in `block` (a block of 0 bytes still has its one address)."""
    return block["address"] <= address < block["address"] + max(block["size"], 1)


class Memory:
    """The blocks that the program holds, and its values as a trace shows them."""

    def __init__(self, definedness):
        self.definedness = definedness  # definedness.Definedness, or definedness.Unknown
        self.blocks = {}  # address -> live block
        self.released_blocks = {}  # id -> block released, kept to name dangling pointers
        self.library = LibraryValues(self)

    def block_at(self, address):
        """The live block that holds `address`, or None."""
        return next((block for block in self.blocks.values() if holds(block, address)), None)

    def target_of(self, address, pointee, variables):
        """Where a pointer to `address` points: a block, a variable, or nothing owned."""
        if address == 0:
            return {"null": True}
        block = self.block_at(address)
        if block is not None:
            offset = address - block["address"]
            if block["type"] is None and pointee is not None:
                if offset == 0:
                    self.give_type(block, pointee)
                elif self.counted_by_new(block, offset, pointee):
                    self.give_type(block, pointee, start=offset)
            return {"block": block["id"], "offset": offset}
        for (frame_index, name), (start, size) in variables.items():
            if start <= address < start + size:
                return {"frame": frame_index, "variable": name, "offset": address - start}
        for block in reversed(list(self.released_blocks.values())):
            if holds(block, address):
                return {"outside": True, "released": block["id"],
                        "offset": address - block["address"]}
        return {"outside": True}

    def give_type(self, block, pointee, start=0):
        """Teaches `block` that it holds values of `pointee` from `start`, as many as fit."""
        pointee = pointee.strip_typedefs()
        if pointee.code == gdb.TYPE_CODE_VOID or pointee.sizeof == 0:
            return
        block["type"] = pointee
        block["start"] = start
        block["count"] = (block["size"] - start) // pointee.sizeof

    def counted_by_new(self, block, offset, pointee):
        """Whether `block` holds `pointee`s from `offset` on, after the count of them that
        new[] keeps for delete[]. Under the Itanium C++ ABI, new[] of a class whose
        destructor delete[] must run puts that count (a size_t) in the last bytes before
        the elements, which start max(sizeof(size_t), alignof(T)) bytes in: the program
        holds only the pointer past it. Each of those is checked, the count read from the
        block itself: where one fails, the block stays untyped, as a pointer into the middle
        of any array leaves it. For an array of arrays (`new S[3][2]`, held by a pointer to
        S[2]), the count is of the innermost elements (6)."""
        element = pointee.strip_typedefs()
        innermost = element
        while innermost.code == gdb.TYPE_CODE_ARRAY:
            innermost = innermost.target().strip_typedefs()
        if block["by"] != "new[]" or innermost.code not in CLASS_CODES \
                or innermost.sizeof == 0:
            return False
        size_t = pointer_size()
        if offset != max(size_t, innermost.alignof) \
                or (block["size"] - offset) % element.sizeof:
            return False
        kept_at = block["address"] + offset - size_t
        try:
            if not self.definedness.is_set(kept_at, size_t):
                return False
            kept = bytes(gdb.selected_inferior().read_memory(kept_at, size_t))
        except (gdb.MemoryError, gdb.error):
            return False
        count = int.from_bytes(kept, "little")
        return count > 0 and offset + count * innermost.sizeof == block["size"]

    def type_the_block_at(self, address, element):
        """The block that holds a library's elements, or a container's array of pointers, is
        the program's: its type is learnt from the first element, as a pointer to it would
        teach."""
        block = self.block_at(address)
        if block is not None and block["type"] is None and block["address"] == address:
            self.give_type(block, element)

    def type_the_block_holding(self, address, node):
        """The block that holds a container's element at `address` holds `node`s from its
        start: one node of a node-based container, the library's, or a deque's buffer of
        elements."""
        block = self.block_at(address)
        if block is not None and block["type"] is None and block["size"] >= node.sizeof:
            self.give_type(block, node)

    def convert(self, value, variables, budget=SHOWN_IN_ALL):
        """`value` as JSON: a number, or an object that says what it is; an array of arrays
        with at most `budget` innermost elements shown."""
        try:
            type_ = value.type.strip_typedefs()
            kind = KINDS.get(type_.code)
            if kind is None:
                return {"unknown": type_name(value.type)}
            return kind.convert(self, value, type_, variables, budget)
        except (gdb.MemoryError, gdb.error, RuntimeError, ValueError, OverflowError):
            # Memory that cannot be read, a value the compiler did not keep, or a library
            # printer that failed on a broken object.
            return {"unreadable": True}

    def convert_result(self, value):
        """A function's result, just returned, as JSON. A result in registers is shown only
        where memcheck can say whether it is set (or where nothing can, for any value)."""
        if value.address is None:
            kind = KINDS.get(value.type.strip_typedefs().code)
            try:
                is_set = self.definedness.result_is_set(
                    value.type, kind is not None and kind.integer_class)
            except gdb.error:
                is_set = None  # a register that this GDB or memcheck does not show
            if is_set is False:
                return {"unset": True}
            if is_set is None:
                return {"unknown": type_name(value.type)}
        return self.convert(value, {})

    def is_set(self, value):
        """Whether every byte of `value` is set (of a long double, the 10 of its value)."""
        address = value.address
        if address is None:
            return True  # a result in registers: convert_result has asked about it
        size = value.type.sizeof
        if value.type.strip_typedefs().code == gdb.TYPE_CODE_FLT:
            size = min(size, X87_SIZE)
        return self.definedness.is_set(address_of(address), size)

    # ---- one converter for each kind of type, listed in KINDS below: each shows at most
    # `budget` innermost elements of the arrays in the value ----

    def scalar(self, value, type_, variables, budget):
        """An integer, a character, a bool, an enumeration or a floating-point value."""
        return scalar_of(value, type_) if self.is_set(value) else {"unset": True}

    def pointer(self, value, type_, variables, budget):
        """A pointer: its address and what it points to; a `char` pointer to nothing owned
        also shows its text (a string literal)."""
        if not self.is_set(value):
            return {"unset": True}
        address = address_of(value)
        pointee = type_.target()
        result = {"pointer": hex_address(address)}
        result.update(self.target_of(address, pointee, variables))
        character = pointee.strip_typedefs()
        if result.get("outside") and "released" not in result \
                and character.code == gdb.TYPE_CODE_INT and character.sizeof == 1:
            text = read_text(address)
            if text is not None:
                result["text"] = text
        return result

    def reference(self, value, type_, variables, budget):
        """A reference: where the object lies, and the object's value."""
        referred = value.referenced_value()
        address = address_of(referred.address)
        result = {"reference": hex_address(address)}
        result.update(self.target_of(address, None, variables))
        result["value"] = self.convert(referred, variables, budget)
        return result

    def array(self, value, type_, variables, budget):
        """An array: its elements, the first and last of a long one, and of an array of
        arrays at most `budget` innermost elements in all."""
        low, high = type_.range()
        indices, gap, each = bounded_indices(high - low + 1, type_.target(), budget)
        return sequence([self.convert(value[low + i], variables, each) for i in indices],
                        high - low + 1, gap)

    def class_value(self, value, type_, variables, budget):
        """A class: as libstdc++'s printer shows it, or else its members, its base classes'
        members first; of many, the first and the last, sharing `budget`."""
        printer = gdb.default_visualizer(value)
        if printer is not None:
            return self.library.convert(value, printer, variables, budget)
        members = self.members(value, type_, variables, budget)
        indices, gap = shown_indices(len(members), min(SHOWN_HEAD + SHOWN_TAIL, budget))
        each = each_budget(budget, len(indices))
        fields = []
        for index in indices:
            owner, field = members[index]
            if owner is None:
                fields.append(field)  # a base class's member, shown through its printer
            elif field.bitsize and owner.address is not None:
                fields.append({"name": field.name, "value": self.bit_field(owner, field)})
            else:
                fields.append({"name": field.name,
                               "value": self.convert(stored(owner[field]), variables, each)})
        result = {"fields": fields}
        if gap is not None:
            result.update(count=len(members), gap=gap)
        return result

    def members(self, value, type_, variables, budget):
        """The members of the class `value`, its base classes' first, each as the object
        that holds it and its field, unread: only those shown are read. A base class that a
        library printer shows gives the fields that it shows, already read."""
        members = []
        for field in type_.fields():
            if not hasattr(field, "bitpos"):
                continue  # a static member: not part of the object
            if not field.is_base_class:
                members.append((value, field))
                continue
            base = value[field]
            base_type = base.type.strip_typedefs()
            if gdb.default_visualizer(base) is None and base_type.code in CLASS_CODES:
                members.extend(self.members(base, base_type, variables, budget))
                continue
            shown = self.convert(base, variables, budget)
            members.extend((None, part) for part in
                           (shown.get("fields", []) if isinstance(shown, dict) else []))
        return members

    def bit_field(self, value, field):
        """A bit-field of the object `value`: set when its own bits are, whatever the bits
        it shares a byte with."""
        start = address_of(value.address)
        if not self.definedness.is_set(start + field.bitpos // 8,
                                       (field.bitpos % 8 + field.bitsize + 7) // 8) \
                and not self.definedness.bits_set(start, field.bitpos, field.bitsize):
            return {"unset": True}
        return scalar_of(value[field], field.type.strip_typedefs())

    def block_record(self, block, variables):
        """`block` as a step lists it: its value once its type is known."""
        record = {"id": block["id"], "address": hex_address(block["address"]),
                  "size": block["size"], "by": block["by"], "type": None, "value": None}
        if block["type"] is None:
            return record
        element = block["type"]
        pointer = gdb.Value(block["address"] + block["start"]).cast(element.pointer())
        if block["start"]:
            record["start"] = block["start"]
        if block["count"] == 1 and block["by"] == "new":
            record["type"] = type_name(element)
            record["value"] = self.convert(pointer.dereference(), variables)
        else:
            indices, gap, each = bounded_indices(block["count"], element, SHOWN_IN_ALL)
            record["type"] = array_type_name(element, block["count"])
            record["value"] = sequence(
                [self.convert(pointer[i], variables, each) for i in indices],
                block["count"], gap)
        return record


def array_type_name(element, count):
    """The name of an array of `count` `element`s as C++ writes it: int[4], and Tally[3][2]
    for three arrays of two (GDB names an array "Tally [2]")."""
    name = type_name(element)
    if element.code != gdb.TYPE_CODE_ARRAY:
        return "%s[%d]" % (name, count)
    base, _, dimensions = name.partition(" [")
    return "%s[%d][%s" % (base, count, dimensions)


def scalar_of(value, type_):
    """The scalar `value` of the stripped type `type_` as JSON (tracer/scalars.py)."""
    if type_.code == gdb.TYPE_CODE_FLT:
        return {"float": scalars.floating(int(value.format_string(format="x"), 16),
                                          type_.sizeof)}
    if type_.code == gdb.TYPE_CODE_BOOL and int(value) in (0, 1):
        return bool(int(value))
    if type_.code == gdb.TYPE_CODE_ENUM:
        number = int(value)
        name = enumerators(type_).get(number)
        return scalars.integer(number) if name is None else {"enumerator": name,
                                                             "number": scalars.integer(number)}
    if type_.code == gdb.TYPE_CODE_CHAR or type_.name in CHARACTER_TYPES:
        return scalars.character(int(value), type_.sizeof)
    return scalars.integer(int(value))


# The kinds of type that new[] may keep a count before: only a class has a destructor.
CLASS_CODES = {gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION}

# The bytes of an x87 long double that hold its value; the rest of its size is padding.
X87_SIZE = 10

# The types that C++ writes as characters; GDB gives most of them the code of an integer.
CHARACTER_TYPES = {"char", "signed char", "unsigned char", "wchar_t", "char8_t", "char16_t",
                   "char32_t"}


def enumerators(type_):
    """The names of an enumeration's values by value, the first name of each."""
    if type_.name not in ENUMERATORS:
        names = {}
        for field in type_.fields():
            names.setdefault(field.enumval, field.name.split("::")[-1])
        ENUMERATORS[type_.name] = names
    return ENUMERATORS[type_.name]


ENUMERATORS = {}  # an enumeration's name -> its enumerators' names by value


def read_text(address):
    """The characters at `address`, up to the null or a limit; None where none can be read."""
    try:
        data = bytes(gdb.selected_inferior().read_memory(address, 256))
    except (gdb.error, gdb.MemoryError):
        return None
    return data.split(b"\0", 1)[0].decode("utf-8", errors="replace")


# How each kind of type is shown: its converter, and whether a function returns it as an
# integer (for definedness.Definedness.result_is_set). A kind with no row is "not shown"
# (`unknown`): a new kind of value is one row here.
Kind = collections.namedtuple("Kind", "convert integer_class")
KINDS = {
    gdb.TYPE_CODE_INT: Kind(Memory.scalar, True),
    gdb.TYPE_CODE_CHAR: Kind(Memory.scalar, True),
    gdb.TYPE_CODE_BOOL: Kind(Memory.scalar, True),
    gdb.TYPE_CODE_ENUM: Kind(Memory.scalar, True),
    gdb.TYPE_CODE_FLT: Kind(Memory.scalar, False),
    gdb.TYPE_CODE_PTR: Kind(Memory.pointer, True),
    gdb.TYPE_CODE_REF: Kind(Memory.reference, False),
    gdb.TYPE_CODE_RVALUE_REF: Kind(Memory.reference, False),
    gdb.TYPE_CODE_ARRAY: Kind(Memory.array, False),
    gdb.TYPE_CODE_STRUCT: Kind(Memory.class_value, False),
}
