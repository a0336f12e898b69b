#!/usr/bin/env python3
"""What SHA-1 collision detection costs on one thread, with and without it, beside the peers.

Builds the tree twice with the bench preset's settings: build/bench (detection, as shipped) and
build/bench-plain (-DDIGLIST_COLLISION_DETECTION=OFF), the targets collision_bench and diglist.
Then, in alternating rounds:

- the engine: collision_bench's "engine" rows from each build, bytes per second on messages of
  100 B, 4 KiB, 1 MiB and 1 GiB (one process a round and build, one repetition each);
- one 1 GiB file of random bytes, warm in the page cache: diglist on one thread
  (DIGLIST_THREADS=1) from each build, sha1cdsum (the reference detector's own tool) and
  openssl dgst -sha1.

Prints the medians, each engine's time with detection over its time without, each tool's time
over openssl's and over diglist's without detection, the core count, the load average, the
backends and the share of random blocks the filter lets through (collision_bench's own line).

With --listing, the whole listing instead, at its default thread count, pinned (taskset) to the
first N cores for each N of --cores: one 1 GiB file, 16 files of 64 MiB, 100,000 files of 100 B
and 20,000 of 4 KiB (--inputs picks some, as bench_tool.py names them), each build of diglist in
alternating rounds, and --also NAME=EXE beside them (say, the tree before a change, with
detection); for each input and core count the medians and each time over the time without
detection.

Usage: bench/collision_bench.py [--runs 5] [--scratch DIR] [--cpu N] [--no-build]
                                [--listing [--cores 1,4,15] [--inputs 1G,16x64M,...]
                                 [--also NAME=EXE]]

--cpu pins every process to that core (taskset), so that all run on the same one.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_tool import make_big, make_files, parse_inputs, warm  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILDS = {"detecting": "bench", "plain": "bench-plain"}
SIZES = ["100 B", "4 KiB", "1 MiB", "1 GiB"]


def build(folder, detection):
    path = os.path.join(ROOT, "build", folder)
    subprocess.run(["cmake", "--preset", "bench", "-B", path,
                    "-DDIGLIST_COLLISION_DETECTION=%s" % ("ON" if detection else "OFF")],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", path, "--target", "collision_bench", "diglist"],
                   check=True, stdout=subprocess.DEVNULL)
    return path


def engine_rates(path, pin, scratch):
    """One collision_bench run's engine rows: bytes per second by size, and its summary line."""
    report = os.path.join(scratch, "engine.json")
    command = pin + [os.path.join(path, "bench", "collision_bench"), "--benchmark_filter=engine",
                     "--benchmark_repetitions=1", "--benchmark_min_time=0.3",
                     "--benchmark_out=" + report, "--benchmark_out_format=json"]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    summary = [line for line in out.splitlines() if "chosen" in line]
    with open(report) as f:
        entries = json.load(f)["benchmarks"]
    rates = {entry["name"].rsplit("/", 1)[1]: entry["bytes_per_second"] for entry in entries}
    return rates, summary[0] if summary else ""


def seconds(command, cwd, env=None):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--scratch", default=tempfile.gettempdir())
    parser.add_argument("--cpu", type=int, default=None, help="pin every process to this core")
    parser.add_argument("--no-build", action="store_true", help="use the builds as they stand")
    parser.add_argument("--listing", action="store_true",
                        help="the whole listing at its default thread count, by core count")
    parser.add_argument("--cores", default="1,4,15", help="with --listing: core counts")
    parser.add_argument("--inputs", default="1G,16x64M,100000x100,20000x4K",
                        help="with --listing: inputs, as bench_tool.py names them")
    parser.add_argument("--also", action="append", default=[],
                        help="with --listing: NAME=EXE, another build timed beside")
    args = parser.parse_args()
    for tool in ("sha1cdsum", "openssl"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing: scripts/install-deps peers installs it" % tool)
    pin = ["taskset", "-c", str(args.cpu)] if args.cpu is not None else []

    paths = {}
    for name, folder in BUILDS.items():
        paths[name] = (os.path.join(ROOT, "build", folder) if args.no_build
                       else build(folder, name == "detecting"))

    print("cores (nproc): %d%s; runs: %d, medians of alternating rounds; load average %s" %
          (len(os.sched_getaffinity(0)), ", pinned to core %d" % args.cpu if pin else "",
           args.runs, "%.2f %.2f %.2f" % os.getloadavg()))

    scratch = tempfile.mkdtemp(prefix="diglist-collision-bench-", dir=args.scratch)
    try:
        if args.listing:
            print(summary_line(paths["detecting"], scratch))
            measure_listing(paths, args, scratch)
        else:
            measure_engine(paths, args.runs, pin, scratch)
            measure_tools(paths, args.runs, pin, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def summary_line(path, scratch):
    """collision_bench's line of the backends and the detector's lanes (its SIMD width)."""
    return engine_rates(path, [], scratch)[1]


def measure_listing(paths, args, scratch):
    available = len(os.sched_getaffinity(0))
    cores = [int(c) for c in args.cores.split(",") if c and int(c) <= available]
    programs = {"detecting": os.path.join(paths["detecting"], "diglist"),
                "plain": os.path.join(paths["plain"], "diglist")}
    for item in args.also:
        name, exe = item.split("=", 1)
        programs[name] = os.path.abspath(exe)
    env = dict(os.environ)
    env.pop("DIGLIST_THREADS", None)  # the default count: one thread a core it may use
    for label, count, size in parse_inputs(args.inputs, 1):
        root = os.path.join(scratch, "input")
        if count:
            make_files(root, count, size)
        else:
            make_big(root, size)
        os.sync()
        warm(root)
        print("\n%s, the default thread count (load average %s before)" %
              (label, "%.2f %.2f %.2f" % os.getloadavg()))
        print("  %6s" % "cores" + "".join("%14s" % name for name in programs) +
              "".join("%16s" % ("%s/plain" % name) for name in programs if name != "plain"))
        for n in cores:
            pin = ["taskset", "-c", "0-%d" % (n - 1)]
            times = {name: [] for name in programs}
            for exe in programs.values():
                seconds(pin + [exe, "*"], root, env)  # each one's first run warms what it needs
            for _ in range(args.runs):
                for name, exe in programs.items():
                    times[name].append(seconds(pin + [exe, "*"], root, env))
            medians = {name: statistics.median(v) for name, v in times.items()}
            print("  %6d" % n + "".join("%14.3f" % medians[name] for name in programs) +
                  "".join("%16.3f" % (medians[name] / medians["plain"])
                          for name in programs if name != "plain"))
            sys.stdout.flush()
        print("  (load average %s after)" % "%.2f %.2f %.2f" % os.getloadavg())
        shutil.rmtree(root)


def measure_engine(paths, runs, pin, scratch):
    engine = {name: {size: [] for size in SIZES} for name in BUILDS}
    summary = ""
    for _ in range(runs):
        for name, path in paths.items():
            rates, line = engine_rates(path, pin, scratch)
            summary = line if name == "detecting" else summary
            for size in SIZES:
                engine[name][size].append(rates[size])
    print(summary)
    print("\nthe engine on one thread, GB/s (10^9 bytes/s)")
    print("  %-10s %12s %12s %14s" % ("message", "detecting", "plain", "time ratio"))
    for size in SIZES:
        on = statistics.median(engine["detecting"][size])
        off = statistics.median(engine["plain"][size])
        print("  %-10s %12.3f %12.3f %14.3f" % (size, on / 1e9, off / 1e9, off / on))


def measure_tools(paths, runs, pin, scratch):
    chunk = os.urandom(1 << 20)
    with open(os.path.join(scratch, "big.dat"), "wb") as f:
        for _ in range(1024):
            f.write(chunk)
    os.sync()
    one = dict(os.environ, DIGLIST_THREADS="1")
    tools = {
        "diglist (detecting)": (pin + [os.path.join(paths["detecting"], "diglist"), "big.dat"], one),
        "diglist (plain)": (pin + [os.path.join(paths["plain"], "diglist"), "big.dat"], one),
        "sha1cdsum": (pin + ["sha1cdsum", "big.dat"], None),
        "openssl dgst -sha1": (pin + ["openssl", "dgst", "-sha1", "big.dat"], None),
    }
    times = {name: [] for name in tools}
    for command, env in tools.values():
        seconds(command, scratch, env)  # warms the page cache and the tool
    for _ in range(runs):
        for name, (command, env) in tools.items():
            times[name].append(seconds(command, scratch, env))
    medians = {name: statistics.median(v) for name, v in times.items()}
    print("\none 1 GiB file, one thread (diglist with DIGLIST_THREADS=1), load average %s" %
          "%.2f %.2f %.2f" % os.getloadavg())
    print("  %-22s %10s %12s %16s" % ("tool", "median s", "/ openssl", "/ diglist plain"))
    for name, value in medians.items():
        print("  %-22s %10.3f %12.2f %16.2f" % (name, value, value / medians["openssl dgst -sha1"],
                                               value / medians["diglist (plain)"]))


if __name__ == "__main__":
    main()
