#!/usr/bin/env bash
# Measures what tracing costs: each program, and the ring scenario, whose 2,000 steps show
# the cost of a step apart from GDB's start, traced RUNS times on each architecture (median
# wall time, and the same per step); then the whole step-by-step build on a tree already
# built (tracing everything, scenarios included, and writing the page). Prints the tables
# of docs/performance.md.
#
#   bench/trace_cost.sh [RUNS]      RUNS: traces per program and architecture (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh
runs=${1:-5}

cmake --workflow --preset steps >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints the median of the numbers on standard input.
median() {
    sort -n | awk '{value[NR] = $1} END {print value[int((NR + 1) / 2)]}'
}

# Prints the wall time of the command given, in milliseconds.
milliseconds() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

echo "| Program | architecture | steps | median ms per trace | ms per step |"
echo "|---|---|---:|---:|---:|"
for program in "${programs[@]}" scenarios/ring; do
    for arch in x86-64 i386; do
        case $arch in
        x86-64) executable=build/steps/$program ;;
        i386) executable=build/steps/i686/$program ;;
        esac
        name=${program#scenarios/}
        times=$(for _ in $(seq "$runs"); do
            milliseconds tracer/trace.sh "$executable" "$work/$name.json"
        done | median)
        steps=$(grep -c '^step ' "$work/$name.txt")
        echo "| $name | $arch | $steps | $times |" \
            "$(awk -v t="$times" -v s="$steps" 'BEGIN {printf "%.1f", t / s}') |"
    done
done
echo
echo "The whole command on a built tree (every program and scenario, both architectures):" \
    "$(milliseconds cmake --build --preset steps) ms"
