#!/usr/bin/env bash
# test.sh - install what is missing, build quadscene and its tests, and run every test; then run
# them all again built with AddressSanitizer and UndefinedBehaviorSanitizer, and run the fuzzers.
# Usage: scripts/test.sh [CTEST_OPTIONS...]
# Each GUI test runs on a private X server of its own; no display is needed. The stages are also
# scripts of their own: scripts/test-sanitized.sh (build-asan/) and scripts/fuzz.sh (build-fuzz/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
(cd "$root/build" && ctest --output-on-failure "$@")
"$root/scripts/test-sanitized.sh" "$@"
"$root/scripts/fuzz.sh"
