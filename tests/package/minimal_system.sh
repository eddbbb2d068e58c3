#!/usr/bin/env bash
# The service's package on a minimal Debian 12 system: a tree made by `debootstrap --variant=minbase
# bookworm` from the archive this machine's apt uses (kept between runs outside the work tree, in
# /var/cache/corvaneclock as root, else ${XDG_CACHE_HOME:-~/.cache}/corvaneclock, or
# $CORVANE_DEBOOTSTRAP_CACHE), copied afresh for each run. The package built by `cpack -G DEB` is
# installed into the copy with apt-get (in a chroot), as an administrator installs it; the packages that
# came with it must hold nothing of Qt Gui, X11, GL, Wayland or fonts, and the installed corvaneclockd
# must start there: --version, then a short run against the simulator on this machine's loopback. Then
# the same tree, with systemd added, is booted under systemd-nspawn and runs the system unit as systemd
# does: started, reloaded to another device server, a broken file refused, the status read.
# Prints each package's installed size with its dependencies (the window program's as apt would
# install it into the same tree, without installing it). Needs root. Usage: minimal_system.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "a chroot needs root"
# packages of a display: Qt Gui and Widgets, X11, GL and the like, Wayland, fonts and their rendering
graphical='^(libqt6(gui|widgets|opengl|xcbqpa)|qt6-qpa-plugins|qt6-gtk|libx11|libx(ext|render|fixes|i|randr|cursor|au|dmcp|shm|inerama|damage|shmfence|xf86vm)[0-9]|libxcb|x11-|xkb-data|libxkbcommon|libgl[0-9]|libglx|libglvnd|libgles|libegl|libopengl|libgbm|libdrm|mesa|libllvm|libvulkan|libwayland|libfontconfig|fontconfig|libfreetype|libharfbuzz|fonts-|libpng|libjpeg|libinput|libgtk|libcairo|libpango)'
command -v debootstrap >/dev/null || fail "debootstrap missing (scripts/install-deps.sh installs it)"
command -v systemd-nspawn >/dev/null || fail "systemd-nspawn missing (scripts/install-deps.sh installs it)"

# The archive of this machine's apt: the first source that has bookworm itself (not -updates or
# -security), in either format.
mirror=$(
    {
        cat /etc/apt/sources.list 2>/dev/null | awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}'
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            awk 'BEGIN {RS = ""} /(^|\n)Types:[^\n]*deb([ \n]|$)/ && /(^|\n)Suites:[^\n]*bookworm( |\n|$)/ {
                    if (match($0, /URIs: *[^ \n]+/)) { u = substr($0, RSTART, RLENGTH); sub(/URIs: */, "", u); print u; exit } }' "$f"
        done
    } | head -n 1
)
[ -n "$mirror" ] || fail "no bookworm source in /etc/apt/sources.list*"

if [ -n "${CORVANE_DEBOOTSTRAP_CACHE:-}" ]; then
    cache=$CORVANE_DEBOOTSTRAP_CACHE
else
    cache=/var/cache/corvaneclock
fi
key=$(printf '%s\n' "$mirror" bookworm minbase | sha256sum | cut -c1-12)
base="$cache/bookworm-minbase-$key"
if [ ! -f "$base/.complete" ]; then
    echo "minimal: debootstrap --variant=minbase bookworm from $mirror into $base"
    rm -rf "$base"
    mkdir -p "$base"
    debootstrap --variant=minbase bookworm "$base" "$mirror" >"$cache/debootstrap-$key.log" 2>&1 ||
        { tail -n 20 "$cache/debootstrap-$key.log" >&2; rm -rf "$base"; fail "debootstrap"; }
    touch "$base/.complete"
fi

work=$(mktemp -d)
tree="$work/tree"
sim_pid=
second_pid=
nspawn_pid=
cleanup() {
    # a container still up is halted (systemd-nspawn passes SIGTERM on as a halt)
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        kill -TERM "$nspawn_pid" 2>/dev/null || true
        timeout 30 tail --pid="$nspawn_pid" -f /dev/null || kill -KILL "$nspawn_pid" 2>/dev/null || true
    fi
    for p in "$sim_pid" "$second_pid"; do
        [ -n "$p" ] && kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true
    done
    mountpoint -q "$tree/proc" && umount "$tree/proc"
    mountpoint -q "$tree/dev" && umount "$tree/dev"
    rm -rf "$work"
}
trap cleanup EXIT
cp -a "$base" "$tree"
rm -f "$tree/.complete"
# the same archive as this machine's apt, updates and security included
rm -f "$tree/etc/apt/sources.list"
cp /etc/apt/sources.list.d/*.sources "$tree/etc/apt/sources.list.d/" 2>/dev/null || true
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$tree/etc/apt/sources.list"
cp /etc/resolv.conf "$tree/etc/resolv.conf"
mount -t proc proc "$tree/proc"
mount --bind /dev "$tree/dev"
in_tree() {
    chroot "$tree" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
service=$(ls "$work"/pkg/corvaneclockd_*.deb)
window=$(ls "$work"/pkg/corvaneclock_*.deb)
cp "$service" "$window" "$tree/tmp/"

in_tree apt-get update -q >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; fail "apt-get update"; }
# the window program, as apt would install it into the same minimal system (simulated: it is not
# needed here, and brings a desktop)
in_tree apt-get install -s -q "/tmp/$(basename "$window")" >"$work/window.sim" 2>&1 ||
    { cat "$work/window.sim" >&2; fail "apt-get install -s corvaneclock"; }
sed -n 's/^Inst \([^ ]*\) .*/\1/p' "$work/window.sim" | LC_ALL=C sort >"$work/window.new"
window_deps_kb=$(
    while read -r p; do
        [ "$p" = corvaneclock ] && continue
        in_tree apt-cache show --no-all-versions "$p" | sed -n 's/^Installed-Size: //p' | head -n 1
    done <"$work/window.new" | awk '{s += $1} END {print s + 0}'
)
window_kb=$(dpkg-deb -f "$window" Installed-Size)
echo "minimal: corvaneclock (window): $window_kb kB itself; on the same minimal system apt would install" \
    "it with $(($(wc -l <"$work/window.new") - 1)) dependencies and recommendations," \
    "$(((window_kb + window_deps_kb) / 1024)) MiB in all, $(grep -cE "$graphical" "$work/window.new") of them graphical"

in_tree dpkg-query -W -f '${Package}\n' | LC_ALL=C sort >"$work/before"
# as an administrator installs it: apt-get with its recommendations
in_tree apt-get install -y -q "/tmp/$(basename "$service")" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "apt-get install corvaneclockd"; }
in_tree dpkg-query -W -f '${Package}\n' | LC_ALL=C sort >"$work/after"
comm -13 "$work/before" "$work/after" >"$work/new"
echo "minimal: apt-get install corvaneclockd brought $(wc -l <"$work/new") packages: $(tr '\n' ' ' <"$work/new")"
if grep -E "$graphical" "$work/new" >"$work/graphical"; then
    fail "came with corvaneclockd: $(tr '\n' ' ' <"$work/graphical")"
fi
echo "minimal: none of them is of Qt Gui, X11, GL, Wayland or fonts"

# Installed sizes (kB, as dpkg counts them): the package and everything that came with it.
size_of() {
    in_tree dpkg-query -W -f '${Installed-Size}\n' "$@" | awk '{s += $1} END {print s + 0}'
}
service_kb=$(size_of corvaneclockd)
service_all_kb=$(size_of $(cat "$work/new"))
echo "minimal: corvaneclockd: $service_kb kB itself; with its $(($(wc -l <"$work/new") - 1)) dependencies" \
    "and recommendations new to a minimal system, $service_all_kb kB ($((service_all_kb / 1024)) MiB) in" \
    "$(wc -l <"$work/new") packages"

# the service starts there
version=$(in_tree /usr/bin/corvaneclockd --version)
echo "minimal: corvaneclockd --version: $version"
want=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ "$version" == "corvaneclockd $want"* ]] || fail "corvaneclockd --version says '$version'"

# and sets the clocks: the simulator on this machine's loopback (a chroot shares the network), a raw
# TCP link to it, six whole frames in a second, then SIGTERM ends it with its exit record
"$build/tools/sim/corvaneclock-sim" --port 0 --headless --json --duration 300 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
    port=$(sed -n 's/.*"port":\([0-9]*\).*"type":"listening".*/\1/p' "$work/sim.out" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "${port:-}" ] || { cat "$work/sim.out" "$work/sim.err" >&2; fail "the simulator did not listen"; }
mkdir -p "$tree/tmp/state"
printf '[Data]\r\nMode=1\r\nIP=127.0.0.1\r\nSocket=%s\r\nRaw=1\r\n' "$port" >"$tree/tmp/state/corvaneclock.ini"
code=0
timeout -s TERM --preserve-status 8 chroot "$tree" env -i PATH=/usr/bin:/bin \
    /usr/bin/corvaneclockd --data-dir /tmp/state 2>"$work/run.err" || code=$?
[ "$code" -eq 0 ] || { cat "$work/run.err" >&2; fail "corvaneclockd ended with $code"; }
grep -qx 'Link: Connect' "$work/run.err" || { cat "$work/run.err" >&2; fail "no link came up"; }
grep -q '"frames":6' "$work/sim.out" || { tail -n 5 "$work/sim.out" >&2; fail "no second with six frames"; }
grep -q ' Program Exit (0)' "$tree/tmp/state/PGMOPS.LOG" || fail "no exit record"
echo "minimal: corvaneclockd ran 8 s against the simulator: $(grep -c '"frames":6' "$work/sim.out") seconds" \
    "with six frames; stderr: $(tr '\n' '|' <"$work/run.err")"

# The units as systemd runs them: the tree booted under systemd-nspawn, with systemd as its first
# process. It shares this machine's network, so the simulators on its loopback are reached. The system
# unit is started (DynamicUser, StateDirectory), its settings are read again with systemctl reload,
# a broken file is refused while the line goes on, and the status is read as root and as another user.
in_tree apt-get install -y -q --no-install-recommends systemd systemd-sysv dbus >"$work/systemd.log" 2>&1 ||
    { cat "$work/systemd.log" >&2; fail "apt-get install systemd"; }
umount "$tree/proc"
umount "$tree/dev"
"$build/tools/sim/corvaneclock-sim" --port 0 --headless --json --duration 120 >"$work/second.out" 2>&1 &
second_pid=$!
systemd-nspawn --keep-unit --register=no -D "$tree" -b >"$work/boot.log" 2>&1 &
nspawn_pid=$!
# the container's systemd as this machine sees it: a child of systemd-nspawn (or a grandchild, where
# it forks once more)
init=
for _ in $(seq 300); do
    for parent in "$nspawn_pid" $(pgrep -P "$nspawn_pid" || true); do
        init=$(pgrep -x -P "$parent" systemd | head -n 1 || true)
        [ -n "$init" ] && break
    done
    [ -n "$init" ] && break
    kill -0 "$nspawn_pid" 2>/dev/null || { cat "$work/boot.log" >&2; fail "systemd-nspawn ended"; }
    sleep 0.1
done
[ -n "$init" ] || { tail -n 20 "$work/boot.log" >&2; fail "no systemd in the container"; }
in_box() {
    nsenter -t "$init" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
# booted: its bus answers, and the start-up is over
booted=
for _ in $(seq 600); do
    booted=$(nsenter -t "$init" -a systemctl is-system-running 2>&1 || true)
    case "$booted" in running | degraded) break ;; esac
    sleep 0.2
done
case "$booted" in running | degraded) ;; *) tail -n 20 "$work/boot.log" >&2; fail "booted as '$booted'" ;; esac
for _ in $(seq 100); do
    second=$(sed -n 's/.*"port":\([0-9]*\).*"type":"listening".*/\1/p' "$work/second.out" | head -n 1)
    [ -n "$second" ] && break
    sleep 0.1
done
[ -n "${second:-}" ] || fail "the second simulator did not listen"
settings() {
    printf '[Data]\r\nMode=1\r\nIP=127.0.0.1\r\nSocket=%s\r\nRaw=1\r\n' "$1" >"$tree/var/lib/corvaneclock/corvaneclock.ini"
}
# whole seconds the simulator whose output is $1 has had
whole() {
    grep -c '"frames":6' "$1" || true
}
# waits up to $2 seconds until the command $1... succeeds
until_true() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
more_whole() {
    [ "$(whole "$1")" -gt "$2" ]
}
journal_has() {
    in_box journalctl -u corvaneclock --no-pager -o cat | grep -qF "$1"
}

# as the README has an administrator do it
mkdir -p "$tree/var/lib/corvaneclock"
settings "$port"
first_before=$(whole "$work/sim.out")
in_box systemctl start corvaneclock || { in_box systemctl status corvaneclock --no-pager >&2; fail "systemctl start"; }
until_true 30 more_whole "$work/sim.out" "$first_before" ||
    { in_box journalctl -u corvaneclock --no-pager >&2; fail "no whole second from the started unit"; }
[ -L "$tree/var/lib/corvaneclock" ] || fail "/var/lib/corvaneclock is not the dynamic user's link into private/"
main=$(in_box systemctl show -p MainPID --value corvaneclock)
# a user made for the run (DynamicUser): systemd takes them from 61184 to 65519
uid=$(in_box stat -c %u "/proc/$main")
[ "$uid" -ge 61184 ] && [ "$uid" -le 65519 ] || fail "the service runs as uid $uid, not as a dynamic user"
check=$(in_box corvaneclockd --check --data-dir /var/lib/corvaneclock)
[[ "$check" == *"through the device server 127.0.0.1, TCP port $port, raw TCP" ]] || fail "--check said '$check'"

# another device server: the same process moves the line there
settings "$second"
in_box systemctl reload corvaneclock || { in_box journalctl -u corvaneclock --no-pager >&2; fail "systemctl reload"; }
until_true 30 more_whole "$work/second.out" 0 ||
    { in_box journalctl -u corvaneclock --no-pager >&2; fail "no whole second at the second device server"; }
journal_has "the link is set up anew to the device server 127.0.0.1, TCP port $second, raw TCP" ||
    fail "the journal does not say what the reload did"
[ "$(in_box systemctl show -p MainPID --value corvaneclock)" = "$main" ] || fail "the reload started another process"

# a typo: --check and the reload refuse it, and the clocks go on
printf '[Data]\r\nMode=1\r\nIP=127.0.0.1\r\nSocket=telnt\r\n' >"$tree/var/lib/corvaneclock/corvaneclock.ini"
code=0
in_box corvaneclockd --check --data-dir /var/lib/corvaneclock 2>"$work/check.err" || code=$?
[ "$code" -eq 78 ] || fail "--check of a broken file ended with $code"
# the reload waits for the answer (corvaneclockctl reload): it fails, and says why
in_box systemctl reload corvaneclock >"$work/reload.out" 2>&1 && fail "systemctl reload took a broken file"
until_true 10 journal_has "are not applied, the clock line goes on as it was: [Data] Socket=telnt" ||
    fail "the journal does not say the settings were refused"
second_before=$(whole "$work/second.out")
until_true 10 more_whole "$work/second.out" $((second_before + 1)) || fail "the clocks stopped after the refusal"
[ "$(in_box systemctl is-active corvaneclock)" = active ] || fail "the unit is not active after the refusal"
[ "$(in_box systemctl show -p MainPID --value corvaneclock)" = "$main" ] || fail "the refusal started another process"

# what an administrator and anyone else see
in_box systemctl status corvaneclock --no-pager >"$work/status.root" 2>&1 || true
in_box setpriv --reuid=65534 --regid=65534 --clear-groups systemctl status corvaneclock --no-pager \
    >"$work/status.other" 2>&1 || true
for who in root other; do
    grep -q 'Status: "Link: Connect; PC clock' "$work/status.$who" || { cat "$work/status.$who" >&2; fail "status as $who"; }
done
# and through the control channel: anyone reads the state, only root changes it
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
in_box corvaneclockctl status >"$work/ctl.root" 2>&1 || { cat "$work/ctl.root" >&2; fail "corvaneclockctl status as root"; }
in_box "${nobody[@]}" corvaneclockctl status >"$work/ctl.other" 2>&1 ||
    { cat "$work/ctl.other" >&2; fail "corvaneclockctl status as nobody"; }
for who in root other; do
    grep -q "^link: *Connect (network 127.0.0.1:$second, raw TCP)" "$work/ctl.$who" ||
        { cat "$work/ctl.$who" >&2; fail "corvaneclockctl status as $who"; }
done
code=0
in_box "${nobody[@]}" corvaneclockctl set "Socket=$port" 2>"$work/ctl.set" || code=$?
[ "$code" -eq 1 ] && grep -q "uid 65534 may not change the settings" "$work/ctl.set" ||
    { cat "$work/ctl.set" >&2; fail "corvaneclockctl set as nobody ended with $code"; }
in_box corvaneclockctl set "Socket=$port" Raw=1 >"$work/ctl.set" 2>&1 || { cat "$work/ctl.set" >&2; fail "corvaneclockctl set as root"; }
first_before=$(whole "$work/sim.out")
until_true 30 more_whole "$work/sim.out" "$first_before" || fail "no whole second after corvaneclockctl set"
[ "$(in_box systemctl show -p MainPID --value corvaneclock)" = "$main" ] || fail "the set started another process"
in_box systemctl poweroff || true
timeout 60 tail --pid="$nspawn_pid" -f /dev/null || fail "the container did not power off"
nspawn_pid=
echo "minimal: booted under systemd-nspawn ($booted): corvaneclock.service ran as the dynamic uid $uid (process $main)," \
    "moved to a second device server by systemctl reload, refused Socket=telnt and went on; status as root and nobody:" \
    "$(grep -o 'Status: .*' "$work/status.other");" "corvaneclockctl status as root and nobody, set as nobody refused," \
    "as root moved the line back: $(cat "$work/ctl.set")"
echo "minimal system checks passed"
