#!/usr/bin/env bash
# package.sh - build the Debian package build/quadscene_<version>_<arch>.deb and print its path.
# Usage: scripts/package.sh
# Builds the program and the emulated tracker afresh in build/package (Release, with Debian's
# hardening flags, for /usr, without the tests), then has CPack make the package; dpkg-shlibdeps
# finds its run-time dependencies. Check it with `lintian build/quadscene_*.deb`, and on a clean
# Debian 12 with scripts/check-package.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree="$root/build/package"

for tool in dpkg-buildflags dpkg-shlibdeps cpack; do
    if ! command -v "$tool" >/dev/null; then
        echo "package: $tool is missing; run scripts/setup.sh" >&2
        exit 1
    fi
done

# dpkg-buildflags maps the source folder away from debug paths; it takes it from the working one.
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF -DQUADSCENE_EMULATOR=ON \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >"$tree.log" 2>&1 ||
    { cat "$tree.log" >&2; echo "package: configuring failed (log: $tree.log)" >&2; exit 1; }
# shellcheck source=SCRIPTDIR/build-progress.sh
source "$root/scripts/build-progress.sh"
build_nice=1
build_shown package "$tree" -j "$(nproc)" -- --no-print-directory ||
    { echo "package: the build failed; its errors are above" >&2; exit 1; }
(cd "$tree" && cpack -G DEB) >>"$tree.log" 2>&1 ||
    { tail -n 30 "$tree.log" >&2; echo "package: cpack failed (log: $tree.log)" >&2; exit 1; }

made=$(ls -t "$tree"/quadscene_*.deb | head -n1)
mv -f "$made" "$root/build/"
echo "$root/build/$(basename "$made")"
