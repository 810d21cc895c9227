# Records the steps of a program as it runs under GDB: at every line of the project's own
# code, the call stack with its variables, the blocks that the program obtained from the
# free store and still holds, where each pointer points, the value a function has just
# returned, and the output written so far. The format is described in docs/trace-format.md.
#
# Loaded into GDB, this file adds the command `trace-steps`; tracer/trace.sh is the way to
# run it:
#
#   gdb -batch -nx -x tracer/trace.py -ex "trace-steps [OPTIONS] OUTPUT.json" EXECUTABLE
#
# It writes OUTPUT.json and the same steps as text in OUTPUT.txt.

import json
import os
import shlex

import gdb

FORMAT = "list-demos-trace/1"
DEFAULT_CAP = 2000
# The free store's entry points, by their mangled names: new, new[], delete and delete[],
# the last two also in their sized forms. `std::size_t` is the last letter of a name: m
# (unsigned long) on 64-bit x86, j (unsigned int) on 32-bit x86.
def free_store_entries(size_letter):
    allocators = {"_Znw" + size_letter: "new", "_Zna" + size_letter: "new[]"}
    releasers = {"_ZdlPv": "delete", "_ZdlPv" + size_letter: "delete",
                 "_ZdaPv": "delete[]", "_ZdaPv" + size_letter: "delete[]"}
    return allocators, releasers


class TraceError(Exception):
    """A problem with what was handed to the tracer, said in one line with its remedy."""


def hex_address(number):
    return "0x%x" % number


def address_of(pointer):
    """The address that the gdb.Value `pointer` holds, as a number."""
    return int(pointer.cast(gdb.lookup_type("unsigned long long")))


def holds(block, address):
    """Whether `address` lies in `block` (a block of 0 bytes still has its one address)."""
    return block["address"] <= address < block["address"] + max(block["size"], 1)


class Tracer:
    def __init__(self, roots, stdout_path, cap):
        # Code in files below these folders is the program's own.
        self.roots = [os.path.join(os.path.realpath(root), "") for root in roots]
        self.absolute = {}  # each own file's name in the trace -> its path here
        self.stdout_path = stdout_path
        self.cap = cap
        self.steps = []
        self.blocks = {}  # address -> live block
        self.released = []  # blocks released, kept to name the pointers left behind
        self.next_block = 0
        self.pending_new = None  # (kind, size) of an allocation stopped at its entry
        self.returned = None  # the value a function returned since the last step
        self.end = None
        self.stop_event = None  # why the program last stopped, from gdb.events.stop
        self.frames_seen = []  # per depth: the function and the lines passed in it
        self.sources = {}
        self.pointer_size = gdb.lookup_type("char").pointer().sizeof
        self.architecture = "x86-64" if self.pointer_size == 8 else "i386"

    # ---- where the program's own code is ----

    def own_file(self, symtab):
        """The name of `symtab`'s file, relative to the folder of own code that holds it,
        or None for a file that is not the program's own."""
        if symtab is None:
            return None
        path = symtab.fullname()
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

    def own_frames(self):
        """The frames of the program's own code, from main outward to the newest."""
        frames = []
        frame = gdb.newest_frame()
        while frame is not None:
            if self.own_file(frame.find_sal().symtab) is not None:
                frames.append(frame)
            elif frames:
                break  # below main: the runtime that called it
            frame = frame.older()
        frames.reverse()
        return frames

    # ---- the free store, seen at its entry points ----

    def first_argument(self):
        """The first argument of a function stopped at its first instruction: in a register
        on 64-bit x86, on the stack above the return address on 32-bit x86."""
        if self.pointer_size == 8:
            return int(gdb.parse_and_eval("$rdi"))
        return int(gdb.parse_and_eval("*(unsigned int*)($esp + 4)"))

    def called_from_own_code(self):
        caller = gdb.newest_frame().older()
        return caller is not None and self.own_file(caller.find_sal().symtab) is not None

    def on_allocate(self, kind):
        # Stop only for the program's own requests: the runtime allocates for itself too.
        # new[] ends by jumping to new, which then seems called from the same place: the
        # request is already on its way.
        if self.pending_new is not None or not self.called_from_own_code():
            return False
        self.pending_new = (kind, self.first_argument())
        return True

    def finish_allocation(self):
        kind, size = self.pending_new
        # Still pending while it runs, so that the jump from new[] to new is not taken
        # for a second request.
        gdb.execute("finish", to_string=True)
        self.pending_new = None
        register = "$rax" if self.pointer_size == 8 else "$eax"
        address = int(gdb.parse_and_eval(register)) & ((1 << (8 * self.pointer_size)) - 1)
        block = {
            "id": "b%d" % self.next_block, "address": address, "size": size, "kind": kind,
            "type": None, "count": 0,
        }
        self.next_block += 1
        self.blocks[address] = block

    def on_release(self, kind):
        if not self.called_from_own_code():
            return False
        address = self.first_argument()
        block = self.blocks.pop(address, None)
        if block is not None:
            self.released.append(block)
        return False

    # ---- values ----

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
        for block in reversed(self.released):
            if holds(block, address):
                return {"outside": True, "released": block["id"]}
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
        except gdb.MemoryError:
            return {"unreadable": True}
        except gdb.error:  # such as a value that the compiler did not keep
            return {"unreadable": True}

    def convert_readable(self, value, variables):
        kind = value.type.strip_typedefs()
        code = kind.code
        if code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_BOOL,
                    gdb.TYPE_CODE_ENUM):
            return int(value)
        if code == gdb.TYPE_CODE_PTR:
            address = address_of(value)
            pointee = kind.target()
            result = {"pointer": hex_address(address)}
            result.update(self.target_of(address, pointee, variables))
            character = pointee.strip_typedefs()
            if result.get("outside") and character.code == gdb.TYPE_CODE_INT \
                    and character.sizeof == 1:
                result["text"] = self.read_text(value)
            return result
        if code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            referred = value.referenced_value()
            address = address_of(referred.address)
            result = {"reference": hex_address(address)}
            result.update(self.target_of(address, None, variables))
            result["value"] = self.convert(referred, variables)
            return result
        if code == gdb.TYPE_CODE_ARRAY:
            low, high = kind.range()
            return {"elements": [self.convert(value[i], variables) for i in range(low, high + 1)]}
        if code == gdb.TYPE_CODE_STRUCT:
            if kind.name is not None and kind.name.startswith("std::initializer_list"):
                # The elements that the braces listed, not the library's two members.
                first, length = value["_M_array"], int(value["_M_len"])
                return {"elements": [self.convert(first[i], variables) for i in range(length)]}
            fields = []
            for field in kind.fields():
                if field.is_base_class or not hasattr(field, "bitpos"):
                    continue
                fields.append({"name": field.name, "value": self.convert(value[field], variables)})
            return {"fields": fields}
        return {"unknown": str(value.type)}

    @staticmethod
    def read_text(value):
        try:
            return value.string()
        except (gdb.error, gdb.MemoryError, UnicodeDecodeError):
            return None

    # ---- one step ----

    def frame_variables(self, frame, passed):
        """The arguments, and the locals whose declarations have run, at `frame`'s line, as
        (symbol, value)."""
        found, names = [], set()
        block = frame.block()
        while block is not None:
            for symbol in block:
                if not (symbol.is_argument or symbol.is_variable) or symbol.name in names:
                    continue
                if symbol.name.startswith("__"):
                    continue  # the compiler's own, such as a range-for's hidden iterators
                # A local holds its value once the frame has run its declaration's line;
                # before, or when a return skipped it, it is only leftover stack.
                if not symbol.is_argument and symbol.line not in passed:
                    continue
                names.add(symbol.name)
                found.append((symbol, symbol.value(frame)))
            if block.function is not None:
                break
            block = block.superblock
        found.sort(key=lambda pair: (not pair[0].is_argument, pair[0].line))
        return found

    def note_lines_passed(self, frames):
        """Tracks, per frame, the lines the frame has gone past (for `frame_variables`)."""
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

    def snapshot(self, event):
        frames = self.own_frames()
        self.note_lines_passed(frames)
        collected, variables = [], {}
        for index, frame in enumerate(frames):
            pairs = self.frame_variables(frame, self.frames_seen[index]["passed"])
            collected.append((frame, pairs))
            for symbol, value in pairs:
                if value.address is not None:
                    start = address_of(value.address)
                    variables[(index, symbol.name)] = (start, value.type.sizeof)
        frame_records = []
        for index, (frame, pairs) in enumerate(collected):
            sal = frame.find_sal()
            record = {
                "function": str(frame.name()),
                "file": self.own_file(sal.symtab), "line": sal.line, "variables": []}
            for symbol, value in pairs:
                record["variables"].append({
                    "name": symbol.name,
                    "kind": "argument" if symbol.is_argument else "local",
                    "type": str(symbol.type),
                    "address": None if value.address is None else hex_address(
                        address_of(value.address)),
                    "size": value.type.sizeof,
                    "value": self.convert(value, variables)})
            frame_records.append(record)
        blocks = [self.block_record(block, variables)
                  for block in sorted(self.blocks.values(), key=lambda b: int(b["id"][1:]))]
        newest = frame_records[-1] if frame_records else None
        step = {
            "event": event,
            "file": newest["file"] if newest else None,
            "line": newest["line"] if newest else None,
            "frames": frame_records,
            "blocks": blocks,
            "output": len(self.read_output()),
        }
        if self.returned is not None:
            step["returned"] = self.returned
            self.returned = None
        for frame in frames:
            self.remember_source(frame.find_sal().symtab)
        self.steps.append(step)

    def block_record(self, block, variables):
        record = {"id": block["id"], "address": hex_address(block["address"]),
                  "size": block["size"], "by": block["kind"]}
        if block["type"] is None:
            record["type"] = None
            record["value"] = None
            return record
        element = block["type"]
        pointer = gdb.Value(block["address"]).cast(element.pointer())
        if block["count"] == 1 and block["kind"] == "new":
            record["type"] = str(element)
            record["value"] = self.convert(pointer.dereference(), variables)
        else:
            record["type"] = "%s[%d]" % (element, block["count"])
            record["value"] = {"elements": [self.convert(pointer[i], variables)
                                            for i in range(block["count"])]}
        return record

    def read_output(self):
        try:
            with open(self.stdout_path, "rb") as stream:
                return stream.read().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def remember_source(self, symtab):
        path = self.own_file(symtab)
        if path is not None and path not in self.sources:
            with open(self.absolute[path], encoding="utf-8") as stream:
                self.sources[path] = stream.read()

    # ---- the run ----

    def run(self, start):
        """Steps from main to the end of the run, the cap, or a fault."""
        gdb.events.stop.connect(self.on_stop)
        gdb.events.exited.connect(self.on_exit)
        gdb.execute("set pagination off")
        gdb.execute("set confirm off")
        gdb.execute("set print pretty off")
        # The standard library's own functions are stepped over, never into.
        gdb.execute("skip -rfu ^(std|__gnu_cxx)::", to_string=True)
        gdb.Breakpoint("main", internal=True, temporary=True)
        start()
        if self.end is not None:
            raise TraceError("the program ended before main")
        allocators, releasers = free_store_entries("m" if self.pointer_size == 8 else "j")
        for name, kind in allocators.items():
            if EntryBreakpoint.exists(name):
                EntryBreakpoint(name, lambda kind=kind: self.on_allocate(kind))
        for name, kind in releasers.items():
            if EntryBreakpoint.exists(name):
                EntryBreakpoint(name, lambda kind=kind: self.on_release(kind))
        self.snapshot("line")
        while self.end is None:
            if len(self.steps) >= self.cap:
                self.stop_at_cap()
                break
            self.advance()

    def advance(self):
        """Runs to the next step: the start of a line, or a return."""
        newest = self.own_frames()[-1]
        # A function that returns a value is watched for its return, so that the step at
        # which it returns can show the value. main's value goes to the runtime, unseen.
        function = newest.function()
        if function is not None and newest.older() is not None \
                and function.type.target().code != gdb.TYPE_CODE_VOID \
                and not any(watch.frame_key == self.frame_key(newest) for watch in self.watches()):
            ReturnWatch(newest, self)
        self.resume("step")
        while self.end is None:
            event = self.stop_event
            if isinstance(event, gdb.SignalEvent):
                self.snapshot("signal")
                self.end = {"reason": "signal", "signal": event.stop_signal}
            elif self.pending_new is not None:
                self.finish_allocation()
                # Stopped inside the line that allocated: on to the next line.
                self.resume("step")
            elif not self.own_frames():
                # main has returned: the rest is the runtime's, up to the exit.
                self.resume("continue")
            else:
                self.snapshot("return" if self.returned is not None else "line")
                return

    def resume(self, command):
        self.stop_event = None
        gdb.execute(command, to_string=True)

    def watches(self):
        return [bp for bp in gdb.breakpoints() if isinstance(bp, ReturnWatch)]

    @staticmethod
    def frame_key(frame):
        depth, older = 0, frame.older()
        while older is not None:
            depth, older = depth + 1, older.older()
        return (str(frame.name()), depth)

    def on_stop(self, event):
        self.stop_event = event

    def on_exit(self, event):
        if self.end is not None:
            return  # ended by the tracer itself, which said why
        status = event.exit_code if hasattr(event, "exit_code") else None
        self.end = {"reason": "exited", "status": status}
        # The process is gone: the blocks that it never released are shown as the last
        # step saw them.
        live = {block["id"] for block in self.blocks.values()}
        last = self.steps[-1]["blocks"] if self.steps else []
        self.steps.append({"event": "exited", "file": None, "line": None, "frames": [],
                           "blocks": [record for record in last if record["id"] in live],
                           "output": len(self.read_output())})

    def stop_at_cap(self):
        self.end = {"reason": "step-cap", "cap": self.cap}
        ring = find_ring(self.steps[-1])
        if ring:
            self.end["ring"] = ring
        gdb.execute("kill", to_string=True)

    # ---- the result ----

    def document(self, program, about):
        return {
            "format": FORMAT,
            "program": program,
            "about": about,
            "architecture": self.architecture,
            "pointer_size": self.pointer_size,
            "output": self.read_output(),
            "sources": self.sources,
            "end": self.end,
            "steps": self.steps,
        }


class EntryBreakpoint(gdb.Breakpoint):
    """A breakpoint at the first instruction of a function of the free store."""

    def __init__(self, name, action):
        super().__init__(name, internal=True)
        self.action = action

    @staticmethod
    def exists(name):
        """Whether the program has the function `name` (a static build has only those it
        uses)."""
        try:
            gdb.execute("info address %s" % name, to_string=True)
            return True
        except gdb.error:
            return False

    def stop(self):
        return self.action()


class ReturnWatch(gdb.FinishBreakpoint):
    """Catches the return of one frame, with the value it returns."""

    def __init__(self, frame, tracer):
        super().__init__(frame, internal=True)
        self.tracer = tracer
        self.frame_key = Tracer.frame_key(frame)
        self.function = str(frame.name())

    def stop(self):
        value = self.return_value
        self.tracer.returned = {
            "function": self.function,
            "type": str(value.type) if value is not None else None,
            "value": self.tracer.convert(value, {}) if value is not None else None,
        }
        return True

    def out_of_scope(self):
        pass  # the frame never returned (a fault, or the cap): there is no value to show


def find_ring(step):
    """The blocks of a chain that comes back to itself, in chain order from where the
    program's variables enter it, or None."""
    links, starts = {}, []
    for block in step["blocks"]:
        for field in (block.get("value") or {}).get("fields", []):
            if isinstance(field["value"], dict) and "block" in field["value"]:
                links[block["id"]] = field["value"]["block"]
    for frame in step["frames"]:
        for variable in frame["variables"]:
            starts.extend(blocks_pointed_to(variable["value"]))
    for start in starts + list(links):
        seen, current = [], start
        while current in links and current not in seen:
            seen.append(current)
            current = links[current]
        if current in seen:
            return seen[seen.index(current):]
    return None


def blocks_pointed_to(value):
    """The blocks that the pointers in `value` point to, in the order they stand."""
    if not isinstance(value, dict):
        return []
    found = [value["block"]] if "block" in value else []
    for element in value.get("elements", []):
        found.extend(blocks_pointed_to(element))
    for field in value.get("fields", []):
        found.extend(blocks_pointed_to(field["value"]))
    return found


def about_of(source):
    """The comment that opens a source file: what the program shows."""
    lines = []
    for line in source.splitlines():
        if not line.startswith("//"):
            break
        lines.append(line[2:].strip())
    return " ".join(lines)


def text_of(document):
    """The steps as plain text: a short block each, for a terminal and for diffs."""
    lines = ["%s (%s, %d-byte pointers): %d steps" % (
        document["program"], document["architecture"], document["pointer_size"],
        len(document["steps"]))]
    output = document["output"]
    for number, step in enumerate(document["steps"]):
        where = "%s:%s" % (step["file"], step["line"]) if step["file"] else "after main"
        lines.append("")
        lines.append("step %d  %s  %s" % (number, step["event"], where))
        if "returned" in step:
            returned = step["returned"]
            lines.append("  returned from %s: %s" % (returned["function"],
                                                     text_of_value(returned["value"])))
        for depth, frame in enumerate(step["frames"]):
            names = ", ".join("%s=%s" % (v["name"], text_of_value(v["value"]))
                              for v in frame["variables"])
            lines.append("  #%d %s  %s" % (depth, frame["function"], names))
        for block in step["blocks"]:
            lines.append("  %s %s (%d bytes at %s) %s" % (
                block["id"], block["type"], block["size"], block["address"],
                text_of_value(block["value"])))
        written = output[:step["output"]]
        if written:
            lines.append("  output: %s" % json.dumps(written[-60:]))
    end = document["end"]
    lines.append("")
    lines.append("end: " + ", ".join("%s=%s" % item for item in end.items()))
    return "\n".join(lines) + "\n"


def text_of_value(value):
    if value is None:
        return "?"
    if isinstance(value, int):
        return str(value)
    if "elements" in value:
        return "{" + ", ".join(text_of_value(v) for v in value["elements"]) + "}"
    if "fields" in value:
        return "{" + ", ".join("%s=%s" % (f["name"], text_of_value(f["value"]))
                               for f in value["fields"]) + "}"
    if "reference" in value:
        return "&" + text_of_target(value)
    if "pointer" in value:
        return "->" + text_of_target(value)
    return "?"


def text_of_target(value):
    if value.get("null"):
        return "null"
    if "block" in value:
        return value["block"] + ("+%d" % value["offset"] if value["offset"] else "")
    if "variable" in value:
        return "#%d.%s%s" % (value["frame"], value["variable"],
                             "+%d" % value["offset"] if value["offset"] else "")
    if "released" in value:
        return "released %s" % value["released"]
    if value.get("text") is not None:
        return json.dumps(value["text"])
    return "outside(%s)" % value.get("pointer", value.get("reference"))


class TraceStepsCommand(gdb.Command):
    """trace-steps [--cap N] [--remote SOCKET] [--stdout FILE] [--root DIR] OUTPUT.json

DIR is the project's root (the current folder by default): code in files below it, and in
the folder of the file that holds main, is the program's own; every other function is
stepped over.

Traces the loaded executable from main to its end (or the cap, or a fault) and writes
OUTPUT.json and OUTPUT.txt. Without --remote the program is run here with its standard
output in FILE; with --remote it is already started, stopped at its entry, by qemu's
gdbstub on SOCKET, writing its standard output to FILE."""

    def __init__(self):
        super().__init__("trace-steps", gdb.COMMAND_RUNNING)

    def invoke(self, argument, from_tty):
        words = shlex.split(argument)
        options = {"--cap": str(DEFAULT_CAP), "--remote": None, "--stdout": None,
                   "--root": "."}
        while words and words[0] in options:
            options[words[0]] = words[1]
            words = words[2:]
        if len(words) != 1:
            raise gdb.GdbError("usage: trace-steps [OPTIONS] OUTPUT.json")
        output = words[0]
        try:
            trace_to(output, options)
        except TraceError as error:
            gdb.write("trace: %s\n" % error, gdb.STDERR)
            gdb.execute("kill", to_string=True) if gdb.selected_inferior().pid else None
            gdb.execute("quit 1")
        gdb.execute("quit 0")


def trace_to(output, options):
    program = gdb.current_progspace().filename
    if program is None:
        raise TraceError("no executable loaded")
    symbol = gdb.lookup_global_symbol("main")
    if symbol is None or symbol.symtab is None:
        raise TraceError("%s has no debug information for main: build it with the "
                         "`steps` preset (cmake --preset steps), which compiles with -g -O0"
                         % program)
    stdout_path = options["--stdout"] or output + ".stdout"
    # The project's files are the program's own, and so is the folder of its main, which
    # may lie elsewhere (a program of the tests, say).
    main_file = os.path.realpath(symbol.symtab.fullname())
    roots = [options["--root"], os.path.dirname(main_file)]
    tracer = Tracer(roots, stdout_path, int(options["--cap"]))

    def start():
        if options["--remote"]:
            gdb.execute("target remote %s" % options["--remote"], to_string=True)
            gdb.execute("continue", to_string=True)
        else:
            gdb.execute("run > %s" % shlex.quote(stdout_path), to_string=True)

    tracer.run(start)
    with open(main_file, encoding="utf-8") as stream:
        about = about_of(stream.read())
    name = os.path.splitext(os.path.basename(program))[0]
    document = tracer.document(name, about)
    # Written whole or not at all: a trace that exists is complete.
    for path, text in ((output, json.dumps(document, indent=1)),
                       (os.path.splitext(output)[0] + ".txt", text_of(document))):
        with open(path + ".part", "w", encoding="utf-8") as stream:
            stream.write(text)
        os.replace(path + ".part", path)


TraceStepsCommand()
