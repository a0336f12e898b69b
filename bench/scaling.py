#!/usr/bin/env python3
"""How a run's cost grows with the number of files in one directory: the
microseconds per file at each count, and at 300,000 files against 30,000
(1.00 is linear), with the core count.

For each count, a directory of that many small files is made and read once
(warm page cache); then, in the same run:
  - diglist '*' (median of --runs),
  - the peer: openssl dgst -sha1 over the same names, in batches of 10,000
    names a process (a command line cannot hold 300,000), which grows
    linearly with the count,
  - the record list alone: list_inserts (bench/list_inserts.cpp, built with
    the benchmarks) adds the same names in readdir order (what the tool did
    before the Linux layer listed in name order: "readdir ins s", and that
    over the whole run now) and in name order ("appends s", what the tool
    does now),
  - with --perf, the share of perf's cpu-clock samples of the diglist run in
    the list's own functions and in memmove (nearly all of which is the
    list's block move at these counts).

Usage: bench/scaling.py [--exe build/bench/diglist] [--build build/bench]
                        [--counts 10000,30000,100000,300000,1000000] [--size 100] [--runs 3]
                        [--perf]

--build is a build with the benchmarks (cmake --preset bench && cmake --build
--preset bench makes build/bench).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BATCH = 10000
LIST_SYMBOLS = ("FileRecordList::", "SortedPtrArray::", "PtrArray::")


def make_files(root, count, size):
    os.makedirs(root)
    block = os.urandom(2 * max(size, 1))
    for i in range(count):
        fd = os.open(os.path.join(root, "b%07d.dat" % i), os.O_WRONLY | os.O_CREAT, 0o644)
        os.write(fd, block[i % size:i % size + size])
        os.close(fd)


def warm(root):
    for name in os.listdir(root):
        with open(os.path.join(root, name), "rb") as f:
            f.read()


def timed(commands, cwd):
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def find_harness(build):
    exe = os.path.join(build, "bench", "list_inserts")
    if not os.access(exe, os.X_OK):
        sys.exit("no %s: build the benchmarks first (the bench preset)" % exe)
    return exe


def list_seconds(harness, root, runs):
    listed, ordered = [], []
    for _ in range(runs):
        out = subprocess.run([harness, root], check=True, capture_output=True, text=True).stdout
        _, a, b = out.split()
        listed.append(float(a))
        ordered.append(float(b))
    return statistics.median(listed), statistics.median(ordered)


def perf_shares(exe, root, scratch):
    """Percent of samples in the list's functions, and in memmove."""
    data = os.path.join(scratch, "perf.data")
    subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "4000", "-o", data,
                    exe, "*"], cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    report = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "sym",
                             "--stdio"], capture_output=True, text=True, check=True).stdout
    own = memmove = 0.0
    for line in report.splitlines():
        match = re.match(r"\s*([0-9.]+)%\s+\[.\]\s+(\S+)", line)
        if not match:
            continue
        share, symbol = float(match.group(1)), match.group(2)
        if symbol.startswith(LIST_SYMBOLS):
            own += share
        elif "memmove" in symbol:
            memmove += share
    return own, memmove


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default="build/bench/diglist")
    parser.add_argument("--build", default="build/bench")
    parser.add_argument("--counts", default="10000,30000,100000,300000,1000000")
    parser.add_argument("--size", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--perf", action="store_true")
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    if not os.access(exe, os.X_OK):
        sys.exit("no program at %s: build it first" % exe)
    counts = [int(c) for c in args.counts.split(",")]
    if shutil.which("openssl") is None:
        sys.exit("openssl is needed as the peer")

    scratch = tempfile.mkdtemp(prefix="diglist-scaling-")
    print("cores (nproc): %d; load average at start: %.2f %.2f %.2f" %
          ((os.cpu_count(),) + os.getloadavg()))
    per_file = {}
    try:
        harness = find_harness(os.path.abspath(args.build))
        header = ("%8s %10s %9s %7s %12s %7s %13s %7s %11s" %
                  ("files", "diglist s", "us/file", "growth", "openssl s", "peer/d",
                   "readdir ins s", "/ run %", "appends s"))
        if args.perf:
            header += " %8s %9s" % ("perf list", "memmove")
        print(header)
        first = None
        for count in counts:
            root = os.path.join(scratch, "d%d" % count)
            make_files(root, count, args.size)
            warm(root)
            names = sorted(os.listdir(root))
            peer = [["openssl", "dgst", "-sha1"] + names[i:i + BATCH]
                    for i in range(0, len(names), BATCH)]
            ours = [[exe, "*"]]
            timed(ours, root)
            timed(peer, root)
            mine, theirs = [], []
            for _ in range(args.runs):
                mine.append(timed(ours, root))
                theirs.append(timed(peer, root))
            d, o = statistics.median(mine), statistics.median(theirs)
            listed, appended = list_seconds(harness, root, args.runs)
            us = d / count * 1e6
            per_file[count] = us
            first = first or us
            line = ("%8d %10.3f %9.2f %7.2f %12.3f %7.2f %13.3f %7.1f %11.3f" %
                    (count, d, us, us / first, o, o / d, listed, 100 * listed / d, appended))
            if args.perf:
                own, memmove = perf_shares(exe, root, scratch)
                line += " %8.1f%% %8.1f%%" % (own, memmove)
            print(line)
            sys.stdout.flush()
            shutil.rmtree(root)
        print("growth: us/file over the first count's (1.00 is linear); "
              "/ run %: the inserts in readdir order alone over the whole run")
        if 30000 in per_file and 300000 in per_file:
            print("us/file at 300,000 over 30,000: %.2f (load average now %.2f %.2f %.2f)" %
                  ((per_file[300000] / per_file[30000],) + os.getloadavg()))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
