#!/usr/bin/env bash
# Traces one executable built with debug information, step by step, under GDB: writes
# OUTPUT.json (docs/trace-format.md) and OUTPUT.txt, the same steps as text.
#
#   tracer/trace.sh [--cap STEPS] EXECUTABLE OUTPUT.json
#
# A 64-bit x86 executable runs under GDB directly; a 32-bit x86 one runs under qemu-i386,
# which GDB drives through qemu's debugging socket, so that it works on machines whose
# kernel runs no 32-bit code. --cap stops a program that does not end after that many
# steps (2000 by default). GDB and QEMU may be other builds than Debian's: set GDB or
# QEMU_I386 to their paths.
#
# Any problem is one line on standard error and a non-zero status, and then no trace is
# left behind: a trace that exists is complete, or says why it is not (a fault, the cap).
set -euo pipefail

fail() {
    echo "trace: $*" >&2
    exit 1
}

cap=2000
if [[ ${1:-} == --cap ]]; then
    [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || fail "--cap takes a whole number of steps, 1 or more"
    cap=$2
    shift 2
fi
(($# == 2)) || fail "usage: tracer/trace.sh [--cap STEPS] EXECUTABLE OUTPUT.json"
executable=$1 output=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
gdb=${GDB:-gdb}
qemu=${QEMU_I386:-qemu-i386}

command -v "$gdb" >/dev/null || fail "no $gdb here: install Debian's gdb (apt-get install gdb)"
[[ -e $executable ]] || fail "$executable: no such file"
[[ -f $executable && -x $executable ]] || fail "$executable: not an executable file"
# The ELF header says the class (byte 5: 1 for 32-bit, 2 for 64-bit) and the machine
# (bytes 19-20: 3 for i386, 62 for x86-64).
header=$(od -An -tu1 -N20 "$executable" | tr -s ' \n' ' ')
read -r -a bytes <<<"$header"
[[ ${bytes[*]:0:4} == "127 69 76 70" ]] || fail "$executable: not an ELF executable"
case ${bytes[18]:-} in
62) emulated=false ;;
3) emulated=true ;;
*) fail "$executable: not an x86 executable (64-bit or 32-bit)" ;;
esac
if $emulated; then
    command -v "$qemu" >/dev/null ||
        fail "no $qemu here: install Debian's qemu-user (apt-get install qemu-user)"
fi

mkdir -p "$(dirname "$output")"
rm -f "$output" "${output%.json}.txt"
work=$(mktemp -d)
qemu_pid=
cleanup() {
    if [[ -n $qemu_pid ]]; then
        kill "$qemu_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

arguments=(--cap "$cap" --root "$root" --stdout "$work/stdout")
if $emulated; then
    # qemu starts the program stopped at its first instruction and waits for GDB on a
    # socket of its own; the program's standard output goes to the file the tracer reads.
    "$qemu" -g "$work/gdb.socket" "$executable" >"$work/stdout" 2>"$work/stderr" </dev/null &
    qemu_pid=$!
    for _ in $(seq 100); do
        [[ -S $work/gdb.socket ]] && break
        kill -0 "$qemu_pid" 2>/dev/null || fail "$qemu could not start $executable: $(cat "$work/stderr")"
        sleep 0.05
    done
    [[ -S $work/gdb.socket ]] || fail "$qemu opened no debugging socket"
    arguments+=(--remote "$work/gdb.socket")
fi
arguments+=("$output")

# GDB's own messages go to standard output, which is thrown away; the tracer's errors go to
# standard error.
status=0
"$gdb" -batch -nx -x "$root/tracer/trace.py" -ex "trace-steps ${arguments[*]@Q}" "$executable" \
    </dev/null >/dev/null || status=$?
if ((status != 0)) || [[ ! -f $output ]]; then
    rm -f "$output" "${output%.json}.txt"
    exit 1
fi
