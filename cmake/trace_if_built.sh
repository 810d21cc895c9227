#!/usr/bin/env bash
# Traces EXECUTABLE into OUT.json and OUT.txt with tracer/trace.sh, unless its build failed
# (ERRORS exists, cmake/keep_going.sh): then removes the trace of an earlier build, so that
# the page shows the build's message in its place.
#
#   cmake/trace_if_built.sh ERRORS EXECUTABLE OUT.json
set -euo pipefail
errors=$1 executable=$2 output=$3

if [[ -f $errors ]]; then
    rm -f "$output" "${output%.json}.txt"
    exit 0
fi
exec bash "$(dirname "${BASH_SOURCE[0]}")/../tracer/trace.sh" "$executable" "$output"
