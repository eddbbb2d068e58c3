#!/usr/bin/env bash
# Installs what Corvane Clock needs on Debian 12 (run as root; safe to run again: it installs only what
# is missing). One set, or both:
#   scripts/install-deps.sh demo        what builds and runs the three programs (the window program, the
#                                       service and the simulator): what scripts/run.sh needs
#   scripts/install-deps.sh [test]      that and everything the tests use (the default; scripts/test.sh)
#   ... --desktop                       also a private display with a window manager and a notification
#                                       area, for screenshots and demos
#   ... --list                          prints the set's packages instead of installing them
set -euo pipefail

set_name=test
desktop=false
list=false
for a in "$@"; do
    case $a in
    demo | test) set_name=$a ;;
    --desktop) desktop=true ;;
    --list) list=true ;;
    *)
        echo "usage: scripts/install-deps.sh [demo|test] [--desktop] [--list]" >&2
        exit 2
        ;;
    esac
done

# builds corvaneclock, corvaneclockd and corvaneclock-sim, and runs them
demo=(
    cmake ninja-build g++
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libqt6serialport6 qt6-qpa-plugins libgl-dev
    qt6-httpserver-dev libqt6httpserver6 qt6-websockets-dev   # the monitoring server (Qt's CMake files for
                                                              # HTTP Server need those of WebSockets)
    pkg-config libsystemd-dev   # readiness, status and the watchdog for systemd (sd_notify)
    help2man                    # the manual pages, made from the programs' --help at build time
    fonts-liberation2 fonts-dejavu-core   # the window's fonts
    netbase                     # TCP service names (/etc/services) for the link's port
)
# what the tests, the Windows build, the package checks and the fuzz harnesses add
test=(
    clang-14 libclang-rt-14-dev
    procps python3
    iproute2              # network namespaces of the link tests' own
    clang-format          # the format check of the test command
    g++-mingw-w64-x86-64  # the Windows build
    wine64 wine xz-utils  # the Windows programs and tests run under Wine; the Qt for Windows prefix is a .tar.xz
    xvfb openbox          # a real X server and window manager for the window placement tests
    xauth                 # xvfb-run, which gives the Windows end-of-session test a display
    xdotool               # the Wine tests press keys in the Windows program's window
    nsis                  # the Windows installer (cpack -G NSIS)
    dpkg-dev file         # the .deb: dpkg-shlibdeps finds its dependencies, file finds the programs in it
    lintian appstream     # the package checks: Debian's rules, the software-centre file
    debootstrap           # the minimal Debian system the service's package is installed into
    systemd-container     # which systemd-nspawn boots, to run the service's units as systemd runs them
    systemd man-db        # the package checks: systemd-analyze verify, and the manual page a unit names
    prometheus            # promtool checks the monitoring server's /metrics
    chromium              # a real browser loads the status page in the tests (headless)
    chrony                # a real NTP server on a loopback port for the SNTP client's tests; not started as
                          # the system's time service here (see below), and apt removes systemd-timesyncd for it
)

packages=("${demo[@]}")
[ "$set_name" = test ] && packages+=("${test[@]}")
"$desktop" && packages+=(xvfb openbox trayer xdotool imagemagick)

if "$list"; then
    printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'
    exit 0
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages: ${missing[*]}; run this script as root (or install them)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# chrony's package starts its daemon, which would set this machine's clock: while it is installed, a
# policy-rc.d that refuses every start (one already there that refuses is kept as it is)
policy=/usr/sbin/policy-rc.d
policy_saved=
policy_made=false
restore_policy() {
    "$policy_made" || return 0
    rm -f "$policy"
    [ -z "$policy_saved" ] || mv "$policy_saved" "$policy"
}
if printf '%s\n' "${missing[@]}" | grep -qx chrony; then
    refuses=false
    if [ -x "$policy" ]; then
        rc=0
        "$policy" chrony start >/dev/null 2>&1 || rc=$?
        [ "$rc" -eq 101 ] && refuses=true
    fi
    if ! "$refuses"; then
        if [ -e "$policy" ]; then
            policy_saved=$(mktemp "$policy.install-deps.XXXXXX")
            mv "$policy" "$policy_saved"
        fi
        policy_made=true
        trap restore_policy EXIT
        printf '#!/bin/sh\n# scripts/install-deps.sh: no service starts during its install\nexit 101\n' >"$policy"
        chmod 755 "$policy"
    fi
fi
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
