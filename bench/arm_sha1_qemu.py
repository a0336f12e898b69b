#!/usr/bin/env python3
"""The 64-bit ARM build's SHA-1 backends side by side, under qemu-user.

qemu is not an ARM CPU: it translates the scalar steps into host code well and
carries out each SHA-1 instruction in a helper function, so its times say how
the emulator fares, not the hardware. Two figures come out:

- instructions per 64-byte block in each backend's block loop, counted in the
  built program's disassembly (the loops are straight-line code, so this is
  what a CPU would retire per block);
- the time of `diglist` on one large file under `qemu-aarch64 -cpu max`, with
  the ARMv8 backend and with the SHA-1 instructions hidden (the portable
  steps), in alternating rounds, medians and their ratio.

Usage: bench/arm_sha1_qemu.py [--build build/linux-aarch64] [--runs 5] [--mib 256]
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

OBJDUMP = "aarch64-linux-gnu-objdump"
BACKENDS = {"armv8": "Sha1CompressArmv8", "portable": "Sha1CompressPortable"}


def loop_instructions(program, function):
    """Instructions from the target of the function's last backward branch to that branch."""
    listing = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", program], check=True,
                             capture_output=True, text=True).stdout
    body = re.search(r"^[0-9a-f]+ <_Z\d+%s[^>]*>:\n(.*?)\n\n" % function, listing,
                     re.MULTILINE | re.DOTALL)
    if body is None:
        return None
    addresses = []
    loop = None
    for line in body.group(1).splitlines():
        match = re.match(r"\s*([0-9a-f]+):\s+(\S+)\s*(\S*)", line)
        if not match:
            continue
        address = int(match.group(1), 16)
        addresses.append(address)
        target = re.match(r"([0-9a-f]+)$", match.group(3))
        if match.group(2).startswith(("b", "cb")) and target and int(target.group(1), 16) < address:
            loop = (int(target.group(1), 16), address)
    if loop is None:
        return None
    return sum(1 for a in addresses if loop[0] <= a <= loop[1])


def timed(command, env, cwd):
    start = time.perf_counter()
    subprocess.run(command, env=env, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/linux-aarch64")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mib", type=int, default=256)
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "diglist"))
    hide = os.path.abspath(os.path.join(args.build, "libwithout_sha1_hwcap.so"))
    for path in (program, hide):
        if not os.path.exists(path):
            sys.exit("%s is missing: cmake --workflow --preset linux-aarch64 builds it" % path)
    cores = os.cpu_count()

    print("instructions per 64-byte block (the block loop of the built program):")
    counts = {name: loop_instructions(program, function) for name, function in BACKENDS.items()}
    for name, count in counts.items():
        print("  %-9s %s" % (name, count if count is not None else "loop not found"))
    if all(counts.values()):
        print("  portable / armv8: %.1f" % (counts["portable"] / counts["armv8"]))

    emulator = ["qemu-aarch64", "-cpu", "max"]
    envs = {"armv8": dict(os.environ),
            "portable": dict(os.environ, QEMU_SET_ENV="LD_PRELOAD=" + hide)}
    folder = tempfile.mkdtemp(prefix="diglist-arm-bench-")
    try:
        with open(os.path.join(folder, "big.bin"), "wb") as f:
            for _ in range(args.mib):
                f.write(os.urandom(1 << 20))
        times = {name: [] for name in envs}
        for _ in range(args.runs):
            for name, env in envs.items():
                times[name].append(timed(emulator + [program, "big.bin"], env, folder))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    medians = {name: statistics.median(values) for name, values in times.items()}
    print("\ndiglist on one file of %d MiB under qemu-aarch64 -cpu max, %d alternating rounds, "
          "%d cores (emulated, not hardware):" % (args.mib, args.runs, cores))
    for name, median in medians.items():
        print("  %-9s %.3f s  (%.0f MB/s)" % (name, median, args.mib * 1.048576 / median))
    print("  armv8 / portable time: %.2f" % (medians["armv8"] / medians["portable"]))


if __name__ == "__main__":
    main()
