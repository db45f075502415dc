#!/usr/bin/env python3
"""Start-up benchmark: the hello guest under zorv-m68k against a trivial host program.

Runs, alternating in one run so that a change of machine load hits every side
alike, the trivial dynamically linked host C program startup-trivial-host
(bench/trivial-host.c, built by the build), `zorv-m68k -version` and the hello
guest (tests/guest/programs/hello.c, flavour 5208 by default), and prints for
each the median wall time, CPU time (user+system) and minor page faults, and
the ratios to the host program.  Goal: the hello guest within 3x of the host
program's wall time.

With --instructions, the hello guest and the newlib printf hello
(tests/guest/programs/printf-hello.c) also run once each under valgrind's
callgrind, which gives exact host-instruction counts whatever the machine's
load: the whole process, the part spent translating blocks (tb_translate),
the blocks translated and the cost per block, and for the printf hello the
share of each stage of translation (front end, optimiser passes, liveness,
register allocation and code emission).  --runs 0 leaves out the timing.

Every run's output and exit status are checked first; a mismatch makes the
script exit with status 1.
"""

import argparse
import os
import re
import statistics
import subprocess
import shutil
import sys
import tempfile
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


# Stages of translation, by function name (inclusive costs): the front end,
# then the code generator's passes in the order it runs them.
STAGES = [
    ("front end (guest decoding to ops)", "m68k_translate_block"),
    ("  op argument check", "m68k_check_op_arguments"),
    ("code generator", "codegen_generate"),
    ("  constant folding", "tcg_constant_folding"),
    ("  op start index", "op_starts_index"),
    ("  copy forwarding", "forward_copies"),
    ("  pinned outputs", "pinned_outputs_direct"),
    ("  liveness", "liveness_analysis"),
    ("  memory updates", "mark_memory_updates"),
    ("  entry-dead globals", "entry_dead_globals"),
    ("  allocation and emission", "codegen_pass"),
    ("    op allocation", "regalloc_op"),
    ("    block-end write-back", "regalloc_block_end"),
    ("    x86 emission", "x86_emit_op"),
]


def callgrind_calls(out_file):
    """Inclusive cost and call count of every called function, summed over its
    call sites, from a callgrind output file: {name: [calls, cost]}."""
    names = {}
    arcs = {}
    callee = None
    pending = False
    with open(out_file, errors="replace") as f:
        for line in f:
            if line.startswith("cfn="):
                m = re.match(r"cfn=\((\d+)\)(?: (.*))?", line.rstrip("\n"))
                if m.group(2) is not None:
                    names[m.group(1)] = m.group(2)
                callee = names.get(m.group(1))
            elif line.startswith("fn="):
                m = re.match(r"fn=\((\d+)\)(?: (.*))?", line.rstrip("\n"))
                if m and m.group(2) is not None:
                    names[m.group(1)] = m.group(2)
            elif line.startswith("calls="):
                calls = int(line[6:].split()[0])
                pending = True
            elif pending:
                pending = False
                fields = line.split()
                row = arcs.setdefault(callee.split("(")[0].split("::")[-1], [0, 0])
                row[0] += calls
                row[1] += int(fields[1]) if len(fields) > 1 else 0
    return arcs


def translation_counts(emulator, guest, expected):
    """Runs guest once under callgrind; returns (total, translation, blocks, stages)."""
    with tempfile.TemporaryDirectory(prefix="zorv-startup-") as directory:
        out_file = os.path.join(directory, "callgrind.out")
        child = subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=no", "--smc-check=all",
                                "--callgrind-out-file=" + out_file, emulator, guest],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if child.returncode != 0 or child.stdout != expected:
            sys.exit("%s under callgrind: exit status %d, output %r" % (guest, child.returncode, child.stdout))
        with open(out_file, errors="replace") as f:
            total = int(re.search(r"^(?:summary|totals):\s*(\d+)", f.read(), re.M).group(1))
        arcs = callgrind_calls(out_file)
    blocks, translation = arcs.get("tb_translate", [0, 0])
    return total, translation, blocks, {name: arcs.get(name, [0, 0])[1] for _, name in STAGES}


def print_instructions(emulator, build):
    if not shutil.which("valgrind"):
        sys.exit("--instructions needs valgrind")
    guests = [("hello guest", "guest-hello-5208", b"Hello from the guest\n"),
              ("printf hello", "guest-printf-hello-5208", b"Hello from printf with 0 argument(s)\n")]
    print("host instructions (callgrind, exact): whole process, translating, blocks, per block")
    header = "%-14s %12s %12s %7s %9s" % ("run", "process", "translating", "blocks", "per block")
    print(header)
    print("-" * len(header))
    stages = None
    for name, target, expected in guests:
        total, translation, blocks, stages = translation_counts(
            emulator, os.path.join(build, "tests", "guest", "m68k", target), expected)
        print("%-14s %12d %12d %7d %9d" % (name, total, translation, blocks, translation // max(blocks, 1)))
    print("printf hello, translation by stage (inclusive; an inlined stage counts in its caller):")
    for label, name in STAGES:
        if stages[name] == 0:
            print("  %-38s %12s  (not run, or inlined)" % (label, "-"))
        else:
            print("  %-38s %12d %6.1f%%" % (label, stages[name], 100.0 * stages[name] / max(translation, 1)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"), help="build directory")
    parser.add_argument("--runs", type=int, default=200, help="runs of each side (median)")
    parser.add_argument("--flavour", default="5208", help="flavour of the hello guest")
    parser.add_argument("--emulator", help="emulator to run (default: zorv-m68k of the build directory)")
    parser.add_argument("--no-build", action="store_true", help="do not run ninja first")
    parser.add_argument("--instructions", action="store_true",
                        help="also count host instructions with callgrind: process, translation, per block")
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    emulator = os.path.abspath(options.emulator) if options.emulator else os.path.join(build, "zorv-m68k")
    guest = "guest-hello-" + options.flavour
    if not options.no_build:
        subprocess.run(["ninja", "-C", build, "zorv-m68k", "startup-trivial-host", guest,
                        "guest-printf-hello-5208"],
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

    if options.instructions:
        print_instructions(emulator, build)
    if options.runs <= 0:
        return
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
