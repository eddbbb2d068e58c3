#!/bin/sh
# Builds the program and the console-clock simulator (RelWithDebInfo, build-bench/) and measures how
# close each frame lands to the second, beside a naive sender. See bench/README.md.
#   bench/run.sh [--idle | --load] [SECONDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j2 corvaneclock corvaneclock-sim >/dev/null
c++ -std=c++20 -O2 -Wall -o "$build/floor_sender" "$here/floor_sender.cpp"
exec python3 "$here/bench.py" --build "$build" "$@"
