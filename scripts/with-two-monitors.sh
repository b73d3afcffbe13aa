#!/usr/bin/env bash
# with-two-monitors.sh - run one command on a private X desktop of two monitors side by side, the
# second starting at an odd column: 641x480 at 0,0 and 500x400 at 641,0.
# Usage: scripts/with-two-monitors.sh COMMAND [ARGS...]
# Exits 77 (a skip) when Xephyr, which draws that desktop inside a private Xvfb, is not there.
set -euo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi
if ! command -v Xephyr >/dev/null 2>&1; then
    echo "with-two-monitors: skipped, Xephyr is not installed (scripts/setup.sh installs it)"
    exit 77
fi

# shellcheck source=SCRIPTDIR/private-display.sh
source "$(dirname "${BASH_SOURCE[0]}")/private-display.sh"
start_private_display with-two-monitors 1280x1024x24

# Xvfb's own RandR knows one monitor only; Xephyr's Xinerama lays its screens out side by side,
# and without RandR the toolkit takes its monitors from Xinerama.
Xephyr -displayfd 4 -screen 641x480 -screen 500x400 +xinerama -extension RANDR -nolisten tcp \
    4>"$work/desktop" 2>"$work/xephyr.log" &
run_pid=$!
for _ in $(seq 200); do
    [[ -s "$work/desktop" ]] && break
    if ! kill -0 "$run_pid" 2>/dev/null; then
        echo "with-two-monitors: Xephyr did not start:" >&2
        cat "$work/xephyr.log" >&2
        exit 1
    fi
    sleep 0.05
done
if [[ ! -s "$work/desktop" ]]; then
    echo "with-two-monitors: Xephyr gave no display number within 10 s" >&2
    exit 1
fi
DISPLAY=":$(head -n1 "$work/desktop")"
export DISPLAY

set +e
"$@"
status=$?
set -e
exit "$status"
