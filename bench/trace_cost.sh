#!/usr/bin/env bash
# Measures what tracing costs, side by side with the tracer of an earlier commit: each
# program, and the ring scenario, whose long run shows the cost of a step apart from the
# start, traced by both tracers in turn (and on 32-bit x86 also under qemu-i386 alone),
# ROUNDS times on each architecture. Prints, per
# trace, the median CPU time of every process the trace ran (GDB, Valgrind or QEMU, the
# program) and the median wall time beside it, and the CPU per step: on a shared machine
# the CPU time moves far less than the wall time.
#
#   bench/trace_cost.sh [ROUNDS [COMMIT]]   ROUNDS: 3 by default; COMMIT: 32028f7, the
#                                           tracer before memcheck and the held output
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh
rounds=${1:-3}
commit=${2:-32028f7}
need time git

cmake --workflow --preset steps >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The earlier tracer, as it was at that commit, beside this one, with the format it read then.
mkdir -p "$work/old"
# shellcheck disable=SC2046 # the folders that the commit has, each a word
git archive "$commit" tracer $(git ls-tree --name-only "$commit" docs trace_format) |
    tar -x -C "$work/old"
# The architectures this build traces, its own first: the others' executables are in a
# folder of their name (tracer/CMakeLists.txt).
mapfile -t architectures < <(python3 -c 'import json, sys
print("\n".join(json.load(open(sys.argv[1]))["architectures"]))' build/steps/traces/runs.json)

# Prints the median of the numbers on standard input.
median() {
    sort -n | awk '{value[NR] = $1} END {print value[int((NR + 1) / 2)]}'
}

# Traces with the tracer $1 (and its options after it) the executable and output given
# last; prints "CPU-ms wall-ms".
measure() {
    /usr/bin/time -f "%U %S %e" -o "$work/time" bash "$@" >/dev/null 2>&1
    awk '{printf "%d %d\n", ($1 + $2) * 1000, $3 * 1000}' "$work/time"
}

# Each way of tracing, by its label: the tracer and its options. Today's 32-bit programs run
# under memcheck where the machine runs 32-bit code; under qemu-i386 alone they show what
# memcheck costs apart from the rest.
declare -A tracers=([old]="$work/old/tracer/trace.sh" [today]="tracer/trace.sh"
    [qemu]="tracer/trace.sh --qemu")
declare -A labels=([old]="$commit" [today]="today" [qemu]="today, --qemu")

echo "| Run | architecture | tracer | steps | CPU ms per trace | wall ms | CPU ms per step |"
echo "|---|---|---|---:|---:|---:|---:|"
for program in "${programs[@]}" scenarios/ring; do
    name=${program#scenarios/}
    for arch in "${architectures[@]}"; do
        executable=build/steps/$program
        [[ $arch == "${architectures[0]}" ]] || executable=build/steps/$arch/$program
        ways=(old today)
        # QEMU runs the 32-bit programs alone, without memcheck.
        [[ $arch == i386 ]] && ways+=(qemu)
        for way in "${ways[@]}"; do
            : >"$work/$way.times"
        done
        for _ in $(seq "$rounds"); do
            for way in "${ways[@]}"; do
                # shellcheck disable=SC2086 # a tracer's options are words of their own
                measure ${tracers[$way]} "$executable" "$work/$way.json" >>"$work/$way.times"
            done
        done
        for way in "${ways[@]}"; do
            steps=$(grep -c '^step ' "$work/$way.txt")
            cpu=$(cut -d' ' -f1 "$work/$way.times" | median)
            wall=$(cut -d' ' -f2 "$work/$way.times" | median)
            echo "| $name | $arch | ${labels[$way]} | $steps | $cpu | $wall |" \
                "$(awk -v t="$cpu" -v s="$steps" 'BEGIN {printf "%.1f", t / s}') |"
        done
    done
done
