#!/usr/bin/env bash
# screenshots.sh - start a program on the current X display, save PNG screenshots of the
# window area while it runs, then stop it.
# Usage: scripts/screenshots.sh OUT_PREFIX COUNT FIRST_DELAY_S INTERVAL_S -- PROGRAM [ARGS...]
# Saves OUT_PREFIX.png when COUNT is 1, else OUT_PREFIX-1.png ... OUT_PREFIX-COUNT.png.
set -euo pipefail
if [[ $# -lt 6 || "$5" != "--" ]]; then
    echo "usage: $0 OUT_PREFIX COUNT FIRST_DELAY_S INTERVAL_S -- PROGRAM [ARGS...]" >&2
    exit 2
fi
prefix=$1 count=$2 delay=$3 interval=$4
shift 5
: "${DISPLAY:?screenshots.sh needs an X display; run it under scripts/with-xvfb.sh}"

"$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

# The main window opens 800 x 360 at (100, 100).
sleep "$delay"
for i in $(seq "$count"); do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "screenshots.sh: the program ended before screenshot $i" >&2
        exit 1
    fi
    out="$prefix-$i.png"
    if [[ "$count" -eq 1 ]]; then out="$prefix.png"; fi
    import -window root -crop 800x360+100+100 +repage "$out"
    echo "$out"
    if [[ "$i" -lt "$count" ]]; then sleep "$interval"; fi
done
