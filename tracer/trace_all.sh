#!/usr/bin/env bash
# Traces every executable of the lists given, two at a time, into OUT/ARCH/NAME.json (and
# NAME.txt), and fails if any of them could not be traced.
#
#   tracer/trace_all.sh OUT ARCH=LIST...
#
# Each LIST has a line per executable: its name and its path (the build writes them).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=${1:?usage: tracer/trace_all.sh OUT ARCH=LIST...}
shift

jobs=$(mktemp)
trap 'rm -f "$jobs"' EXIT
for pair in "$@"; do
    arch=${pair%%=*} list=${pair#*=}
    rm -rf "${out:?}/$arch" && mkdir -p "$out/$arch"
    while read -r name path; do
        printf '%s\0%s\0' "$path" "$out/$arch/$name.json" >>"$jobs"
    done <"$list"
done
SECONDS=0
xargs -0 -n 2 -P "$(nproc)" "$here/trace.sh" <"$jobs"
echo "traced $(($(tr -cd '\0' <"$jobs" | wc -c) / 2)) runs into $out in ${SECONDS}s"
