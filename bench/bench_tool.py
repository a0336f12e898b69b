#!/usr/bin/env python3
"""Whole-tool benchmark: times diglist against the common digest tools on the
same inputs, in one run, and prints medians and each peer's time divided by
diglist's (above 1: diglist is faster).

Inputs, made in a scratch directory and read once first so all runs see a
warm page cache: one 1 GiB file, 20,000 files of 4 KiB, 100,000 files of
100 bytes.

Usage: bench/bench_tool.py [--exe build/linux/diglist] [--runs 5] [--quick]
                          [--files COUNTxSIZE,...] [--also OTHER-EXE]

--files replaces the default inputs by sets of COUNT files of SIZE bytes
each (SIZE may end in K or M), e.g. --files 2000x64K,500x1M. --also times a
second build of the tool in the same rounds (say, the one before a change),
shown with its time over diglist's.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PEERS = {
    "openssl dgst -sha1": ["openssl", "dgst", "-sha1"],
    "sha1sum": ["sha1sum"],
    "rhash --sha1": ["rhash", "--sha1"],
}
PACKAGES = {"openssl": "openssl", "sha1sum": "coreutils", "rhash": "rhash"}


def ensure_peers():
    missing = [PACKAGES[p] for p in PACKAGES if shutil.which(p) is None]
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "update", "-q"], check=True)
        subprocess.run(sudo + ["apt-get", "install", "-y", "-q"] + missing, check=True,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def make_files(root, count, size, prefix):
    os.makedirs(root)
    block = os.urandom(max(size, 1))
    for i in range(count):
        with open(os.path.join(root, "%s%06d.dat" % (prefix, i)), "wb") as f:
            f.write(block[:size])
            block = block[1:] + block[:1]


def make_big(root, size):
    os.makedirs(root)
    chunk = os.urandom(1 << 20)
    with open(os.path.join(root, "big.dat"), "wb") as f:
        for _ in range(size >> 20):
            f.write(chunk)


def warm(root):
    for name in os.listdir(root):
        with open(os.path.join(root, name), "rb") as f:
            while f.read(1 << 24):
                pass


def time_once(command, cwd):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def measure(commands, cwd, runs):
    """Runs the commands in turn, round after round, so drift hits all alike."""
    samples = {name: [] for name in commands}
    for name, command in commands.items():
        time_once(command, cwd)
    for _ in range(runs):
        for name, command in commands.items():
            samples[name].append(time_once(command, cwd))
    return {name: statistics.median(values) for name, values in samples.items()}


def parse_size(text):
    factor = {"K": 1 << 10, "M": 1 << 20}.get(text[-1:].upper(), 1)
    return int(text[:-1] if factor > 1 else text) * factor


def parse_sets(text):
    sets = []
    for item in text.split(","):
        count, size = item.lower().split("x")
        count, size = int(count), parse_size(size)
        sets.append(("%d files of %s" % (count, item.split("x")[1]),
                     lambda r, c=count, s=size: make_files(r, c, s, "f")))
    return sets


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default="build/linux/diglist")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="smaller inputs, for a smoke run")
    parser.add_argument("--files", help="COUNTxSIZE,... instead of the default inputs")
    parser.add_argument("--also", help="another build of the tool to time alongside")
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    if not os.access(exe, os.X_OK):
        sys.exit("no program at %s: build it first" % exe)
    also = os.path.abspath(args.also) if args.also else None
    if also and not os.access(also, os.X_OK):
        sys.exit("no program at %s" % also)
    ensure_peers()

    scale = 16 if args.quick else 1
    sets = [
        ("1 GiB file", lambda r: make_big(r, (1 << 30) // scale)),
        ("20,000 files of 4 KiB", lambda r: make_files(r, 20000 // scale, 4096, "k")),
        ("100,000 files of 100 B", lambda r: make_files(r, 100000 // scale, 100, "b")),
    ]
    if args.files:
        sets = parse_sets(args.files)
    scratch = tempfile.mkdtemp(prefix="diglist-bench-")
    try:
        print("%-24s %-20s %10s %14s" % ("input", "tool", "median s", "peer / diglist"))
        for label, make in sets:
            root = os.path.join(scratch, str(len(os.listdir(scratch))))
            make(root)
            # Written back now, so that no writeback runs during the timings.
            os.sync()
            warm(root)
            names = sorted(os.listdir(root))
            commands = {"diglist": [exe, "*"]}
            if also:
                commands["diglist (--also)"] = [also, "*"]
            for peer, command in PEERS.items():
                commands[peer] = command + names
            medians = measure(commands, root, args.runs)
            ours = medians["diglist"]
            for name, value in medians.items():
                ratio = "" if name == "diglist" else "%.2f" % (value / ours)
                print("%-24s %-20s %10.4f %14s" % (label, name, value, ratio))
            shutil.rmtree(root)
            sys.stdout.flush()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
