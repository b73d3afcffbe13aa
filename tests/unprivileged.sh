#!/usr/bin/env bash
# unprivileged.sh - run a command as an ordinary user, who cannot open a device node that is not
# granted to them: as nobody when started as root (whose rights open any node), else as is.
# Usage: tests/unprivileged.sh COMMAND [ARGS...]
# Arguments that name files nobody may not read or run (a build tree in a private folder) are
# copied into a folder of nobody's own first; TMPDIR and HOME point there too.
set -euo pipefail
if [[ $# -eq 0 ]]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi
if [[ $(id -u) -ne 0 ]]; then
    exec "$@"
fi

as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
chmod 0755 "$stage"
chown nobody:nogroup "$stage"

args=()
for arg in "$@"; do
    # The command runs in the stage folder: files named relative to here are named in full.
    [[ "$arg" != /* && "$arg" == */* && -f "$arg" ]] && arg=$(realpath "$arg")
    if [[ "$arg" == /* && -f "$arg" ]] && ! "${as_nobody[@]}" test -r "$arg" -a -x "$arg"; then
        cp "$arg" "$stage/"
        chmod a+rx "$stage/$(basename "$arg")"
        arg="$stage/$(basename "$arg")"
    fi
    args+=("$arg")
done

cd "$stage"
set +e
HOME="$stage" TMPDIR="$stage" "${as_nobody[@]}" "${args[@]}"
status=$?
set -e
exit "$status"
