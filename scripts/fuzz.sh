#!/usr/bin/env bash
# fuzz.sh - build the libFuzzer targets of fuzz/ with clang (ASan + UBSan) in build-fuzz/ and run
# each for a bounded number of inputs, starting from its corpus in fuzz/NAME/.
# Usage: scripts/fuzz.sh [RUNS]    (RUNS inputs per target on top of the corpus; default 100000)
# The corpus holds the seeds and every input that once found a fault, so each run replays them
# all. A new crash is saved as build-fuzz/artifacts/NAME-crash-*: fix the fault, then copy the
# file into fuzz/NAME/ so that it stays a regression case.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
runs=${1:-100000}
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"

# shellcheck source=SCRIPTDIR/build-progress.sh
source "$root/scripts/build-progress.sh"

configure_once fuzz "$build" -S "$root" -DQUADSCENE_FUZZ=ON -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="-O1 -fsanitize=fuzzer-no-link $flags" \
    -DCMAKE_CXX_FLAGS="-O1 -fsanitize=fuzzer-no-link $flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags"
targets=(fuzz_stylusscript fuzz_fieldvalue fuzz_trackerpoll)
build_nice=1
build_shown fuzz "$build" -j "$(nproc)" --target "${targets[@]}" -- --no-print-directory

export ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0
# The end-to-end tests compare standard error exactly: no list of the suppressions used.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/artifacts"

fuzz() { # NAME MAX_LEN [WRAPPER...]
    local name=$1 max_len=$2
    shift 2
    local corpus="$build/corpus/$name" log="$build/$name.log"
    mkdir -p "$corpus"
    # New inputs go to the build's corpus; the one in the repository is only read.
    if ! "$@" "$build/fuzz/$name" -runs="$runs" -max_len="$max_len" -timeout=10 -len_control=0 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
        "$corpus" "$root/fuzz/$name" >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        echo "fuzz: $name found a fault (full log: $log; input in $build/artifacts/)." >&2
        echo "fuzz: fix it, then copy the input into fuzz/$name/ as a regression case." >&2
        exit 1
    fi
    echo "fuzz: $name: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$') inputs, no fault"
}

fuzz fuzz_stylusscript 4096
fuzz fuzz_fieldvalue 256
# The scene view needs an X display.
fuzz fuzz_trackerpoll 100 "$root/scripts/with-xvfb.sh"
