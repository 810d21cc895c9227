"""Values of standard library types as a trace shows them: through libstdc++'s printers, one
row per display hint, with a sequence's length read from the object's own members, never
from the words of a printer's summary."""

import json
import os
import sys

import gdb

import scalars

from values import SHOWN_HEAD, SHOWN_IN_ALL, SHOWN_TAIL, SHOWN_TEXT, address_of, \
    each_budget, sequence, shown_indices, type_name


def template_of(type_):
    """The template that `type_` is made from ("std::vector"), or its whole name, without
    qualifiers."""
    return str(type_.strip_typedefs().unqualified()).split("<", 1)[0]


def vector_length(value):
    """The elements of a std::vector, from its start and finish (in bits for vector<bool>)."""
    start, finish = value["_M_impl"]["_M_start"], value["_M_impl"]["_M_finish"]
    if value.type.strip_typedefs().template_argument(0).code != gdb.TYPE_CODE_BOOL:
        return int(finish - start)
    word = start["_M_p"].dereference().type.sizeof * 8
    return word * int(finish["_M_p"] - start["_M_p"]) + int(finish["_M_offset"])


def deque_length(value):
    """The elements of a std::deque: those after the start in its first buffer, the full
    buffers between, and those before the finish in its last."""
    start, finish = value["_M_impl"]["_M_start"], value["_M_impl"]["_M_finish"]
    buffer = int(start["_M_last"] - start["_M_first"])
    between = int(finish["_M_node"] - start["_M_node"]) - 1
    return (int(start["_M_last"] - start["_M_cur"]) + buffer * between
            + int(finish["_M_cur"] - finish["_M_first"]))


def span_length(value):
    """The elements of a std::span: its extent, kept in the object when it is dynamic."""
    extent = value.type.strip_typedefs().template_argument(1)
    if int(extent) == (1 << (8 * extent.type.sizeof)) - 1:
        return int(value["_M_extent"]["_M_extent_value"])
    return int(extent)


def tree_node(value):
    """The type of a std::map's or std::set's nodes: the tree's node of its value type."""
    tree = value["_M_t"].type.strip_typedefs()
    return gdb.lookup_type("std::_Rb_tree_node<%s>" % tree.template_argument(1))


def list_node(value):
    """The type of a std::list's nodes."""
    return gdb.lookup_type("std::_List_node<%s>" % value.type.strip_typedefs()
                           .template_argument(0))


def hash_node(value):
    """The type of a std::unordered_map's or std::unordered_set's nodes: the table's node of
    its value type, which says whether it keeps each element's hash (for keys whose hash
    costs, as a string's)."""
    element = value["_M_h"].type.strip_typedefs().template_argument(1)
    for kept in ("true", "false"):
        try:
            return gdb.lookup_type("std::__detail::_Hash_node<%s, %s>" % (element, kept))
        except gdb.error:
            continue
    raise gdb.error("no node type for %s" % element)


# The type of the nodes that hold each node-based container's elements, by its template.
NODES = {"std::map": tree_node, "std::multimap": tree_node, "std::set": tree_node,
         "std::multiset": tree_node, "std::__cxx11::list": list_node,
         "std::unordered_map": hash_node, "std::unordered_multimap": hash_node,
         "std::unordered_set": hash_node, "std::unordered_multiset": hash_node}


def deque_map(value):
    """A std::deque's map: the array of pointers to the buffers that hold its elements."""
    return value["_M_impl"]["_M_map"]


def buckets(value):
    """An unordered container's buckets: the array of pointers, each to the node before the
    first of its bucket (the container's own `_M_before_begin` for the first node of all)."""
    return value["_M_h"]["_M_buckets"]


# The array of pointers that a container keeps in a block of its own, beside the blocks
# that hold its elements, by its template: the container's `storage`, whose block is an
# array of those pointers. An unordered container of one bucket keeps it inside itself.
POINTER_ARRAYS = {"std::deque": deque_map, "std::unordered_map": buckets,
                  "std::unordered_multimap": buckets, "std::unordered_set": buckets,
                  "std::unordered_multiset": buckets}

# The container adapters, each of which keeps its elements in a container of its own, `c`
# (a std::deque, unless the learner names another).
ADAPTERS = {"std::stack", "std::queue", "std::priority_queue"}


def adapted(value):
    """The container that holds `value`'s elements: its own `c` for an adapter, else itself."""
    if template_of(value.type) not in ADAPTERS:
        return value
    try:
        return value["c"]
    except gdb.error:
        return value


# The templates of the raw storage in which a node keeps its element (an object of the type
# of their first argument).
ALIGNED = {"__gnu_cxx::__aligned_membuf", "__gnu_cxx::__aligned_buffer"}


def stored(value):
    """`value` as the object it holds, where it is a node's raw storage; else `value`."""
    if template_of(value.type) not in ALIGNED:
        return value
    held = value.type.strip_typedefs().template_argument(0)
    return value.address.cast(held.pointer()).dereference()


# The length of each library sequence, by its template. A sequence that is not listed is
# counted through its printer's children, when they are few.
LENGTHS = {
    "std::vector": vector_length,
    "std::deque": deque_length,
    "std::span": span_length,
}


class LibraryValues:
    """Converts values that a libstdc++ printer shows, each part through `memory`."""

    def __init__(self, memory):
        self.memory = memory
        self.node = None  # the type of the nodes of the container being converted
        self.in_buffers = False  # whether that container keeps its elements in buffers
        # How a printer's children are shown, by the printer's display hint.
        self.by_hint = {"string": self.text, "array": self.elements, "map": self.named,
                        None: self.named}

    def convert(self, value, printer, variables, budget=SHOWN_IN_ALL):
        """`value`, of a library type, as its printer shows it, its parts sharing `budget`
        innermost elements (values.SHOWN_IN_ALL)."""
        if template_of(value.type) == "std::initializer_list":
            # The elements that the braces listed, not a summary of them.
            first, length = value["_M_array"], int(value["_M_len"])
            indices, gap = shown_indices(length, min(SHOWN_HEAD + SHOWN_TAIL, budget))
            each = each_budget(budget, len(indices))
            return sequence([self.memory.convert(first[i], variables, each) for i in indices],
                            length, gap)
        result = {"library": type_name(value.type.strip_typedefs()), "summary": None}
        hint = printer.display_hint() if hasattr(printer, "display_hint") else None
        summary = printer.to_string() if hasattr(printer, "to_string") else None
        if hint == "string":
            return self.text(result, summary)
        if summary is not None:
            result["summary"] = text_of_summary(summary)
        if not hasattr(printer, "children"):
            return result
        shown = self.by_hint.get(hint, self.named)
        # An element may be a container too (a map of vectors): the outer container's
        # nodes are still its own once the inner one has been converted.
        outer = self.node, self.in_buffers
        held = adapted(value)
        self.node = self.node_type(held)
        self.in_buffers = template_of(held.type) == "std::deque"
        try:
            result.update(shown(value, printer.children(), hint, result["summary"], variables,
                                budget))
        finally:
            self.node, self.in_buffers = outer
        self.name_pointer_array(held, result)
        return result

    def name_pointer_array(self, value, result):
        """Types the block of the array of pointers that `value` keeps beside its elements
        (POINTER_ARRAYS) as an array of them, from its start, and names it as the value's
        storage: a deque's map, or the buckets of an unordered container."""
        array = POINTER_ARRAYS.get(template_of(value.type))
        if array is None:
            return
        try:
            first = array(value)
            if not self.memory.is_set(first):
                return
            address = address_of(first)
            # A pointer to what each element points at, named without the library's aliases
            # (std::__detail::_Hash_node_base *, not ..._Hashtable_alloc<...>::__node_base *).
            element = first.type.strip_typedefs().target().strip_typedefs()
            element = element.target().strip_typedefs().pointer()
        except (gdb.error, RuntimeError):
            return
        self.memory.type_the_block_at(address, element)
        self.name_storage(result, address)

    @staticmethod
    def node_type(value):
        """The type of the nodes that hold `value`'s elements, or None (not a node-based
        container, or one whose nodes this program's debug information does not name)."""
        node = NODES.get(template_of(value.type))
        try:
            return node(value) if node is not None else None
        except (gdb.error, RuntimeError):
            return None

    def text(self, result, summary):
        """A string: its characters, the first SHOWN_TEXT of a long one and the count of the
        rest, whose block learns its type from the first and is named as the string's
        storage."""
        if not is_lazy_string(summary):
            result["text"] = text_of_summary(summary)
            return result
        result["text"], left = lazy_text(summary)
        if left:
            result["text_cut"] = left
        if summary.address:
            self.memory.type_the_block_at(summary.address, summary.type.target())
            self.name_storage(result, summary.address)
        return result

    def name_storage(self, result, address):
        """Names in `result` the block whose start is `address`, where the value keeps its
        elements, when the program's blocks hold it."""
        block = self.memory.block_at(address)
        if block is not None and block["address"] == address:
            result["storage"] = block["id"]

    def elements(self, value, children, hint, summary, variables, budget):
        """A sequence's first elements and its length: a printer reaches the last only
        through all the others, which a broken object (a vector whose pointers are garbage)
        may make billions."""
        length = self.length_of(value)
        if length is None:
            return self.named(value, children, hint, summary, variables, budget)
        most = max(min(SHOWN_HEAD + SHOWN_TAIL, budget), 2)
        each = each_budget(budget, min(length, most))
        elements, storage = [], {}
        for _, child in children:
            if len(elements) == min(length, most):
                break
            # A vector's elements lie in one block, named by the first; a deque's in
            # several, and its storage is its map of them (name_pointer_array).
            if not elements and isinstance(child, gdb.Value) and child.address is not None \
                    and self.node is None and not self.in_buffers:
                self.name_storage(storage, address_of(child.address))
            elements.append(self.element_of(child, variables, each))
        if length <= most:
            return {**sequence(elements, length, None), **storage}
        # The first ones, then none of the last: the gap runs to the end.
        head = most * SHOWN_HEAD // (SHOWN_HEAD + SHOWN_TAIL)
        return {**sequence(elements[:head], length, head), **storage}

    def named(self, value, children, hint, summary, variables, budget):
        """A printer's children one by one, up to a limit: a map's as [key] = value, a
        sequence with no known length as its elements, anything else as named fields."""
        fields, key, result = [], None, {}
        most = max(min(SHOWN_HEAD + SHOWN_TAIL, budget), 2)
        each = each_budget(budget, most)
        for index, (name, child) in enumerate(children):
            if index >= 2 * most:
                result["summary"] = (summary or "") + " (shown in part)"
                break
            if hint == "map" and index % 2 == 0:
                key = self.element_of(child, variables, each) \
                    if isinstance(child, gdb.Value) else child
                continue
            if hint == "map":
                name = "[%s]" % key_text(key)
            fields.append({"name": str(name),
                           "value": self.element_of(child, variables, each)})
        if hint == "array":
            result.update(sequence([field["value"] for field in fields], len(fields), None))
        else:
            result["fields"] = fields
        return result

    @staticmethod
    def length_of(value):
        """A library sequence's length from its own members, or None where it is not known
        (a template with no row in LENGTHS, or members that say less than nothing)."""
        length = LENGTHS.get(template_of(value.type))
        if length is None:
            return None
        length = length(value)
        return length if length >= 0 else None

    def element_of(self, child, variables, budget):
        """A printer's child as a value; the block that holds it learns its type."""
        if isinstance(child, bool):
            return child  # a vector<bool>'s printer gives Python's own
        if isinstance(child, int):
            return scalars.integer(child)
        if not isinstance(child, gdb.Value):
            return str(child)
        if child.address is not None:
            address = address_of(child.address)
            if self.node is not None:
                self.memory.type_the_block_holding(address, self.node)
            elif self.in_buffers:
                # A deque keeps its elements in buffers of its own, the first and last
                # partly used: each buffer is an array of them, from its start.
                self.memory.type_the_block_holding(address, child.type)
            else:
                self.memory.type_the_block_at(address, child.type)
        return self.memory.convert(child, variables, budget)


def key_text(key):
    """A map's key as its element's label: a scalar as the learner writes it, a string in
    quotes, anything else as an ellipsis."""
    if isinstance(key, str):
        return key
    if isinstance(key, dict) and isinstance(key.get("text"), str):
        return json.dumps(key["text"], ensure_ascii=False)
    shown = scalars.text(key)
    return "…" if shown is None else shown


def is_lazy_string(value):
    """Whether a printer gave a lazy string (GDB's Python has no name for its class)."""
    return not isinstance(value, (gdb.Value, str)) and hasattr(value, "length") \
        and hasattr(value, "address")


def lazy_text(lazy):
    """A lazy string's first SHOWN_TEXT characters as text, and how many of its characters
    are left out. Only those are read: GDB refuses to make a value of more than its
    max-value-size bytes (64 KiB), and a longer string is no less the program's."""
    length = lazy.length
    if length < 0:
        return text_of_summary(lazy), 0  # a string that ends at its null character
    if length > scalars.EXACT_IN_JSON:
        raise ValueError("a string's length past what a trace counts exactly")
    character = lazy.type.strip_typedefs().target()
    shown = kept = min(length, SHOWN_TEXT)
    if shown < length:
        # Its last character must be there to be read: a string not yet made (its length
        # what its bytes held before) is unreadable, not a long string.
        gdb.selected_inferior().read_memory(lazy.address + (length - 1) * character.sizeof,
                                            character.sizeof)
    if shown < length and character.sizeof == 1:
        # Cut before a character whose UTF-8 bytes run past the cut, not inside it: the
        # bytes from shown - 3 to the first left out, that one first.
        around = bytes(gdb.selected_inferior().read_memory(lazy.address + shown - 3, 4))
        while kept > shown - 3 and around[kept - shown + 3] & 0xC0 == 0x80:
            kept -= 1
    if kept == 0:
        return "", length
    start = gdb.Value(lazy.address).cast(character.pointer())
    return start.string(errors="replace", length=kept), length - kept


def text_of_summary(summary):
    """A printer's summary (text, a gdb.Value or a lazy string) as text, or None."""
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
