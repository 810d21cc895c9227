#!/usr/bin/env bash
# Measures the whole-process cost of each program against its floor: a static C program
# that writes the same transcript with one write(2). Prints the table of
# docs/performance.md: instruction counts (callgrind) and median wall times of paired runs
# (paired_timer), each with its ratio to the floor's, then the instruction count of a
# dynamically linked build and its ratio to the floor's.
#
#   bench/process_cost.sh [RUNS]      RUNS: paired runs per program (default 2001)
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh
runs=${1:-2001}

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
cmake -S . -B build/bench-dynamic -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEMOS_STATIC_RUNTIME=OFF \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench-dynamic >/dev/null

# The number of instructions that running $1 executes, from start to exit. Every process
# measured, ours and the floors alike, starts with the same empty environment: the C
# runtime's start-up walks the environment, so each variable would add instructions.
instructions() {
    env -i "$(command -v valgrind)" --tool=callgrind --callgrind-out-file=/dev/null "$1" \
        2>&1 >/dev/null | awk '/Collected/ {print $NF}'
}

# $1 / $2, with $3 decimals (2 unless given).
ratio() {
    awk -v a="$1" -v b="$2" -v decimals="${3:-2}" 'BEGIN {printf "%." decimals "f", a / b}'
}

# The whole number $1 with its thousands grouped: 1834329 as 1,834,329.
grouped() {
    sed ':again; s/\B[0-9]\{3\}\>/,&/; t again' <<<"$1"
}

echo "| Program | instructions | floor | ratio | median wall (µs) | floor (µs) | ratio | dynamically linked: instructions, ratio |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for program in "${programs[@]}"; do
    ours=build/bench/$program
    floor=build/bench/bench/floor_$program
    cmp <("$ours") tests/expected/$program.txt
    cmp <("$floor") tests/expected/$program.txt
    count_ours=$(instructions "$ours")
    count_floor=$(instructions "$floor")
    count_dynamic=$(instructions "build/bench-dynamic/$program")
    read -r time_ours time_floor <<<"$(build/bench/bench/paired_timer "$runs" "$ours" "$floor")"
    echo "| \`$program\` | $(grouped "$count_ours") | $(grouped "$count_floor")" \
        "| $(ratio "$count_ours" "$count_floor") | $(printf %.0f "$time_ours")" \
        "| $(printf %.0f "$time_floor") | $(ratio "$time_ours" "$time_floor")" \
        "| $(grouped "$count_dynamic"), $(ratio "$count_dynamic" "$count_floor" 0) |"
done
