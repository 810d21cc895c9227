#!/usr/bin/env bash
# Measures the step-by-step view's edit loop on a copy of the project, built once first:
# from one changed scenario to the page written again, from a changed player.css to the
# page written again, and a build with nothing changed; each with the build alone
# (cmake --build --preset steps) and with the README's third command (the workflow, which
# configures first), round by round side by side, medians in milliseconds. Prints the
# table of docs/performance.md's edit-loop section.
#
#   bench/edit_loop.sh [ROUNDS]      ROUNDS: times each is measured (default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -C "$root" --exclude=./build --exclude=./.git --exclude=node_modules -cf - . |
    tar -C "$work" -xf -
cd "$work"
cmake --workflow --preset steps >/dev/null

# Prints the median of the numbers on standard input.
median() {
    sort -n | awk '{value[NR] = $1} END {print value[int((NR + 1) / 2)]}'
}

# Prints the wall time of the command given, in milliseconds; fails if the command fails.
milliseconds() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

# Changes what the edit $1 names, so that the next build has that to do.
edit() {
    case $1 in
    scenario) echo "// edited at $(date +%s%N)" >>scenarios/reverse_one.cpp ;;
    player) touch player/player.css ;;
    nothing) ;;
    esac
}

declare -A times
edits=(scenario player nothing)
for _ in $(seq "$rounds"); do
    for what in "${edits[@]}"; do
        edit "$what"
        times[$what build]+="$(milliseconds cmake --build --preset steps) "
        edit "$what"
        times[$what workflow]+="$(milliseconds cmake --workflow --preset steps) "
    done
done

echo "| Change | build alone, median ms | the third command, median ms |"
echo "|---|---:|---:|"
for what in "${edits[@]}"; do
    build=$(tr ' ' '\n' <<<"${times[$what build]}" | grep . | median)
    workflow=$(tr ' ' '\n' <<<"${times[$what workflow]}" | grep . | median)
    case $what in
    scenario) label="one scenario (scenarios/reverse_one.cpp)" ;;
    player) label="player/player.css" ;;
    nothing) label="nothing" ;;
    esac
    echo "| $label | $build | $workflow |"
done
