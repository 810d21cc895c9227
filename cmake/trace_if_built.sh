#!/usr/bin/env bash
# Traces EXECUTABLE into OUT.json and OUT.txt with tracer/trace.sh, unless its build failed
# (ERRORS exists, cmake/keep_going.sh): then removes the trace of an earlier build, so that
# the page shows the build's message in its place. A run that the tracer refuses stops only
# itself, as one that does not build does: the tracer's line is kept in OUT.trace-error.txt
# for the page, the build goes on, and it fails at its end (cmake/check_builds.cmake).
# An interrupt (SIGTERM, SIGINT or SIGHUP, to this script or to its process group: what
# Ninja, CI and `timeout` send) is no refusal: the earlier trace and messages stay; and so is
# SIGKILL to this script, which the tracer takes for SIGTERM (it ends with its parent).
#
# INPUT, when given, is the program's standard input (tracer/trace.sh --stdin).
#
#   cmake/trace_if_built.sh ERRORS EXECUTABLE OUT.json [INPUT]
set -uo pipefail
errors=$1 executable=$2 output=$3
given=()
if (($# > 3)); then
    given=(--stdin "$4")
fi
trace_errors=${output%.json}.trace-error.txt

if [[ -f $errors ]]; then
    rm -f "$output" "${output%.json}.txt" "$trace_errors"
    exit 0
fi
# The tracer's words, beside its output rather than in /tmp: a run killed before it removes
# them leaves them where the next run of the same trace writes them again.
said=${output%.json}.tracer-said.txt
mkdir -p "$(dirname "$output")"
trap 'rm -f "$said"' EXIT
# In the background, so that an interrupt reaches this script at once and is passed on to
# the tracer, which ends what it started before it exits.
bash "$(dirname "${BASH_SOURCE[0]}")/../tracer/trace.sh" "${given[@]}" "$executable" "$output" \
    2>"$said" &
tracer=$!
interrupted=
trap 'interrupted=yes; kill -TERM "$tracer" 2>/dev/null' TERM INT HUP
wait "$tracer"
status=$?
while [[ -n $interrupted ]] && kill -0 "$tracer" 2>/dev/null; do
    wait "$tracer"
    status=$?
done
cat "$said" >&2
# The tracer's status is above 128 when a signal ended it, and only then.
if [[ -n $interrupted ]] || ((status > 128)); then
    exit $((status > 128 ? status : 143))
elif ((status == 0)); then
    rm -f "$trace_errors"
else
    cat "$said" >"$trace_errors"
    # The tracer writes nothing when it fails; a trace of an earlier build would show a
    # program other than the one built.
    rm -f "$output" "${output%.json}.txt"
fi
