#!/usr/bin/env bash
# Runs one step of building a scenario, the compiler or the linker, so that a scenario that
# does not build stops only itself: its message is shown, kept in ERRORS for the page, and
# the build goes on. The build still fails at its end while an ERRORS file exists
# (cmake/check_builds.cmake).
#
#   cmake/keep_going.sh compile|link ERRORS COMMAND...
#
# CMake puts this before the compiler's and the linker's command lines (the target's
# launchers); COMMAND names its output after -o. A compile forgets the errors of an earlier
# build. A link after a failed compile does nothing. A step that fails, or is skipped,
# removes its output, so that nothing after it uses what an earlier build left.
set -uo pipefail
step=$1 errors=$2
shift 2

output=
previous=
for argument in "$@"; do
    [[ $previous == -o ]] && output=$argument
    previous=$argument
done

if [[ $step == compile ]]; then
    rm -f "$errors"
elif [[ -f $errors ]]; then
    rm -f "$output"
    exit 0
fi

if message=$("$@" 2>&1); then
    [[ -z $message ]] || printf '%s\n' "$message" >&2
    exit 0
fi
printf '%s\n' "$message" >&2
mkdir -p "$(dirname "$errors")"
printf '%s\n' "$message" >"$errors"
rm -f "$output"
