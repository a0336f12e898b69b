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

# Wine's 64-bit loader sits at 0x7d000000, and Debian ships it without the
# preloader that would reserve Wine's fixed addresses before anything else is
# mapped. With address randomization on, the kernel puts the loader's heap
# anywhere in the gigabyte above it; about one start in 8,000 the heap covers
# 0x7ffe0000, where every Windows process keeps its shared user data, and the
# program ends with exit code 1 before it runs ("failed to map the shared user
# data: c0000018", silent under WINEDEBUG=-all). With randomization off the
# heap follows the loader and never reaches that page. This script, the
# prefix's set-up and every program started from it run so; where the system
# refuses (setarch fails), they run as before.
if [ -z "${DIGLIST_WINE_FIXED_LAYOUT:-}" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
    export DIGLIST_WINE_FIXED_LAYOUT=1
    exec setarch "$(uname -m)" -R "$0" "$prefix" "$@"
fi

export WINEPREFIX="$prefix"
# Wine's own diagnostics would mix with the program's standard error.
export WINEDEBUG="${DIGLIST_WINEDEBUG:--all}"

# The machine a Windows image is built for, as its PE header says (8664 for
# x86-64, 14c for x86); nothing for a file that is not one.
pe_machine() {
    [ -f "$1" ] || return 0
    [ "$(od -An -c -N2 "$1" 2>/dev/null | tr -d ' ')" = MZ ] || return 0
    offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
    [ -n "$offset" ] || return 0
    od -An -tx2 -j$((offset + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}

# Debian's "wine" is the 32-bit loader. Given a 64-bit program it cannot load
# it, so it starts Wine's start.exe, a 32-bit process with the shell's DLLs,
# which starts the program as a second process, waits for it and passes its
# exit code on; when that start fails, start.exe says so on standard output
# ("ShellExecuteEx failed: ...") and exits with 1. A 64-bit program is
# started by the 64-bit loader itself instead: one process, whose own end is
# what the caller sees. WINE still chooses the loader for every program.
wine=${WINE:-}
if [ -z "$wine" ]; then
    wine=wine
    if [ "$(pe_machine "$1")" = 8664 ]; then
        if command -v wine64 >/dev/null 2>&1; then
            wine=wine64
        elif [ -x /usr/lib/wine/wine64 ]; then
            wine=/usr/lib/wine/wine64
        fi
    fi
fi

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
