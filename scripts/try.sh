#!/usr/bin/env bash
# try.sh - try quadscene without a tracker: it runs against the emulated tracker, whose stylus
# sweeps the ray onto the quadcopter, grabs it, carries it around a loop and lets go, over and over
# (tools/trackeremu/examples/grab-and-carry.txt).
# With --hand, a second window steers the stylus with the mouse and keys instead. With --serial,
# the tracker is on an emulated serial line (a pseudo-terminal, build/tracker-tty) instead of USB.
# Usage: scripts/try.sh [--hand] [--serial] [QT_OPTIONS...]
# On a display it runs until the window is closed. Without one (DISPLAY unset) it runs for a few
# seconds on a private X server, saves a series of screenshots under build/ and prints their paths.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

stylus=(--script "$root/tools/trackeremu/examples/grab-and-carry.txt")
seat=() program_seat=()
while [[ "${1:-}" == "--hand" || "${1:-}" == "--serial" ]]; do
    if [[ "$1" == "--hand" ]]; then
        stylus=(--hand)
        if [[ -z "${DISPLAY:-}" ]]; then
            echo "try.sh: --hand needs a display to steer on; run it in a graphical session" >&2
            exit 1
        fi
    else
        seat=(--serial "$root/build/tracker-tty")
        program_seat=(--tracker "$root/build/tracker-tty")
    fi
    shift
done

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

emulated=("$root/build/tools/trackeremu/trackeremu" "${stylus[@]}" "${seat[@]}" --
    "$root/build/quadscene" "${program_seat[@]}" "$@")

if [[ -n "${DISPLAY:-}" ]]; then
    exec "${emulated[@]}"
fi

log="$root/build/try.log"
echo "try.sh: no DISPLAY; running quadscene against the emulated tracker on a private X server"
# The program prints the carried position on every tick: into the log, line by line, as it runs.
"$root/scripts/with-xvfb.sh" "$root/scripts/screenshots.sh" "$root/build/try" 10 1.2 0.8 \
    -- bash -c 'exec stdbuf -oL "$@" >"$0" 2>&1' "$log" "${emulated[@]}"
echo "what it printed: $log"
