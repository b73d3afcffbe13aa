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

# Copies FILE into the stage folder; a script brings along what it sources from beside itself
# (with-xvfb.sh sources private-display.sh), which nobody could not read where it was either.
copy_out() {
    local file=$1 sourced
    cp "$file" "$stage/"
    chmod a+rx "$stage/$(basename "$file")"
    while IFS= read -r sourced; do
        [[ -f "$stage/$sourced" ]] || copy_out "$(dirname "$file")/$sourced"
    done < <(sed -n 's|^source "$(dirname "${BASH_SOURCE\[0\]}")/\([^"/]*\)"$|\1|p' "$file")
}

args=()
for arg in "$@"; do
    # The command runs in the stage folder: files named relative to here are named in full.
    [[ "$arg" != /* && "$arg" == */* && -f "$arg" ]] && arg=$(realpath "$arg")
    if [[ "$arg" == /* && -f "$arg" ]] && ! "${as_nobody[@]}" test -r "$arg" -a -x "$arg"; then
        copy_out "$arg"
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
