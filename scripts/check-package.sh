#!/usr/bin/env bash
# check-package.sh - install the quadscene package on a clean Debian 12 root and run it there.
# Usage: scripts/check-package.sh [PACKAGE.deb]    (as root; default: the newest build/quadscene_*.deb)
#
# Makes a minimal Debian 12 (bookworm) root with debootstrap, the first time only: it is kept as
# build/debian12/base.tar, so later runs start at once from a fresh copy of it. In the copy it runs
# `apt-get install ./PACKAGE.deb`, which must pull in every dependency by itself, then
# `quadscene --version` and `quadscene-trackeremu --help`. Downloaded packages are kept in
# build/debian12/archives for the next run. Needs debootstrap and the Debian mirror.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache="$root/build/debian12"

if [[ $(id -u) -ne 0 ]]; then
    echo "check-package: debootstrap and chroot need root; run it as root or with sudo" >&2
    exit 1
fi
if ! command -v debootstrap >/dev/null; then
    echo "check-package: debootstrap is missing; run scripts/setup.sh" >&2
    exit 1
fi
deb=${1:-$(ls -t "$root"/build/quadscene_*.deb 2>/dev/null | head -n1 || true)}
if [[ -z "$deb" || ! -f "$deb" ]]; then
    echo "check-package: no package to check; build one with scripts/package.sh" >&2
    exit 1
fi

mkdir -p "$cache/archives"
if [[ ! -f "$cache/base.tar" ]]; then
    echo "check-package: making a minimal Debian 12 root (once; kept as $cache/base.tar)"
    rm -rf "$cache/base"
    debootstrap --variant=minbase bookworm "$cache/base" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        { tail -n 20 "$cache/debootstrap.log" >&2
          echo "check-package: debootstrap failed; see $cache/debootstrap.log" >&2; exit 1; }
    tar -C "$cache/base" -cf "$cache/base.tar.part" .
    mv "$cache/base.tar.part" "$cache/base.tar"
    rm -rf "$cache/base"
fi

work=$(mktemp -d "$cache/root.XXXXXX")
cleanup() {
    umount "$work/proc" 2>/dev/null || true
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
tar -C "$work" -xf "$cache/base.tar"
mount -t proc proc "$work/proc"
cp /etc/resolv.conf "$work/etc/resolv.conf"
cp "$cache"/archives/*.deb "$work/var/cache/apt/archives/" 2>/dev/null || true
cp "$deb" "$work/tmp/"
name=$(basename "$deb")

echo "check-package: apt-get install ./$name in a clean Debian 12 root"
chroot "$work" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 sh -ec "
    apt-get update -qq
    cd /tmp && apt-get install -y -q ./$name
    echo '--- quadscene --version'
    quadscene --version
    echo '--- quadscene-trackeremu --help'
    quadscene-trackeremu --help
    echo '--- installed by the package'
    dpkg -L quadscene | grep -E '/(bin|rules.d|applications|apps|man1)/'
"
cp "$work"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null || true
echo "check-package: $name installs on a clean Debian 12 and quadscene --version works"
