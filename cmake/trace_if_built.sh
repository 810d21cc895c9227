#!/usr/bin/env bash
# Traces EXECUTABLE into OUT.json and OUT.txt with tracer/trace.sh, unless its build failed
# (ERRORS exists, cmake/keep_going.sh): then removes the trace of an earlier build, so that
# the page shows the build's message in its place. A run that the tracer refuses stops only
# itself, as one that does not build does: the tracer's line is kept in OUT.trace-error.txt
# for the page, the build goes on, and it fails at its end (cmake/check_builds.cmake).
#
#   cmake/trace_if_built.sh ERRORS EXECUTABLE OUT.json
set -uo pipefail
errors=$1 executable=$2 output=$3
trace_errors=${output%.json}.trace-error.txt

if [[ -f $errors ]]; then
    rm -f "$output" "${output%.json}.txt" "$trace_errors"
    exit 0
fi
bash "$(dirname "${BASH_SOURCE[0]}")/../tracer/trace.sh" "$executable" "$output" \
    2>"$trace_errors"
status=$?
cat "$trace_errors" >&2
if ((status == 0)); then
    rm -f "$trace_errors"
else
    # The tracer writes nothing when it fails; a trace of an earlier build would show a
    # program other than the one built.
    rm -f "$output" "${output%.json}.txt"
fi
