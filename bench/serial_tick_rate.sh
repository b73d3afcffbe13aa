#!/usr/bin/env bash
# serial_tick_rate.sh - the real program's polls per second with its tracker on the emulated USB
# device and on the emulated serial line at each speed, in one run on a private Xvfb screen.
# Usage: bench/serial_tick_rate.sh BUILD_DIR [SECONDS]
# Each poll is one 'p' in the emulated tracker's command log; the log is counted over SECONDS
# (5 unless told) once the first ten polls have come.
set -euo pipefail
if [[ $# -ne 1 && $# -ne 2 ]]; then
    echo "usage: $0 BUILD_DIR [SECONDS]   (e.g. $0 build)" >&2
    exit 2
fi
build=$(realpath "$1")
seconds=${2:-5}
quadscene="$build/quadscene" trackeremu="$build/tools/trackeremu/trackeremu"
for program in "$quadscene" "$trackeremu"; do
    if [[ ! -x "$program" ]]; then
        echo "serial_tick_rate.sh: $program is missing; build first (scripts/build.sh)" >&2
        exit 1
    fi
done
if ! command -v Xvfb >/dev/null; then
    echo "serial_tick_rate.sh: Xvfb is missing; run scripts/setup.sh" >&2
    exit 1
fi

# shellcheck source=SCRIPTDIR/../scripts/private-display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/private-display.sh"
start_private_display serial_tick_rate.sh 1280x1024x24

polls() { tr -cd p <"$work/log" | wc -c; }

# Polls per second for one seat: "usb", or a speed on the serial line.
rate() {
    local seat=$1 emulator=() program=()
    if [[ "$seat" != usb ]]; then
        emulator=(--serial "$work/tty")
        program=(--tracker "$work/tty" --baud "$seat")
    fi
    : >"$work/log"
    "$trackeremu" --log "$work/log" "${emulator[@]}" -- "$quadscene" "${program[@]}" \
        >/dev/null 2>"$work/err" &
    run_pid=$!
    for _ in $(seq 400); do
        (($(polls) >= 10)) && break
        sleep 0.05
    done
    if (($(polls) < 10)); then
        echo "serial_tick_rate.sh: no polls on $seat; standard error:" >&2
        head -n 20 "$work/err" >&2
        exit 1
    fi
    local before after
    before=$(polls)
    sleep "$seconds"
    after=$(polls)
    kill "$run_pid"
    wait "$run_pid" 2>/dev/null || true
    run_pid=""
    awk -v a="$after" -v b="$before" -v s="$seconds" 'BEGIN { printf "%.1f", (a - b) / s }'
}

echo "serial_tick_rate.sh: polls per second over ${seconds} s (the timer allows 66.7)"
for seat in usb 115200 57600 38400 19200 9600; do
    printf '  %-7s %5s\n' "$seat" "$(rate "$seat")"
done
