#!/usr/bin/env bash
# stereo-screenshots.sh - save a screenshot of quadscene's window with stereo switched on, one
# for each stereo mode named, as docs/MODE.png.
# Usage: scripts/with-xvfb.sh scripts/stereo-screenshots.sh QUADSCENE MODE...
set -euo pipefail
if [[ $# -lt 2 ]]; then
    echo "usage: scripts/with-xvfb.sh $0 QUADSCENE MODE..." >&2
    exit 2
fi
: "${DISPLAY:?stereo-screenshots.sh needs an X display; run it under scripts/with-xvfb.sh}"
root=$(cd "$(dirname "$0")/.." && pwd)
program=$1
shift
# No settings file of the user's may change what is shown.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT

for mode in "$@"; do
    XDG_CONFIG_HOME="$config" "$program" --stereo-mode "$mode" >/dev/null 2>&1 &
    pid=$!
    # The main window opens 800 x 360 at (100, 100); "Activa VE" is at (80, 339) in it.
    sleep 2
    xdotool mousemove 180 439 click 1
    sleep 1
    import -window root -crop 800x360+100+100 +repage "$root/docs/$mode.png"
    echo "$root/docs/$mode.png"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
done
