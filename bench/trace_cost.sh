#!/usr/bin/env bash
# Measures what tracing costs, side by side with the tracer of an earlier commit: each
# program, and the ring scenario, whose long run shows the cost of a step apart from the
# start, traced by both tracers in turn, ROUNDS times on each architecture. Prints, per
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
# The earlier tracer, as it was at that commit, beside this one.
mkdir -p "$work/old"
git archive "$commit" tracer | tar -x -C "$work/old"

# Prints the median of the numbers on standard input.
median() {
    sort -n | awk '{value[NR] = $1} END {print value[int((NR + 1) / 2)]}'
}

# Traces with the tracer $1 the executable $2 into $3; prints "CPU-ms wall-ms".
measure() {
    /usr/bin/time -f "%U %S %e" -o "$work/time" bash "$1" "$2" "$3" >/dev/null 2>&1
    awk '{printf "%d %d\n", ($1 + $2) * 1000, $3 * 1000}' "$work/time"
}

echo "| Run | architecture | tracer | steps | CPU ms per trace | wall ms | CPU ms per step |"
echo "|---|---|---|---:|---:|---:|---:|"
for program in "${programs[@]}" scenarios/ring; do
    name=${program#scenarios/}
    for arch in x86-64 i386; do
        executable=build/steps/$program
        [[ $arch == i386 ]] && executable=build/steps/i386/$program
        : >"$work/old.times" && : >"$work/new.times"
        for _ in $(seq "$rounds"); do
            measure "$work/old/tracer/trace.sh" "$executable" "$work/old.json" >>"$work/old.times"
            measure tracer/trace.sh "$executable" "$work/new.json" >>"$work/new.times"
        done
        for tracer in old new; do
            steps=$(grep -c '^step ' "$work/$tracer.txt")
            cpu=$(cut -d' ' -f1 "$work/$tracer.times" | median)
            wall=$(cut -d' ' -f2 "$work/$tracer.times" | median)
            label=$commit
            [[ $tracer == new ]] && label=today
            echo "| $name | $arch | $label | $steps | $cpu | $wall |" \
                "$(awk -v t="$cpu" -v s="$steps" 'BEGIN {printf "%.1f", t / s}') |"
        done
    done
done
