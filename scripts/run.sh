#!/usr/bin/env bash
# Builds what the demo needs and starts it: the clock program sends to the console-clock simulator over
# raw TCP on 127.0.0.1:3001, using a demo data directory (build-demo/demo), so the user's own settings
# stay untouched. The demo has a build tree of its own, build-demo: a Release build without the tests,
# each target compiled as one unit (CMake's unity build), which takes about a third of the compile time
# of the tests' tree. With a display: the window program and the simulator's window. Without one (no DISPLAY,
# WAYLAND_DISPLAY or QT_QPA_PLATFORM): the service corvaneclockd, and the simulator in the terminal,
# one line a second with what a console clock on the line shows. Ctrl-C ends both.
#   scripts/run.sh [ARGS]          the demo; ARGS go to the clock program
#   scripts/run.sh --own [ARGS]    the window program alone, with the user's own settings
#   scripts/run.sh --build-only    builds all three programs as the demo does, and starts nothing
# Environment:
#   CORVANE_BUILD_DIR=DIR   runs the programs already built in DIR: nothing is installed or built
#   CORVANE_DEMO_DIR=DIR    the demo data directory (build-demo/demo); its settings are written when missing
#   CORVANE_DEMO_PORT=N     the simulator's TCP port (3001)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

own=false
build_only=false
if [ "${1:-}" = "--own" ]; then
    own=true
    shift
elif [ "${1:-}" = "--build-only" ]; then
    build_only=true
    shift
fi
display=false
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ] && display=true

if "$build_only"; then
    targets=(corvaneclock corvaneclockd corvaneclock-sim)
elif "$own"; then
    targets=(corvaneclock)
elif "$display"; then
    targets=(corvaneclock corvaneclock-sim)
else
    targets=(corvaneclockd corvaneclock-sim)
fi
if [ -n "${CORVANE_BUILD_DIR:-}" ]; then
    build=$(cd "$CORVANE_BUILD_DIR" && pwd)
else
    build=$root/build-demo
    scripts/install-deps.sh demo
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF \
        -DCMAKE_UNITY_BUILD=ON >/dev/null
    cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"
fi
"$build_only" && exit 0

if "$own"; then
    exec "$build/app/corvaneclock" "$@"
fi

demo=${CORVANE_DEMO_DIR:-$build/demo}
port=${CORVANE_DEMO_PORT:-3001}
mkdir -p "$demo/CorvaneClock"
demo=$(cd "$demo" && pwd)
if [ ! -f "$demo/CorvaneClock/corvaneclock.ini" ]; then
    # the "Lantronix MSS RAW" preset: raw TCP to port 3001
    printf '[Window]\r\nTop=40\r\nLeft=40\r\n[Data]\r\nMode=1\r\nIP=127.0.0.1\r\nSocket=%s\r\nRaw=1\r\n' "$port" \
        >"$demo/CorvaneClock/corvaneclock.ini"
fi

# Both programs run in the background of this script, which waits for either to end. The shell starts
# them with SIGINT ignored, so Ctrl-C reaches them through the trap, as SIGTERM: each ends cleanly (the
# clock program at once, with its exit record) and is waited for.
children=()
stop() {
    trap - INT TERM EXIT
    local pid
    for pid in "${children[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${children[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
trap stop EXIT

if "$display"; then
    echo "run: simulator on 127.0.0.1:$port; the program connects 3 seconds after it starts (demo data: $demo)"
    "$build/tools/sim/corvaneclock-sim" --port "$port" &
    children+=($!)
    XDG_CONFIG_HOME="$demo" "$build/app/corvaneclock" "$@" &
    children+=($!)
else
    echo "run: no display here, so the demo runs in this terminal: corvaneclockd sends to the simulator on"
    echo "     127.0.0.1:$port, which shows once a second what a console clock on the line shows and the"
    echo "     whole frames of that second; the link comes up 3 s after the start (demo data: $demo)."
    echo "     Ctrl-C ends both."
    "$build/tools/sim/corvaneclock-sim" --port "$port" --console &
    children+=($!)
    "$build/service/corvaneclockd" --data-dir "$demo/CorvaneClock" "$@" &
    children+=($!)
fi
# until a signal comes or either program ends (its window closed, the simulator's port taken, ...)
status=0
wait -n || status=$?
exit "$status"
