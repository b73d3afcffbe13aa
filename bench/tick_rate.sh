#!/usr/bin/env bash
# tick_rate.sh - the real program's ticks per second in each stereo mode, in mono and in stereo,
# with its window filling a private Xvfb screen of the given size (1920 x 1080 unless told).
# Usage: bench/tick_rate.sh QUADSCENE [WIDTH HEIGHT [SECONDS]]
# Runs without a tracker: every tick then reports the missing connection in two lines on
# standard error, and those lines are what is counted.
set -euo pipefail
if [[ $# -ne 1 && $# -ne 3 && $# -ne 4 ]]; then
    echo "usage: $0 QUADSCENE [WIDTH HEIGHT [SECONDS]]   (e.g. $0 build/quadscene)" >&2
    exit 2
fi
quadscene=$(realpath "$1")
width=${2:-1920} height=${3:-1080} seconds=${4:-5}
for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "tick_rate.sh: $tool is missing; run scripts/setup.sh" >&2
        exit 1
    fi
done

# shellcheck source=SCRIPTDIR/../scripts/private-display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/private-display.sh"
start_private_display tick_rate.sh "${width}x${height}x24"

# Ticks per second over the next $seconds seconds.
rate() {
    local before after
    before=$(grep -c '^No Connection$' "$work/err" || true)
    sleep "$seconds"
    after=$(grep -c '^No Connection$' "$work/err" || true)
    awk -v a="$after" -v b="$before" -v s="$seconds" 'BEGIN { printf "%.1f", (a - b) / 2 / s }'
}

echo "tick_rate.sh: window ${width} x ${height}, ticks per second over ${seconds} s (the timer allows 66.7)"
for mode in quad-buffer anaglyph side-by-side row-interleaved column-interleaved checkerboard \
    over-under side-by-side-full; do
    "$quadscene" --stereo-mode "$mode" >/dev/null 2>"$work/err" &
    run_pid=$!
    if ! window=$(timeout 20 xdotool search --sync --onlyvisible --classname quadscene); then
        echo "tick_rate.sh: no quadscene window within 20 s; its standard error:" >&2
        head -n 20 "$work/err" >&2
        exit 1
    fi
    window=$(head -n1 <<<"$window")
    xdotool windowmove --sync "$window" 0 0 windowsize --sync "$window" "$width" "$height"
    sleep 1
    mono=$(rate)
    # "Activa VE" sits at the foot of the camera panel.
    xdotool mousemove 80 $((height - 21)) click 1
    sleep 0.5
    stereo=$(rate)
    kill "$run_pid"
    wait "$run_pid" 2>/dev/null || true
    run_pid=""
    printf '  %-18s mono %5s   stereo %5s\n' "$mode" "$mono" "$stereo"
done
