"""The sandbox that a traced program runs in, made with bubblewrap (bwrap): whatever the
program does, it can change, stop or signal nothing outside its own run.

Inside, the program sees the system's programs and libraries (/usr, /etc) and its own
executable, all read-only, and nothing else of the machine: not the sources, the build tree
nor any other trace. It may write only to its scratch folder, /tmp, which is its working
folder, empty at the start and gone at the end (and to /dev/shm, which is as much its own);
memcheck's files and GDB's socket are in folders of the run's own too. It has its own
process ids and session, so that the only processes it can signal are those of its own run;
no network; and limits on the size of each file it writes, on its memory and on its open
files. Its standard input, output and error are files that the driver opened outside,
handed in as descriptors.

What watches it runs inside with it: memcheck (Valgrind runs in the program's process) and
memcheck's GDB server vgdb, or qemu-i386. GDB stays outside and reaches them through one
socket, in a folder that the run shares with the driver (LINK inside): so the program
cannot reach GDB, the journal, or the driver.

Run as a script, this file is the sandbox's first process (process 1), which the kernel
shields from every signal that the program sends it:

    sandbox.py SOCKET|- FILE-LIMIT IN OUT ERR -- COMMAND...

It starts COMMAND (memcheck, where a SOCKET is given; else qemu-i386) with the descriptors
IN, OUT and ERR as its standard input, output and error, in a process group of its own,
under the limits; says "ready PID" (the program's id inside) on its standard output; with a
SOCKET, starts vgdb on the first connection to it, as its standard input and output; and
then waits until the driver ends the sandbox. It reaps no process: the program, ended,
stays for GDB to read how it ended."""

import os
import resource
import signal
import socket
import sys

# The folder that the program and the driver share, inside the sandbox: GDB's socket.
LINK = "/run/link"
# Memcheck's and vgdb's files, apart from the program's: its pipes to vgdb and its log.
VALGRIND = "/run/valgrind"
# The program's scratch folder, inside, and its size: its files are bounded as a whole by
# this, each by the file limit.
SCRATCH = "/tmp"
SCRATCH_BYTES = 64 * 1024 * 1024
# The memory that the program's process may map, by what runs it, its own included: memcheck
# maps a few hundred MB for itself, and qemu-i386 reserves the 4 GB of a 32-bit program's
# whole address space at its start; a learner's program needs a few MB.
MEMORY_BYTES = {"memcheck": 4 << 30, "qemu": 6 << 30}
# Where memcheck and vgdb meet: the start of their pipes' names.
VGDB_PREFIX = VALGRIND + "/vgdb"
# Open files: memcheck keeps some for itself above the program's.
OPEN_FILES = 1024
# Where the folders of the root are symbolic links into /usr (a merged /usr, as Debian's).
ROOT_LINKS = ("bin", "sbin", "lib", "lib32", "lib64", "libx32")


def command(bwrap, launcher_arguments, executable, link, tools):
    """The command that runs this file with `launcher_arguments` in a new sandbox made by
    `bwrap`, which shows `executable` and the folders of `tools` (besides /usr) read-only,
    and the folder `link` (outside) as LINK."""
    words = [bwrap, "--unshare-pid", "--unshare-net", "--unshare-ipc", "--unshare-uts",
             "--unshare-cgroup-try", "--new-session", "--die-with-parent", "--as-pid-1",
             "--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc",
             "--dev", "/dev", "--proc", "/proc",
             "--size", str(SCRATCH_BYTES), "--tmpfs", SCRATCH,
             "--tmpfs", VALGRIND, "--bind", link, LINK]
    for name in ROOT_LINKS:
        path = os.path.join("/", name)
        if os.path.islink(path):
            words += ["--symlink", os.readlink(path), path]
        elif os.path.isdir(path):
            words += ["--ro-bind", path, path]
    # This file runs in the sandbox under the Python that runs the driver.
    for tool in list(tools) + [sys.executable]:
        prefix = os.path.dirname(os.path.dirname(os.path.realpath(tool)))
        if prefix not in ("/usr", "/"):
            words += ["--ro-bind", prefix, prefix]
    launcher = os.path.abspath(__file__)
    executable = os.path.realpath(executable)
    words += ["--ro-bind", executable, executable,
              "--ro-bind", launcher, "/run/sandbox.py",
              "--remount-ro", "/", "--chdir", SCRATCH,
              "--setenv", "TMPDIR", SCRATCH, "--setenv", "HOME", SCRATCH,
              sys.executable, "-I", "-S", "/run/sandbox.py"] + launcher_arguments
    return words


def run(command, streams, limits=None):
    """Starts `command` in a process group of its own, with the descriptors `streams` as its
    standard input, output and error, under `limits` (a file limit and a memory limit); its
    id. Forked here, as the subprocess module would take longer to load than all the rest."""
    pid = os.fork()
    if pid:
        return pid
    try:
        os.setpgid(0, 0)
        for number, stream in enumerate(streams):
            os.dup2(stream, number)
        os.closerange(3, OPEN_FILES)
        if limits:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limits[0],) * 2)
            resource.setrlimit(resource.RLIMIT_AS, (limits[1],) * 2)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            resource.setrlimit(resource.RLIMIT_NOFILE, (OPEN_FILES,) * 2)
        os.execvp(command[0], command)
    finally:
        os._exit(127)


def launch(arguments):
    """The sandbox's first process: see the opening lines."""
    # Python's own handlers would be the program's to trigger, and what it ignores would be
    # ignored by the program too; as process 1, none at all means that no signal from inside
    # reaches this process.
    for number in (signal.SIGINT, signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(number, signal.SIG_DFL)
    relay, file_limit, program = arguments[0], int(arguments[1]), arguments[6:]
    memory = MEMORY_BYTES["memcheck" if relay != "-" else "qemu"]
    given = [int(word) for word in arguments[2:5]]
    listener = None
    if relay != "-":
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(relay)
        listener.listen(1)
    pid = run(program, given, (file_limit, memory))
    for number in given:
        os.close(number)
    os.write(1, b"ready %d\n" % pid)
    if listener is not None:
        connection, _ = listener.accept()
        listener.close()
        run(["vgdb", "--vgdb-prefix=" + VGDB_PREFIX, "--pid=%d" % pid, "--wait=30"],
            [connection.fileno(), connection.fileno(), 2])
        connection.close()
    while True:
        signal.pause()


if __name__ == "__main__":
    launch(sys.argv[1:])
