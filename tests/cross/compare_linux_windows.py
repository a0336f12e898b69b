#!/usr/bin/env python3
"""Runs the Linux build and a Windows build (under Wine) of the program on the
same fixture directory and requires the same standard output, byte for byte,
and the same exit status, for a table of command lines in several time zones.
Standard error is compared by its number of lines only: each platform words
its system messages its own way.

Usage: compare_linux_windows.py --linux PROGRAM --windows PROGRAM
                                [--emulator RUNNER] [--keep]
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "harness"))
import diglist_harness as harness  # noqa: E402

# POSIX zone strings, understood alike by the C library and by Wine, which
# takes its zone from TZ when a process starts.
ZONES = ["UTC0", "XST-3", "IST-5:30", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3"]

DAY = 86400
# Last-write times in seconds since 1970 (with nanoseconds where the
# fraction matters): both halves of the year, leap days, the ends of 32-bit
# time, before 1970 and far ahead.
TIMES = [
    315_532_800,  # 1980-01-01 00:00:00
    951_782_400,  # 2000-02-29
    1_673_000_000,  # January 2023
    1_688_000_000,  # June 2023
    1_700_000_000.999_999_999,
    2_147_483_647,  # 2038-01-19 03:14:07
    2_147_483_648,
    4_102_444_800 + 59,  # 2100-01-01 00:00:59
    -14_182_940,  # 1969-07-20
    DAY - 1,  # 1970-01-01 23:59:59: the zone moves it to another day
]


def data(size, seed):
    """Deterministic bytes of every value."""
    return bytes((i * 131 + seed * 7 + (i >> 8)) & 0xFF for i in range(size))


# Plain ASCII names only: Linux keeps bytes, Windows converts through its
# code page.
FILES = [
    ("a.txt", b"a"),
    ("B.TXT", data(100, 1)),
    ("_under.txt", data(10, 2)),
    ("c.dat", data(65_537, 3)),
    ("noext", b"x"),
    ("two.dots.txt", data(55, 4)),
    (".hidden", data(56, 5)),
    ("Zeta", data(64, 6)),
    ("a1", data(63, 7)),
    ("ab", data(119, 8)),
    ("abc.d", data(120, 9)),
    ("l" * 200 + ".txt", data(1000, 10)),
    ("sp ace.txt", data(7, 11)),
    ("-dash", data(8, 12)),
    ("x.htm", data(9, 13)),
    ("big.bin", data(1 << 20, 14)),
    ("empty.dat", b""),
    ("sub/inner.txt", data(33, 15)),
    ("sub/Inner2.TXT", data(34, 16)),
    ("sub/deeper/no.txt", data(35, 17)),
    # Names Win32 reads as devices or without their trailing dots and spaces, beside the
    # names it would open in their place.
    ("names/CON", data(40, 18)),
    ("names/aux.log", data(41, 19)),
    ("names/COM1", data(42, 20)),
    ("names/nul.txt", data(43, 21)),
    ("names/CONIN$", data(44, 22)),
    ("names/dot.", data(3, 23)),
    ("names/dot", data(9, 24)),
    ("names/sp ", data(10, 25)),
    ("names/sp", data(2, 26)),
    ("names/dots...", data(11, 27)),
]
DIRECTORIES = ["dir.txt", "sub", "sub/deeper", "names"]

COMMANDS = [
    [],
    ["*"],
    ["*.*"],
    ["*.txt"],
    ["*.TXT"],
    ["?.txt"],
    ["a*"],
    ["*-*"],
    ["*.d"],
    ["two.*"],
    ["noext.*"],
    ["*.htm"],
    ["sub/*"],
    ["sub/*.txt"],
    ["sub/deeper/*.*"],
    ["names/*"],
    ["dir.txt"],
    ["sub"],
    ["nomatch*"],
    ["missing/*"],
    ["empty.dat"],
    ["/?"],
    ["-H"],
    ["*.txt", "extra"],
    ["./" * 27 + "l" * 200 + "*.t?t"],  # 259 characters: the longest short form
    ["*" * 260],  # past it: the long form on Windows
    ["./" * 150 + "sub/*.txt"],
]

# Where Wine's wildcard matching is not Windows' (the Linux layer follows
# Windows): run and shown, but not required to agree. Patterns that could
# meet Wine's generated 8.3 names (a letter between stars: "*b*" finds a long
# name whose short one has a B in its hash) stay out of both lists: the Linux
# layer has no short names.
WINE_DIFFERS = [
    ["a1?"],  # "?" at the end of a name may match nothing
    ["ab?"],
    ["*."],  # names without an extension
    ["??.*"],
    ["?" * 200 + "*"],
]


def set_times(root, index):
    for n, (name, _) in enumerate(FILES):
        seconds = TIMES[(n + index) % len(TIMES)]
        ns = int(round(seconds * 1_000_000_000)) if isinstance(seconds, float) else seconds * 10**9
        os.utime(harness.exact_path(os.path.join(root, name)), ns=(ns, ns))


def make_fixture(root):
    for d in DIRECTORIES:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for name, content in FILES:
        harness.put(root, name, content)
    set_times(root, 0)


def run(command, cwd, zone):
    code, out, err = harness.run(command, cwd, zone, timeout=300)
    return harness.exit_status(code), out, err


def first_difference(a, b):
    la, lb = a.split(b"\n"), b.split(b"\n")
    for i in range(max(len(la), len(lb))):
        x = la[i] if i < len(la) else b"<none>"
        y = lb[i] if i < len(lb) else b"<none>"
        if x != y:
            return "line %d:\n    linux:   %r\n    windows: %r" % (i + 1, x, y)
    return "none"


def shown(command):
    text = " ".join(command)
    return repr(text if len(text) <= 40 else text[:37] + "...")


def compare(linux, windows, root, zone, args):
    lin = run(linux + args, root, zone)
    win = run(windows + args, root, zone)
    problems = []
    if lin[1] != win[1]:
        problems.append("standard output differs, " + first_difference(lin[1], win[1]))
    if lin[0] != win[0]:
        problems.append("exit status %d (linux) vs %d (windows)" % (lin[0], win[0]))
    if lin[2].count(b"\n") != win[2].count(b"\n"):
        problems.append("standard error has %d lines (linux) vs %d (windows):\n    %r\n    %r"
                        % (lin[2].count(b"\n"), win[2].count(b"\n"), lin[2], win[2]))
    return problems, lin


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True, type=harness.program,
                        help="the Linux build's program")
    parser.add_argument("--windows", required=True, type=harness.program,
                        help="a Windows build's DIGLIST.com")
    parser.add_argument("--keep", action="store_true", help="keep the fixture directory")
    # The emulator runs the Windows program only (wine-run).
    args = harness.parse(parser, target=False)
    linux = [args.linux]
    windows = harness.command(args.windows)

    root = tempfile.mkdtemp(prefix="diglist-cross-")
    failures = 0
    compared = 0
    listed = 0
    try:
        make_fixture(root)
        for zone_index, zone in enumerate(ZONES):
            # Each zone meets the files with another spread of times.
            set_times(root, zone_index)
            for command in COMMANDS:
                problems, lin = compare(linux, windows, root, zone, command)
                compared += 1
                listed += lin[1].count(b"\n")
                if problems:
                    failures += 1
                    print("MISMATCH TZ=%s %s\n  %s" % (zone, shown(command), "\n  ".join(problems)))
        set_times(root, 0)
        for command in WINE_DIFFERS:
            problems, _ = compare(linux, windows, root, ZONES[0], command)
            print("known Wine difference %s: %s"
                  % (shown(command), problems[0].split(",")[0] if problems else "agrees now"))
    finally:
        if args.keep:
            print("fixture kept in", root)
        else:
            shutil.rmtree(harness.exact_path(root), ignore_errors=True)
    print("%d command lines in %d zones compared, %d output lines; %d mismatches"
          % (len(COMMANDS), len(ZONES), listed, failures))
    return 1 if failures or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
