#!/usr/bin/env bash
# Measures the step-by-step view's edit loop on a copy of the project, built once first:
# from one changed scenario to the page written again, from a changed player.css to the
# page written again, and a build with nothing changed; each with the build alone
# (cmake --build --preset steps) and with the README's third command (the workflow, which
# configures first), round by round side by side: medians of the wall time and of the CPU
# time of every process that the command ran, in milliseconds. On a shared machine the wall
# time moves with the load beside it, the CPU time much less. Prints the table of
# docs/performance.md's edit-loop section.
#
#   bench/edit_loop.sh [ROUNDS]      ROUNDS: times each is measured (default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/project"
tar -C "$root" --exclude=./build --exclude=./.git --exclude=node_modules -cf - . |
    tar -C "$work/project" -xf -
cd "$work/project"
cmake --workflow --preset steps >/dev/null

# Prints the median of the numbers on standard input.
median() {
    sort -n | awk '{value[NR] = $1} END {print value[int((NR + 1) / 2)]}'
}

# Runs the command given and prints its wall time and its CPU time (user and system, its
# own and its children's), in milliseconds; fails if the command fails.
milliseconds() {
    local TIMEFORMAT='%R %U %S' measured
    measured=$({ time "$@" >/dev/null 2>&1; } 2>&1) || {
        echo "edit_loop: $* failed" >&2
        return 1
    }
    awk '{printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000}' <<<"$measured"
}

# Changes what the edit $1 names, so that the next build has that to do.
edit() {
    case $1 in
    scenario) echo "// edited at $(date +%s%N)" >>scenarios/reverse_one.cpp ;;
    player) touch player/player.css ;;
    nothing) ;;
    esac
}

# Each measurement: the change, the command (build or workflow), wall ms and CPU ms.
measurements=$work/measurements
edits=(scenario player nothing)
for _ in $(seq "$rounds"); do
    for what in "${edits[@]}"; do
        edit "$what"
        times=$(milliseconds cmake --build --preset steps)
        echo "$what build $times" >>"$measurements"
        edit "$what"
        times=$(milliseconds cmake --workflow --preset steps)
        echo "$what workflow $times" >>"$measurements"
    done
done

# Prints the median of column $3 of the measurements of change $1 with command $2.
median_of() {
    awk -v what="$1" -v command="$2" -v column="$3" \
        '$1 == what && $2 == command {print $column}' "$measurements" | median
}

echo "| Change | build alone: wall ms | CPU ms | the third command: wall ms | CPU ms |"
echo "|---|---:|---:|---:|---:|"
for what in "${edits[@]}"; do
    case $what in
    scenario) label="one scenario (scenarios/reverse_one.cpp)" ;;
    player) label="player/player.css" ;;
    nothing) label="nothing" ;;
    esac
    echo "| $label | $(median_of "$what" build 3) | $(median_of "$what" build 4) |" \
        "$(median_of "$what" workflow 3) | $(median_of "$what" workflow 4) |"
done
