"""The free store's watch: breakpoints where new, new[], delete and delete[] are entered and
where new returns, which keep `Memory.blocks` to the blocks the program holds, up to
MAX_BLOCKS of them. Neither kind of stop is a step."""

import gdb

from machine import ActionBreakpoint, first_argument, pointer_size, returned_address, \
    stack_word, symbol_exists

# The most live blocks a trace follows (docs/trace-format.md, `blocks_cut`).
MAX_BLOCKS = 500


class FreeStoreWatch:
    """Follows the blocks that the program obtains and releases, into `memory`; `scopes`
    tells the program's requests from the runtime's, `journal` hears when it stops."""

    def __init__(self, memory, scopes, journal, memcheck):
        self.memory, self.scopes, self.journal = memory, scopes, journal
        self.memcheck = memcheck
        self.released = []  # ids released since the last step
        self.next_block = 0
        # ("new" or "new[]", or None for one not followed, size) of an allocation not yet
        # returned
        self.pending_new = None
        self.allocators = []  # the breakpoints of new and new[]
        self.return_sites = {}  # address -> the breakpoint where a new returns to
        self.marks_new_blocks = False  # whether memcheck must be told a new block is not set
        self.stream_sites = {}  # where a new returns to -> whether it makes a stream's buffer

    def watch(self):
        """Breakpoints at new, new[], delete and delete[], by their mangled names, also in
        their sized forms, and in the versions that memcheck puts in their place. The size
        is the last letter: m (unsigned long) on 64-bit x86, j (unsigned int) on 32-bit."""
        size = "m" if pointer_size() == 8 else "j"
        allocators = {"_Znw" + size: "new", "_Zna" + size: "new[]"}
        releasers = ["_ZdlPv", "_ZdlPv" + size, "_ZdaPv", "_ZdaPv" + size]
        # memcheck's versions are named for the library whose function they replace; which
        # one runs depends on how the program was linked.
        libraries = ["libstdcZpZpZa", "VgSoSynsomalloc", "libcZdsoZa", "libcZpZpZa"]
        for name, by in allocators.items():
            for full in [name] + ["_vgr10030ZU_%s_%s" % (lib, name) for lib in libraries]:
                if symbol_exists(full):
                    self.allocators.append(ActionBreakpoint(
                        full, lambda by=by: self.on_allocate(by)))
        replaced = any(symbol_exists("_vgr10030ZU_%s_%s" % (lib, name))
                       for lib in libraries for name in allocators)
        self.marks_new_blocks = self.memcheck and not replaced
        for name in releasers:
            for full in [name] + ["_vgr10050ZU_%s_%s" % (lib, name) for lib in libraries]:
                if symbol_exists(full):
                    ActionBreakpoint(full, self.on_release)

    def on_allocate(self, by):
        """At the entry of new or new[]: notes the request, and where it returns to, where a
        breakpoint then reads the block's address."""
        self.journal.working()
        # new[] may call new, which then seems a second request.
        if self.pending_new is not None:
            return False
        returns_to = stack_word(0)
        # The program's requests come from the program, the library's templates included
        # (a vector's elements), or from a shared library that the program called (a
        # string's characters); the runtime's own, from a shared library on its own.
        if gdb.current_progspace().solib_name(returns_to) is not None \
                and not self.scopes.in_own_code():
            return False
        # A stream's buffer is awaited as any request, so that the new it may call is not
        # taken for a request of its own, but not followed (by None).
        self.pending_new = (None if self.is_stream_buffer(returns_to) else by,
                            first_argument())
        if returns_to not in self.return_sites:
            self.return_sites[returns_to] = ActionBreakpoint(
                "*0x%x" % returns_to, self.on_allocated)
        return False

    def is_stream_buffer(self, returns_to):
        """Whether a new that returns to `returns_to` makes a C++ stream's own buffer (a
        file buffer's, as std::ios::sync_with_stdio(false) makes six): the library's, with
        the text it holds shown as held output (tracer/streams.py), not a block of the
        program's."""
        if returns_to not in self.stream_sites:
            said = gdb.execute("info symbol 0x%x" % returns_to, to_string=True)
            self.stream_sites[returns_to] = "_M_allocate_internal_buffer" in said
        return self.stream_sites[returns_to]

    def on_allocated(self):
        """Where a new returns: the block it made is followed from here on."""
        if self.pending_new is None:
            return False  # the same place, reached again without an allocation
        by, size = self.pending_new
        self.pending_new = None
        if by is None:
            return False
        address = returned_address()
        self.memory.blocks[address] = {
            "id": "b%d" % self.next_block, "address": address, "size": size, "by": by,
            "type": None, "start": 0, "count": 0,
        }
        self.next_block += 1
        if self.marks_new_blocks:
            # Where memcheck could not put its own new in place (a static program), the
            # block may hold what a block released earlier held: memcheck must learn that
            # none of it is set yet.
            gdb.execute("monitor make_memory undefined 0x%x %d" % (address, size),
                        to_string=True)
        if len(self.memory.blocks) >= MAX_BLOCKS:
            self.follow_no_more_blocks()
        return False

    def follow_no_more_blocks(self):
        """Past MAX_BLOCKS live blocks, new ones are no longer followed: two stops for each
        allocation would make a program that allocates in a loop too slow to trace. Where
        new returns to is no stop either, from then on: each is a round trip to the server,
        which costs far more than the allocation itself."""
        for breakpoint in self.allocators + list(self.return_sites.values()):
            breakpoint.enabled = False
        self.journal.write("blocks-cut")

    def on_release(self):
        """At the entry of delete or delete[]: a followed block is released."""
        self.journal.working()
        block = self.memory.blocks.pop(first_argument(), None)
        if block is not None:
            self.released.append(block["id"])
            self.memory.released_blocks[block["id"]] = block
        return False

    def take_released(self):
        """The ids of the blocks released since the last call."""
        released, self.released = self.released, []
        return released
