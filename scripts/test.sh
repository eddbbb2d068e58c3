#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build, then one with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any report fails the run; then, with clang, replays the fuzz
# harnesses' inputs through the libFuzzer builds. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

# The libFuzzer harnesses (fuzz/), built with clang when there is one, replaying their seeds and
# reproducers with the fuzzers' own sanitizers; fuzz/run.sh NAME SECONDS is the one that fuzzes.
fuzz_replay() {
    local clangxx
    clangxx=$(command -v clang++ || command -v clang++-14 || true)
    if [ -z "$clangxx" ]; then
        echo "== fuzz harnesses: no clang++, skipped (the normal build replays them all the same)"
        return 0
    fi
    echo "== build the fuzz harnesses (clang, libFuzzer) and replay their inputs"
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clangxx" \
        -DCORVANE_FUZZ=ON -DCORVANE_BUILD_TESTS=OFF >/dev/null
    cmake --build build-fuzz -j"$jobs" --target corvane_fuzzers
    ctest --test-dir build-fuzz -j"$jobs" --timeout 300 -R '^fuzz_replay_'
}

echo "== build and test (normal)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --timeout 300

echo "== build and test (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir build-asan -j"$jobs" --timeout 600

fuzz_replay
