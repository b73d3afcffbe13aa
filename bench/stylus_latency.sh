#!/usr/bin/env bash
# stylus_latency.sh - how late the real program's picture follows the stylus, measured from
# outside: over the emulated USB tracker and the emulated serial line at 115200 and 9600 baud.
# Usage: bench/stylus_latency.sh BUILD_DIR [JUMPS]
# The emulated stylus jumps JUMPS times (200 unless told) between two ray directions, noting
# each jump's instant on the monotonic clock (trackeremu --jumps); raywatch notes when the X
# server's picture first shows the ray in its new place. Printed per transport: the median, 95th
# percentile and maximum of the delay, the floor the design allows for each (a wait for the tick
# spread evenly over one tick, the poll's time on the line, one frame), and where the median
# jump's time went, from the program's own tick times (QUADSCENE_TICK_TIMES).
# Everything runs at real-time priority (chrt -f 1) when that is allowed, so that other work on
# the machine does not stand in the figures; STYLUS_LATENCY_PRIORITY=normal runs it as it is.
# STYLUS_LATENCY_EACH=1 also prints every jump's figures on standard error;
# STYLUS_LATENCY_KEEP=DIR keeps each transport's jumps, picture changes and tick times there.
set -euo pipefail
if [[ $# -ne 1 && $# -ne 2 ]]; then
    echo "usage: $0 BUILD_DIR [JUMPS]   (e.g. $0 build)" >&2
    exit 2
fi
build=$(realpath "$1")
jumps=${2:-200}
if ! [[ "$jumps" =~ ^[0-9]+$ ]] || ((jumps < 1)); then
    echo "stylus_latency.sh: JUMPS must be a whole number above 0, not '$jumps'" >&2
    exit 2
fi
if [[ -z "${STYLUS_LATENCY_PRIORITY:-}" ]] && chrt -f 1 true 2>/dev/null; then
    STYLUS_LATENCY_PRIORITY=real-time exec chrt -f 1 "$0" "$@"
fi
priority=${STYLUS_LATENCY_PRIORITY:-normal}
quadscene="$build/quadscene" trackeremu="$build/tools/trackeremu/trackeremu"
raywatch="$build/bench/raywatch"
for program in "$quadscene" "$trackeremu" "$raywatch"; do
    if [[ ! -x "$program" ]]; then
        echo "stylus_latency.sh: $program is missing; build first (scripts/build.sh; raywatch" \
            "needs libxdamage-dev, which scripts/setup.sh installs)" >&2
        exit 1
    fi
done
if ! command -v Xvfb >/dev/null; then
    echo "stylus_latency.sh: Xvfb is missing; run scripts/setup.sh" >&2
    exit 1
fi

# shellcheck source=SCRIPTDIR/../scripts/private-display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/private-display.sh"
start_private_display stylus_latency.sh 1280x1024x24

# Where the two rays of the jumping stylus cross the black above the scene, on the screen, with
# the window where the program puts it (100, 100) at its first size: the upright one, the
# leaning one.
probes=(787 150 875 213)
watch_pid=""
stop_watch() {
    if [[ -n "$watch_pid" ]]; then
        kill "$watch_pid" 2>/dev/null || true
        wait "$watch_pid" 2>/dev/null || true
        watch_pid=""
    fi
}
trap 'stop_watch; cleanup' EXIT

record=72 # bytes of a reply

# Runs the program on one seat ("usb", or a speed on the serial line) until JUMPS jumps have
# been seen through, leaving $work/$seat.{jumps,watch,ticks}.
run() {
    local seat=$1 gap emulator=() program=()
    gap=60
    if [[ "$seat" != usb ]]; then
        emulator=(--serial "$work/tty")
        program=(--tracker "$work/tty" --baud "$seat")
        # A poll holds a slow line for most of a tick and more; jumps must not come faster
        # than the picture can follow.
        ((seat < 38400)) && gap=250
    fi
    "$raywatch" "${probes[@]}" >"$work/$seat.watch" 2>"$work/$seat.watcherr" &
    watch_pid=$!
    QUADSCENE_TICK_TIMES="$work/$seat.ticks" "$trackeremu" --jumps "$work/$seat.jumps" \
        --jump-gap "$gap" "${emulator[@]}" -- "$quadscene" "${program[@]}" \
        >/dev/null 2>"$work/$seat.err" &
    run_pid=$!
    # More than asked: those of the first second and a half (before the window shows and
    # settles) do not count, and the picture may skip one now and then.
    local want=$((jumps + jumps / 4 + 1000 / gap + 3)) seen last=0 still=0
    while :; do
        seen=0
        [[ -f "$work/$seat.jumps" ]] && seen=$(wc -l <"$work/$seat.jumps")
        ((seen >= want)) && break
        if ((seen == last)); then
            still=$((still + 1))
        else
            still=0 last=$seen
        fi
        if ((still > 100)) || ! kill -0 "$run_pid" 2>/dev/null; then
            echo "stylus_latency.sh: the stylus stopped jumping on $seat; standard error:" >&2
            head -n 20 "$work/$seat.err" "$work/$seat.watcherr" >&2
            exit 1
        fi
        sleep 0.1
    done
    kill "$run_pid"
    wait "$run_pid" 2>/dev/null || true
    run_pid=""
    stop_watch
    if ! grep -q '^A ' "$work/$seat.watch" || ! grep -q '^B ' "$work/$seat.watch"; then
        echo "stylus_latency.sh: the ray was not seen at the probes on $seat; is the window" \
            "at (100, 100) at its first size?" >&2
        head -n 5 "$work/$seat.watcherr" >&2
        exit 1
    fi
}

# Prints one seat's line from its three files; $2 is the poll's time on the line, in ms.
report() {
    local seat=$1 line_ms=$2
    awk -v seat="$seat" -v want="$jumps" -v line="$line_ms" -v tick=15 '
        function ms(a, b) { return (b - a) * 1000 }
        function sorted(v, n,   i, j, x) {
            for (i = 2; i <= n; ++i) {
                x = v[i]
                for (j = i - 1; j >= 1 && v[j] > x; --j) v[j + 1] = v[j]
                v[j + 1] = x
            }
        }
        function rank(v, n, p) { return v[int(p * n + 0.999999) < 1 ? 1 : int(p * n + 0.999999)] }
        FILENAME ~ /jumps$/ { jn++; jt[jn] = $2 + 0; next }
        FILENAME ~ /watch$/ { if ($1 != "-") { wn++; ws[wn] = $1; wt[wn] = $2 + 0 }; next }
        FILENAME ~ /ticks$/ {
            if ($2 == "-") next
            tn++; tp[tn] = $2 + 0; tr[tn] = $3 + 0; tw[tn] = $4 + 0
            fr[tn] = ms($3, $4)
            next
        }
        END {
            # Jumps from half a second after the picture first showed a ray: the first frames
            # of a new window are slow.
            j = 1; k = 1; w = 1; n = 0; unseen = 0; missed = 0
            while (j <= jn && jt[j] <= wt[1] + 0.5) j++
            for (; j <= jn && n < want; j++) {
                while (k <= tn && tp[k] <= jt[j]) k++
                if (k > tn) break
                # The next jump came before a poll took this one, so no frame ever showed it;
                # or no poll took the one before, so the picture never changes for this one.
                if ((j < jn && jt[j + 1] <= tp[k]) || (j > 1 && (k == 1 || tp[k - 1] <= jt[j - 1]))) {
                    unseen++
                    continue
                }
                expect = j % 2 ? "B" : "A"
                while (w <= wn && wt[w] <= jt[j]) w++
                for (m = w; m <= wn && ws[m] != expect; m++) ;
                if (m > wn) break
                # Shown only after the frame of the next jump: the watch missed this one (it
                # was held up longer than the picture stayed) and saw a later one.
                for (kk = k; kk <= tn && tp[kk] <= jt[j + 1]; kk++) ;
                if (j < jn && kk <= tn && wt[m] > tw[kk] + 0.005) { missed++; continue }
                n++
                lat[n] = ms(jt[j], wt[m])
                wait_[n] = ms(jt[j], tp[k]); poll_[n] = ms(tp[k], tr[k])
                frame_[n] = ms(tr[k], tw[k]); screen_[n] = ms(tw[k], wt[m])
            }
            if (ENVIRON["STYLUS_LATENCY_EACH"] != "")
                for (i = 1; i <= n; i++)
                    printf "%s %.1f %.1f %.1f %.1f %.1f\n", seat, lat[i], wait_[i], poll_[i], frame_[i], screen_[i] > "/dev/stderr"
            if (n == 0) { printf "  %-7s no jump was seen through\n", seat; exit 1 }
            sorted(fr, tn); frame = rank(fr, tn, 0.5)
            period = tick; if (line + frame > period) period = line + frame
            sorted(lat, n); sorted(wait_, n); sorted(poll_, n); sorted(frame_, n); sorted(screen_, n)
            printf "  %-7s %4d  %6.1f %6.1f %6.1f   %6.1f %6.1f %6.1f   %5.1f %5.1f %5.1f %5.1f%s\n",
                seat, n, rank(lat, n, 0.5), rank(lat, n, 0.95), lat[n],
                period * 0.5 + line + frame, period * 0.95 + line + frame, period + line + frame,
                rank(wait_, n, 0.5), rank(poll_, n, 0.5), rank(frame_, n, 0.5),
                rank(screen_, n, 0.5),
                (unseen ? sprintf("  (%d not shown: two jumps in one poll)", unseen) : "") \
                (missed ? sprintf("  (%d missed by the watch)", missed) : "")
        }' "$work/$seat.jumps" "$work/$seat.watch" "$work/$seat.ticks"
}

echo "stylus_latency.sh: from a stylus jump to the picture showing it, ms ($priority priority)"
echo "          jumps  ---- measured ----   ---- floor -----   ---- breakdown (medians) ----"
echo "                 median   p95    max  median   p95    max   wait  poll frame screen"
for seat in usb 115200 9600; do
    run "$seat"
    if [[ "$seat" == usb ]]; then
        line=0.05 # 73 bytes at the bus's 12 Mbit/s
    else
        line=$(awk -v b="$seat" -v n=$((record + 1)) 'BEGIN { printf "%.3f", n * 10 * 1000 / b }')
    fi
    report "$seat" "$line"
    if [[ -n "${STYLUS_LATENCY_KEEP:-}" ]]; then
        cp "$work/$seat".{jumps,watch,ticks} "$STYLUS_LATENCY_KEEP"/
    fi
done
cat <<'EOF'
floor: one tick (15 ms, or the poll's line time and a frame when longer) of waiting spread evenly,
  plus the poll and its reply on the line (10 bits a byte) and the median frame of the run.
breakdown: wait = the jump until the poll that carried it went out; poll = until its reply was
  read; frame = until the swap returned; screen = until the X server's picture showed it.
EOF
