#!/bin/sh
# Builds the program, the service and the console-clock simulator (RelWithDebInfo, build-bench/) and
# measures how close each frame lands to the second, beside a naive sender; with MinGW-w64 and Wine, the
# Windows program (build-windows/, made as the README's Windows build) under Wine. See bench/README.md.
#   bench/run.sh [--idle | --load | --threads] [--no-windows] [--build DIR] [--windows-build DIR]
#                [--only WORD]... [SECONDS]
# --build DIR and --windows-build DIR measure those trees as they are, without building them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bench="$root/build-bench"
build=
wbuild=
windows=yes
# the options run.sh takes itself are taken out, the rest go to bench.py in their order
n=$#
while [ "$n" -gt 0 ]; do
    a=$1
    shift
    n=$((n - 1))
    case $a in
    --no-windows) windows=no ;;
    --build | --windows-build)
        [ "$n" -gt 0 ] || { echo "run.sh: $a needs a directory" >&2; exit 2; }
        d=$(cd "$1" && pwd)
        shift
        n=$((n - 1))
        if [ "$a" = --build ]; then build=$d; else wbuild=$d; fi
        ;;
    *) set -- "$@" "$a" ;;
    esac
done
command -v x86_64-w64-mingw32-g++-posix >/dev/null && { command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ]; } ||
    windows=no
if [ -z "$build" ]; then
    build=$bench
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    ninja -C "$build" -j2 corvaneclock corvaneclockd corvaneclock-sim >/dev/null
fi
mkdir -p "$bench"
c++ -std=c++20 -O2 -Wall -o "$bench/floor_sender" "$here/floor_sender.cpp"
if [ "$windows" = yes ] && [ -n "$wbuild" ]; then
    set -- --windows-build "$wbuild" "$@"
elif [ "$windows" = yes ]; then
    wbuild="$root/build-windows"
    qt=$("$root/scripts/qt-windows.sh")
    cmake -S "$root" -B "$wbuild" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" \
        -DCORVANE_QT_WINDOWS="$qt" >/dev/null
    ninja -C "$wbuild" -j2 corvaneclock corvane_windows_runtime >/dev/null
    set -- --windows-build "$wbuild" "$@"
fi
exec python3 "$here/bench.py" --build "$build" --floor "$bench/floor_sender" "$@"
