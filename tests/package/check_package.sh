#!/usr/bin/env bash
# Install and package checks on a built tree: the installed file list, the systemd units (verified by
# systemd-analyze), the AppStream file (appstreamcli validate), and the two Debian packages (the service
# corvaneclockd, the window program corvaneclock) that share no file, that lintian passes without an
# error or a warning and whose unpacked programs run. Usage: check_package.sh BUILD_DIR [STEP...]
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
usr/bin/corvaneclockctl
usr/bin/corvaneclockd
usr/lib/systemd/system/corvaneclock.service
usr/lib/systemd/system/corvaneclock@.service
usr/lib/systemd/user/corvaneclock.service
usr/share/applications/corvaneclock.desktop
usr/share/doc/corvaneclock/README.md
usr/share/doc/corvaneclock/changelog.gz
usr/share/doc/corvaneclock/copyright
usr/share/doc/corvaneclockd/README.md
usr/share/doc/corvaneclockd/changelog.gz
usr/share/doc/corvaneclockd/copyright
usr/share/doc/corvaneclockd/examples/corvaneclock.ini
usr/share/man/man1/corvaneclock.1.gz
usr/share/man/man1/corvaneclock-sim.1.gz
usr/share/man/man1/corvaneclockctl.1.gz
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
    # a reload is asked over the control channel, whose socket is in each unit's runtime directory
    for unit in system/corvaneclock.service system/corvaneclock@.service user/corvaneclock.service; do
        grep -qx 'ExecReload=/usr/bin/corvaneclockctl reload' "$installed_root/usr/lib/systemd/$unit" ||
            fail "$unit ExecReload"
    done
    grep -qx 'RuntimeDirectory=corvaneclock-%i' "$installed_root/usr/lib/systemd/system/corvaneclock@.service" ||
        fail "template unit RuntimeDirectory"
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

# The files of one package, without its folders.
package_files() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort
}

step_deb() {
    command -v dpkg-deb >/dev/null || fail "dpkg-deb missing (scripts/install-deps.sh)"
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
    local want
    want=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    local service window
    service=$(ls "$work"/pkg/corvaneclockd_*.deb) || fail "no corvaneclockd package"
    window=$(ls "$work"/pkg/corvaneclock_*.deb) || fail "no corvaneclock package"
    [ "$(ls "$work"/pkg/*.deb | wc -l)" -eq 2 ] || fail "other packages than the two: $(ls "$work"/pkg/*.deb)"

    # the service: its libraries only, nothing of a display
    local depends
    depends=$(dpkg-deb -f "$service" Depends)
    echo "deb: $(basename "$service"), Depends: $depends"
    for lib in libqt6core6 libqt6network6 libqt6serialport6 libqt6httpserver6 libsystemd0 libc6; do
        [[ "$depends" == *"$lib"* ]] || fail "corvaneclockd's Depends lacks $lib"
    done
    if echo "$depends" | grep -Eq 'libqt6gui|libqt6widgets|libx11|libxcb|libgl|libegl|libopengl|fontconfig|freetype'; then
        fail "corvaneclockd depends on a graphical library: $depends"
    fi
    [ -z "$(dpkg-deb -f "$service" Recommends)" ] || fail "corvaneclockd recommends $(dpkg-deb -f "$service" Recommends)"
    package_files "$service" >"$work/service.files"
    for f in usr/bin/corvaneclockd usr/bin/corvaneclockctl usr/share/man/man1/corvaneclockctl.1.gz \
        usr/lib/systemd/system/corvaneclock.service \
        usr/lib/systemd/system/corvaneclock@.service usr/lib/systemd/user/corvaneclock.service \
        usr/share/man/man1/corvaneclockd.1.gz usr/share/doc/corvaneclockd/copyright \
        usr/share/doc/corvaneclockd/changelog.gz; do
        grep -qx "$f" "$work/service.files" || fail "$f is not in corvaneclockd"
    done
    # the units' maintainer scripts come with the units
    dpkg-deb --ctrl-tarfile "$service" | tar -t | sed 's|^\./||' | LC_ALL=C sort >"$work/service.control"
    for f in postinst prerm postrm; do
        grep -qx "$f" "$work/service.control" || fail "corvaneclockd has no $f"
    done

    # the window program: the window, its desktop entry, icons and AppStream file, and the simulator
    depends=$(dpkg-deb -f "$window" Depends)
    echo "deb: $(basename "$window"), Depends: $depends"
    for lib in libqt6widgets6 libqt6gui6 libqt6network6 libqt6serialport6 libqt6httpserver6 libc6; do
        [[ "$depends" == *"$lib"* ]] || fail "corvaneclock's Depends lacks $lib"
    done
    [ -z "$(dpkg-deb -f "$window" Recommends)" ] || fail "corvaneclock recommends $(dpkg-deb -f "$window" Recommends)"
    package_files "$window" >"$work/window.files"
    for f in usr/bin/corvaneclock usr/bin/corvaneclock-sim usr/share/applications/corvaneclock.desktop \
        usr/share/icons/hicolor/scalable/apps/corvaneclock.svg \
        usr/share/metainfo/com.corvane.corvaneclock.metainfo.xml usr/share/man/man1/corvaneclock.1.gz \
        usr/share/man/man1/corvaneclock-sim.1.gz usr/share/doc/corvaneclock/copyright \
        usr/share/doc/corvaneclock/changelog.gz; do
        grep -qx "$f" "$work/window.files" || fail "$f is not in corvaneclock"
    done
    if grep -q systemd "$work/window.files"; then fail "corvaneclock has units"; fi
    if dpkg-deb --ctrl-tarfile "$window" | tar -t | grep -Eq 'post|pre'; then fail "corvaneclock has maintainer scripts"; fi

    # side by side: no file in both, and every installed file in one of them
    comm -12 "$work/service.files" "$work/window.files" >"$work/both"
    [ ! -s "$work/both" ] || { cat "$work/both" >&2; fail "files in both packages"; }
    expected_files | LC_ALL=C sort >"$work/want"
    LC_ALL=C sort -m "$work/service.files" "$work/window.files" | diff -u "$work/want" - ||
        fail "the two packages' files differ from the installed list"

    local deb name
    for deb in "$service" "$window"; do
        name=$(dpkg-deb -f "$deb" Package)
        dpkg-deb -x "$deb" "$work/unpacked-$name"
        # the changelog's latest entry is this version
        gzip -dc "$work/unpacked-$name/usr/share/doc/$name/changelog.gz" >"$work/changelog"
        local logged
        logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
        [ "$logged" = "$want" ] || fail "$name: the changelog's latest entry is $logged, the program $want"
        # Debian's own checks: no error and no warning; what it only mentions is listed
        need lintian
        lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.out" 2>&1 ||
            { cat "$work/lintian.out" >&2; fail "lintian $name"; }
        echo "deb: $name: lintian passes; informational: $(grep -c '^I: ' "$work/lintian.out" || true)"
        sed -n 's/^I: /deb:   /p' "$work/lintian.out"
    done

    local program version
    for program in unpacked-corvaneclockd/usr/bin/corvaneclockd unpacked-corvaneclock/usr/bin/corvaneclock; do
        version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/$program" --version)
        echo "deb: unpacked $(basename "$program") --version: $version"
        [[ "$version" == *"$want"* ]] || fail "unpacked $program reports '$version', not version $want"
    done
    "$work/unpacked-corvaneclock/usr/bin/corvaneclock-sim" --help >/dev/null || fail "unpacked corvaneclock-sim --help"
    grep -qx 'ExecStart=/usr/bin/corvaneclockd --data-dir ${STATE_DIRECTORY}' \
        "$work/unpacked-corvaneclockd/usr/lib/systemd/system/corvaneclock.service" ||
        fail "packaged unit does not run /usr/bin/corvaneclockd"
    # the service without a display: with no settings it names the file and ends with the settings code
    local code=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/unpacked-corvaneclockd/usr/bin/corvaneclockd" \
        --data-dir "$work/state" 2>"$work/headless.err" || code=$?
    [ "$code" -eq 78 ] || { cat "$work/headless.err" >&2; fail "unpacked corvaneclockd without settings ended with $code"; }
    grep -q "$work/state/corvaneclock.ini" "$work/headless.err" || fail "no settings path in: $(cat "$work/headless.err")"
    echo "deb: unpacked corvaneclockd without settings: $(grep '^corvaneclockd:' "$work/headless.err")"
}

for s in "${steps[@]}"; do
    "step_$s"
done
echo "package checks passed: ${steps[*]}"
