"""Where the program's own code is, and what is in scope there: its files and statements, the
frames of its own code on the stack, the lines each frame has gone past, and which locals
have been declared by the line a frame is at."""

import os
import re

import gdb

from signal_frames import SIGNAL_RETURNS


def function_name(frame):
    """The function that `frame` runs as a learner names it: by its name, and a lambda, which
    has none (GDB calls it operator()), as "the lambda at line N", N the line where its body
    starts. GCC gives a lambda's body the argument `__closure`, the lambda object itself."""
    name = str(frame.name())
    if not name.startswith("operator()"):
        return name
    try:
        block = frame.block()
        while block is not None and block.function is None:
            block = block.superblock
        if block is None or not any(symbol.is_argument and symbol.name == "__closure"
                                    for symbol in block):
            return name
        line = gdb.find_pc_line(block.start).line
    except RuntimeError:
        return name
    return "the lambda at line %d" % line if line else name


def frame_key(frame):
    """`frame` as (function, depth), which stays the same while the frame runs."""
    depth, older = 0, frame.older()
    while older is not None:
        depth, older = depth + 1, older.older()
    return (str(frame.name()), depth)


def without_template_arguments(name):
    """`name` with every <...> taken out, and the parameters GDB may add after it:
    std::unique_ptr<Node, ...>::~unique_ptr becomes std::unique_ptr::~unique_ptr (the < of
    operator< and operator<<, and the () of operator(), stay)."""
    kept, depth = "", 0
    for character in name:
        if character == "(" and depth == 0 and not kept.endswith("operator"):
            break
        if character == "<" and not kept.endswith(("operator", "operator<")):
            depth += 1
        elif character == ">" and depth:
            depth -= 1
        elif depth == 0:
            kept += character
    return kept.strip()


def place_of(frame):
    """Where `frame` is: its key and its line."""
    return (frame_key(frame), frame.find_sal().line)


class Scopes:
    """The program's own code, below the folders `roots`, and the frames seen in it."""

    def __init__(self, roots):
        # Code in files below these folders is the program's own.
        self.roots = [os.path.join(os.path.realpath(root), "") for root in roots]
        self.files = {}  # a symtab's file name -> its name in the trace, or None
        self.absolute = {}  # each own file's name in the trace -> its path here
        self.lines_with_code = set()  # (file, line) of each statement, from statements()
        # (file, line) -> (start, end, pc) of each of its statements, with the bounds of
        # the function that holds it
        self.line_starts = {}
        self.frames_seen = []  # per depth: the function and the lines passed in it
        self.own_globals = None  # the symbols of the own globals, once found

    def own_file(self, symtab):
        """The name of `symtab`'s file, relative to the folder of own code that holds it,
        or None for a file that is not the program's own."""
        if symtab is None:
            return None
        name = symtab.filename
        if name not in self.files:
            self.files[name] = self.own_path(symtab.fullname())
        return self.files[name]

    def own_path(self, path):
        """The name in the trace of the file at `path`, or None if it is not own code."""
        # A library's file that GDB could not find has a name relative to where it was
        # built, which says nothing of where it is here.
        if not os.path.isabs(path):
            return None
        path = os.path.realpath(path)
        if not os.path.isfile(path):
            return None
        for root in self.roots:
            if path.startswith(root):
                self.absolute[path[len(root):]] = path
                return path[len(root):]
        return None

    def source_text(self, name):
        """The text of the own file `name`, bytes that are not UTF-8 replaced."""
        with open(self.absolute[name], "rb") as stream:
            return stream.read().decode("utf-8", errors="replace")

    def own_frames(self):
        """The frames of the program's own code, from main outward to the newest: those that
        library code called (a comparison that std::sort calls) and those below it."""
        frames = []
        frame = gdb.newest_frame()
        while frame is not None:
            if self.own_file(frame.find_sal().symtab) is not None:
                frames.append(frame)
                if frame.name() == "main":
                    break  # below it: the runtime that called it
            frame = frame.older()
        frames.reverse()
        return frames

    def through(self, frame):
        """The library function that called the own `frame` for an own frame below it, by
        its name without template arguments; None where no library code is between, and for
        a signal's handler, which the signal's arrival called wherever the program was."""
        called, older = None, frame.older()
        while older is not None and self.own_file(older.find_sal().symtab) is None:
            if older.type() == gdb.SIGTRAMP_FRAME or older.name() in SIGNAL_RETURNS:
                return None  # called by a signal's arrival, not by the library
            called, older = older, older.older()
        if called is None or older is None or frame.name() == "main":
            return None
        return without_template_arguments(str(called.name()))

    def in_own_code(self):
        """Whether the program's own code is on the stack: then the library works for it."""
        frame = gdb.newest_frame().older()
        while frame is not None:
            if self.own_file(frame.find_sal().symtab) is not None:
                return True
            frame = frame.older()
        return False

    def statements(self):
        """The statements of the program's own code, as (file, line, pc), past each
        function's first instruction: that is before its frame is set up, and its first
        line is reached again once the frame is ready."""
        seen, found = set(), []
        for symtab in self.own_symtabs():
            name = self.own_file(symtab)
            for entry in symtab.linetable():
                if entry.line <= 0 or not getattr(entry, "is_stmt", True) or entry.pc in seen:
                    continue
                block = gdb.block_for_pc(entry.pc)
                while block is not None and block.function is None:
                    block = block.superblock
                if block is None or block.start == entry.pc:
                    continue
                seen.add(entry.pc)
                found.append((name, entry.line, entry.pc))
                self.lines_with_code.add((name, entry.line))
                self.line_starts.setdefault((name, entry.line), []).append(
                    (block.start, block.end, entry.pc))
        return found

    def own_symtabs(self):
        """The symbol tables of the program's own files: a header's code has one in every
        file that includes it."""
        listed = gdb.execute("info sources", to_string=True)
        # Paths are separated by a comma and white space before the next path's "/", or by
        # lines: a path may hold spaces and commas of its own.
        paths = {path.strip() for path in re.split(r",\s+(?=/)|\n", listed)
                 if path.strip().startswith("/")}
        symtabs = []
        for path in sorted(paths):
            if self.own_path(path) is None:
                continue
            try:
                # By its name alone, which no folder's quote or comma can cut short (GDB
                # fails at a quote in a location), then kept only at its own path.
                locations = gdb.decode_line("%s:1" % quoted(os.path.basename(path)))[1] or []
            except gdb.error:
                continue  # a file with no code of its own
            symtabs.extend(sal.symtab for sal in locations if sal.symtab is not None
                           and sal.symtab.fullname() == path)
        return symtabs

    def globals(self):
        """The variables of static storage duration that the program's own files define
        outside any function, once: for what they hold (tracer/reachability.py)."""
        if self.own_globals is None:
            self.own_globals, seen = [], set()
            for symtab in self.own_symtabs():
                for block in (symtab.global_block(), symtab.static_block()):
                    for symbol in block:
                        key = (symbol.name, symbol.symtab.filename, symbol.line)
                        if symbol.is_variable and key not in seen \
                                and self.own_file(symbol.symtab) is not None:
                            seen.add(key)
                            self.own_globals.append(symbol)
        return self.own_globals

    def note_lines_passed(self, frames):
        """Tracks, per frame, the lines the frame has gone past (for `variables`)."""
        functions = [str(frame.name()) for frame in frames]
        lines = [frame.find_sal().line for frame in frames]
        kept = 0
        while kept < min(len(functions), len(self.frames_seen)) and \
                self.frames_seen[kept]["function"] == functions[kept]:
            kept += 1
        # The frames past those have returned, or are new: a step is taken after every
        # return and at every call, so no frame can return and be replaced between two.
        del self.frames_seen[kept:]
        for depth in range(len(self.frames_seen)):
            seen = self.frames_seen[depth]
            if seen["line"] != lines[depth]:
                seen["passed"].add(seen["line"])
            seen["line"] = lines[depth]
        for depth in range(len(self.frames_seen), len(frames)):
            self.frames_seen.append({"function": functions[depth], "line": lines[depth],
                                     "passed": set()})

    def variables(self, frame, depth):
        """The arguments, and the locals whose declarations have run, of the frame at
        `depth` (counted from main), as (symbol, value)."""
        passed = self.frames_seen[depth]["passed"]
        found, names = [], set()
        block = frame.block()
        while block is not None:
            for symbol in block:
                if not (symbol.is_argument or symbol.is_variable) or symbol.name in names:
                    continue
                if symbol.name.startswith("__"):
                    continue  # the compiler's own, such as a range-for's hidden iterators
                # A local holds its value once the frame has run its declaration's line;
                # before, or when a return skipped it, it is only leftover stack. A
                # declaration with no code (`int table[8];`) has run once the frame has gone
                # past it.
                if not symbol.is_argument and not self.declared(symbol, passed, frame):
                    continue
                names.add(symbol.name)
                found.append((symbol, symbol.value(frame)))
            if block.function is not None:
                break
            block = block.superblock
        found.sort(key=lambda pair: (not pair[0].is_argument, pair[0].line))
        return found

    def declared(self, symbol, passed, frame):
        """Whether the declaration of the local `symbol` has run, in `frame`, which has run
        the lines `passed`. A loop's body runs its declarations again each round: until the
        round reaches one (at a line before it, or at its very start), its variable holds
        only what the last round left."""
        line = frame.find_sal().line
        name = self.own_file(symbol.symtab)
        if (name, symbol.line) not in self.lines_with_code:
            # A declaration with no code (`int table[8];`) has run once the frame has gone
            # past it.
            return any(later > symbol.line for later in passed | {line})
        if symbol.line not in passed or line < symbol.line:
            return False
        if line > symbol.line:
            return True
        pc = frame.pc()
        starts = [start for low, high, start in self.line_starts[(name, line)]
                  if low <= pc < high]
        return not starts or pc != min(starts)


def quoted(name):
    """The file `name` as a location names it, spaces and commas included."""
    return '"%s"' % name
