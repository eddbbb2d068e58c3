#!/bin/sh
# What one paced character costs in instructions, from the pacing timer's wake-up to the write: each
# sender runs under callgrind (instruction counts do not depend on the machine's load) against the
# console-clock simulator over raw TCP on 127.0.0.1, aligned to the second; the counting is switched on
# once the simulator has seen a second of six whole frames, for SECONDS, then dumped. See bench/README.md.
#   bench/profile.sh [--build DIR] [--keep DIR] [SECONDS] [daemon | window | floor]...
# Default: build-bench (as bench/run.sh makes it), 15 s, all three. The floor sender is built into
# build-bench/ as run.sh does. --keep DIR keeps the callgrind dumps for callgrind_annotate.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build-bench"
keep=
seconds=15
which=
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$(cd "$2" && pwd); shift ;;
    --keep) mkdir -p "$2"; keep=$(cd "$2" && pwd); shift ;;
    daemon | window | floor) which="$which $1" ;;
    [0-9]*) seconds=$1 ;;
    *) echo "usage: $0 [--build DIR] [--keep DIR] [SECONDS] [daemon | window | floor]..." >&2; exit 2 ;;
    esac
    shift
done
[ -n "$which" ] || which="daemon window floor"
mkdir -p "$root/build-bench"
floor="$root/build-bench/floor_sender"
c++ -std=c++20 -O2 -g -Wall -o "$floor" "$here/floor_sender.cpp"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvane-profile.XXXXXX")
pids=
stop() {
    for p in $pids; do
        kill "$p" 2>/dev/null || true
    done
    for p in $pids; do
        wait "$p" 2>/dev/null || true
    done
    pids=
}
trap 'stop; rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM

now_ms() { python3 -c 'import time; print(int(time.time() * 1000))'; }

# waits up to $2 s for a line matching $1 in file $3
await() {
    i=0
    while ! grep -q "$1" "$3" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -le $(($2 * 10)) ] || { echo "profile: timed out waiting for $1 in $3" >&2; tail -5 "$3" >&2; exit 1; }
        sleep 0.1
    done
}

for t in $which; do
    dir="$tmp/$t"
    mkdir -p "$dir/config/CorvaneClock" "$dir/runtime"
    chmod 700 "$dir/runtime"
    "$build/tools/sim/corvaneclock-sim" --json --headless --port 0 --duration 900 >"$dir/sim.jsonl" 2>/dev/null &
    pids="$pids $!"
    await '"port"' 10 "$dir/sim.jsonl"
    port=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$dir/sim.jsonl" | head -n 1)
    printf '[Data]\nMode=1\nIP=127.0.0.1\nSocket=%s\nRaw=1\nAlignToSecond=1\n' "$port" \
        >"$dir/config/CorvaneClock/corvaneclock.ini"
    case $t in
    daemon) set -- "$build/service/corvaneclockd"; chars='TApdWinsockPort::PutChar\('; caller= ;;
    window) set -- "$build/app/corvaneclock"; chars='TApdWinsockPort::PutChar\('; caller= ;;
    floor)
        set -- "$floor" --tcp "127.0.0.1:$port" --trace "$dir/trace"
        chars='^(__libc_|__)?write$'
        caller='^main$'
        ;;
    esac
    echo "$t: $*" >&2
    XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime" QT_QPA_PLATFORM=offscreen \
        valgrind --tool=callgrind --instr-atstart=no --compress-strings=no --compress-pos=no \
        --callgrind-out-file="$dir/callgrind.out" "$@" >"$dir/log" 2>&1 &
    pid=$!
    pids="$pids $pid"
    # running at its pace before the counting starts
    await '"frames":6' 300 "$dir/sim.jsonl"
    callgrind_control --instr=on "$pid" >/dev/null
    from=$(now_ms)
    sleep "$seconds"
    callgrind_control --instr=off "$pid" >/dev/null
    to=$(now_ms)
    callgrind_control --dump="$t" "$pid" >/dev/null
    stop
    dump=$(ls "$dir"/callgrind.out.*[0-9] | head -n 1)
    echo
    echo "$t ($build), $seconds s counted:"
    python3 "$here/callgrind_chars.py" "$dump" --chars "$chars" ${caller:+--caller "$caller"} \
        --sim "$dir/sim.jsonl" --from "$from" --to "$to"
    [ -z "$keep" ] || cp "$dump" "$keep/callgrind.$t.out"
done
