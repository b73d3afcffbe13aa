#!/usr/bin/env bash
# debpackage.sh - scripts/package.sh builds the Debian package; check what is in it (dpkg-deb -c),
# its control data and maintainer scripts, and that lintian finds no error in it.
# Usage: tests/debpackage.sh
# Builds the program afresh in build/package: give it a few minutes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
for tool in lintian dpkg-deb; do
    if ! command -v "$tool" >/dev/null; then
        echo "debpackage: $tool is missing; run scripts/setup.sh" >&2
        exit 1
    fi
done
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

deb=$("$root/scripts/package.sh" | tail -n1)
echo "package: $deb"
[[ -f "$deb" ]] || { echo "FAIL: scripts/package.sh printed no package path"; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
[[ "$deb" == "$root/build/quadscene_${version}_${arch}.deb" ]] ||
    fail "the package is $deb, not build/quadscene_${version}_${arch}.deb"

echo "== dpkg-deb -c"
dpkg-deb -c "$deb"
# Every file, owned by root, with the mode it needs.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort -k3 >"$deb.files"
while read -r f; do
    mode=-rw-r--r--
    [[ "$f" == bin/* ]] && mode=-rwxr-xr-x
    echo "$mode root/root ./usr/$f"
done <"$here/data/install/installed-files.txt" | sort -k3 >"$deb.expected"
diff -u "$deb.expected" "$deb.files" || fail "the package's files differ (- expected, + found)"
rm -f "$deb.files" "$deb.expected"

echo "== control"
dpkg-deb -f "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Found by dpkg-shlibdeps from the binaries, each with the version it needs.
for lib in libqt5widgets5 libqt5opengl5 libusb-1.0-0 libumockdev0 libc6; do
    [[ "$depends" =~ (^|, )$lib\ \(\>= ]] || fail "Depends lacks $lib (>= ...)"
done
for lib in libopengl0 libglu1-mesa; do
    [[ "$depends" =~ (^|, )$lib(,|\ |$) ]] || fail "Depends lacks $lib"
done
[[ $(dpkg-deb -f "$deb" Recommends) == umockdev ]] || fail "Recommends is not umockdev"
for script in postinst postrm; do
    info=$(dpkg-deb -I "$deb" "$script") || { fail "no $script"; continue; }
    sh -n <<<"$info" || fail "$script is not valid sh"
    grep -q 'udevadm control --reload-rules' <<<"$info" || fail "$script does not reload the rules"
done
dpkg-deb -I "$deb" | grep -E '^ +[0-9]+ bytes, +[0-9]+ lines +\* +post(inst|rm) ' ||
    fail "the maintainer scripts are not executable"

# A chroot or container has no udev running, with or without its /run/udev: the install and
# the removal must go through all the same. That needs a private /run, in a mount namespace:
# where none can be made, the rest is still checked and the test then reports a skip.
skipped=""
if ! why=$(unshare -m --propagation private mount -t tmpfs none /run 2>&1); then
    skipped="the maintainer scripts were not run without udev: cannot make a private mount"
    skipped+=" namespace here (${why%%$'\n'*})"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$work" ./postinst ./postrm
    for run_udev in absent present; do
        for call in "postinst configure" "postrm remove" "postrm purge"; do
            set -- $call
            unshare -m sh -c 'mount -t tmpfs none /run && { [ "$1" = absent ] || mkdir /run/udev; } &&
                              sh "$2" "$3"' _ "$run_udev" "$work/$1" "$2" >"$work/out" 2>&1 ||
                fail "$call fails without a running udev (/run/udev $run_udev): $(cat "$work/out")"
        done
    done
    echo "maintainer scripts: fine without a running udev"
fi

echo "== lintian"
lintian_out=$(lintian --info "$deb" 2>&1) || true
echo "${lintian_out:-(nothing to report)}"
if grep -q '^E: ' <<<"$lintian_out"; then
    fail "lintian reports errors"
fi
if [[ "$failed" -eq 0 && -n "$skipped" ]]; then
    echo "debpackage: SKIP: $skipped"
    exit 77
fi
exit "$failed"
