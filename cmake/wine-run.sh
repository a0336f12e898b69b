#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGUMENT...]
#
# Every test of a build folder runs in that folder's own Wine prefix, made on
# first use and reused after. CTest starts tests in parallel, so the set-up
# below runs under a lock, one caller at a time; once all is up it is a quick
# check. Nothing started under the lock may keep its descriptor (9>&-), or
# the lock would live as long as Wine's server.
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

mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [ ! -f "$prefix/.diglist-ready" ]; then
        # No Mono or Gecko: console programs need neither, and asking for
        # them would wait on a dialog. What Wine says goes to a log beside
        # the prefix, shown only when the set-up fails: the caller's program
        # never ran then, and its caller must see why.
        log="$prefix.setup.log"
        status=0
        WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init </dev/null >"$log" 2>&1 9>&- ||
            status=$?
        # The registry reaches the disk when the server ends.
        [ "$status" -ne 0 ] || wineserver -w >>"$log" 2>&1 9>&- || status=$?
        if [ "$status" -ne 0 ]; then
            echo "wine-run.sh: the Wine prefix $prefix could not be made (status $status):" >&2
            cat "$log" >&2
            exit "$status"
        fi
        touch "$prefix/.diglist-ready"
    fi
    # Wine's server and the helper processes it brings up (services and the
    # like) inherit the standard streams of the program that started them and
    # hold them open until they end, long after the program: whoever reads
    # its output through a pipe would wait for them. So start them here,
    # detached from the streams; the server stays 30 seconds after its last
    # client. With a server running, "wineserver" returns at once, nonzero.
    if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
        "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
    fi
) 9>"$prefix.lock"

exec "$wine" "$@"
