#!/usr/bin/env python3
"""Start-up benchmark: the hello guest under zorv-m68k against a trivial host program.

Runs, alternating in one run so that a change of machine load hits every side
alike, the trivial dynamically linked host C program startup-trivial-host
(bench/trivial-host.c, built by the build), `zorv-m68k -version` and the hello
guest (tests/guest/programs/hello.c, flavour 5208 by default), and prints for
each the median wall time, CPU time (user+system) and minor page faults, and
the ratios to the host program.  Goal: the hello guest within 3x of the host
program's wall time.

Every run's output and exit status are checked first; a mismatch makes the
script exit with status 1.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOAL = 3.0


def run_once(command):
    """Runs command with its output to a pipe; returns (wall s, cpu s, minor faults, status, stdout)."""
    read_end, write_end = os.pipe()
    start = time.perf_counter()
    pid = os.posix_spawn(command[0], command, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, write_end, 1),
                                       (os.POSIX_SPAWN_CLOSE, read_end)])
    os.close(write_end)
    chunks = []
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(read_end)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    return (wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt,
            os.waitstatus_to_exitcode(status), b"".join(chunks))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"), help="build directory")
    parser.add_argument("--runs", type=int, default=200, help="runs of each side (median)")
    parser.add_argument("--flavour", default="5208", help="flavour of the hello guest")
    parser.add_argument("--emulator", help="emulator to run (default: zorv-m68k of the build directory)")
    parser.add_argument("--no-build", action="store_true", help="do not run ninja first")
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    emulator = os.path.abspath(options.emulator) if options.emulator else os.path.join(build, "zorv-m68k")
    guest = "guest-hello-" + options.flavour
    if not options.no_build:
        subprocess.run(["ninja", "-C", build, "zorv-m68k", "startup-trivial-host", guest],
                       check=True, stdout=subprocess.DEVNULL)
    host = os.path.join(build, "bench", "startup-trivial-host")
    hello = os.path.join(build, "tests", "guest", "m68k", guest)
    expected_hello = b"Hello from the guest\n"
    sides = [
        ("host program", [host], expected_hello),
        ("-version", [emulator, "-version"], None),
        ("hello guest", [emulator, hello], expected_hello),
    ]
    for name, command, expected in sides:
        _, _, _, status, out = run_once(command)
        if status != 0 or (expected is not None and out != expected):
            sys.exit("%s: %s: exit status %d, output %r" % (name, " ".join(command), status, out))

    samples = {name: ([], [], []) for name, _, _ in sides}
    for _ in range(options.runs):
        for name, command, _ in sides:
            wall, cpu, faults, _, _ = run_once(command)
            for column, value in zip(samples[name], (wall, cpu, faults)):
                column.append(value)
    medians = {name: [statistics.median(column) for column in columns]
               for name, columns in samples.items()}

    print("load average at start: %.2f %.2f %.2f" % os.getloadavg())
    print("median of %d alternating runs of each; ratio = wall time / host program's" % options.runs)
    header = "%-14s %9s %9s %7s %7s" % ("run", "wall ms", "cpu ms", "faults", "ratio")
    print(header)
    print("-" * len(header))
    host_wall = medians["host program"][0]
    for name, _, _ in sides:
        wall, cpu, faults = medians[name]
        print("%-14s %9.2f %9.2f %7d %7.2f" % (name, wall * 1e3, cpu * 1e3, faults, wall / host_wall))
    ratio = medians["hello guest"][0] / host_wall
    print("hello guest / host program: %.2fx (goal %.1fx: %s)" % (ratio, GOAL, "met" if ratio <= GOAL else "not met"))


if __name__ == "__main__":
    main()
