#!/usr/bin/env python3
"""Runs the built programs under valgrind's memcheck: one full run of diglist over a fixture
directory of a few thousand files, the usage screen, a pattern that matches nothing and a
pattern too long to search for; then diglist-check against the full run's report, plain, with
--quick, with a SHA-1 list of the same files and with a damaged copy of the report. Fails on
any memcheck error, on any definite or indirect leak, and on a report whose digests or names
are not hashlib's.

Usage: run_memcheck.py --exe DIGLIST --check DIGLIST-CHECK
"""

import argparse
import difflib
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "harness"))
import diglist_harness as harness  # noqa: E402

MEMCHECK = ["valgrind", "--tool=memcheck", "--leak-check=full",
            "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect",
            "--error-exitcode=1", "--track-origins=yes", "--num-callers=30"]

# Memcheck runs the programs some fifty times slower: a hang still ends.
TIMEOUT = 1800

FOLD = bytes.maketrans(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ", b"abcdefghijklmnopqrstuvwxyz")


# The case twins in the fixture: the report holds one of each pair, and its check says the
# other is NOT CHECKED.
TWINS = 20


def make_fixture(root):
    """Regular files and one directory only: nothing that blocks an open (no FIFO, no device).
    Sizes around the block edges, empty files (their mapping is refused with a message), a few
    larger ones, and names that differ only in case (all but the first found are refused).
    Returns each listed file's digest and name, A-Z folded, as "DIGEST name" lines."""
    rnd = random.Random(20260101)
    listed = {}

    def put(name, size, data=None):
        data = rnd.randbytes(size) if data is None else data
        harness.put(root, name, data)
        if data:
            # Only A-Z fold in the name order, so only they make two names one.
            folded = name.encode("utf-8", "surrogateescape").translate(FOLD)
            listed[folded] = hashlib.sha1(data).hexdigest().upper().encode()

    edges = [1, 2, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 4095, 4096, 4097]
    for i in range(3000):
        stem = "f%04d" % i
        kind = i % 10
        if kind == 0:
            put(stem + ".empty", 0)
        elif kind == 1:
            put(stem + ".edge", edges[i // 10 % len(edges)])
        elif kind == 2:
            put("Name_%04d.TXT" % i, rnd.randrange(1, 300))
        elif kind == 3:
            put(stem + ".a.b.c", rnd.randrange(1, 5000))
        else:
            put(stem + ".bin", rnd.randrange(1, 2000))
    for i in range(8):
        put("big%d.dat" % i, (1 << 20) + rnd.randrange(0, 100000))
    # Case twins, each pair with the same contents: the file system yields both, the list keeps
    # whichever comes first.
    for i in range(TWINS):
        twin = rnd.randbytes(10 + i)
        put("twin%02d.txt" % i, 0, twin)
        put("TWIN%02d.txt" % i, 0, twin)
    put("x" * 240 + ".long", 77)
    put("\xe4\xc4_[`{.odd".encode("latin-1").decode("utf-8", "surrogateescape"), 5)
    os.mkdir(os.path.join(root, "subdir.txt"))
    return [listed[name] + b" " + name for name in sorted(listed)]


def damaged(report):
    """The report in UTF-16LE with its first line malformed: that file shows as NEW, and its
    one name above 0x7F, read back as UTF-8, is MISSING and its file NEW."""
    lines = report.split(b"\r\n")
    text = b"\r\n".join([b"not a report line"] + lines[1:])
    return b"\xff\xfe" + text.decode("latin-1").encode("utf-16-le")


def report_lines(out):
    """The lines of out, each without its CR LF (a last line may lack it)."""
    lines = out.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    return [l[:-1] if l.endswith(b"\r") else l for l in lines]


def digest_and_name(line):
    """A report line's digest and its name's first word, A-Z folded."""
    fields = line.split() + [b""] * 5
    return fields[3] + b" " + fields[4].translate(FOLD)


class Runs:
    def __init__(self, work, fixture):
        self.work, self.fixture, self.failures = work, fixture, 0

    def run(self, name, program, want_status, want_lines, args):
        """One memcheck run in the fixture directory; returns its standard output."""
        log = os.path.join(self.work, name + ".valgrind")
        code, out, _ = harness.run(MEMCHECK + ["--log-file=" + log, program] + args,
                                   self.fixture, timeout=TIMEOUT)
        status, lines = harness.exit_status(code), out.count(b"\n")
        with open(log, errors="replace") as f:
            report = f.read()
        if status != want_status or lines != want_lines:
            print("valgrind %s: FAILED (exit %d, expected %d; %d lines, expected %d)"
                  % (name, status, want_status, lines, want_lines), file=sys.stderr)
            sys.stderr.write(report)
            self.failures += 1
        else:
            print("valgrind %s: ok (%d lines; %s)"
                  % (name, lines, " ".join(re.findall(r"ERROR SUMMARY: [0-9]* errors", report))))
        return out

    def same(self, name, got, expected):
        if got != expected:
            print("valgrind %s: the report's digests or names differ from hashlib's:" % name,
                  file=sys.stderr)
            diff = difflib.unified_diff([l.decode("latin-1") for l in got],
                                        [l.decode("latin-1") for l in expected], lineterm="")
            for text in list(diff)[:20]:
                print(text, file=sys.stderr)
            self.failures += 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, type=harness.program)
    parser.add_argument("--check", required=True, type=harness.program)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="diglist-valgrind-")
    try:
        fixture = os.path.join(work, "files")
        os.mkdir(fixture)
        expected = make_fixture(fixture)
        runs = Runs(work, fixture)

        full = runs.run("full", args.exe, 0, len(expected), [])
        # The report's digests and names, against hashlib's: wrong output from memory that
        # memcheck thinks fine would show here.
        runs.same("full", sorted(digest_and_name(l) for l in report_lines(full)), sorted(expected))
        runs.run("usage", args.exe, 0, 10, ["/?"])
        runs.run("no-match", args.exe, 0, 0, ["*.nomatch"])
        # The program's own failure exit (-7, status 249): what it made so far must still be
        # released.
        runs.run("pattern-too-long", args.exe, 249, 0, ["p" * 4096 + "*"])

        # The checker over the same folder: every file OK, also when trusted by --quick, but
        # for the twin of each pair, NOT CHECKED.
        saved = os.path.join(work, "full.out")
        with open(saved, "wb") as f:
            f.write(full)
        runs.run("check", args.check, 1, len(expected) + TWINS, [saved])
        runs.run("check-quick", args.check, 1, len(expected) + TWINS, ["--quick", saved])
        # The same files in a SHA-1 list as sha1sum writes it, each opened by its listed name:
        # every one OK.
        names = sorted(os.fsencode(e.name) for e in os.scandir(fixture)
                       if e.is_file(follow_symlinks=False))
        sums = subprocess.run(["sha1sum", "-b", "--"] + names, cwd=fixture, check=True,
                              stdout=subprocess.PIPE).stdout
        listed = os.path.join(work, "SHA1SUMS")
        with open(listed, "wb") as f:
            f.write(sums)
        runs.run("check-list", args.check, 0, sums.count(b"\n"), [listed])
        # A damaged copy: one line more, and exit 2.
        broken = os.path.join(work, "damaged")
        with open(broken, "wb") as f:
            f.write(damaged(full))
        runs.run("check-damaged", args.check, 2, len(expected) + TWINS + 1, [broken])
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if runs.failures:
        print("valgrind: %d run(s) failed" % runs.failures, file=sys.stderr)
        return 1
    print("valgrind passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
