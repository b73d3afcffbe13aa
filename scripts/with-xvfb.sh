#!/usr/bin/env bash
# with-xvfb.sh - run one command on a private Xvfb display of its own.
# Usage: scripts/with-xvfb.sh COMMAND [ARGS...]
set -euo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi

# shellcheck source=SCRIPTDIR/private-display.sh
source "$(dirname "${BASH_SOURCE[0]}")/private-display.sh"
start_private_display with-xvfb 1280x1024x24

set +e
"$@"
status=$?
set -e
exit "$status"
