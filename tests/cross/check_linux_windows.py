#!/usr/bin/env python3
"""Checks reports across the platforms: a report made by the Linux diglist
is checked by a Windows diglist-check (under Wine) and the other way round,
plain and as PowerShell writes it (UTF-16LE), made in one time zone and
checked in another. Each check must find every file OK; after changes to
the folder both checkers must print the same lines, byte for byte, with the
same exit status (the Windows checker's lines ending in CR LF, the Linux
one's in a line feed).

Usage: check_linux_windows.py --linux-diglist P --linux-check P
                              --windows-diglist P --windows-check P
                              [--emulator RUNNER]
"""

import argparse
import itertools
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "harness"))
import diglist_harness as harness  # noqa: E402

# Made in the first zone, checked in the second: a summer and a winter bias,
# half-hour zones, and the two sides of the date line.
ZONE_PAIRS = [
    ("UTC0", "UTC0"),
    ("CEST-2", "CET-1"),
    ("EST5EDT,M3.2.0,M11.1.0", "IST-5:30"),
    ("XST-14", "YST12"),
]

# ASCII names only: Linux keeps bytes, Windows converts through its code page.
FILES = {
    "a.txt": b"a",
    "B.TXT": bytes(range(256)) * 3,
    "_under.txt": b"under",
    "noext": b"x" * 4097,
    "two.dots.txt": b"2" * 55,
    "sp ace.txt": b"space",
    "Zeta": b"z" * 64,
    "sub/inner.txt": b"inner",
    # Past MAX_PATH: several components, the last of 255 bytes.
    "/".join(["deep"] + ["component-%02d-of-forty-characters-xxxxx" % i for i in range(8)] +
             ["n" * 251 + ".txt"]): b"deep",
}
MTIMES = [1_673_000_000, 1_688_000_000, 951_782_400, 2_147_483_648]


def run(command, cwd, zone, stdin=None):
    code, out, err = harness.run(command, cwd, zone, stdin=stdin, timeout=300)
    return harness.exit_status(code), out, err


def as_on_linux(seen):
    """A checker's exit status, output and messages with its lines ending as the Linux
    checker's do: the Windows one's without the CR of its text mode."""
    return tuple(part.replace(b"\r", b"") if isinstance(part, bytes) else part for part in seen)


def make_fixture(root):
    for i, (name, data) in enumerate(FILES.items()):
        harness.put(root, name, data, MTIMES[i % len(MTIMES)] * 10**9)
    os.mkdir(os.path.join(root, "dir.txt"))


def sha1_lists(folder):
    """The folder's files as sha1sum lists them in its forms, and as others
    write such lists: (what, bytes) pairs."""
    names = sorted(FILES)

    def sha1sum(*flags):
        return subprocess.run(["sha1sum"] + list(flags) + ["--"] + names, cwd=folder,
                              stdout=subprocess.PIPE, check=True).stdout

    gnu = sha1sum()
    one_space = b"".join(line.replace(b"  ", b" ", 1) + b"\n" for line in gnu.splitlines())
    openssl = b"".join(b"SHA1(%s)= %s\n" % (line[42:], line[:40].upper())
                       for line in gnu.splitlines())
    signed = (b"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + gnu +
              b"-----BEGIN PGP SIGNATURE-----\n\niQEzBAEBCgAd\n=AbCd\n"
              b"-----END PGP SIGNATURE-----\n")
    return [("GNU", gnu), ("binary", sha1sum("-b")), ("tagged", sha1sum("--tag")),
            ("one-space", one_space), ("OpenSSL's", openssl), ("clear-signed", signed),
            ("commented, CR LF, blanks before",
             b"# sums\r\n" + b"".join(b"  " + line + b"\r\n" for line in gnu.splitlines()))]


def powershell(report):
    """What Windows PowerShell's > makes of a program's output."""
    return b"\xff\xfe" + report.decode("ascii").encode("utf-16-le")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--linux-diglist", "--linux-check", "--windows-diglist", "--windows-check"):
        parser.add_argument(option, required=True, type=harness.program)
    # The emulator runs the Windows programs only (wine-run).
    args = harness.parse(parser, target=False)
    programs = {
        "linux": ([args.linux_diglist], [args.linux_check]),
        "windows": (harness.command(args.windows_diglist), harness.command(args.windows_check)),
    }

    root = tempfile.mkdtemp(prefix="diglist-cross-check-")
    folder = os.path.join(root, "files")
    os.mkdir(folder)
    failures = []
    checks = 0
    try:
        make_fixture(folder)
        for made_in, checked_in in ZONE_PAIRS:
            for maker, checker in (("linux", "windows"), ("windows", "linux")):
                for pattern in ([], ["*.txt"], ["sub/*"]):
                    code, report, err = run(programs[maker][0] + pattern, folder, made_in)
                    if code != 0 or not report:
                        failures.append("%s diglist %s: exit %d, %r" % (maker, pattern, code,
                                                                         err))
                        continue
                    for form, data in (("plain", report), ("UTF-16LE", powershell(report))):
                        for quick in ([], ["--quick"]):
                            checks += 1
                            command = programs[checker][1] + quick + ["-"] + pattern
                            code, out, err = as_on_linux(run(command, folder, checked_in,
                                                             stdin=data))
                            lines = out.split(b"\n")[:-1]
                            if (code != 0 or err or len(lines) != report.count(b"\n")
                                    or not all(line.endswith(b": OK") for line in lines)):
                                failures.append(
                                    "%s report (TZ=%s, %s, %s) checked by %s %s (TZ=%s): "
                                    "exit %d\n    %r\n    %r" % (
                                        maker, made_in, pattern, form, checker, quick,
                                        checked_in, code, out, err))

        # SHA-1 lists made on Linux, in the forms users have: both checkers
        # must check them alike, every file OK, and again after the changes
        # below.
        lists = sha1_lists(folder)
        for what, data in lists:
            checks += 1
            seen = {side: as_on_linux(run(programs[side][1] + ["-"], folder, "UTC0", stdin=data))
                    for side in programs}
            lines = seen["linux"][1].split(b"\n")[:-1]
            if (seen["linux"] != seen["windows"] or seen["linux"][0] != 0 or not lines
                    or not all(line.endswith(b": OK") for line in lines)):
                failures.append("%s list: linux %r, windows %r"
                                % (what, seen["linux"], seen["windows"]))

        # Change the folder: both checkers must say the same of it.
        code, report, _ = run(programs["linux"][0], folder, "UTC0")
        with open(os.path.join(folder, "a.txt"), "wb") as f:
            f.write(b"A")
        os.remove(os.path.join(folder, "noext"))
        with open(os.path.join(folder, "new.txt"), "wb") as f:
            f.write(b"new")
        for options in ([], ["--quiet"], ["--ignore-new"], ["--quick"]):
            checks += 1
            seen = {side: as_on_linux(run(programs[side][1] + options + ["-"], folder, "CET-1",
                                          stdin=report))[:2]
                    for side in programs}
            if seen["linux"] != seen["windows"] or seen["linux"][0] != 1:
                failures.append("after changes, %s: linux %r, windows %r"
                                % (options, seen["linux"], seen["windows"]))
        for (what, data), options in itertools.product(lists, ([], ["--ignore-missing"])):
            checks += 1
            seen = {side: as_on_linux(run(programs[side][1] + options + ["-"], folder, "UTC0",
                                          stdin=data))
                    for side in programs}
            if seen["linux"] != seen["windows"] or seen["linux"][0] != 1:
                failures.append("%s list after changes, %s: linux %r, windows %r"
                                % (what, options, seen["linux"], seen["windows"]))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print("MISMATCH " + failure)
    print("%d checks across the platforms; %d failed" % (checks, len(failures)))
    return 1 if failures or checks == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
