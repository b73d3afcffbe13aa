#!/usr/bin/env bash
# test.sh - install what is missing, build quadscene and its tests, and run every test.
# Usage: scripts/test.sh [CTEST_OPTIONS...]
# Each GUI test runs on a private X server of its own; no display is needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure "$@"
