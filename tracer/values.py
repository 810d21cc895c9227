"""How a trace writes what GDB reads (docs/trace-format.md): addresses as text, types named as
a learner writes them, long sequences and classes of many members cut to their first and
last elements, and long strings to their start."""

import gdb
import gdb.types

from type_names import short_name

# Arrays, library sequences and classes longer than this show their first and last elements
# (or members) only.
SHOWN_HEAD, SHOWN_TAIL = 32, 8
# A value shows at most this many innermost elements (or members) in all, whatever its
# nesting: the first and last of each level alone would be 40 to the power of the levels,
# more than a step has the time to read, and the page to draw within a frame (40 classes of
# 40 members each took it 50 ms of CPU a step; 40 of 6, under 16).
SHOWN_IN_ALL = 16 * 16
# A library string shows at most this many of its characters (of its character type: bytes of
# UTF-8 for a std::string), and counts the rest: its length is the program's, its text is
# read only up to here.
SHOWN_TEXT = 1000


def hex_address(number):
    """`number` as the trace writes an address."""
    return "0x%x" % number


def address_of(pointer):
    """The address that the gdb.Value `pointer` holds, as a number."""
    # Looked up once: each lookup searches every symbol table of the program and its
    # libraries.
    if not ADDRESS_TYPE:
        ADDRESS_TYPE.append(gdb.lookup_type("unsigned long long"))
    return int(pointer.cast(ADDRESS_TYPE[0]))


ADDRESS_TYPE = []


def type_name(type_):
    """`type_` named as a learner writes it: a standard library template without its default
    arguments (std::vector<int>, std::map<int, std::string>), as libstdc++'s type printers
    name it, or else as type_names.py rewrites GDB's name, also where a library template
    stands inside another (a map's node); and a type that the library names through one of
    its own (std::tuple_element<0, P>::type, a structured binding's) by what it stands for."""
    name = str(type_)
    if name not in TYPE_NAMES:
        if "::type" in name and type_.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            TYPE_NAMES[name] = type_name(type_.target()) + \
                (" &" if type_.code == gdb.TYPE_CODE_REF else " &&")
            return TYPE_NAMES[name]
        if "::type" in name and type_.code == gdb.TYPE_CODE_TYPEDEF:
            TYPE_NAMES[name] = type_name(type_.strip_typedefs())
            return TYPE_NAMES[name]
        # The printers know the type without its qualifiers, which GDB names first.
        unqualified = type_.unqualified()
        qualifiers = name[:-len(str(unqualified))] if name.endswith(str(unqualified)) else ""
        try:
            recognized = gdb.types.apply_type_recognizers(gdb.types.get_type_recognizers(),
                                                          unqualified)
        except Exception:  # noqa: BLE001 - a type printer that fails leaves GDB's name
            recognized = None
        TYPE_NAMES[name] = short_name(qualifiers + recognized if recognized else name)
    return TYPE_NAMES[name]


TYPE_NAMES = {}  # GDB's name of each type met -> the name a trace gives it


def shown_indices(count, most=SHOWN_HEAD + SHOWN_TAIL):
    """The indices of a sequence of `count` elements that a trace shows, at most `most` of
    them, and where the gap of the ones left out falls (None when all are shown): the first
    SHOWN_HEAD and the last SHOWN_TAIL, or as many in the same proportion, and at least the
    first and the last."""
    most = max(most, 2)
    if count <= most:
        return list(range(count)), None
    head = most * SHOWN_HEAD // (SHOWN_HEAD + SHOWN_TAIL)
    return list(range(head)) + list(range(count - (most - head), count)), head


def bounded_indices(count, element_type, budget):
    """Which of `count` elements of `element_type` a trace shows when `budget` innermost
    elements may be shown in all: (indices, gap, the budget of each element shown)."""
    each = max(innermost_count(element_type), 1)
    indices, gap = shown_indices(count, min(SHOWN_HEAD + SHOWN_TAIL, budget // each))
    return indices, gap, each_budget(budget, len(indices))


def innermost_count(type_):
    """How many innermost elements a value of `type_` holds: the product of its array
    dimensions, 1 for anything else."""
    type_ = type_.strip_typedefs()
    count = 1
    while type_.code == gdb.TYPE_CODE_ARRAY:
        low, high = type_.range()
        count *= max(high - low + 1, 0)
        type_ = type_.target().strip_typedefs()
    return count


def each_budget(budget, shown):
    """The budget of innermost elements of each of `shown` parts of a value whose budget is
    `budget`: the parts share it, so that nesting multiplies nothing."""
    return max(budget // max(shown, 1), 1)


def sequence(elements, count, gap):
    """The form of an array or a library sequence of `count` elements, of which `elements`
    are shown, the left-out ones at `gap`."""
    result = {"elements": elements, "count": count}
    if gap is not None:
        result["gap"] = gap
    return result
