#!/usr/bin/env python3
"""Guest-versus-native benchmark.

Builds the compute programs of bench/guest-programs for the host (cc -O2) and
for ColdFire (the guest kit's targets bench-<name>-<flavour>, -O2), runs each
natively and under zorv-m68k several times, and prints for each the median
times, the ratio emulated/native and the number of blocks the emulator
translated.  The translation count comes from one extra run with the debug
log item "in_asm", which writes one "IN:" header per translated block.

Before timing, every program's emulated output and exit status must equal the
native ones; a mismatch is reported and makes the script exit with status 1.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = os.path.join(REPO, "bench", "guest-programs")

# name, flavours, arguments of the benchmark run.
PROGRAMS = [
    ("sha256", ["5475"], ["4096"]),
    ("sort", ["5475"], ["300000"]),
    ("interp", ["5475"], ["20000"]),
    ("strsearch", ["5475"], ["4096"]),
    ("memcopy", ["5475"], ["4096", "8"]),
    ("matmul", ["5475", "5208"], ["120"]),
    ("nbody", ["5475", "5208"], ["20000"]),
]

# The CPU model each flavour runs on.
MODELS = {"5475": "cfv4e", "5208": "m5208"}


def run_timed(command):
    """Runs command; returns (wall seconds, exit status, stdout, stderr)."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = child.communicate()
    wall = time.perf_counter() - start
    return wall, child.returncode, out, err


def children_cpu():
    """CPU seconds of all reaped children so far (a run's is the difference)."""
    usage = os.times()
    return usage.children_user + usage.children_system


def measure(command, runs):
    walls, cpus = [], []
    for _ in range(runs):
        before = children_cpu()
        wall, status, _, err = run_timed(command)
        cpus.append(children_cpu() - before)
        walls.append(wall)
        if status != 0:
            sys.exit("%s: exit status %d\n%s" % (" ".join(command), status, err.decode(errors="replace")))
    return statistics.median(walls), statistics.median(cpus)


def translation_count(emulator, model, program, args):
    with tempfile.NamedTemporaryFile(prefix="zorv-bench-", suffix=".log") as log:
        # Output goes to pipes as in the timed runs, so that the C library
        # takes the same paths.
        subprocess.run([emulator, "-cpu", model, "-d", "in_asm", "-D", log.name, program] + args,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        with open(log.name, "rb") as f:
            return sum(1 for line in f if line.startswith(b"IN:"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"), help="build directory")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each side (median)")
    parser.add_argument("--only", nargs="*", help="program names to run")
    parser.add_argument("--no-build", action="store_true", help="do not run ninja first")
    parser.add_argument("--emulator", help="emulator to run (default: zorv-m68k of the build directory)")
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    emulator = os.path.abspath(options.emulator) if options.emulator else os.path.join(build, "zorv-m68k")
    guest_dir = os.path.join(build, "tests", "guest", "m68k")
    host_dir = os.path.join(build, "bench", "guest-vs-native")
    os.makedirs(host_dir, exist_ok=True)
    selected = [p for p in PROGRAMS if not options.only or p[0] in options.only]

    if not options.no_build:
        targets = ["zorv-m68k"] + ["bench-%s-%s" % (name, f) for name, flavours, _ in selected
                                   for f in flavours]
        subprocess.run(["ninja", "-C", build] + targets, check=True, stdout=subprocess.DEVNULL)
    for name, _, _ in selected:
        subprocess.run(["cc", "-O2", "-o", os.path.join(host_dir, name),
                        os.path.join(SOURCES, name + ".c"), "-lm"], check=True)

    print("load average at start: %.2f %.2f %.2f" % os.getloadavg())
    print("median of %d runs, wall-clock seconds (cpu: user+system seconds)" % options.runs)
    header = "%-10s %-6s %10s %10s %8s %8s %8s" % ("program", "flavour", "native", "emulated", "ratio",
                                                   "cpu", "blocks")
    print(header)
    print("-" * len(header))
    failed = False
    for name, flavours, args in selected:
        native = [os.path.join(host_dir, name)] + args
        _, native_status, native_out, _ = run_timed(native)
        native_wall, native_cpu = measure(native, options.runs)
        for flavour in flavours:
            model = MODELS[flavour]
            program = os.path.join(guest_dir, "bench-%s-%s" % (name, flavour))
            emulated = [emulator, "-cpu", model, program] + args
            _, status, out, err = run_timed(emulated)
            if status != native_status or out != native_out:
                failed = True
                print("%-10s %-6s MISMATCH: exit %d (native %d), output %s" % (
                    name, flavour, status, native_status, "equal" if out == native_out else "differs"))
                sys.stdout.flush()
                sys.stderr.write(err.decode(errors="replace"))
                continue
            wall, cpu = measure(emulated, options.runs)
            blocks = translation_count(emulator, model, program, args)
            print("%-10s %-6s %10.3f %10.3f %8.1f %8.1f %8d" % (
                name, flavour, native_wall, wall, wall / native_wall,
                cpu / native_cpu if native_cpu > 0 else float("nan"), blocks))
            sys.stdout.flush()
    print("load average at end: %.2f %.2f %.2f" % os.getloadavg())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
