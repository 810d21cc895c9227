"""The way from a signal handler back to the code that the signal interrupted, on 32-bit x86
under qemu-i386. There, a handler returns through the C library's own `__restore`, which the
library asks for where the program has no vDSO (this QEMU gives it none; the kernel's vDSO
has a trampoline of its own). GDB looks up how to unwind a caller at its return address
minus one, as for any call; the byte before `__restore` is the last of `__restore_rt`, so
GDB reads the interrupted registers by the rules of the other kind of signal frame, and the
stack above the handler ends in nonsense, `main` lost. This unwinder reads them from where
the kernel's layout, which QEMU follows, saves them."""

import collections

import gdb
from gdb.unwinder import Unwinder, register_unwinder

# The code that a handler returns to, by the kind of signal frame below it: sigreturn
# (pop %eax; mov $119, %eax; int $0x80) and rt_sigreturn (mov $173, %eax; int $0x80).
RETURN = bytes.fromhex("58b877000000cd80")
RT_RETURN = bytes.fromhex("b8ad000000cd80")

# Where each register lies in the saved `struct sigcontext`.
SAVED = {"edi": 16, "esi": 20, "ebp": 24, "esp": 28, "ebx": 32, "edx": 36, "ecx": 40,
         "eax": 44, "eip": 56}

# After the handler's return, the stack pointer points at the signal's number; a plain
# frame's sigcontext follows it, an rt frame's is in the ucontext that its third word
# points to, 20 bytes in (past uc_flags, uc_link and uc_stack).
UCONTEXT_POINTER, SIGCONTEXT_IN_UCONTEXT = 8, 20

# The C library's code that a handler returns to: a frame there is a signal's.
SIGNAL_RETURNS = {"__restore", "__restore_rt"}

FrameId = collections.namedtuple("FrameId", "sp pc")


class SignalReturn(Unwinder):
    """Unwinds the frame of a signal handler's return into the frame it interrupted."""

    def __init__(self):
        super().__init__("signal return under qemu-i386")

    def __call__(self, pending_frame):
        pc = int(pending_frame.read_register("eip"))
        sp = int(pending_frame.read_register("esp"))
        memory = gdb.selected_inferior()
        try:
            code = bytes(memory.read_memory(pc, len(RETURN)))
            if code.startswith(RT_RETURN):
                context = word(memory, sp + UCONTEXT_POINTER) + SIGCONTEXT_IN_UCONTEXT
            elif code == RETURN:
                context = sp + 4
            else:
                return None
            saved = {name: word(memory, context + offset) for name, offset in SAVED.items()}
        except gdb.MemoryError:
            return None
        info = pending_frame.create_unwind_info(FrameId(gdb.Value(sp), gdb.Value(pc)))
        for name, value in saved.items():
            info.add_saved_register(name, gdb.Value(value).cast(
                pending_frame.read_register(name).type))
        return info


def word(memory, address):
    """The 32-bit word at `address`."""
    return int.from_bytes(bytes(memory.read_memory(address, 4)), "little")


def follow_signal_returns():
    """Has GDB unwind signal frames with SignalReturn, for this program."""
    register_unwinder(None, SignalReturn(), replace=True)
