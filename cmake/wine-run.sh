#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGUMENT...]
#
# Every test of a build folder runs in that folder's own Wine prefix, made on
# first use and reused after. Making a prefix takes seconds and CTest starts
# tests in parallel, so the first users queue on a lock while one of them
# builds it.
set -e

if [ $# -lt 2 ]; then
    echo "usage: $0 PREFIX PROGRAM [ARGUMENT...]" >&2
    exit 2
fi
prefix=$1
shift

export WINEPREFIX="$prefix"
# Wine's own diagnostics would mix with the program's standard error.
export WINEDEBUG="${DIGLIST_WINEDEBUG:--all}"
wine=${WINE:-wine}

if [ ! -f "$prefix/.diglist-ready" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$prefix/.diglist-ready" ]; then
            # No Mono or Gecko: console programs need neither, and asking
            # for them would wait on a dialog.
            WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1
            # The registry reaches the disk when the server ends.
            wineserver -w
            touch "$prefix/.diglist-ready"
        fi
    ) 9>"$prefix.lock"
fi

# The server and the helper processes that Wine starts along with it
# (services and the like) inherit the standard streams of the program that
# brought them up, and hold them open until they end, seconds after the
# program: whoever reads its output through a pipe would wait for them. So
# bring them up here, detached from the streams; the server stays 30 seconds
# after its last client. With a server running, this costs one quick check.
if wineserver -p30 </dev/null >/dev/null 2>&1; then
    "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
fi

exec "$wine" "$@"
