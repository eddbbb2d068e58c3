#!/usr/bin/env bash
# The CI test command. Runs every step below in order and exits non-zero on the first failure:
#   format     clang-format check of every tracked C++ file
#   windows    build for Windows with MinGW-w64 against Qt for Windows, run its tests under Wine
#   normal     build with warnings as errors, run every test
#   demo       the demo's build tree as scripts/run.sh makes it: the three programs build there
#   wine       the Windows program under Wine against the Linux simulator, and its installer
#              (cpack -G NSIS) installed, run and uninstalled under Wine (tests/wine/)
#   install    cmake --install into a scratch directory, check what lands there (tst_package, in
#              "normal", goes further: systemd-analyze, appstreamcli, and lintian on the two .deb)
#   minimal    the service's .deb installed with apt-get into a minimal Debian 12 (debootstrap
#              --variant=minbase, kept in /var/cache/corvaneclock): nothing of a display comes with it,
#              and corvaneclockd runs there against the simulator (tests/package/minimal_system.sh)
#   sanitize   build with AddressSanitizer and UndefinedBehaviorSanitizer, run every test; any report
#              (leaks included) fails the run
#   fuzz       with clang, build the libFuzzer harnesses (fuzz/) and replay their seeds and reproducers
# `scripts/test.sh STEP...` runs only the steps named. A new step is a function step_<name> and a
# word in `all_steps`. One step runs only when named:
#   threads    build with ThreadSanitizer and run the tests of the clock line's thread, the engine, the
#              window and its shell (the program runs its line on a thread of its own beside the
#              window's). With Debian's Qt, which is not built with the sanitizer, it reports Qt's own
#              hand-overs between threads (README, "The clock line's own thread"), so it is not in the
#              default run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

all_steps=(format windows normal demo wine install minimal sanitize fuzz)

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

# Configures and builds one tree with warnings as errors: configure_build DIR [CMAKE_ARGS...]
configure_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
}

# Runs a tree's tests: those labelled "timing" run alone (RUN_SERIAL), the rest in parallel.
run_ctest() {
    local dir=$1 timeout=$2
    ctest --test-dir "$dir" -j"$jobs" --timeout "$timeout" --no-tests=error
}

# The tracked C++ files (every file, outside a git checkout).
cxx_files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -- '*.cpp' '*.h' '*.cpp.in' '*.h.in'
    else
        find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print
    fi
}

step_format() {
    cxx_files | grep -E '\.(cpp|h)$' | xargs clang-format --dry-run --Werror
    echo "format: $(cxx_files | grep -cE '\.(cpp|h)$') files as .clang-format has them"
}

# The Windows build: Qt for Windows unpacked (or built) into its cache, the programs and tests built with
# MinGW-w64 and warnings as errors, and the tests run under Wine (cmake/wine-run.sh; those that need a
# window on an Xvfb display of their own). Then a check that no identifier of a shared file (not
# *_win.cpp, not *_unix.cpp) is a name <windows.h> defines as a macro: the build sees only the macros of
# the headers each file includes, and a shared file that gets <windows.h> later would break there.
step_windows() {
    local qt
    qt=$(scripts/qt-windows.sh)
    configure_build build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake \
        -DCORVANE_QT_WINDOWS="$qt"
    local before
    before=$(wine_outside_files)
    run_ctest build-windows 300
    wine_left_nothing_outside "$before"
    local shared
    shared=$(git ls-files -- 'app/*.cpp' 'app/*.h' 'engine/*.cpp' 'engine/*.h' 'service/*.cpp' 'service/*.h' 'control/*.cpp' 'control/*.h' 'platform/*.cpp' 'platform/*.h' 'tools/*.cpp' 'tools/*.h' |
        grep -vE '_(win|unix)\.cpp$')
    python3 scripts/windows-macro-names.py x86_64-w64-mingw32-g++-posix $shared
}

# The demo's own build tree, as scripts/run.sh makes it (Release, no tests, unity build): its three
# programs must build there too.
step_demo() {
    scripts/run.sh --build-only
}

step_normal() {
    configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    run_ctest build 300
}

# The files where Wine's menu builder writes, outside any Wine prefix (menu entries, icons, file types),
# with their modification times. It is switched off for every Wine run (cmake/wine-run.sh,
# tests/wine/winetest.py); the tests' own prefixes are inside the build trees and temporary folders.
wine_outside_files() {
    local data=${XDG_DATA_HOME:-$HOME/.local/share} config=${XDG_CONFIG_HOME:-$HOME/.config}
    find "$data/applications" "$data/desktop-directories" "$data/icons" "$data/mime" "$config/menus" \
        "$HOME/Desktop" -type f -printf '%p %T@\n' 2>/dev/null | sort || true
}

# Fails when the Wine runs since `before` (a wine_outside_files) left files outside their prefixes.
wine_left_nothing_outside() {
    local left
    left=$(comm -13 <(echo "$1") <(wine_outside_files))
    [ -z "$left" ] || { echo "Wine left files outside its prefixes:" >&2; echo "$left" >&2; return 1; }
}

# Needs the Linux build's simulator and the Windows build (made here when the windows step has not).
step_wine() {
    [ -f build/CMakeCache.txt ] || configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build -j"$jobs" --target corvaneclock corvaneclock-sim
    if [ ! -f build-windows/CMakeCache.txt ]; then
        local qt
        qt=$(scripts/qt-windows.sh)
        cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake \
            -DCORVANE_QT_WINDOWS="$qt" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
    fi
    cmake --build build-windows -j"$jobs" --target corvaneclock corvaneclockd corvaneclock-sim corvane_windows_runtime
    rm -f build-windows/corvaneclock-*-win64.exe
    (cd build-windows && cpack -G NSIS >/dev/null)
    echo "wine: $(ls build-windows/corvaneclock-*-win64.exe)"
    local before
    before=$(wine_outside_files)
    CORVANE_WINDOWS_BUILD="$root/build-windows" CORVANE_LINUX_BUILD="$root/build" \
        python3 -W ignore::ResourceWarning -m unittest discover -s tests/wine -p 'test_*.py' -v
    wine_left_nothing_outside "$before"
}

step_install() {
    [ -f build/CMakeCache.txt ] || configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    local dest
    dest=$(mktemp -d)
    trap 'rm -rf "$dest"' RETURN
    DESTDIR="$dest" cmake --install build --prefix /usr >/dev/null
    local expected=(
        usr/share/applications/corvaneclock.desktop
        usr/share/icons/hicolor/scalable/apps/corvaneclock.svg
        usr/share/icons/hicolor/16x16/apps/corvaneclock.png
        usr/share/icons/hicolor/256x256/apps/corvaneclock.png
        usr/bin/corvaneclockd
        usr/lib/systemd/system/corvaneclock.service
        usr/lib/systemd/system/corvaneclock@.service
        usr/share/man/man1/corvaneclock.1.gz
        usr/share/man/man1/corvaneclockd.1.gz
        usr/share/man/man1/corvaneclock-sim.1.gz
        usr/share/metainfo/com.corvane.corvaneclock.metainfo.xml
    )
    local f
    for f in "${expected[@]}"; do
        [ -f "$dest/$f" ] || { echo "install: $f is missing" >&2; return 1; }
    done
    echo "install: $(find "$dest" -type f | wc -l) files, the service, the desktop entry, icons, units and manual pages among them"
}

# Needs root (a chroot) and the Linux build's package configuration and simulator.
step_minimal() {
    [ -f build/CMakeCache.txt ] || configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    bash tests/package/minimal_system.sh build
}

step_sanitize() {
    configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON
    # Qt's own event dispatcher instead of GLib's: with GLib every timer, socket notifier and posted
    # event would reach our handlers through GLib frames, and a leak there would pass for GLib's.
    # (The default fast unwinder mostly stops inside Qt before GLib's frames; with
    # fast_unwind_on_malloc=0 a GLib suppression hid every leak of a timer handler.)
    export QT_NO_GLIB=1
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1"
    export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    local log=build-asan/ctest-output.log
    local status=0
    ctest --test-dir build-asan -j"$jobs" --timeout 600 --no-tests=error -V >"$log" 2>&1 || status=$?
    grep -E '^ *[0-9]+/[0-9]+ Test|tests passed|tests failed' "$log" || true
    lsan_suppression_counts "$log"
    if [ "$status" -ne 0 ]; then
        failed_test_output "$log" >&2
        echo "sanitize: failed; the whole output is in $log" >&2
        return "$status"
    fi
}

# The tests that run where the window program runs two threads: the line's thread itself, the failure
# guard, the engine's and the window's (the shell's too: the tray and the exit question). Those that
# start a display server of their own are left out: they test window placement, not threads.
tsan_tests() {
    local dir
    for dir in tests/runtime tests/engine tests/app tests/shell; do
        sed -nE 's/^ *corvane_add_test\((tst_[a-z0-9]+) .*/\1/p' "$dir/CMakeLists.txt"
    done | grep -vxE 'tst_timer|tst_clocksync|tst_integertext|tst_windowplace|tst_winwindow'
}

step_threads() {
    cmake -S . -B build-tsan -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_BUILD_TYPE=Debug \
        -DCORVANE_TSAN=ON >/dev/null
    local tests
    mapfile -t tests < <(tsan_tests)
    cmake --build build-tsan -j"$jobs" --target "${tests[@]}" corvaneclock
    # Qt's own event dispatcher, as in the sanitize step; Qt itself is not built with ThreadSanitizer, so
    # what it hands between threads under its own locks is told to the sanitizer by scripts/tsan.supp,
    # which names Qt's libraries only, never this program's code
    export QT_NO_GLIB=1
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp:print_suppressions=1"
    local regex
    regex="^($(IFS='|'; echo "${tests[*]}"))\$"
    local log=build-tsan/ctest-output.log
    local status=0
    ctest --test-dir build-tsan -j"$jobs" --timeout 600 --no-tests=error -R "$regex" -V >"$log" 2>&1 || status=$?
    grep -E '^ *[0-9]+/[0-9]+ Test|tests passed|tests failed' "$log" || true
    if [ "$status" -ne 0 ]; then
        failed_test_output "$log" >&2
        echo "threads: failed; the whole output is in $log" >&2
        return "$status"
    fi
}

# Sums the "Suppressions used:" tables that LeakSanitizer prints at each process's exit.
lsan_suppression_counts() {
    sed -E 's/^[0-9]+: //' "$1" | awk '
        /^Suppressions used:/ { table = 1; processes++; next }
        table && /count +bytes +template/ { next }
        table && NF == 3 && $1 ~ /^[0-9]+$/ { leaks[$3] += $1; bytes[$3] += $2; next }
        { table = 0 }
        END {
            printf "lsan: %d processes used a suppression\n", processes
            for (t in leaks) printf "lsan:   %-24s %6d leaks %10d bytes\n", t, leaks[t], bytes[t]
        }'
}

# The output of each failed test, from a verbose parallel ctest log ("N: " before each line).
failed_test_output() {
    local n
    for n in $(sed -nE 's/^[[:space:]]+([0-9]+) - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Child aborted|Not Run).*$/\1/p' "$1"); do
        echo "---- output of test $n"
        grep -E "^$n: " "$1" | tail -200
    done
}

# The libFuzzer harnesses (fuzz/), built with clang when there is one, replaying their seeds and
# reproducers with the fuzzers' own sanitizers; fuzz/run.sh NAME SECONDS is the one that fuzzes.
step_fuzz() {
    local clangxx
    clangxx=$(command -v clang++ || command -v clang++-14 || true)
    if [ -z "$clangxx" ]; then
        echo "fuzz: no clang++, skipped (the normal build replays them all the same)"
        return 0
    fi
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clangxx" \
        -DCORVANE_FUZZ=ON -DCORVANE_BUILD_TESTS=OFF >/dev/null
    cmake --build build-fuzz -j"$jobs" --target corvane_fuzzers
    ctest --test-dir build-fuzz -j"$jobs" --timeout 300 -R '^fuzz_replay_'
}

scripts/install-deps.sh test

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=("${all_steps[@]}")
for s in "${steps[@]}"; do
    declare -F "step_$s" >/dev/null || { echo "test.sh: no step '$s' (steps: ${all_steps[*]})" >&2; exit 2; }
done
for s in "${steps[@]}"; do
    echo "== $s"
    "step_$s"
done
echo "== all passed: ${steps[*]}"
