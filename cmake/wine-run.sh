#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh WINEPREFIX PROGRAM [ARGS...]
# The Wine prefix is made on first use. Wine hands no QT_* variable to a Windows program, so those of
# this environment are set inside Windows, by cmd, before it starts; Qt's messages (Qt Test's output
# among them) go to standard error instead of the Windows debug output.
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=${WINEDEBUG:--all}
# Wine's menu builder is off: it would write menu entries, icons and file types for the prefix into the
# user's own desktop folders, outside the prefix
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};winemenubuilder.exe=d"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    # one wineboot, however many tests start at once
    flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || "$0" wineboot --init >/dev/null 2>&1' "$wine"
fi

# One word per argument: Wine quotes a word only when it holds a space, and cmd reads the quoted
# forms Wine writes for those (backslash before a quote) its own way, so a QT_* value or an argument
# with a space or a quote in it does not come through.
# The offscreen platform looks for fonts only in Qt's own font folder, which a Qt for Windows has not:
# the tests measure text in the Liberation fonts (fonts-liberation2), as on Linux.
export QT_QPA_FONTDIR=${QT_QPA_FONTDIR:-'Z:\usr\share\fonts\truetype\liberation2'}
sets=(set QT_FORCE_STDERR_LOGGING=1\&\&)
while IFS='=' read -r name value; do
    case $name in QT_*) sets+=(set "$name=$value&&") ;; esac
done < <(env)

# cmd needs the program as a Windows path (drive Z: is /)
prog=$(realpath "$1")
shift
exec "$wine" cmd /c "${sets[@]}" "Z:${prog//\//\\}" "$@"
