#!/usr/bin/env bash
# run.sh - install what is missing, build quadscene when needed and start it.
# Usage: scripts/run.sh [QT_OPTIONS...]
# Without a display (DISPLAY unset) it runs the program for three seconds on a private X server
# and saves a screenshot of the window as build/quadscene.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

if [[ -n "${DISPLAY:-}" ]]; then
    exec "$root/build/quadscene" "$@"
fi

echo "run.sh: no DISPLAY; running quadscene for 3 s on a private X server"
"$root/scripts/with-xvfb.sh" "$root/scripts/screenshots.sh" "$root/build/quadscene" 1 3 0 \
    -- "$root/build/quadscene" "$@" >/dev/null
echo "screenshot: $root/build/quadscene.png"
