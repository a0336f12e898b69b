#!/usr/bin/env python3
"""Checker benchmark: times diglist-check against diglist listing the same
folder, in alternating rounds of one run, on bench_tool.py's inputs (one
1 GiB file, 20,000 files of 4 KiB, 100,000 files of 100 bytes), and prints
medians and each time divided by diglist's. A check should take at most 1.1
times diglist's time; --quick on the unchanged 20,000 files at most 0.3.

Usage: bench/bench_check.py [--build build/linux] [--runs 5] [--quick]
"""

import argparse
import os
import shutil
import sys
import subprocess
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_tool import make_big, make_files, measure, warm  # noqa: E402

TARGETS = {"check": 1.1, "check --quick": 0.3}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/linux", help="folder with both programs")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="smaller inputs, for a smoke run")
    args = parser.parse_args()
    diglist = os.path.abspath(os.path.join(args.build, "diglist"))
    check = os.path.abspath(os.path.join(args.build, "diglist-check"))
    for program in (diglist, check):
        if not os.access(program, os.X_OK):
            sys.exit("no program at %s: build it first" % program)

    scale = 16 if args.quick else 1
    sets = [
        ("1 GiB file", lambda r: make_big(r, (1 << 30) // scale), False),
        ("20,000 files of 4 KiB", lambda r: make_files(r, 20000 // scale, 4096), True),
        ("100,000 files of 100 B", lambda r: make_files(r, 100000 // scale, 100), False),
    ]
    print("nproc: %d" % os.cpu_count())
    print("%-24s %-16s %10s %16s %8s" % ("input", "run", "median s", "time / diglist",
                                          "target"))
    scratch = tempfile.mkdtemp(prefix="diglist-bench-check-")
    worst = 0.0
    try:
        for label, make, with_quick in sets:
            root = os.path.join(scratch, "files")
            make(root)
            os.sync()
            warm(root)
            report = os.path.join(scratch, "report.txt")
            with open(report, "wb") as f:
                subprocess.run([diglist, "*"], cwd=root, stdout=f, check=True)
            commands = {"diglist": [[diglist, "*"]], "check": [[check, "--quiet", report, "*"]]}
            if with_quick:
                commands["check --quick"] = [[check, "--quiet", "--quick", report, "*"]]
            medians, _ = measure(commands, root, args.runs, scratch)
            ours = medians["diglist"]
            for name, value in medians.items():
                ratio = value / ours
                target = TARGETS.get(name)
                shown = "" if name == "diglist" else "%.2f" % ratio
                print("%-24s %-16s %10.4f %16s %8s" % (label, name, value, shown,
                                                        "<= %.1f" % target if target else ""))
                if target:
                    worst = max(worst, ratio / target)
            shutil.rmtree(root)
            os.remove(report)
            sys.stdout.flush()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("all within their targets" if worst <= 1.0 else "a figure is over its target")


if __name__ == "__main__":
    main()
