#!/usr/bin/env bash
# Builds Corvane Clock and the console-clock simulator, and starts both: the program sends to the
# simulator over raw TCP on 127.0.0.1:3001, using a demo data directory (build/demo), so the user's own
# settings stay untouched. The simulator shows what a console clock on the line would show.
#   scripts/run.sh                 the demo
#   scripts/run.sh --own [ARGS]    the program alone, with the user's own settings
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target corvaneclock corvaneclock-sim

if [ "${1:-}" = "--own" ]; then
    shift
    exec build/app/corvaneclock "$@"
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "run: no display here (DISPLAY or WAYLAND_DISPLAY unset); the demo needs a desktop session." >&2
    echo "run: to see it on a headless machine: scripts/install-deps.sh --desktop, then" >&2
    echo "     xvfb-run -a scripts/run.sh   (or ../shared/tools/xshot shot.png -- scripts/run.sh)" >&2
    exit 2
fi

demo="$root/build/demo"
mkdir -p "$demo/CorvaneClock"
if [ ! -f "$demo/CorvaneClock/corvaneclock.ini" ]; then
    # the "Lantronix MSS RAW" preset: raw TCP to port 3001
    printf '[Window]\r\nTop=40\r\nLeft=40\r\n[Data]\r\nMode=1\r\nIP=127.0.0.1\r\nSocket=3001\r\nRaw=1\r\n' \
        >"$demo/CorvaneClock/corvaneclock.ini"
fi

build/tools/sim/corvaneclock-sim --port 3001 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
echo "run: simulator on 127.0.0.1:3001; the program connects 3 seconds after it starts (demo data: $demo)"
XDG_CONFIG_HOME="$demo" build/app/corvaneclock "$@"
