"""Every scalar as the learner wrote it: floating-point values by their shortest decimal,
characters quoted, bools as words, enumerations by name, integers exact, a bit-field set by
its own bits. A learner program traced on both architectures, its values checked for what
they mean; and the shortest decimals worked out without GDB.

Needs what tracer/tests/test_tracer.py needs."""

import fractions
import os
import random
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_tracer import TracerTest, variants  # noqa: E402

import document  # noqa: E402
import scalars  # noqa: E402
import type_names  # noqa: E402
import trace_reading as r  # noqa: E402

KINDS = """
#include <cstdint>
#include <limits>

enum Colour { red, green = 5, blue };
enum class Mode : unsigned char { off, on };

struct Flags {
    unsigned low : 3;
    unsigned high : 5;
};

double half(double x) {
    return x / 2;
}

long double third(long double x) {
    return x / 3;
}

int main() {
    double d = 0.1;
    float f = 0.1f;
    long double ld = 0.1L;
    double nan = std::numeric_limits<double>::quiet_NaN();
    double inf = -std::numeric_limits<double>::infinity();
    double zero = -0.0;
    char c = 'B';
    char newline = '\\n';
    bool yes = true;
    bool no = false;
    Colour colour = blue;
    Colour odd = static_cast<Colour>(9);
    Mode mode = Mode::on;
    std::uint64_t big = 18446744073709551615u;
    long long low = -9007199254740993LL;
    Flags flags;
    flags.low = 3;
    d = half(d);
    ld = third(ld);
    return 0;
}
"""

# Text beyond ASCII, delivered a line at a time.
PARTY = """
#include <cstdio>

int main() {
    std::printf("\\xf0\\x9f\\x8e\\x89\\xf0\\x9f\\x8e\\x89 party\\n");
    std::fflush(stdout);
    std::printf("end\\n");
    return 0;
}
"""

# Containers whose elements lie in nodes of the library's, each a block of the program's.
NODES = """
#include <list>
#include <map>
#include <set>
#include <vector>

int main() {
    std::map<char, int> counts{{'a', 1}, {'b', 2}};
    std::set<int> seen{4};
    std::list<double> ratios{0.5};
    std::vector<bool> flags{true, false};
    return 0;
}
"""

# A container whose elements are containers, and an adapter, which keeps its elements in a
# std::deque of its own.
NESTED = """
#include <map>
#include <stack>
#include <vector>

int main() {
    std::map<int, std::vector<int>> rows{{1, {10}}, {2, {20}}, {3, {30}}};
    std::stack<int> pile;
    pile.push(5);
    return 0;
}
"""

# Arrays whose elements have a destructor, for which new[] keeps their count before them,
# and one of ints, for which it keeps none.
COUNTED = """
#include <cstddef>
#include <new>
#include <vector>

struct Tally {
    int count = 1;
    double weight = 0.5;
    ~Tally() {}
};

// Aligned past a size_t, so that the count's room grows to the alignment.
struct alignas(16) Wide {
    int x = 3;
    ~Wide() {}
};

int main() {
    std::vector<int>* rows = new std::vector<int>[2];
    rows[1].push_back(7);
    Tally* tallies = new Tally[3];
    tallies[2].count = 4;
    Wide* wides = new Wide[2];
    int* plain = new int[3]{1, 2, 3};
    Tally (*grid)[2] = new Tally[3][2];
    // A count of two where new[] keeps one, before room for three.
    void* raw = ::operator new[](sizeof(std::size_t) + 3 * sizeof(Tally));
    *static_cast<std::size_t*>(raw) = 2;
    Tally* unfilled = reinterpret_cast<Tally*>(static_cast<std::size_t*>(raw) + 1);
    delete[] rows;
    delete[] tallies;
    delete[] wides;
    delete[] plain;
    delete[] grid;
    ::operator delete[](raw);
    return unfilled == nullptr;
}
"""

# Each variable of main at the line `d = half(d);`, as the trace must show it.
EXPECTED = [
    ("d", {"float": "0.1"}),
    # A float's shortest digits, not those of the double it widens to (0.10000000149011612).
    ("f", {"float": "0.1"}),
    ("nan", {"float": "nan"}),
    ("inf", {"float": "-inf"}),
    ("zero", {"float": "-0.0"}),
    ("c", {"char": "'B'", "code": 66}),
    ("newline", {"char": "'\\n'", "code": 10}),
    ("yes", True),
    ("no", False),
    ("colour", {"enumerator": "blue", "number": 6}),
    ("odd", 9),
    ("mode", {"enumerator": "on", "number": 1}),
    ("big", {"integer": "18446744073709551615"}),
    ("low", {"integer": "-9007199254740993"}),
]

# The same values in the trace's text form.
IN_TEXT = ["d=0.1,", "c='B',", "newline='\\n' 10,", "yes=true,", "colour=blue,",
           "big=18446744073709551615,", "flags={3,"]


def variable(step, name):
    """The value of main's variable `name` at `step`."""
    return next(v["value"] for v in step["frames"][0]["variables"] if v["name"] == name)


def source_line(trace, file, line):
    """The text of line `line` of `file`, without its indentation."""
    return trace["sources"][file].splitlines()[line - 1].strip()


def first_at(trace, text):
    """The first step at the line whose text is `text`."""
    return next(step for step in trace["steps"]
                if step["line"] and source_line(trace, step["file"], step["line"]) == text)


class Scalars(TracerTest):
    @classmethod
    def setUpClass(cls):
        """KINDS built and traced once in each variant."""
        maker = TracerTest()
        maker.setUp()
        cls.maker, cls.traces = maker, {}
        for name, source in {"kinds": KINDS, "party": PARTY, "nodes": NODES,
                             "nested": NESTED, "counted": COUNTED}.items():
            for variant, (flags, options) in variants().items():
                executable = maker.build(source, name + "_" + variant, ["-g", *flags])
                cls.traces[name, variant] = maker.trace(executable, *options,
                                                        output=executable + ".json")

    @classmethod
    def tearDownClass(cls):
        cls.maker.doCleanups()

    def each(self, name="kinds"):
        """Each variant's trace of the program `name`, which must have been written."""
        for variant in variants():
            result, output = self.traces[name, variant]
            self.assertEqual(result.returncode, 0, result.stderr)
            yield variant, self.load(output)

    def test_text_is_counted_in_the_units_that_the_page_cuts_it_in(self):
        """UTF-16 code units, as JavaScript counts: each step's count cuts the output after
        a whole character, and the last counts it all."""
        for variant, trace in self.each("party"):
            with self.subTest(variant=variant):
                output = trace["output"].encode("utf-16-le")
                self.assertEqual(trace["output"], "\U0001F389\U0001F389 party\nend\n")
                counts = [step["output"] for step in trace["steps"]]
                # Two characters of two units each, then " party\n".
                self.assertEqual(sorted(set(counts)), [0, 2 * 2 + 7, len(output) // 2])

    def test_each_kind_of_scalar_reads_as_the_learner_wrote_it(self):
        for variant, trace in self.each():
            at = first_at(trace, "d = half(d);")
            for name, expected in EXPECTED:
                with self.subTest(variant=variant, variable=name):
                    self.assertEqual(variable(at, name), expected)
            with self.subTest(variant=variant, variable="ld"):
                # An x87 long double's shortest digits too (GDB writes 0.100000000000000000001);
                # memcheck runs the x87 at a double's precision, so there 0.1L is the double
                # 0.1 in 80 bits.
                memcheck = trace["definedness"]["known"]
                self.assertEqual(variable(at, "ld"), {
                    "float": "0.10000000000000000555" if memcheck else "0.1"})
            with self.subTest(variant=variant, check="the text form"):
                text = document.text_of(trace)
                for words in IN_TEXT:
                    self.assertIn(words, text)

    def test_a_bit_field_is_set_by_its_own_bits(self):
        for variant, trace in self.each():
            if not trace["definedness"]["known"]:
                continue  # qemu-i386: every value is shown as read
            with self.subTest(variant=variant):
                last = trace["steps"][-2]
                fields = {f["name"]: f["value"] for f in variable(last, "flags")["fields"]}
                self.assertEqual(fields, {"low": 3, "high": {"unset": True}})

    def test_a_floating_point_result_is_shown_where_its_register_is_known(self):
        """xmm0 holds a double returned on x86-64, and memcheck says it is set; st0, where
        a long double and every 32-bit result is returned, no gdbserver shows truly."""
        for variant, trace in self.each():
            returned = {step["returned"]["function"]: step["returned"]["value"]
                        for step in trace["steps"] if "returned" in step}
            with self.subTest(variant=variant):
                half = {"float": "0.05"} if trace["pointer_size"] == 8 else {"unknown": "double"}
                self.assertEqual(returned, {"half": half, "third": {"unknown": "long double"}})
                after = next(step for step in trace["steps"] if "returned" in step)
                self.assertEqual(variable(after, "d"), {"float": "0.1"})


    def test_a_node_based_containers_nodes_are_typed_as_its_nodes(self):
        for variant, trace in self.each("nodes"):
            last = trace["steps"][-2]
            with self.subTest(variant=variant, check="labels"):
                self.assertEqual([f["name"] for f in variable(last, "counts")["fields"]],
                                 ["['a']", "['b']"])
                self.assertEqual(variable(last, "flags")["elements"], [True, False])
            # Each node's element, in the node's own storage, by the node's type.
            stored = {}
            for block in last["blocks"]:
                if block["type"] is None:
                    continue
                fields = {f["name"]: f["value"] for f in block["value"].get("fields", [])}
                stored.setdefault(block["type"].split("<")[0], []).append(
                    fields.get("_M_storage"))
            with self.subTest(variant=variant, check="nodes"):
                self.assertEqual(sorted(stored), ["std::_List_node", "std::_Rb_tree_node"])
                self.assertEqual(len(stored["std::_Rb_tree_node"]), 3)
                self.assertIn(4, stored["std::_Rb_tree_node"])
                self.assertEqual(stored["std::_List_node"], [{"float": "0.5"}])
                pairs = [value for value in stored["std::_Rb_tree_node"] if value != 4]
                self.assertEqual(sorted(document.brief(pair, last["frames"]) for pair in pairs),
                                 ["{'a', 1}", "{'b', 2}"])

    def test_a_container_of_containers_and_an_adapter_have_every_block_typed(self):
        """The map's nodes are its nodes, the next ones too, after an element that is a
        vector; the stack's deque keeps its map of buffers and its buffer."""
        for variant, trace in self.each("nested"):
            last = trace["steps"][-2]
            blocks = {block["id"]: block for block in last["blocks"]}
            with self.subTest(variant=variant):
                self.assertEqual(document.brief(variable(last, "rows"), last["frames"]),
                                 "{{10}, {20}, {30}}")
                node = "std::_Rb_tree_node<std::pair<const int, std::vector<int>>>"
                self.assertEqual([block["type"] for block in last["blocks"]].count(node), 3)
                pile = variable(last, "pile")
                self.assertEqual(pile["elements"], [5])
                held = blocks[pile["storage"]]
                count = held["size"] // trace["pointer_size"]
                (buffer,) = [value["block"] for value in held["value"]["elements"]
                             if "block" in value]
                self.assertEqual(sorted(block["type"] for block in last["blocks"]), sorted(
                    [node] * 3 + ["int"] * 3 + ["int *[%d]" % count, blocks[buffer]["type"]]))
                self.assertEqual(blocks[buffer]["type"], "int[%d]" % (512 // 4))

    def test_an_array_after_the_count_that_new_keeps_is_typed_from_its_first_element(self):
        """The program holds a pointer past the count, to the first element: the block is
        typed from there, the element values read from there, and a change named by its
        element. An array of ints keeps no count, and is typed from its start; a count that
        does not fill the block types nothing."""
        for variant, trace in self.each("counted"):
            before_release = first_at(trace, "delete[] rows;")
            blocks = {block["id"]: block for block in before_release["blocks"]}
            # The Itanium C++ ABI's room for the count: a size_t, or the alignment if more.
            size_t = trace["pointer_size"]
            for name, type_, start, shown in [
                    ("rows", "std::vector<int>[2]", size_t, "{{}, {7}}"),
                    ("tallies", "Tally[3]", size_t, "{{1, 0.5}, {1, 0.5}, {4, 0.5}}"),
                    ("wides", "Wide[2]", 16, "{{3}, {3}}"),
                    ("plain", "int[3]", 0, "{1, 2, 3}"),
                    ("grid", "Tally[3][2]", size_t, "{%s}" % ", ".join(
                        ["{{1, 0.5}, {1, 0.5}}"] * 3))]:
                with self.subTest(variant=variant, array=name):
                    target = variable(before_release, name)
                    block = blocks[target["block"]]
                    self.assertEqual(target["offset"], start)
                    self.assertEqual((block["type"], block["by"], block.get("start", 0)),
                                     (type_, "new[]", start))
                    self.assertEqual(document.brief(block["value"], before_release["frames"]),
                                     shown)
            with self.subTest(variant=variant, array="unfilled"):
                target = variable(before_release, "unfilled")
                self.assertEqual((target["offset"], blocks[target["block"]]["type"]),
                                 (size_t, None))
            index = trace["steps"].index(before_release)

            def history(name, inside):
                """Each entry of the history of the element `inside` of the block that
                main's `name` points into, with the text of the line that made it."""
                path = variable(before_release, name)["block"] + inside
                return [(entry["kind"], source_line(trace, *entry["line"]))
                        for entry in r.value_history(trace, index, path)]

            for name, changed, unchanged, line in [
                    ("rows", "[1]", "[0]", "rows[1].push_back(7);"),
                    ("tallies", "[2].count", "[1].count", "tallies[2].count = 4;")]:
                with self.subTest(variant=variant, change=line):
                    *_, last_change, release = history(name, changed)
                    self.assertEqual((last_change, release[0]), (("changed", line), "released"))
                    self.assertNotIn(line, [made_by for _, made_by in history(name, unchanged)])


class Units(unittest.TestCase):
    def test_a_cut_never_splits_a_character(self):
        party = "\U0001F389"  # two units
        for text, limit, kept in [(party * 3, 5, party * 2), ("ab" + party, 3, "ab"),
                                  ("ab" + party, 4, "ab" + party), ("é" * 3, 2, "éé")]:
            with self.subTest(text=text, limit=limit):
                self.assertEqual(document.cut(text, limit), kept)

    def test_a_character_not_wholly_delivered_is_not_counted(self):
        data = "a\U0001F389b".encode()
        counts = [document.characters_at(data, count, 100) for count in range(len(data) + 1)]
        self.assertEqual(counts, [0, 1, 1, 1, 1, 3, 4])


def bits_of_double(number):
    return struct.unpack("<Q", struct.pack("<d", number))[0]


class ShortestDecimals(unittest.TestCase):
    def test_each_format_gives_the_fewest_digits_that_read_back(self):
        cases = [
            (0x3DCCCCCD, 4, "0.1"), (0x7F7FFFFF, 4, "3.4028235e+38"), (0x00000001, 4, "1e-45"),
            (0x40200000, 4, "2.5"), (0xC0200000, 4, "-2.5"), (0x80000000, 4, "-0.0"),
            (0x7FC00000, 4, "nan"), (0xFF800000, 4, "-inf"), (0x4B800000, 4, "16777216.0"),
            (0x3FFBCCCCCCCCCCCCCCCD, 16, "0.1"), (0x3FFF8000000000000000, 12, "1.0"),
            (0x7FFF8000000000000000, 16, "inf"), (0x7FFFC000000000000000, 16, "nan"),
            (0x3FFBCCCCCCCCCCCCCCCC, 16, "0.099999999999999999995"),
            (bits_of_double(1e16), 8, "1e+16"), (bits_of_double(1.5e-7), 8, "1.5e-07"),
        ]
        for bits, size, text in cases:
            with self.subTest(bits=hex(bits), size=size):
                self.assertEqual(scalars.floating(bits, size), text)

    def test_the_general_way_agrees_with_pythons_repr_for_doubles(self):
        generator = random.Random(29)
        for _ in range(2000):
            number = struct.unpack("<d", struct.pack("<Q", generator.getrandbits(64)))[0]
            if number != number or abs(number) in (0.0, float("inf")):
                continue
            with self.subTest(number=number):
                digits, power = scalars.shortest(abs(fractions.Fraction(number)),
                                                 53, -1022)
                self.assertEqual(("-" if number < 0 else "") + scalars.written(digits, power),
                                 repr(number))

    def test_integers_beyond_javascripts_exact_ones_are_text(self):
        for number, form in [(2 ** 53 - 1, 2 ** 53 - 1), (-(2 ** 53 - 1), -(2 ** 53 - 1)),
                             (2 ** 53, {"integer": "9007199254740992"}),
                             (-(2 ** 63), {"integer": "-9223372036854775808"})]:
            with self.subTest(number=number):
                self.assertEqual(scalars.integer(number), form)

    def test_characters_as_cpp_writes_them(self):
        for code, size, text in [(65, 1, "'A'"), (0, 1, "'\\0'"), (39, 1, "'\\''"),
                                 (92, 1, "'\\\\'"), (-56, 1, "'\\xc8'"), (127, 1, "'\\x7f'"),
                                 (1, 1, "'\\x01'"), (0x200B, 2, "'\\x200b'"),
                                 (0x1F389, 4, "'\U0001F389'"), (0xE9, 2, "'\u00e9'")]:
            with self.subTest(code=code):
                self.assertEqual(scalars.character(code, size), {"char": text, "code": code})


STRING = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"

# GDB's names, and each as a learner writes it.
TYPE_NAMES = [
    (STRING, "std::string"),
    ("std::map<%s, int, std::less<%s >, std::allocator<std::pair<%s const, int> > >"
     % (STRING, STRING, STRING), "std::map<std::string, int>"),
    ("std::_Rb_tree_node<std::pair<%s const, int> >" % STRING,
     "std::_Rb_tree_node<std::pair<const std::string, int>>"),
    ("std::vector<std::vector<int, std::allocator<int> >, std::allocator<std::vector<int, "
     "std::allocator<int> > > >", "std::vector<std::vector<int>>"),
    ("std::unordered_set<int, std::hash<int>, std::equal_to<int>, std::allocator<int> >",
     "std::unordered_set<int>"),
    ("std::unique_ptr<Node, std::default_delete<Node> >", "std::unique_ptr<Node>"),
    ("std::basic_string_view<char, std::char_traits<char> >", "std::string_view"),
    ("std::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >",
     "std::wstring"),
    # An argument that differs from its default stays, and those before it.
    ("std::map<int, int, std::greater<int>, std::allocator<std::pair<int const, int> > >",
     "std::map<int, int, std::greater<int>>"),
    ("std::vector<int, MyAllocator<int> >", "std::vector<int, MyAllocator<int>>"),
    # A pointer's or reference's own const stays where it is; a member follows at once.
    ("std::vector<int, std::allocator<int> > *", "std::vector<int> *"),
    ("char const*", "char const*"),
    ("std::tuple_element<0, std::pair<int const, int> const>::type &",
     "std::tuple_element<0, const std::pair<const int, int>>::type &"),
    ("Tally [2]", "Tally [2]"), ("const std::string &", "const std::string &"),
    ("std::vector<int", "std::vector<int"),
]


class TypeNames(unittest.TestCase):
    def test_library_types_without_default_arguments_or_inner_namespaces(self):
        for gdb_name, written in TYPE_NAMES:
            with self.subTest(gdb_name=gdb_name):
                self.assertEqual(type_names.short_name(gdb_name), written)


if __name__ == "__main__":
    unittest.main()
