#!/usr/bin/env bash
# recording-picture.sh - record a short session of quadscene against the emulated tracker (a
# hand that aims, grabs, carries the quadcopter round, loses a few replies and the cable) and
# draw the recording with trackeremu --plot, as docs/recording.png.
# Usage: scripts/with-xvfb.sh scripts/recording-picture.sh [BUILD_DIR]   (default: build)
set -euo pipefail
if [[ $# -gt 1 ]]; then
    echo "usage: scripts/with-xvfb.sh $0 [BUILD_DIR]" >&2
    exit 2
fi
: "${DISPLAY:?recording-picture.sh needs an X display; run it under scripts/with-xvfb.sh}"
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
emulator=$build/tools/trackeremu/trackeremu
for built in "$emulator" "$build/quadscene"; do
    if [[ ! -x "$built" ]]; then
        echo "recording-picture.sh: $built is missing; build it first (scripts/build.sh)" >&2
        exit 1
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The hand, one line a tick, with a little noise (sigma 0.05) on the position. The ray's triple
# points at the quadcopter, so the press grabs it; while carried it goes round a loop.
awk 'function n() { return 0.05 * sqrt(-2 * log(1 - rand())) * cos(6.2831853 * rand()) }
     function s(a, b, c, button) {
         printf "%.4f %.4f %.4f  0 0 0  -0.928 0 0.371  %d\n", a + n(), b + n(), c + n(), button
     }
     BEGIN {
         srand(7)
         for (i = 0; i < 60; ++i) s(0, 0, 0, 0)                  # aimed at the quadcopter
         for (i = 0; i < 10; ++i) s(0, 0, 0, 1)                  # pressed: grabbed
         for (i = 0; i < 300; ++i) {                             # carried round a loop
             t = 6.2831853 * i / 300
             s(25 * sin(t), 20 - 20 * cos(t), -6 * sin(2 * t), 1)
             if (i == 120) print "noreply 4"
             if (i == 200) print "short 40"
         }
         for (i = 0; i < 40; ++i) s(0, 0, 0, 0)                  # let go where it started
         print "unplug 1.0"                                       # the cable, out and back
         for (i = 0; i < 80; ++i) s(8 * i / 80, 0, 0, 0)         # back, drifting aside
     }' > "$work/hand.txt"

# No settings file of the user's may change what is recorded.
XDG_CONFIG_HOME="$work" "$emulator" --stop-at-end --script "$work/hand.txt" -- \
    "$build/quadscene" --record-stylus "$work/session.txt" > /dev/null
"$emulator" --plot "$work/session.txt" "$root/docs/recording.png"
echo "$root/docs/recording.png"
