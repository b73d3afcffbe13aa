# shellcheck shell=bash
# private-display.sh - sourced by with-xvfb.sh and the benches: a work folder, $work, and
# start_private_display NAME SCREEN, which starts Xvfb with SCREEN (WIDTHxHEIGHTxDEPTH) on a
# display of its own and points DISPLAY and XDG_RUNTIME_DIR at it; NAME begins its error lines.
# On exit the caller's background run ($run_pid, when set), the server and the folder are gone.
work=$(mktemp -d)
xvfb_pid="" run_pid=""
cleanup() {
    if [[ -n "$run_pid" ]]; then kill "$run_pid" 2>/dev/null || true; fi
    if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

start_private_display() {
    local name=$1 screen=$2
    # -displayfd lets the server pick a free display, so parallel runs never collide.
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s "$work/display" ]] && break
        if ! kill -0 "$xvfb_pid" 2>/dev/null; then
            echo "$name: Xvfb did not start:" >&2
            cat "$work/xvfb.log" >&2
            exit 1
        fi
        sleep 0.05
    done
    if [[ ! -s "$work/display" ]]; then
        echo "$name: Xvfb gave no display number within 5 s" >&2
        exit 1
    fi
    DISPLAY=":$(head -n1 "$work/display")"
    export DISPLAY
    mkdir -m 0700 "$work/runtime"
    export XDG_RUNTIME_DIR="$work/runtime"
}
