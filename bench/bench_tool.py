#!/usr/bin/env python3
"""Whole-tool benchmark: times diglist against the common digest tools on the
same inputs, in one run, and prints medians, peak memory and the ratios.

Inputs, made in a scratch directory on the disk of --scratch (default: the
system's temporary directory) and read once first so that all runs see a
warm page cache: 20,000 files of 4 KiB, 100,000, 300,000 and 1,000,000
files of 100 bytes, and one 1 GiB file. The million files take some 4 GB
of blocks and a million inodes; the script checks the disk first.

Peers: openssl dgst -sha1, sha1sum, rhash --sha1 and sha1deep (hashdeep's,
with its own threads), each handed the names by the caller, in batches of
at most --batch-bytes of names (default 131072, GNU xargs's own command
buffer, so the peers run as `ls | xargs openssl dgst -sha1` would run them;
larger batches start fewer peer processes). Peak memory is the
largest "Maximum resident set size" that /usr/bin/time -v reports for one
process of a run. Missing tools are installed from Debian.

For each input the table gives each tool's median time, its peak memory,
its time over openssl's (the targets are ours over openssl's) and each
peer's time over ours (above 1: diglist is faster). Rounds alternate the
tools, so that drift on a shared machine hits all alike; the core count and
the load average before and after are printed with the figures.

Usage: bench/bench_tool.py [--exe build/linux/diglist] [--runs 5]
                           [--threads 1,2,8] [--stat-workers 1,2,4]
                           [--inputs 20000x4K,100000x100,...,1G]
                           [--also NAME=EXE] [--scratch DIR] [--batch-bytes N] [--quick]

--threads times the tool also with DIGLIST_THREADS set to each count (the
plain "diglist" row is the default, one thread a core). --stat-workers
builds the tool once for each count of workers a search starts to stat its
entries ahead in the Linux layer, in build/bench-stat-workers-N
(-DDIGLIST_STAT_AHEAD_WORKERS=N), and times each
beside the default. --also adds another build (say, the one before a
change). --inputs picks inputs: COUNTxSIZE (SIZE may end in K or M) or a
single file's size such as 1G.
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
    "openssl": ["openssl", "dgst", "-sha1"],
    "sha1sum": ["sha1sum"],
    "rhash": ["rhash", "--sha1"],
    "sha1deep": ["sha1deep"],
}
DEFAULT_INPUTS = "20000x4K,100000x100,300000x100,1000000x100,1G"
XARGS_BYTES = 131072  # GNU xargs's command buffer (xargs --show-limits)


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


def batches(names, limit):
    """The names in command lines of at most `limit` bytes of names each."""
    out, batch, used = [], [], 0
    for name in names:
        if batch and used + len(name) + 1 > limit:
            out.append(batch)
            batch, used = [], 0
        batch.append(name)
        used += len(name) + 1
    if batch:
        out.append(batch)
    return out


def time_once(commands, cwd, scratch):
    """Runs the commands one after another: wall seconds, largest peak RSS in KiB."""
    report = os.path.join(scratch, "time.txt")
    peak = 0
    start = time.perf_counter()
    for command in commands:
        subprocess.run(["/usr/bin/time", "-v", "-o", report] + command, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(report) as f:
            for text in f:
                if "Maximum resident set size" in text:
                    peak = max(peak, int(text.split(":")[1]))
    return time.perf_counter() - start, peak


def measure(tools, cwd, runs, scratch):
    """Round after round, each tool once a round."""
    seconds = {name: [] for name in tools}
    peaks = {name: 0 for name in tools}
    for commands in tools.values():
        time_once(commands, cwd, scratch)  # each tool's first run warms what it needs
    for _ in range(runs):
        for name, commands in tools.items():
            took, peak = time_once(commands, cwd, scratch)
            seconds[name].append(took)
            peaks[name] = max(peaks[name], peak)
    return {name: statistics.median(v) for name, v in seconds.items()}, peaks


def build_with_workers(count):
    build = os.path.join(ROOT, "build", "bench-stat-workers-%d" % count)
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DDIGLIST_BUILD_TESTS=OFF", "-DDIGLIST_STAT_AHEAD_WORKERS=%d" % count],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(os.cpu_count()), "--target", "diglist"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "diglist")


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=os.path.join(ROOT, "build", "linux", "diglist"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", default="", help="DIGLIST_THREADS counts to time, 1,2,8")
    parser.add_argument("--stat-workers", default="",
                        help="stat-ahead worker counts to build, 1,2,4")
    parser.add_argument("--inputs", default=DEFAULT_INPUTS)
    parser.add_argument("--also", action="append", default=[], help="NAME=EXE, another build")
    parser.add_argument("--scratch", default=tempfile.gettempdir())
    parser.add_argument("--batch-bytes", type=int, default=XARGS_BYTES,
                        help="bytes of names a peer process gets (default: as xargs)")
    parser.add_argument("--quick", action="store_true", help="inputs 1/20 the size, for a smoke run")
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    if not os.access(exe, os.X_OK):
        sys.exit("no program at %s: build it first" % exe)
    ensure_tools()

    ours = {"diglist": [exe]}
    for count in [int(c) for c in args.threads.split(",") if c]:
        ours["diglist t%d" % count] = ["env", "DIGLIST_THREADS=%d" % count, exe]
    for count in [int(c) for c in args.stat_workers.split(",") if c]:
        ours["diglist s%d" % count] = [build_with_workers(count)]
    for item in args.also:
        name, path = item.split("=", 1)
        ours[name] = [os.path.abspath(path)]

    inputs = parse_inputs(args.inputs, 20 if args.quick else 1)
    check_room(args.scratch, inputs)
    scratch = tempfile.mkdtemp(prefix="diglist-bench-", dir=args.scratch)
    # The cores this run may use (taskset narrows them), as nproc counts them.
    print("cores (nproc): %d; runs: %d, medians; peers get %d bytes of names a process; "
          "load average at start: %s" % (len(os.sched_getaffinity(0)), args.runs, args.batch_bytes,
                                         load()))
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
            tools = {name: [command + ["*"]] for name, command in ours.items()}
            for peer, command in PEERS.items():
                tools[peer] = [command + batch for batch in batches(names, args.batch_bytes)]
            before = load()
            medians, peaks = measure(tools, root, args.runs, scratch)
            base, openssl = medians["diglist"], medians["openssl"]
            print("\n%s  (load average %s before, %s after)" % (label, before, load()))
            print("  %-16s %10s %12s %13s %14s" %
                  ("tool", "median s", "peak MiB", "/ openssl", "peer / diglist"))
            for name, value in medians.items():
                peer = "" if name in ours else "%.2f" % (value / base)
                print("  %-16s %10.3f %12.1f %13.2f %14s" %
                      (name, value, peaks[name] / 1024, value / openssl, peer))
            sys.stdout.flush()
            shutil.rmtree(root)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
