#!/usr/bin/env bash
# install.sh - `cmake --install` into a temporary DESTDIR, for the configured prefix and for
# another: what lands where, with which modes; the desktop entry, its icon and program; the
# manual pages, and whether they document every option the programs take; whether what the
# helps and pages name is installed.
# Usage: tests/install.sh BUILD_DIR CONFIGURED_PREFIX
# The expected files, relative to the prefix, are listed in tests/data/install/installed-files.txt.
set -euo pipefail
if [[ $# -ne 2 ]]; then
    echo "usage: $0 BUILD_DIR CONFIGURED_PREFIX" >&2
    exit 2
fi
build=$1 configured=$2
here=$(cd "$(dirname "$0")" && pwd)
for tool in desktop-file-validate rsvg-convert man; do
    if ! command -v "$tool" >/dev/null; then
        echo "install: $tool is missing; run scripts/setup.sh" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

for prefix in "$configured" /opt/quadscene-test; do
    dest="$work/dest$(echo "$prefix" | tr / _)"
    DESTDIR="$dest" cmake --install "$build" --prefix "$prefix" >"$work/install.log"
    echo "== installed with --prefix $prefix into DESTDIR"

    # Everything lands under DESTDIR and the prefix, and exactly the expected files do.
    (cd "$dest" && find . ! -type d | sed 's|^\./||' | sort) >"$work/found"
    sed "s|^|${prefix#/}/|" "$here/data/install/installed-files.txt" | sort >"$work/expected"
    diff -u "$work/expected" "$work/found" || fail "files installed for $prefix differ (- expected, + found)"

    root="$dest$prefix"
    for f in $(cat "$here/data/install/installed-files.txt"); do
        [[ -f "$root/$f" ]] || continue
        want=644
        [[ "$f" == bin/* ]] && want=755
        mode=$(stat -c %a "$root/$f")
        [[ "$mode" == "$want" ]] || fail "$f has mode $mode, not $want"
    done
done

# From here on, the install for the prefix the programs were built for.
root="$work/dest$(echo "$configured" | tr / _)$configured"
entry="$root/share/applications/quadscene.desktop"

out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate failed"
[[ -z "$out" ]] && echo "ok: desktop-file-validate says nothing" || fail "desktop-file-validate: $out"

# The entry and each of its actions (one per stereo mode) run an installed program.
for exec_name in $(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry" | sort -u); do
    [[ -x "$root/bin/$exec_name" ]] || fail "the entry runs '$exec_name', which is not installed in bin"
done
icon=$(sed -n 's/^Icon=//p' "$entry")
svg="$root/share/icons/hicolor/scalable/apps/$icon.svg"
if [[ -f "$svg" ]] && rsvg-convert -w 48 -h 48 "$svg" -o "$work/icon.png" 2>"$work/rsvg.log"; then
    echo "ok: the icon '$icon' is installed and renders"
else
    fail "the icon '$icon' is not installed in the hicolor theme or does not render: $(cat "$work/rsvg.log" 2>/dev/null)"
fi

# The installed programs run from where they landed, without a display.
version=$(env -u DISPLAY "$root/bin/quadscene" --version) || fail "installed quadscene --version failed"
[[ "$version" =~ ^quadscene\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "quadscene --version said '$version'"
emu_help=$("$root/bin/quadscene-trackeremu" --help) || fail "installed quadscene-trackeremu --help failed"
[[ "$emu_help" == usage:\ quadscene-trackeremu* ]] || fail "its help does not name it: ${emu_help%%$'\n'*}"
scripts=$(sed -n 's/^example scripts: //p' <<<"$emu_help")
if [[ "$scripts" == "$configured"/* && -f "$root${scripts#"$configured"}/grab-and-carry.txt" ]]; then
    echo "ok: the emulator's help names its installed scripts ($scripts)"
else
    fail "the emulator's help names '$scripts', where no example scripts are installed"
fi

# Manual pages: compressed without a time stamp, rendered by man without a warning, and
# documenting every option the program's help lists.
check_page() { # PAGE HELP_TEXT
    local page="$root/share/man/man1/$1.1.gz"
    gzip -t "$page" || { fail "$1.1.gz is not gzip"; return; }
    [[ $(od -An -tx1 -j4 -N4 "$page" | tr -d ' ') == 00000000 ]] || fail "$1.1.gz has a time stamp"
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z "$warnings" ]] || fail "man warns about $1.1: $warnings"
    local source options option
    source=$(zcat "$page")
    options=$(grep -oE -- '--[a-z][a-z-]*' <<<"$2" | sort -u)
    [[ -n "$options" ]] || fail "no options found in the help of $1"
    for option in $options; do
        grep -qF -- "${option//-/\\-}" <<<"$source" || fail "$1.1 does not document $option"
    done
    echo "ok: $1.1 renders cleanly and documents $(echo $options)"
}
check_page quadscene "$(env -u DISPLAY "$root/bin/quadscene" --help)"
check_page quadscene-trackeremu "$emu_help"

# What the helps and the pages name is there: each of our programs in bin, each path under the
# prefix, and each example script (the emulator's page names every one that is installed).
render() { zcat "$root/share/man/man1/$1.1.gz" | LC_ALL=C groff -t -man -Tascii -rHY=0 -P-cbou; }
texts="$(env -u DISPLAY "$root/bin/quadscene" --help)
$emu_help
$(render quadscene)
$(render quadscene-trackeremu)"
named=$(grep -oE '(^|[^A-Za-z0-9_./-])(quadscene[a-z0-9-]*|[a-z0-9-]*trackeremu[a-z0-9-]*)' <<<"$texts" |
    sed 's/^[^a-z0-9]//' | sort -u)
for program in $named; do
    [[ -x "$root/bin/$program" ]] || fail "'$program' is named as a program, but bin/$program is not installed"
done
paths=$(grep -oE "$configured/[A-Za-z0-9_./-]*[A-Za-z0-9_/]" <<<"$texts" | sort -u)
for path in $paths; do
    [[ -e "$root${path#"$configured"}" ]] || fail "$path is named, but is not installed"
done
emu_page=$(render quadscene-trackeremu)
scripts_dir="$root/share/quadscene/trackeremu-scripts"
for script in $(grep -oE '[a-z][a-z-]*\.txt' <<<"$emu_help
$emu_page" | sort -u); do
    [[ -f "$scripts_dir/$script" ]] || fail "the emulator names the script $script, which is not installed"
done
for script in $(cd "$scripts_dir" && ls); do
    grep -qF "$script" <<<"$emu_page" || fail "quadscene-trackeremu.1 does not name the installed script $script"
done
echo "ok: the helps and pages name installed programs ($(echo $named)), paths ($(echo $paths | wc -w)) and scripts"

exit "$failed"
