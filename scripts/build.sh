#!/usr/bin/env bash
# build.sh - configure (once) and build quadscene and its tests in build/ (Release), showing how
# far the build has come; silent when there is nothing to build.
# Usage: scripts/build.sh [TARGET...]    (default: everything)
# QUADSCENE_BUILD_DIR names another build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUADSCENE_BUILD_DIR:-$root/build}
# shellcheck source=SCRIPTDIR/build-progress.sh
source "$root/scripts/build-progress.sh"

configure_once build.sh "$build" -S "$root" -DCMAKE_BUILD_TYPE=Release
targets=()
[[ $# -gt 0 ]] && targets=(--target "$@")
build_shown build.sh "$build" -j "$(nproc)" "${targets[@]}" -- --no-print-directory
