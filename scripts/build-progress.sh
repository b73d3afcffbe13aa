# shellcheck shell=bash
# build-progress.sh - sourced by the scripts that build: configure_once and build_shown, which keep
# CMake's and make's chatter out of sight but show how far a build has come, on standard error.
# NAME begins every line they print. Nothing is printed when there is nothing to build; whatever
# is not progress (a compiler's warnings and errors, CMake's errors) is shown whole as it comes.

first_build_said="" build_nice=""

# Said once, before the first real work: a fresh tree compiles for minutes before anything shows.
say_first_build() { # NAME BUILD_DIR
    [[ -n "$first_build_said" ]] && return
    first_build_said=1
    echo "$1: building in $2; the first build takes a few minutes" >&2
}

# Configures BUILD_DIR when it holds no cache yet. A failure shows CMake's whole output.
configure_once() { # NAME BUILD_DIR CMAKE_ARGS...
    local name=$1 dir=$2
    shift 2
    [[ -f "$dir/CMakeCache.txt" ]] && return 0
    say_first_build "$name" "$dir"
    mkdir -p "$dir"
    if ! cmake -B "$dir" "$@" >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log" >&2
        echo "$name: configuring $dir failed (log: $dir/configure.log)" >&2
        return 1
    fi
}

# Builds with `cmake --build BUILD_DIR BUILD_ARGS...` (Makefiles), under `nice` when build_nice
# is set. make's "[ NN%]" lines become one line that counts up in place on a terminal; elsewhere
# (a log) a line every tenth, or for any step after five seconds without one.
build_shown() { # NAME BUILD_DIR BUILD_ARGS...
    local name=$1 dir=$2
    shift 2
    local terminal=0 notice="building in $dir; the first build takes a few minutes"
    [[ -t 2 ]] && terminal=1
    # A tree that holds objects has been built before: only what changed is built again.
    if [[ -z "$first_build_said" && -n $(find "$dir" -name '*.o' -print -quit) ]]; then
        notice="building what changed in $dir"
    fi
    # CMake re-runs its configure step when a CMakeLists.txt changed: its "-- " lines are chatter.
    ${build_nice:+nice} cmake --build "$dir" "$@" 2>&1 | awk -v name="$name" -v notice="$notice" \
        -v terminal="$terminal" -v said="$first_build_said" '
        function progress(pct) {
            if (terminal) {
                printf "\r%s: %3d%% built", name, pct > "/dev/stderr"
                shown = 1
            } else if (pct > last && (pct >= last + 10 || pct == 100 || systime() >= at + 5)) {
                printf "%s: %d%% built\n", name, pct > "/dev/stderr"
                last = pct
                at = systime()
            }
            fflush("/dev/stderr")
        }
        function other(line) {
            if (shown) { printf "\n" > "/dev/stderr"; shown = 0 }
            print line > "/dev/stderr"
            fflush("/dev/stderr")
        }
        BEGIN { last = -10 }
        # Every target says it is built, and AUTOMOC looks at each on every build: neither is
        # work, but once there is work they count towards 100%.
        /^\[ *[0-9]+%\] (Built target|Automatic (MOC|UIC|RCC) for target) / {
            if (said) { match($0, /[0-9]+/); progress(substr($0, RSTART, RLENGTH) + 0) }
            next
        }
        /^\[ *[0-9]+%\] / {
            if (!said) {
                printf "%s: %s\n", name, notice > "/dev/stderr"
                said = 1
            }
            match($0, /[0-9]+/)
            progress(substr($0, RSTART, RLENGTH) + 0)
            next
        }
        /^(-- |Scanning dependencies of target |Consolidate compiler generated dependencies )/ { next }
        { other($0) }
        END { if (shown) printf "\n" > "/dev/stderr" }'
}
