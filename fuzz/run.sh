#!/usr/bin/env bash
# Runs one libFuzzer harness for a while: fuzz/run.sh NAME [SECONDS] [libFuzzer options...]
# NAME is telnet_client, sim_codec, frame_decoder, settings, sntp_answer or standby_beat; SECONDS defaults to 60.
# Builds the harnesses with clang in build-fuzz/ first. New inputs go to build-fuzz/corpus/NAME (the
# seeds in fuzz/corpus stay as they are); a failing input is saved as build-fuzz/artifacts/NAME/crash-...
# and the run exits non-zero. Keep a reproducer by copying it to fuzz/reproducers/NAME/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

name=${1:?usage: fuzz/run.sh NAME [SECONDS] [libFuzzer options...]; NAME: telnet_client, sim_codec, frame_decoder, settings or sntp_answer}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
if [ ! -d "fuzz/corpus/$name" ]; then
    echo "fuzz/run.sh: no harness named $name (see fuzz/corpus/)" >&2
    exit 2
fi
clangxx=$(command -v clang++ || command -v clang++-14 || true)
[ -n "$clangxx" ] || { echo "fuzz/run.sh: needs clang++ (scripts/install-deps.sh installs it)" >&2; exit 2; }

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clangxx" \
    -DCORVANE_FUZZ=ON -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --target "fuzz_$name"

mkdir -p "build-fuzz/corpus/$name" "build-fuzz/artifacts/$name"
inputs=("build-fuzz/corpus/$name" "fuzz/corpus/$name")
[ -d "fuzz/reproducers/$name" ] && inputs+=("fuzz/reproducers/$name")
exec "build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$name/" "$@" "${inputs[@]}"
