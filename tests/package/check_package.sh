#!/usr/bin/env bash
# Install and package checks on a built tree: the installed file list, the systemd units, and a Debian
# package whose unpacked program runs. Usage: check_package.sh BUILD_DIR [STEP...]
# Steps: install units deb (all by default). Exits non-zero on the first failing step.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(install units deb)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# What `cmake --install` puts under the prefix /usr, nothing more and nothing less.
expected_files() {
    cat <<LIST
usr/bin/corvaneclock
usr/bin/corvaneclock-sim
usr/lib/systemd/system/corvaneclock.service
usr/lib/systemd/user/corvaneclock.service
usr/share/applications/corvaneclock.desktop
usr/share/doc/corvaneclock/README.md
LIST
    for size in 16 24 32 48 64 128 256; do
        echo "usr/share/icons/hicolor/${size}x${size}/apps/corvaneclock.png"
    done
    echo "usr/share/icons/hicolor/scalable/apps/corvaneclock.svg"
}

installed_root="$work/root"
install_tree() {
    [ -d "$installed_root" ] && return 0
    DESTDIR="$installed_root" cmake --install "$build" --prefix /usr >"$work/install.log" ||
        { cat "$work/install.log" >&2; fail "cmake --install"; }
}

step_install() {
    install_tree
    (cd "$installed_root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) >"$work/got"
    expected_files | LC_ALL=C sort >"$work/want"
    diff -u "$work/want" "$work/got" || fail "installed files differ from the list"
    [ -x "$installed_root/usr/bin/corvaneclock" ] || fail "corvaneclock is not executable"
    grep -qx 'ExecStart=/usr/bin/corvaneclock --headless --data-dir ${STATE_DIRECTORY}' \
        "$installed_root/usr/lib/systemd/system/corvaneclock.service" || fail "system unit ExecStart"
    grep -qx 'ExecStart=/usr/bin/corvaneclock --minimized' \
        "$installed_root/usr/lib/systemd/user/corvaneclock.service" || fail "user unit ExecStart"
    echo "install: $(wc -l <"$work/got") files as listed"
}

step_units() {
    install_tree
    if ! command -v systemd-analyze >/dev/null; then
        echo "units: systemd-analyze not available, skipped"
        return 0
    fi
    # verify looks for the program at the path the unit names: a copy names the installed tree's
    mkdir -p "$work/verify/system" "$work/verify/user"
    local unit out
    for unit in system user; do
        sed "s|=/usr/bin/|=$installed_root/usr/bin/|" "$installed_root/usr/lib/systemd/$unit/corvaneclock.service" \
            >"$work/verify/$unit/corvaneclock.service"
        local scope=()
        [ "$unit" = user ] && scope=(--user)
        out=$(XDG_RUNTIME_DIR="$work" systemd-analyze "${scope[@]}" verify "$work/verify/$unit/corvaneclock.service" 2>&1) ||
            { echo "$out" >&2; fail "systemd-analyze verify ($unit unit)"; }
        # verify also reports problems it does not fail on; ours must have none
        if echo "$out" | grep corvaneclock.service; then
            fail "systemd-analyze verify reports on the $unit unit"
        fi
    done
    echo "units: systemd-analyze verify passes"
}

step_deb() {
    command -v dpkg-deb >/dev/null || fail "dpkg-deb missing (scripts/install-deps.sh)"
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
    local deb
    deb=$(ls "$work"/pkg/*.deb)
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "deb: $(basename "$deb"), Depends: $depends"
    for lib in libqt6widgets6 libqt6network6 libqt6serialport6 libqt6httpserver6 libc6; do
        [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib"
    done
    dpkg-deb -c "$deb" >"$work/contents"
    grep -q ' ./usr/lib/systemd/system/corvaneclock.service$' "$work/contents" || fail "no system unit in the package"
    dpkg-deb -x "$deb" "$work/unpacked"
    local version
    version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/unpacked/usr/bin/corvaneclock" --version)
    echo "deb: unpacked corvaneclock --version: $version"
    local want
    want=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    [[ "$version" == *"$want"* ]] || fail "unpacked program reports '$version', not version $want"
    "$work/unpacked/usr/bin/corvaneclock-sim" --help >/dev/null || fail "unpacked corvaneclock-sim --help"
    grep -qx 'ExecStart=/usr/bin/corvaneclock --headless --data-dir ${STATE_DIRECTORY}' \
        "$work/unpacked/usr/lib/systemd/system/corvaneclock.service" || fail "packaged unit does not run /usr/bin/corvaneclock"
    # headless without a display: with no settings it names the file and ends with the settings code
    local code=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/unpacked/usr/bin/corvaneclock" --headless \
        --data-dir "$work/state" 2>"$work/headless.err" || code=$?
    [ "$code" -eq 78 ] || { cat "$work/headless.err" >&2; fail "unpacked --headless without settings ended with $code"; }
    grep -q "$work/state/corvaneclock.ini" "$work/headless.err" || fail "no settings path in: $(cat "$work/headless.err")"
    echo "deb: unpacked corvaneclock --headless without settings: $(grep '^corvaneclock:' "$work/headless.err")"
}

for s in "${steps[@]}"; do
    "step_$s"
done
echo "package checks passed: ${steps[*]}"
