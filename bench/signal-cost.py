#!/usr/bin/env python3
"""Signal-cost benchmark: what one asynchronous guest signal costs.

Runs bench/guest-programs/signal-cost.c (flavour 5475) under zorv-m68k, and
its host build natively, on a busy loop of fixed work while an interval timer
sends SIGALRM every --period microseconds (100 and 200 by default) to a
handler that only counts, and once without the timer.  The cost of one
signal is the difference to the run without the timer divided by the signals
received:

- Time: CPU time (user + system) of the whole process, runs with and without
  the timer alternating, --runs of each (5 by default), medians compared; the
  load average is printed beside each figure (on these machines a time
  without its load is no result).  --cpu N pins the runs to one CPU.
- Instructions: with --instructions, the same difference under valgrind's
  callgrind (smaller work; callgrind slows a run some fifty times, so the same
  period sends many more signals per work): exact host instructions per
  signal, which do not depend on the load.  System time is not in it.  Beside
  it, the same without the translation of guest code (tb_translate): each
  new point where a signal interrupts the loop, and the handler, are
  translated once, which a run with few signals (as under callgrind) counts
  as much as the signals themselves.

A run whose
result differs from the run without the timer makes the script exit with
status 1.
"""

import argparse
import importlib.util
import os
import re
import statistics
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(REPO, "bench", "guest-programs", "signal-cost.c")
TARGET = "bench-signal-cost-5475"

_spec = importlib.util.spec_from_file_location("guest_vs_native", os.path.join(REPO, "bench", "guest-vs-native.py"))
gvn = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(gvn)


def parse(out):
    """(signals, result) from the program's output."""
    m = re.search(rb"signals (\d+)\nresult ([0-9a-f]+)", out)
    if not m:
        sys.exit("unexpected output %r" % out)
    return int(m.group(1)), m.group(2)


def timed(command, runs, period):
    """Median CPU seconds of runs with the timer and without, alternating, and the median signal
    count and the result (checked to be the same in every run)."""
    cpu = {0: [], period: []}
    signals, results = [], set()
    for _ in range(runs):
        for p in (0, period):
            _, seconds, status, out, err = gvn.run_once(command + [str(p)])
            gvn.check_status(command, status, err)
            n, result = parse(out)
            results.add(result)
            cpu[p].append(seconds)
            if p:
                signals.append(n)
    if len(results) != 1:
        sys.exit("%s: the timer changed the result: %s" % (" ".join(command), sorted(results)))
    return statistics.median(cpu[0]), statistics.median(cpu[period]), statistics.median(signals)


def translation_count(out_file):
    """Host instructions inside tb_translate (inclusive) in a callgrind output; 0 for a native
    run."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--auto=no", "--threshold=100",
                           out_file], stdout=subprocess.PIPE, check=True).stdout
    m = re.search(rb"^\s*([\d,]+) .*:tb_translate \[", text, re.M)
    return int(m.group(1).replace(b",", b"")) if m else 0


def counted(command, period, valgrind_options):
    """Host instructions per signal under callgrind, the same outside translation, and the signals
    received."""
    with tempfile.TemporaryDirectory(prefix="zorv-sigbench-") as directory:
        runs = {}
        for p in (0, period):
            count, status, out, err, out_file = gvn.callgrind(command + [str(p)], directory,
                                                              valgrind_options)
            gvn.check_status(command, status, err)
            runs[p] = (count, parse(out), translation_count(out_file))
    if runs[0][1][1] != runs[period][1][1]:
        sys.exit("%s: the timer changed the result under callgrind" % " ".join(command))
    signals = max(runs[period][1][0], 1)
    total = runs[period][0] - runs[0][0]
    return total / signals, (total - (runs[period][2] - runs[0][2])) / signals, signals


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"), help="build directory")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each kind (median); 0: none")
    parser.add_argument("--period", type=int, nargs="+", default=[100, 200], help="timer periods in microseconds")
    parser.add_argument("--work", type=int, default=20000000, help="loop rounds of the timed runs")
    parser.add_argument("--insn-work", type=int, default=1000000, help="loop rounds of the callgrind runs")
    parser.add_argument("--instructions", action="store_true", help="count host instructions with callgrind")
    parser.add_argument("--cpu", type=int, help="pin the runs to this CPU")
    parser.add_argument("--emulator", help="emulator to run (default: zorv-m68k of the build directory)")
    parser.add_argument("--no-build", action="store_true", help="do not run ninja first")
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    emulator = os.path.abspath(options.emulator) if options.emulator else os.path.join(build, "zorv-m68k")
    if not options.no_build:
        subprocess.run(["ninja", "-C", build, "zorv-m68k", TARGET], check=True, stdout=subprocess.DEVNULL)
    guest = os.path.join(build, "tests", "guest", "m68k", TARGET)
    with tempfile.TemporaryDirectory(prefix="zorv-sigbench-") as directory:
        native = os.path.join(directory, "signal-cost")
        subprocess.run(["cc", "-O2", "-o", native, SOURCE], check=True)
        pin = ["taskset", "-c", str(options.cpu)] if options.cpu is not None else []
        sides = (("native", pin + [native], ()),
                 ("emulated", pin + [emulator, "-cpu", gvn.MODELS["5475"], guest], gvn.EMULATOR_VALGRIND_OPTIONS))
        print("cost per signal = (with timer - without) / signals")
        for period in options.period:
            for side, command, valgrind_options in sides:
                line = "%-8s period %4d us:" % (side, period)
                if options.runs:
                    load = os.getloadavg()[0]
                    without, with_timer, signals = timed(command + [str(options.work)], options.runs,
                                                         period)
                    line += " %7.2f us/signal (%d signals, cpu %.3f s vs %.3f s, load %.2f-%.2f)" % (
                        1e6 * (with_timer - without) / max(signals, 1), signals, with_timer, without, load,
                        os.getloadavg()[0])
                if options.instructions:
                    per_signal, untranslated, signals = counted(
                        command[len(pin):] + [str(options.insn_work)], period, valgrind_options)
                    line += " %9.0f insn/signal, %.0f outside translation (callgrind, %d signals)" % (
                        per_signal, untranslated, signals)
                print(line, flush=True)


if __name__ == "__main__":
    main()
