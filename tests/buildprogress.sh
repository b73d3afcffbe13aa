#!/usr/bin/env bash
# buildprogress.sh - what scripts/build.sh shows: a notice and its progress on a real build,
# nothing at all when there is nothing to build, and a compiler's or CMake's errors whole.
# Usage: tests/buildprogress.sh
# A small project (tests/data/buildprogress) is given a copy of the build scripts, so that its
# builds take seconds; then the real script builds quadscene's smallest library in a scratch
# folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# Runs a build script, keeping its status, standard output and error apart.
run() { # NAME COMMAND...
    local name=$1
    shift
    set +e
    "$@" >"$work/$name.out" 2>"$work/$name.err"
    echo $? >"$work/$name.status"
    set -e
}
status() { cat "$work/$1.status"; }
count() { grep -c -- "$2" "$work/$1.err" || true; }
show() { sed 's/^/    | /' "$work/$1.err"; }

# A build that does real work: the notice once, then progress up to 100%, all on standard error.
expect_progress() { # NAME BUILD_DIR LEAST_PROGRESS_LINES
    local name=$1 dir=$2 least=$3
    [[ $(status "$name") == 0 ]] || fail "$name: build.sh exited with $(status "$name")"
    [[ ! -s "$work/$name.out" ]] || fail "$name: build.sh wrote to standard output"
    [[ $(count "$name" "^build.sh: building in $dir; the first build takes a few minutes$") == 1 ]] ||
        fail "$name: no single first-build notice"
    [[ $(count "$name" '^build.sh: [0-9]*% built$') -ge "$least" ]] ||
        fail "$name: fewer than $least progress lines"
    [[ $(count "$name" '^build.sh: 100% built$') == 1 ]] || fail "$name: progress never reached 100%"
    [[ $(grep -cv '^build.sh: ' "$work/$name.err") == 0 ]] || fail "$name: other lines were shown"
    if [[ $failed == 0 ]]; then echo "ok: $name shows the notice and progress"; else show "$name"; fi
}
expect_quiet() { # NAME
    if [[ $(status "$1") == 0 && ! -s "$work/$1.out" && ! -s "$work/$1.err" ]]; then
        echo "ok: $1 prints nothing"
    else
        fail "$1: status $(status "$1") and output where there was nothing to build"
        show "$1"
    fi
}

project=$work/project
mkdir -p "$project/scripts"
cp -r "$here/data/buildprogress/." "$project/"
cp "$root"/scripts/build*.sh "$project/scripts/"

run first "$project/scripts/build.sh"
expect_progress first "$project/build" 3
[[ -x "$project/build/small" ]] || fail "first: the program was not built"
run again "$project/scripts/build.sh"
expect_quiet again
# A change is built again with its progress, and is not called a first build.
touch "$project/b.cpp"
run changed "$project/scripts/build.sh"
if [[ $(status changed) == 0 && $(count changed '^build.sh: 100% built$') == 1 &&
    $(head -n1 "$work/changed.err") == "build.sh: building what changed in $project/build" ]]; then
    echo "ok: a change is built again, with progress"
else
    fail "changed: not built again with its progress"
    show changed
fi

# Every error the compiler gives is shown, however many there are, and the build fails.
for i in $(seq -w 1 40); do echo "int broken$i() { return undeclared_$i; }"; done >>"$project/c.cpp"
run broken "$project/scripts/build.sh"
[[ $(status broken) != 0 ]] || fail "broken: a build that fails exited with 0"
missing=$(for i in $(seq -w 1 40); do grep -q "undeclared_$i" "$work/broken.err" || echo "$i"; done)
[[ -z "$missing" ]] && echo "ok: all 40 compiler errors are shown" ||
    fail "broken: errors not shown for $(echo $missing)"

# A configure error is shown whole too: every line of CMake's message.
fresh=$work/fresh
mkdir -p "$fresh/scripts"
cp -r "$here/data/buildprogress/." "$fresh/"
cp "$root"/scripts/build*.sh "$fresh/scripts/"
{
    echo 'message(SEND_ERROR "first line of the trouble")'
    for i in $(seq -w 1 30); do echo "message(STATUS \"status line $i\")"; done
    echo 'message(FATAL_ERROR "last line of the trouble")'
} >>"$fresh/CMakeLists.txt"
run unconfigured "$fresh/scripts/build.sh"
[[ $(status unconfigured) != 0 ]] || fail "unconfigured: a failed configure exited with 0"
for line in "first line of the trouble" "status line 01" "status line 30" "last line of the trouble"; do
    grep -qF "$line" "$work/unconfigured.err" || fail "unconfigured: '$line' is not shown"
done
[[ $failed == 0 ]] && echo "ok: a configure error is shown whole" || show unconfigured

# The real script on quadscene's own tree, in a scratch folder: one small library, built at once.
real=$work/real
run real env QUADSCENE_BUILD_DIR="$real" "$root/scripts/build.sh" trackerprotocol
expect_progress real "$real" 1
run real-again env QUADSCENE_BUILD_DIR="$real" "$root/scripts/build.sh" trackerprotocol
expect_quiet real-again

exit "$failed"
