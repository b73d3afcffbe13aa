#!/usr/bin/env bash
# unprivilegedstage.sh - unprivileged.sh, given a script in a folder only root may enter (a clone
# under /root), runs it as nobody with every file the script sources from beside itself.
# Usage: tests/unprivilegedstage.sh
set -euo pipefail
if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: only root hands a command to another user"
    exit 77
fi
private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
chmod 0700 "$private"
cat >"$private/outer.sh" <<'SCRIPT'
#!/usr/bin/env bash
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/middle.sh"
say_who "$@"
SCRIPT
cat >"$private/middle.sh" <<'SCRIPT'
source "$(dirname "${BASH_SOURCE[0]}")/inner.sh"
SCRIPT
cat >"$private/inner.sh" <<'SCRIPT'
say_who() { echo "$(id -un) $*"; }
SCRIPT
chmod 0755 "$private/outer.sh"

got=$("$(dirname "$0")/unprivileged.sh" "$private/outer.sh" ran)
if [[ "$got" != "nobody ran" ]]; then
    echo "expected 'nobody ran', got '$got'" >&2
    exit 1
fi
echo "ok: $got"
