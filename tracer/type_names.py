"""A type's name as a learner writes it, from the name GDB gives it: the standard library's
templates without their default arguments and its inner namespaces (std::__cxx11::), the
strings by their own names, `const` before what it qualifies, and no space between closing
brackets: std::map<std::string, int>, not std::map<std::__cxx11::basic_string<char,
std::char_traits<char>, std::allocator<char> >, int, std::less<...>, std::allocator<...> >.

Pure text: no GDB here, so that the rules are tested alone."""

# The strings, by their character type.
STRINGS = {"char": "std::string", "wchar_t": "std::wstring", "char8_t": "std::u8string",
           "char16_t": "std::u16string", "char32_t": "std::u32string"}
STRING_VIEWS = {"char": "std::string_view", "wchar_t": "std::wstring_view",
                "char8_t": "std::u8string_view", "char16_t": "std::u16string_view",
                "char32_t": "std::u32string_view"}


def allocator(of):
    return "std::allocator<%s>" % of


def entry(key, value):
    return "std::pair<const %s, %s>" % (key, value)


# The default arguments of each template, after those the learner gives (as many as its
# count), from those given: a template's arguments are left out from the end while each is
# its default.
DEFAULTS = {
    "std::vector": (1, lambda a: [allocator(a[0])]),
    "std::deque": (1, lambda a: [allocator(a[0])]),
    "std::list": (1, lambda a: [allocator(a[0])]),
    "std::forward_list": (1, lambda a: [allocator(a[0])]),
    "std::set": (1, lambda a: ["std::less<%s>" % a[0], allocator(a[0])]),
    "std::multiset": (1, lambda a: ["std::less<%s>" % a[0], allocator(a[0])]),
    "std::map": (2, lambda a: ["std::less<%s>" % a[0], allocator(entry(a[0], a[1]))]),
    "std::multimap": (2, lambda a: ["std::less<%s>" % a[0], allocator(entry(a[0], a[1]))]),
    "std::unordered_set": (1, lambda a: ["std::hash<%s>" % a[0], "std::equal_to<%s>" % a[0],
                                         allocator(a[0])]),
    "std::unordered_multiset": (1, lambda a: ["std::hash<%s>" % a[0],
                                              "std::equal_to<%s>" % a[0], allocator(a[0])]),
    "std::unordered_map": (2, lambda a: ["std::hash<%s>" % a[0], "std::equal_to<%s>" % a[0],
                                         allocator(entry(a[0], a[1]))]),
    "std::unordered_multimap": (2, lambda a: ["std::hash<%s>" % a[0],
                                              "std::equal_to<%s>" % a[0],
                                              allocator(entry(a[0], a[1]))]),
    "std::stack": (1, lambda a: ["std::deque<%s>" % a[0]]),
    "std::queue": (1, lambda a: ["std::deque<%s>" % a[0]]),
    "std::priority_queue": (1, lambda a: ["std::vector<%s>" % a[0], "std::less<%s>" % a[0]]),
    "std::unique_ptr": (1, lambda a: ["std::default_delete<%s>" % a[0]]),
}

# Inner namespaces of the library that a learner never writes.
INNER = ("std::__cxx11::", "std::__1::", "std::__debug::")


def short_name(name):
    """`name` (GDB's) as a learner writes it."""
    parsed, rest = parse(name.strip(), 0)
    if rest != len(name.strip()):
        return name  # brackets that do not pair: left as GDB wrote it
    return written(parsed)


def parse(text, at):
    """The name at `at` of `text` as (head, arguments or None, tail), and where it ends: at
    the end of `text`, or at the comma or closing bracket after it."""
    start = at
    while at < len(text) and text[at] not in "<>,":
        at += 1
    head = text[start:at]
    if at == len(text) or text[at] != "<":
        return (head.strip(), None, ""), at
    arguments = []
    at += 1
    while True:
        argument, at = parse(text, at)
        arguments.append(argument)
        if at >= len(text):
            return (head.strip(), None, text[start:]), len(text) + 1
        if text[at] == ">":
            break
        at += 1  # the comma
    at += 1
    tail_start = at
    while at < len(text) and text[at] not in "<>,":
        at += 1
    return (head.strip(), arguments, text[tail_start:at].strip()), at


def written(parsed):
    head, arguments, tail = parsed
    for inner in INNER:
        head = head.replace(inner, "std::")
    if arguments is None:
        return qualified(head + (" " + tail if tail else ""))
    given = [written(argument) for argument in arguments]
    if head == "std::basic_string" and len(given) in (1, 2, 3) and given[0] in STRINGS and \
            given[1:] == ["std::char_traits<%s>" % given[0], allocator(given[0])][:len(given) - 1]:
        return qualified(STRINGS[given[0]] + after(tail))
    if head == "std::basic_string_view" and len(given) in (1, 2) and given[0] in STRING_VIEWS \
            and given[1:] == ["std::char_traits<%s>" % given[0]][:len(given) - 1]:
        return qualified(STRING_VIEWS[given[0]] + after(tail))
    if head in DEFAULTS:
        kept, defaults = DEFAULTS[head]
        if len(given) >= kept:
            expected = defaults(given)
            while len(given) > kept and given[-1] == expected[len(given) - kept - 1]:
                given.pop()
    return qualified("%s<%s>%s" % (head, ", ".join(given), after(tail)))


def after(tail):
    """What follows a template's closing bracket: a member's name at once (::type), anything
    else after a space (* or const)."""
    if not tail or tail.startswith("::"):
        return tail
    return " " + tail


def qualified(name):
    """`const` written before the type it qualifies, as a learner writes it: "std::string
    const" is "const std::string"; a pointer's or reference's own const stays after it."""
    if name.endswith(" const") and not name[:-len(" const")].rstrip().endswith(("*", "&")):
        return "const " + name[:-len(" const")]
    return name
