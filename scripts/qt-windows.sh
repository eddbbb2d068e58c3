#!/usr/bin/env bash
# Provides Qt 6.4.2 for x86_64 Windows (qtbase, Qt Serial Port, Qt HTTP Server), built with Debian's
# MinGW-w64 (posix threads), in a prefix outside the work tree, and prints the prefix's path.
#
#   scripts/qt-windows.sh [--from-source] [--jobs N]
#
# The prefix is keyed by the Qt version and the build options, so a change of either makes a new one;
# a prefix that is already complete is used as it is. Without --from-source, a prebuilt prefix in the
# third-party folder (qt-6.4.2-mingw-w64-x86_64.tar.xz, checked against its SHA256SUMS) is unpacked;
# otherwise qtbase is built from Debian's qt6-base source and the two modules from the third-party
# folder's tarballs (about 50 minutes of two cores).
#
# The third-party folder: $CORVANE_THIRD_PARTY, else ../shared/third_party beside the work tree.
# CORVANE_QT_CONFIGURE_ONLY=1 stops a build from source after configuring qtbase, leaving no prefix.
# The cache: $CORVANE_QT_CACHE, else /var/cache/corvaneclock as root, else
# ${XDG_CACHE_HOME:-~/.cache}/corvaneclock. Progress goes to standard error; only the path to stdout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

qt_version=6.4.2
name=qt-$qt_version-mingw-w64-x86_64
from_source=0
jobs=$(nproc 2>/dev/null || echo 2)
while [ $# -gt 0 ]; do
    case $1 in
    --from-source) from_source=1 ;;
    --jobs) jobs=$2; shift ;;
    *) echo "usage: $0 [--from-source] [--jobs N]" >&2; exit 2 ;;
    esac
    shift
done

say() { echo "qt-windows: $*" >&2; }

# qtbase configured small: shared, Release, only what the program and its tests use, every third-party
# library from Qt's own copy. Debian's source has no wintab header, hence no tablet events; the windows
# platform plugin does not link without direct2d.
qtbase_options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF
    -DFEATURE_pkg_config=OFF -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_direct2d=ON
    -DFEATURE_direct2d1_1=OFF -DFEATURE_tabletevent=OFF -DINPUT_openssl=no -DFEATURE_system_zlib=OFF
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_zstd=OFF -DFEATURE_icu=OFF
)
module_options=(-DCMAKE_BUILD_TYPE=Release -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF)
host_options=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
modules=(qtserialport qthttpserver)

options_text() {
    echo "Qt $qt_version for Windows x86_64, MinGW-w64 GCC 12 (posix threads), host tools from /usr"
    echo "qtbase: ${qtbase_options[*]}"
    echo "modules (${modules[*]}): ${module_options[*]}"
}
key=$(options_text | sha256sum | cut -c1-12)

if [ -n "${CORVANE_QT_CACHE:-}" ]; then
    cache=$CORVANE_QT_CACHE
elif [ "$(id -u)" -eq 0 ]; then
    cache=/var/cache/corvaneclock
else
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/corvaneclock
fi
prefix=$cache/$name-$key
# written last, so a prefix without it is an interrupted one
stamp=$prefix.options

if [ -f "$stamp" ] && [ -f "$prefix/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
    say "using $prefix ($(sed -n 's/^made: //p' "$stamp"))"
    echo "$prefix"
    exit 0
fi

third_party=
for d in "${CORVANE_THIRD_PARTY:-}" "$root/../shared/third_party"; do
    if [ -n "$d" ] && [ -f "$d/SHA256SUMS" ]; then
        third_party=$(cd "$d" && pwd)
        break
    fi
done

mkdir -p "$cache"
rm -rf "$prefix" "$stamp"
work=$(mktemp -d "$cache/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Checks FILE in the third-party folder against its line in SHA256SUMS.
verified() {
    local file=$1
    [ -n "$third_party" ] && [ -f "$third_party/$file" ] || return 1
    grep -q "  $file\$" "$third_party/SHA256SUMS" || { say "$file is not in SHA256SUMS"; return 1; }
    if ! (cd "$third_party" && grep "  $file\$" SHA256SUMS | sha256sum -c --quiet -); then
        say "$file does not match its checksum"
        return 1
    fi
}

start=$SECONDS
if [ "$from_source" -eq 0 ] && verified "$name.tar.xz"; then
    say "unpacking $third_party/$name.tar.xz"
    tar -xJf "$third_party/$name.tar.xz" -C "$work"
    mv "$work/$name" "$prefix"
    made="unpacked from $third_party/$name.tar.xz ($(grep "  $name.tar.xz\$" "$third_party/SHA256SUMS" | cut -c1-16)...)"
else
    for m in "${modules[@]}"; do
        verified "$m-$qt_version.tar.xz" || {
            say "needs $m-$qt_version.tar.xz (Qt's tag v$qt_version) in the third-party folder"
            exit 1
        }
    done
    src=$work/qtbase
    # Debian's qt6-base source, through a private apt configuration with a deb-src entry for each
    # archive this machine uses, so the system's own apt sources stay as they are.
    apt_dir=$work/apt
    mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$work/get"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && { sed 's/^Types:.*/Types: deb-src/' "$f"; echo; }
    done >"$apt_dir/parts/src.sources"
    { grep -hE '^deb ' /etc/apt/sources.list 2>/dev/null || true; } | sed 's/^deb /deb-src /' >"$apt_dir/sources.list"
    apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
              -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
              -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o APT::Sandbox::User="$(id -un)")
    say "fetching Debian's qt6-base source"
    apt-get "${apt_opts[@]}" -q update >&2
    (cd "$work/get" && apt-get "${apt_opts[@]}" -q source qt6-base >&2)
    got=$(find "$work/get" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
    case ${got##*/} in
    qt6-base-$qt_version*) mv "$got" "$src" ;;
    *) say "the archive serves ${got##*/}, not qt6-base $qt_version"; exit 1 ;;
    esac

    # Installed straight into the prefix. The compilers' toolchain file goes in first: Qt's own
    # toolchain file then loads it by a path relative to the prefix, so the prefix can move.
    mkdir -p "$prefix"
    cp "$root/cmake/mingw-w64-x86_64.cmake" "$prefix/"
    say "configuring qtbase"
    cmake -S "$src" -B "$work/build-qtbase" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64-x86_64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" "${host_options[@]}" "${qtbase_options[@]}" >&2
    if [ "${CORVANE_QT_CONFIGURE_ONLY:-0}" = 1 ]; then
        say "configured in $((SECONDS - start)) s; stopping there (CORVANE_QT_CONFIGURE_ONLY=1)"
        rm -rf "$prefix"
        exit 0
    fi
    say "building qtbase with $jobs jobs"
    cmake --build "$work/build-qtbase" -j"$jobs" >&2
    cmake --install "$work/build-qtbase" >&2
    for m in "${modules[@]}"; do
        say "building $m"
        tar -xJf "$third_party/$m-$qt_version.tar.xz" -C "$work"
        msrc=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$m*" | head -1)
        "$prefix/bin/qt-cmake" -S "$msrc" -B "$work/build-$m" -G Ninja "${module_options[@]}" >&2
        cmake --build "$work/build-$m" -j"$jobs" >&2
        cmake --install "$work/build-$m" >&2
    done
    made="built from source in $((SECONDS - start)) s"
fi
{
    options_text
    echo "made: $made"
} >"$stamp"
say "$made: $prefix ($((SECONDS - start)) s)"
echo "$prefix"
