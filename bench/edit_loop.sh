#!/usr/bin/env bash
# Measures the step-by-step view's edit loop on two copies of the project, each built once
# first: one with 20 traces (a scenario taken out: 10 runs on two architectures) and one
# with 40 (nine scenarios added, copies of reverse_one.cpp under other names: 20 runs). In
# each, from one changed scenario to the page written again, from a changed player.css to
# the page written again, and a build with nothing changed; each with the build alone
# (cmake --build --preset steps) and with the README's third command (the workflow, which
# configures first), the two copies and every change measured in turn, round by round:
# medians of the wall time and of the CPU time of every process that the command ran, in
# milliseconds. On a shared machine the wall time moves with the load beside it, the CPU
# time much less. Prints the table of docs/performance.md's edit-loop section.
#
#   bench/edit_loop.sh [ROUNDS]      ROUNDS: times each is measured (default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sizes=(20 40)
for traces in "${sizes[@]}"; do
    mkdir "$work/$traces"
    tar -C "$root" --exclude=./build --exclude=./.git --exclude=node_modules -cf - . |
        tar -C "$work/$traces" -xf -
done
rm "$work/20/scenarios/join_twice.cpp"
for number in $(seq 9); do
    cp "$work/40/scenarios/reverse_one.cpp" "$work/40/scenarios/reverse_one_copy_$number.cpp"
done
for traces in "${sizes[@]}"; do
    (cd "$work/$traces" && cmake --workflow --preset steps >/dev/null)
    present=$(find "$work/$traces/build/steps/traces" -name '*.json' ! -name runs.json | wc -l)
    if [ "$present" -ne "$traces" ]; then
        echo "edit_loop: the copy meant to hold $traces traces holds $present" >&2
        exit 1
    fi
done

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

# Each measurement: the number of traces, the change, the command (build or workflow), wall
# ms and CPU ms.
measurements=$work/measurements
edits=(scenario player nothing)
for _ in $(seq "$rounds"); do
    for what in "${edits[@]}"; do
        for traces in "${sizes[@]}"; do
            cd "$work/$traces"
            edit "$what"
            times=$(milliseconds cmake --build --preset steps)
            echo "$traces $what build $times" >>"$measurements"
            edit "$what"
            times=$(milliseconds cmake --workflow --preset steps)
            echo "$traces $what workflow $times" >>"$measurements"
        done
    done
done

# Prints the median of column $4 of the measurements with $1 traces, of change $2, with
# command $3.
median_of() {
    awk -v traces="$1" -v what="$2" -v command="$3" -v column="$4" \
        '$1 == traces && $2 == what && $3 == command {print $column}' "$measurements" | median
}

echo "| Change | traces | build alone: wall ms | CPU ms | the third command: wall ms | CPU ms |"
echo "|---|---:|---:|---:|---:|---:|"
for what in "${edits[@]}"; do
    case $what in
    scenario) label="one scenario (scenarios/reverse_one.cpp)" ;;
    player) label="player/player.css" ;;
    nothing) label="nothing" ;;
    esac
    for traces in "${sizes[@]}"; do
        echo "| $label | $traces | $(median_of "$traces" "$what" build 4) |" \
            "$(median_of "$traces" "$what" build 5) | $(median_of "$traces" "$what" workflow 4) |" \
            "$(median_of "$traces" "$what" workflow 5) |"
    done
done
