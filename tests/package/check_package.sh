#!/usr/bin/env bash
# Install and package checks on a built tree: the installed file list, the systemd units (verified by
# systemd-analyze), the AppStream file (appstreamcli validate), and a Debian package that lintian passes
# without an error or a warning and whose unpacked program runs. Usage: check_package.sh BUILD_DIR [STEP...]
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

need() {
    command -v "$1" >/dev/null || fail "$1 missing (scripts/install-deps.sh installs it)"
}

# What `cmake --install` puts under the prefix /usr, nothing more and nothing less.
expected_files() {
    cat <<LIST
usr/bin/corvaneclock
usr/bin/corvaneclock-sim
usr/bin/corvaneclockd
usr/lib/systemd/system/corvaneclock.service
usr/lib/systemd/system/corvaneclock@.service
usr/lib/systemd/user/corvaneclock.service
usr/share/applications/corvaneclock.desktop
usr/share/doc/corvaneclock/README.md
usr/share/doc/corvaneclock/changelog.gz
usr/share/doc/corvaneclock/copyright
usr/share/doc/corvaneclockd/README.md
usr/share/man/man1/corvaneclock.1.gz
usr/share/man/man1/corvaneclock-sim.1.gz
usr/share/man/man1/corvaneclockd.1.gz
usr/share/metainfo/com.corvane.corvaneclock.metainfo.xml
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
    [ -x "$installed_root/usr/bin/corvaneclockd" ] || fail "corvaneclockd is not executable"
    # every unit runs the service without a window
    grep -qx 'ExecStart=/usr/bin/corvaneclockd --data-dir ${STATE_DIRECTORY}' \
        "$installed_root/usr/lib/systemd/system/corvaneclock.service" || fail "system unit ExecStart"
    grep -qx 'ExecStart=/usr/bin/corvaneclockd --data-dir ${STATE_DIRECTORY}' \
        "$installed_root/usr/lib/systemd/system/corvaneclock@.service" || fail "template unit ExecStart"
    grep -qx 'ExecStart=/usr/bin/corvaneclockd' \
        "$installed_root/usr/lib/systemd/user/corvaneclock.service" || fail "user unit ExecStart"
    # each clock line keeps its settings and logs in a folder of its own
    grep -qx 'StateDirectory=corvaneclock/%i' "$installed_root/usr/lib/systemd/system/corvaneclock@.service" ||
        fail "template unit StateDirectory"
    need appstreamcli
    appstreamcli validate --no-net "$installed_root/usr/share/metainfo/com.corvane.corvaneclock.metainfo.xml" ||
        fail "appstreamcli validate"
    echo "install: $(wc -l <"$work/got") files as listed"
}

step_units() {
    install_tree
    need systemd-analyze
    # verify looks for the program at the path the unit names: a copy names the installed tree's; and
    # for the manual page the unit names, in the installed tree's pages
    local unit name out
    for unit in system/corvaneclock.service system/corvaneclock@.service user/corvaneclock.service; do
        name=$(basename "$unit")
        mkdir -p "$work/verify/$(dirname "$unit")"
        sed "s|=/usr/bin/|=$installed_root/usr/bin/|" "$installed_root/usr/lib/systemd/$unit" >"$work/verify/$unit"
        local scope=()
        [[ "$unit" == user/* ]] && scope=(--user)
        out=$(MANPATH="$installed_root/usr/share/man" XDG_RUNTIME_DIR="$work" \
            systemd-analyze "${scope[@]}" verify "$work/verify/$unit" 2>&1) ||
            { echo "$out" >&2; fail "systemd-analyze verify ($unit)"; }
        # verify also reports problems it does not fail on; ours must have none
        if echo "$out" | grep -F "${name%%@*}"; then
            fail "systemd-analyze verify reports on $unit"
        fi
    done
    echo "units: systemd-analyze verify passes the system unit, its template and the user unit"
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
    grep -qx 'ExecStart=/usr/bin/corvaneclockd --data-dir ${STATE_DIRECTORY}' \
        "$work/unpacked/usr/lib/systemd/system/corvaneclock.service" || fail "packaged unit does not run /usr/bin/corvaneclockd"
    # the changelog's latest entry is this version
    local logged
    gzip -dc "$work/unpacked/usr/share/doc/corvaneclock/changelog.gz" >"$work/changelog"
    logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
    [ "$logged" = "$want" ] || fail "the changelog's latest entry is $logged, the program $want"
    # Debian's own checks: no error and no warning; what it only mentions is listed
    need lintian
    lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.out" 2>&1 || { cat "$work/lintian.out" >&2; fail "lintian"; }
    echo "deb: lintian passes; informational: $(grep -c '^I: ' "$work/lintian.out" || true)"
    sed -n 's/^I: /deb:   /p' "$work/lintian.out"
    # the service without a display: with no settings it names the file and ends with the settings code
    local code=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/unpacked/usr/bin/corvaneclockd" \
        --data-dir "$work/state" 2>"$work/headless.err" || code=$?
    [ "$code" -eq 78 ] || { cat "$work/headless.err" >&2; fail "unpacked corvaneclockd without settings ended with $code"; }
    grep -q "$work/state/corvaneclock.ini" "$work/headless.err" || fail "no settings path in: $(cat "$work/headless.err")"
    echo "deb: unpacked corvaneclockd without settings: $(grep '^corvaneclockd:' "$work/headless.err")"
}

for s in "${steps[@]}"; do
    "step_$s"
done
echo "package checks passed: ${steps[*]}"
