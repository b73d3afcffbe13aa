#!/usr/bin/env bash
# fullscreen_rate.sh - the real program in full screen on a private Xvfb screen (1920 x 1080
# unless told): its ticks per second in each stereo mode, in mono and in stereo, and then
# bench_frame at the screen's size, each stereo mode against quad-buffer in the same run.
# Usage: bench/fullscreen_rate.sh BUILD [WIDTH HEIGHT [SECONDS]]
# Runs without a tracker: every tick then reports the missing connection in two lines on
# standard error, and those lines are what is counted.
set -euo pipefail
if [[ $# -ne 1 && $# -ne 3 && $# -ne 4 ]]; then
    echo "usage: $0 BUILD [WIDTH HEIGHT [SECONDS]]   (e.g. $0 build)" >&2
    exit 2
fi
build=$(realpath "$1")
quadscene=$build/quadscene bench_frame=$build/bench/bench_frame
width=${2:-1920} height=${3:-1080} seconds=${4:-5}
for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "fullscreen_rate.sh: $tool is missing; run scripts/setup.sh" >&2
        exit 1
    fi
done
for program in "$quadscene" "$bench_frame"; do
    if [[ ! -x "$program" ]]; then
        echo "fullscreen_rate.sh: $program is missing; build it first" >&2
        exit 1
    fi
done

# shellcheck source=SCRIPTDIR/../scripts/private-display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/private-display.sh"
start_private_display fullscreen_rate.sh "${width}x${height}x24"

# Ticks per second over the next $seconds seconds.
rate() {
    local before after
    before=$(grep -c '^No Connection$' "$work/err" || true)
    sleep "$seconds"
    after=$(grep -c '^No Connection$' "$work/err" || true)
    awk -v a="$after" -v b="$before" -v s="$seconds" 'BEGIN { printf "%.1f", (a - b) / 2 / s }'
}

# F11 to the focused view; waits until the window's width is $1.
f11() {
    xdotool windowfocus --sync "$window" key F11
    for _ in $(seq 100); do
        [[ $(xdotool getwindowgeometry "$window" | awk '/Geometry/ { split($2, g, "x"); print g[1] }') == "$1" ]] && return
        sleep 0.05
    done
    echo "fullscreen_rate.sh: the window did not become $1 pixels wide after F11" >&2
    exit 1
}

echo "fullscreen_rate.sh: full screen ${width} x ${height}, ticks per second over ${seconds} s (the timer allows 66.7)"
for mode in quad-buffer anaglyph side-by-side row-interleaved column-interleaved checkerboard \
    over-under side-by-side-full; do
    "$quadscene" --stereo-mode "$mode" --full-screen >/dev/null 2>"$work/err" &
    run_pid=$!
    # Polled: a window of the run before may still be going, and xdotool gives up on one.
    window=""
    for _ in $(seq 200); do
        window=$(xdotool search --onlyvisible --classname quadscene 2>/dev/null || true)
        [[ -n "$window" ]] && break
        sleep 0.1
    done
    if [[ -z "$window" ]]; then
        echo "fullscreen_rate.sh: no quadscene window within 20 s; its standard error:" >&2
        head -n 20 "$work/err" >&2
        exit 1
    fi
    window=$(head -n1 <<<"$window")
    sleep 1
    mono=$(rate)
    # Out of full screen to press "Activa VE" at the foot of the panel, then back in from the
    # view, which a click focuses again. The window is 800 x 360 at 100,100.
    f11 800
    xdotool mousemove 180 439 click 1 mousemove 500 250 click 1
    f11 "$width"
    sleep 0.5
    stereo=$(rate)
    kill "$run_pid"
    wait "$run_pid" 2>/dev/null || true
    run_pid=""
    printf '  %-18s mono %5s   stereo %5s\n' "$mode" "$mono" "$stereo"
done
"$bench_frame" 100 9 "$width" "$height"
