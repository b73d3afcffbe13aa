#!/usr/bin/env bash
# setup.sh - install the Debian packages that quadscene's build, run and tests need.
# Usage: scripts/setup.sh    (as root, or as a user with sudo)
set -euo pipefail

PACKAGES=(
    build-essential cmake pkg-config clang-format
    qtbase5-dev libqt5opengl5-dev libqt5svg5-dev fonts-dejavu-core
    libgl-dev libglu1-mesa-dev libgl1-mesa-dri
    libusb-1.0-0-dev
    umockdev libumockdev-dev libglib2.0-dev
    xvfb xserver-xephyr xauth x11-utils xdotool imagemagick libx11-dev libxdamage-dev openbox
    apitrace
    udev desktop-file-utils librsvg2-bin man-db file lintian debootstrap
    clang libclang-rt-14-dev libfuzzer-14-dev
)

missing=()
for pkg in "${PACKAGES[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
    SUDO=()
elif command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
else
    echo "setup: these packages are missing: ${missing[*]}" >&2
    echo "setup: run this script as root, or install sudo, to install them." >&2
    exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
