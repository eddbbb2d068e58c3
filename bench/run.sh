#!/bin/sh
# Builds the program, the service and the console-clock simulator (RelWithDebInfo, build-bench/) and
# measures how close each frame lands to the second, beside a naive sender; with MinGW-w64 and Wine, the
# Windows program (build-windows/, made as the README's Windows build) under Wine. See bench/README.md.
#   bench/run.sh [--idle | --load] [--no-windows] [--only SENDER]... [SECONDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build-bench"
windows=yes
for a in "$@"; do [ "$a" = --no-windows ] && windows=no; done
command -v x86_64-w64-mingw32-g++-posix >/dev/null && { command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ]; } ||
    windows=no
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j2 corvaneclock corvaneclockd corvaneclock-sim >/dev/null
c++ -std=c++20 -O2 -Wall -o "$build/floor_sender" "$here/floor_sender.cpp"
# the arguments for bench.py: all but --no-windows (the loop's list is read before it starts)
first=yes
for a in "$@"; do
    [ "$first" = yes ] && set -- && first=no
    [ "$a" = --no-windows ] || set -- "$@" "$a"
done
if [ "$windows" = yes ]; then
    wbuild="$root/build-windows"
    qt=$("$root/scripts/qt-windows.sh")
    cmake -S "$root" -B "$wbuild" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" \
        -DCORVANE_QT_WINDOWS="$qt" >/dev/null
    ninja -C "$wbuild" -j2 corvaneclock corvane_windows_runtime >/dev/null
    set -- --windows-build "$wbuild" "$@"
fi
exec python3 "$here/bench.py" --build "$build" "$@"
