#!/usr/bin/env python3
"""Code-rewrite benchmark: a guest JIT that rewrites code it has already run.

Runs the guest bench/guest-programs/code-rewrite.c (flavour 5475) under
zorv-m68k for 10,000, 50,000 and 100,000 functions (--functions to change
them), --runs times each, and prints for each count the median time per
function of each phase, as the guest measures it: the first write of every
function, their first calls (translation), the rewrite of every function
(which invalidates their blocks) and the calls of the rewritten code.  The
rewrite should cost per function what the first write and the first calls
cost, whatever the count: invalidating a block costs in proportion to the
blocks removed, not to the blocks that remain.

A run whose exit status is not 0 (a call that ran stale code) makes the
script exit with status 1.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PHASES = ("write", "call", "rewrite", "call-rewritten")


def run_once(emulator, guest, functions):
    """One timing run: {phase: ns per function}."""
    done = subprocess.run([emulator, guest, "time", str(functions)], capture_output=True,
                          text=True, timeout=600)
    if done.returncode != 0:
        sys.exit("%d functions: exit status %d, output %r %r" %
                 (functions, done.returncode, done.stdout, done.stderr))
    figures = dict(re.findall(r"([a-z-]+) ([0-9.]+) ns", done.stdout))
    return {phase: float(figures[phase]) for phase in PHASES}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"), help="build directory")
    parser.add_argument("--runs", type=int, default=5, help="runs per function count (median)")
    parser.add_argument("--functions", type=int, nargs="+", default=[10000, 50000, 100000])
    parser.add_argument("--emulator", help="emulator to run (default: zorv-m68k of the build directory)")
    parser.add_argument("--no-build", action="store_true", help="do not run ninja first")
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    emulator = os.path.abspath(options.emulator) if options.emulator else os.path.join(build, "zorv-m68k")
    target = "bench-code-rewrite-5475"
    if not options.no_build:
        subprocess.run(["ninja", "-C", build, "zorv-m68k", target], check=True,
                       stdout=subprocess.DEVNULL)
    guest = os.path.join(build, "tests", "guest", "m68k", target)

    print("%10s %14s %14s %14s %14s" % (("functions",) + tuple(p + " ns" for p in PHASES)))
    for functions in options.functions:
        samples = [run_once(emulator, guest, functions) for _ in range(options.runs)]
        medians = [statistics.median(s[phase] for s in samples) for phase in PHASES]
        print("%10d %14.1f %14.1f %14.1f %14.1f" % ((functions,) + tuple(medians)))


if __name__ == "__main__":
    main()
