#!/usr/bin/env python3
"""Whole-tool benchmark: times diglist against the floor and the common digest
tools on the same inputs, in one run, pinned to each count of cores, and
prints medians, peak memory and the ratios.

Inputs, made in a scratch directory on the disk of --scratch (default: the
system's temporary directory) and read once first so that all runs see a
warm page cache (or, with --cold, with the page cache dropped before every
run, as root): 20,000 files of 4 KiB, 100,000, 300,000 and 1,000,000 files
of 100 bytes, and one 1 GiB file. The million files take some 4 GB of blocks
and a million inodes; the script checks the disk first.

Each tool runs pinned with taskset to the first N cores, for each N of
--cores (default 1,2,4 and all):
- diglist, at its default thread count (and each --threads count);
- the floor (--floor PATH, a build of ../shared/floor/floor.cc): the least
  work that yields the report, with N threads, report=1 dir=overlap
  unshare=1, and for a file of more than 1 MiB the better of its reads and
  big=mmap;
- the peers as a user with N cores runs them: `xargs -0 -P N -n COUNT/N
  openssl dgst -sha1` and the same with sha1sum, fed the names on standard
  input (xargs also cuts a batch at its command buffer);
- --also NAME=EXE: another build, say the one before a change.

For each input and core count the table gives each tool's median time, then
diglist's time over the floor's and over the faster xargs peer's (below 1:
diglist is faster), and diglist's peak memory (the largest "Maximum
resident set size" /usr/bin/time -v reports). Rounds alternate the tools,
so that drift on a shared machine hits all alike; the load average before
and after each input is printed with the figures.

Usage: bench/bench_tool.py [--exe build/linux/diglist] [--floor PATH] [--runs 5]
                           [--cores 1,2,4,15] [--threads 1,2,8]
                           [--inputs 20000x4K,100000x100,...,1G] [--cold]
                           [--also NAME=EXE] [--scratch DIR] [--quick]

--inputs picks inputs: COUNTxSIZE (SIZE may end in K or M) or a single
file's size such as 1G.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

PEERS = {
    "xargs openssl": ["openssl", "dgst", "-sha1"],
    "xargs sha1sum": ["sha1sum"],
}
DEFAULT_INPUTS = "20000x4K,100000x100,300000x100,1000000x100,1G"


def ensure_tools():
    # The peers and GNU time come from Debian, through the build's own installer.
    subprocess.run([os.path.join(ROOT, "scripts", "install-deps"), "peers"], check=True)


def parse_size(text):
    factor = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}.get(text[-1:].upper(), 1)
    return int(text[:-1] if factor > 1 else text) * factor


def parse_inputs(text, scale):
    inputs = []
    for item in text.split(","):
        if "x" in item.lower():
            count, size = item.lower().split("x")
            count = max(int(count) // scale, 1)
            inputs.append(("%s x %s" % (format(count, ","), size.upper()), count,
                           parse_size(size)))
        else:
            inputs.append(("one %s file" % item.upper(), 0, parse_size(item) // scale))
    return inputs


def check_room(scratch, inputs):
    """Refuses to start when the disk lacks the blocks or inodes the inputs need."""
    st = os.statvfs(scratch)
    blocks = sum(max(c, 1) * ((max(s, 1) + 4095) // 4096 * 4096) for _, c, s in inputs)
    inodes = sum(c for _, c, _ in inputs) + len(inputs)
    free, free_inodes = st.f_bavail * st.f_frsize, st.f_favail
    if blocks * 1.2 > free or inodes * 1.2 > free_inodes:
        sys.exit("not enough room in %s: need %.1f GB and %d inodes, have %.1f GB and %d" %
                 (scratch, blocks / 1e9, inodes, free / 1e9, free_inodes))


def make_files(root, count, size):
    os.makedirs(root)
    block = os.urandom(2 * max(size, 1))
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
    for i in range(count):
        fd = os.open(os.path.join(root, "f%07d.dat" % i), flags, 0o644)
        os.write(fd, block[i % size:i % size + size])
        os.close(fd)


def make_big(root, size):
    os.makedirs(root)
    chunk = os.urandom(1 << 20)
    with open(os.path.join(root, "big.dat"), "wb") as f:
        for _ in range(size >> 20):
            f.write(chunk)
        f.write(chunk[:size & ((1 << 20) - 1)])


def warm(root):
    for name in os.listdir(root):
        with open(os.path.join(root, name), "rb") as f:
            while f.read(1 << 24):
                pass


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


class Run:
    """One way to run a tool: its command line, and the names it reads on standard input."""

    def __init__(self, command, names=None):
        self.command = command
        self.names = names


def time_once(run, cwd, scratch, cold):
    """One run: wall seconds and peak RSS in KiB."""
    report = os.path.join(scratch, "time.txt")
    if cold:
        drop_caches()
    stdin = open(run.names, "rb") if run.names else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-v", "-o", report] + run.command, cwd=cwd, stdin=stdin,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        took = time.perf_counter() - start
    finally:
        if run.names:
            stdin.close()
    peak = 0
    with open(report) as f:
        for text in f:
            if "Maximum resident set size" in text:
                peak = int(text.split(":")[1])
    return took, peak


def measure(tools, cwd, runs, scratch, cold):
    """Round after round, each tool once a round; a tool of several ways takes its best."""
    seconds = {name: [[] for _ in ways] for name, ways in tools.items()}
    peaks = {name: 0 for name in tools}
    for ways in tools.values():
        for way in ways:
            time_once(way, cwd, scratch, cold)  # each tool's first run warms what it needs
    for _ in range(runs):
        for name, ways in tools.items():
            for i, way in enumerate(ways):
                took, peak = time_once(way, cwd, scratch, cold)
                seconds[name][i].append(took)
                peaks[name] = max(peaks[name], peak)
    return {name: min(statistics.median(v) for v in ways) for name, ways in seconds.items()}, peaks


def pinned(cores, command):
    return ["taskset", "-c", "0-%d" % (cores - 1)] + command


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=os.path.join(ROOT, "build", "linux", "diglist"))
    parser.add_argument("--floor", help="a build of ../shared/floor/floor.cc")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cores", default="", help="core counts to pin to (default 1,2,4,all)")
    parser.add_argument("--threads", default="", help="DIGLIST_THREADS counts to time, 1,2,8")
    parser.add_argument("--inputs", default=DEFAULT_INPUTS)
    parser.add_argument("--cold", action="store_true", help="drop the page cache before each run")
    parser.add_argument("--also", action="append", default=[], help="NAME=EXE, another build")
    parser.add_argument("--scratch", default=tempfile.gettempdir())
    parser.add_argument("--quick", action="store_true", help="inputs 1/20 the size, for a smoke run")
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    if not os.access(exe, os.X_OK):
        sys.exit("no program at %s: build it first" % exe)
    ensure_tools()
    available = len(os.sched_getaffinity(0))
    cores = [int(c) for c in args.cores.split(",") if c] or sorted({1, 2, 4, available})
    cores = [c for c in cores if c <= available]

    ours = {"diglist": [exe]}
    for count in [int(c) for c in args.threads.split(",") if c]:
        ours["diglist t%d" % count] = ["env", "DIGLIST_THREADS=%d" % count, exe]
    for item in args.also:
        name, path = item.split("=", 1)
        ours[name] = [os.path.abspath(path)]

    inputs = parse_inputs(args.inputs, 20 if args.quick else 1)
    check_room(args.scratch, inputs)
    scratch = tempfile.mkdtemp(prefix="diglist-bench-", dir=args.scratch)
    print("cores here: %d; runs: %d, medians%s; load average at start: %s" %
          (available, args.runs, ", cold cache" if args.cold else "", load()))
    try:
        for label, count, size in inputs:
            root = os.path.join(scratch, "input")
            if count:
                make_files(root, count, size)
            else:
                make_big(root, size)
            os.sync()  # written back now, so that no writeback runs during the timings
            warm(root)
            names = sorted(os.listdir(root))
            listed = os.path.join(scratch, "names")
            with open(listed, "wb") as f:
                f.write(b"".join(os.fsencode(n) + b"\0" for n in names))
            print("\n%s  (load average %s before)" % (label, load()))
            heading = ["cores"] + list(ours) + (["floor"] if args.floor else []) + list(PEERS)
            print("  " + " ".join("%14s" % h for h in heading) +
                  "%14s%14s%12s" % ("/ floor", "/ xargs", "peak MiB"))
            for n in cores:
                tools = {name: [Run(pinned(n, command + ["*"]))] for name, command in ours.items()}
                if args.floor:
                    floor = [os.path.abspath(args.floor), root, str(n), "report=1",
                             "dir=overlap", "unshare=1"]
                    tools["floor"] = [Run(pinned(n, floor))]
                    if size > 1 << 20:
                        tools["floor"].append(Run(pinned(n, floor + ["big=mmap"])))
                for peer, command in PEERS.items():
                    per = str(max(1, len(names) // n))
                    tools[peer] = [Run(pinned(n, ["xargs", "-0", "-P", str(n), "-n", per] +
                                                 command), listed)]
                medians, peaks = measure(tools, root, args.runs, scratch, args.cold)
                ours_time = medians["diglist"]
                peer = min(medians[p] for p in PEERS)
                row = ["%14d" % n] + ["%14.3f" % medians[name] for name in heading[1:]]
                print("  " + " ".join(row) + "%14s%14.2f%12.1f" %
                      ("%.2f" % (ours_time / medians["floor"]) if args.floor else "-",
                       ours_time / peer, peaks["diglist"] / 1024))
                sys.stdout.flush()
            print("  (load average %s after)" % load())
            shutil.rmtree(root)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
