#!/usr/bin/env bash
# test-sanitized.sh - build quadscene and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (GCC) in build-asan/, and run the whole test suite there (but for the
# package check, which builds the same Release package as the first stage).
# Usage: scripts/test-sanitized.sh [CTEST_OPTIONS...]
# Any memory error, undefined behaviour or leak of ours fails the test that shows it. Leaks that
# come only from outside libraries are listed, with the reason, in scripts/lsan-suppressions.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"

# shellcheck source=SCRIPTDIR/build-progress.sh
source "$root/scripts/build-progress.sh"

configure_once test-sanitized "$build" -S "$root" -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_FLAGS="-O1 $flags" \
    -DCMAKE_CXX_FLAGS="-O1 $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
build_nice=1
build_shown test-sanitized "$build" -j "$(nproc)" -- --no-print-directory

# The emulator puts umockdev's preload library ahead of the sanitizer runtime, so the link
# order check must be off. log_path breaks children under umockdev, and slow unwinding on
# malloc deadlocks the GUI tests: neither is used.
export ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0
# The end-to-end tests compare standard error exactly: no list of the suppressions used.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Mesa unloads its software driver when a program closes its display, before the leak check at
# exit: what the driver's globals held would then be reported as leaked, from an unknown module.
# Kept loaded, the check sees those blocks as still in use.
driver="/usr/lib/$(gcc -print-multiarch)/dri/swrast_dri.so"
if [[ ! -f "$driver" ]]; then
    echo "test-sanitized: $driver is missing; install libgl1-mesa-dri (scripts/setup.sh does)" >&2
    exit 1
fi
export LD_PRELOAD="$driver${LD_PRELOAD:+:$LD_PRELOAD}"
cd "$build"
# The package test builds and checks the Release package of build/package, just as the first
# stage did: nothing of it runs sanitized.
if ! ctest --output-on-failure -LE '^package$' "$@"; then
    echo "test-sanitized: a sanitizer or a test failed in $build; the report is above" >&2
    exit 1
fi
