#!/usr/bin/env bash
# Traces one executable built with debug information, step by step, under GDB: writes
# OUTPUT.json (docs/trace-format.md) and OUTPUT.txt, the same steps as text. The work is
# tracer/drive.py's, which says how.
#
#   tracer/trace.sh [--steps N] [--seconds S] [--bytes B] [--qemu] [--stdin FILE]
#                   EXECUTABLE OUTPUT.json
set -euo pipefail
command -v python3 >/dev/null || {
    echo "trace: no python3 here: install Debian's python3 (apt-get install python3)" >&2
    exit 1
}
exec python3 "$(dirname "${BASH_SOURCE[0]}")/drive.py" "$@"
