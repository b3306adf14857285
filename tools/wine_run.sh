#!/usr/bin/env bash
# Runs a 64-bit Windows program under Debian's wine64, without a display, in the given Wine
# prefix, which is made on first use. The exit status is the program's.
#
#   tools/wine_run.sh WINEPREFIX PROGRAM.exe [ARGUMENTS...]
#   tools/wine_run.sh WINEPREFIX --stop        ends the prefix's Wine session
set -euo pipefail
export WINEPREFIX=${1:?Wine prefix folder}
shift
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono, no Gecko (nothing may be downloaded), no desktop menu entries.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=d;winemenubuilder.exe=d}
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

if [ "${1:-}" = --stop ]; then
    "$wineserver" -k 2>/dev/null || true
    exit 0
fi

# Wine starts its services (winedevice.exe and others) with the first program of a session, and
# they inherit that program's output: a test runner reading it would wait for them until the
# session ends. So the session is started here, with the services on /dev/null and a server that
# stays a while after the last program, for the next test. The lock keeps programs that start at
# the same time (ctest -j, test discovery in a parallel build) from doing it twice.
mkdir -p "$(dirname "$WINEPREFIX")"
(
    flock 9
    # What stays running must not hold the lock (9>&-).
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
        # The registry is on disk once the server has stopped.
        "$wineserver" -w 2>/dev/null 9>&- || true
    fi
    # Status 0: no server was running, this one is new.
    if "$wineserver" -p"${WINE_PERSIST_SECONDS:-20}" </dev/null >/dev/null 2>&1 9>&-; then
        "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
    fi
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"
