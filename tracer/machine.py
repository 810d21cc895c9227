"""What the recorder asks of GDB below the level of the source: symbols by name, words of
the stack, registers, and breakpoints that stop silently or ask an action whether to."""

import functools
import re

import gdb


def symbol_exists(name):
    """Whether the program has the function or object `name` (a static build has only the
    parts of the libraries it uses)."""
    try:
        gdb.execute("info address %s" % name, to_string=True)
        return True
    except gdb.error:
        return False


def symbol_address(name):
    """The address of the function or object `name`, which exists."""
    text = gdb.execute("info address %s" % name, to_string=True)
    return int(re.search(r"0x[0-9a-f]+", text).group(0), 16)


@functools.lru_cache(maxsize=None)
def pointer_size():
    """The bytes of a pointer in the program: 8 on 64-bit x86, 4 on 32-bit x86 (looked up
    once: a lookup searches the symbol tables)."""
    return gdb.lookup_type("char").pointer().sizeof


def stack_word(offset):
    """The pointer-sized word at the stack pointer plus `offset` words."""
    size = pointer_size()
    register = "$rsp" if size == 8 else "$esp"
    word = "unsigned long" if size == 8 else "unsigned int"
    return int(gdb.parse_and_eval("*(%s*)(%s + %d)" % (word, register, offset * size)))


def first_argument():
    """The first argument of a function stopped at its first instruction: in a register
    on 64-bit x86, on the stack above the return address on 32-bit x86."""
    if pointer_size() == 8:
        return int(gdb.parse_and_eval("$rdi"))
    return stack_word(1)


def returned_address():
    """The pointer that a function has just returned, where it returned to."""
    size = pointer_size()
    register = "$rax" if size == 8 else "$eax"
    return int(gdb.parse_and_eval(register)) & ((1 << (8 * size)) - 1)


def kill():
    """Ends the program, if it still runs."""
    try:
        gdb.execute("kill", to_string=True)
    except gdb.error:
        pass


class LineBreakpoint(gdb.Breakpoint):
    """A silent stop at the instruction at `pc`; a hardware breakpoint if `before_a_stop`,
    when the instruction is one byte long and another stop follows it.

    vgdb and QEMU's stub report a stop at a breakpoint without saying it was a software one,
    so GDB on x86 takes a stop at X for one at a software breakpoint at X - 1, if there is
    one, whose int3 would have left the PC at X: it moves the PC back a byte. A jump over a
    one-byte statement (a `return;` jumped over) would then stop at that statement, which
    never runs, and run it. The stub gives a hardware breakpoint's stop at its own address,
    which GDB leaves as it is. Only those few are hardware breakpoints: Valgrind's stub
    keeps one breakpoint an address whatever its kind, so that deleting a software one there
    (a return's, stepping.ReturnWatch) would take a hardware one with it; and run by GDB
    itself (the tests' way to learn which lines run), the program has only software ones:
    the kernel tells GDB where each stop was, and x86 has but four hardware breakpoints.
    Valgrind's stub and QEMU's have no such limit (both make them as they make software
    ones), and GDB sets none for a remote target."""

    def __init__(self, pc, before_a_stop):
        native = gdb.selected_inferior().connection.type == "native"
        super().__init__("*0x%x" % pc, internal=True, type=(
            gdb.BP_HARDWARE_BREAKPOINT if before_a_stop and not native
            else gdb.BP_BREAKPOINT))
        self.silent = True


class ActionBreakpoint(gdb.Breakpoint):
    """A breakpoint at `where` (a function's name, or *ADDRESS) that asks `action` whether
    to stop."""

    def __init__(self, where, action):
        super().__init__(where, internal=True)
        self.silent = True
        self.action = action

    def stop(self):
        """Stops where the action says so."""
        return self.action()
