#!/usr/bin/env python3
"""Guest-versus-native benchmark.

Builds the compute programs of bench/guest-programs for the host (cc -O2) and
for ColdFire (the guest kit's targets bench-<name>-<flavour>, -O2) and times
each natively and under zorv-m68k.

- Sizing: every program runs on an input large enough that its native run
  takes at least --min-native seconds (0.3 by default), so that the figures
  time the work and not the start-up.  The table below gives inputs that do so
  on an unloaded machine; when a native run is shorter, the input is doubled
  (in work) until it is not, and the inputs used are printed.
- Timing: native and emulated runs alternate (native, emulated, native, ...),
  --runs of each (5 by default), and the medians are compared, so that a
  change of machine load hits both sides alike.  Wall-clock and CPU
  (user+system) ratios are both printed, and the ratio of the fastest CPU
  times ("best"): on a shared machine, whose load comes in bursts that slow
  some runs by a third, the fastest run of each side is the steadiest figure.
- Summary: the geometric mean of the integer programs' ratios, and the groups
  of FPU (5475) and soft-float (5208) programs; arith64 (64-bit arithmetic on
  the 32-bit guest, which takes several guest instructions per host one) is
  a group of its own, and so is calls (calls, returns and dispatch through a
  register, as a bytecode interpreter makes them, whose cost is mostly that
  of finding the next block).
- Code quality: with --profile (the default when perf works), one extra
  emulated run under "perf record -e cpu-clock" with the log items in_asm and
  out_asm maps the samples onto translated blocks and prints the hottest
  blocks with their guest and host instruction counts (host instructions per
  guest instruction), the share of samples in generated code and the hottest
  emulator functions outside it.

- Instructions: with --instructions, each side also runs once under
  valgrind's callgrind on a smaller fixed input (the last column of the table
  below; callgrind slows a run some fifty times), which gives the exact count
  of host instructions executed, native and emulated, and their ratio.  The
  count does not vary with the machine's load, so it is the figure to compare
  between two builds; --runs 0 leaves the timing out.
- Guest instructions: with --guest-instructions, the guest instructions
  executed (the emulator under callgrind with -singlestep, see
  count_guest_instructions) and the native program's host instructions on
  the same, still smaller, input: their ratio is the ISA's share of the
  emulated/native ratio, independent of the emulator's code quality.

Before timing, every program's emulated output and exit status must equal the
native ones; a mismatch is reported and makes the script exit with status 1.
Soft-float (5208) outputs may differ, as the guest's libgcc does not round
every product correctly: that is reported and the program is timed anyway.
"""

import argparse
import bisect
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = os.path.join(REPO, "bench", "guest-programs")

# name, group, flavours, arguments, index of the argument that scales the
# work, the power of that argument that the work grows with, the fixed
# arguments of the runs under callgrind (about a tenth of the timed work) and
# those of the guest instruction count (about a hundredth).  memcopy
# grows its buffer, not its rounds: with many rounds its time would be all in
# the in-place shift, where the guest's C library (newlib) moves backwards one
# byte at a time and the host's moves vectors, which compares the libraries
# rather than the emulator.
PROGRAMS = [
    ("sha256", "integer", ["5475"], ["40000"], 0, 1, ["4000"], ["400"]),
    ("sort", "integer", ["5475"], ["1000000"], 0, 1, ["100000"], ["10000"]),
    ("interp", "integer", ["5475"], ["60000"], 0, 1, ["6000"], ["600"]),
    ("strsearch", "integer", ["5475"], ["10000"], 0, 1, ["1000"], ["100"]),
    ("memcopy", "integer", ["5475"], ["16384", "8"], 0, 1, ["2048", "8"], ["256", "8"]),
    ("embedded", "integer", ["5475"], ["25000"], 0, 1, ["2500"], ["250"]),
    ("script", "integer", ["5475"], ["350"], 0, 1, ["35"], ["4"]),
    ("arith64", "64-bit", ["5475"], ["400"], 0, 1, ["40"], ["4"]),
    ("calls", "calls", ["5475"], ["150"], 0, 1, ["15"], ["2"]),
    ("matmul", "float", ["5475", "5208"], ["512"], 0, 3, ["256"], ["128"]),
    ("nbody", "float", ["5475", "5208"], ["2000000"], 0, 1, ["200000"], ["20000"]),
]

# The CPU model each flavour runs on.
MODELS = {"5475": "cfv4e", "5208": "m5208"}


def run_once(command):
    """Runs command; returns (wall seconds, cpu seconds, exit status, stdout, stderr)."""
    before = os.times()
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = child.communicate()
    wall = time.perf_counter() - start
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return wall, cpu, child.returncode, out, err


def scaled(args, index, power, factor):
    """args with argument index grown so that the work grows by factor."""
    grown = list(args)
    grown[index] = str(int(math.ceil(int(args[index]) * factor ** (1.0 / power))))
    return grown


def size_input(native_binary, args, index, power, min_native):
    """The arguments (from args upwards) whose native run takes min_native seconds or more."""
    for _ in range(12):
        wall = min(run_once([native_binary] + args)[0] for _ in range(2))
        if wall >= min_native:
            return args
        factor = max(2.0, 1.2 * min_native / max(wall, 1e-3))
        args = scaled(args, index, power, factor)
    return args


def check_status(command, status, err):
    if status != 0:
        sys.exit("%s: exit status %d\n%s" % (" ".join(command), status, err.decode(errors="replace")))


def measure_alternating(native, emulated, runs):
    """Median wall and cpu seconds and least cpu seconds of each side, runs alternating between them."""
    samples = {"native": ([], []), "emulated": ([], [])}
    for _ in range(runs):
        for side, command in (("native", native), ("emulated", emulated)):
            wall, cpu, status, _, err = run_once(command)
            check_status(command, status, err)
            samples[side][0].append(wall)
            samples[side][1].append(cpu)
    return {side: (statistics.median(w), statistics.median(c), min(c)) for side, (w, c) in samples.items()}


# ---------------------------------------------------------------------------
# Hot blocks: perf samples mapped onto the blocks of the out_asm log
# ---------------------------------------------------------------------------

ADDRESS_LINE = re.compile(rb"^0x([0-9a-f]+):  ")


def parse_block_log(path):
    """Blocks of an in_asm,out_asm log: list of (host start, host end, guest pc, symbol,
    guest instructions, host instructions), sorted by host start."""
    blocks = []
    guest = []
    symbol = b""
    host = []
    section = None
    size = 0

    def finish():
        if section == "out" and host:
            start = host[0]
            blocks.append((start, start + size, guest[0] if guest else 0, symbol, len(guest), len(host)))

    with open(path, "rb") as f:
        for line in f:
            if line.startswith(b"IN:"):
                finish()
                section, guest, host, symbol = "in", [], [], line[3:].strip()
            elif line.startswith(b"OUT: [size="):
                section, host = "out", []
                size = int(line[len(b"OUT: [size="):].split(b"]")[0])
            elif section in ("in", "out"):
                m = ADDRESS_LINE.match(line)
                if m:
                    (guest if section == "in" else host).append(int(m.group(1), 16))
                elif not line.strip() and section == "out":
                    finish()
                    section = None
    finish()
    blocks.sort()
    return blocks


def profile(emulator, model, program, args, top):
    """Prints the hottest translated blocks of one emulated run."""
    with tempfile.TemporaryDirectory(prefix="zorv-bench-") as directory:
        log = os.path.join(directory, "blocks.log")
        data = os.path.join(directory, "perf.data")
        command = ["perf", "record", "-q", "-e", "cpu-clock", "-o", data, "--", emulator, "-cpu", model,
                   "-d", "in_asm,out_asm", "-D", log, program] + args
        if subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            print("    (perf record failed: no profile)")
            return
        script = subprocess.run(["perf", "script", "-i", data, "-F", "ip,sym"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL).stdout
        blocks = parse_block_log(log)
    starts = [b[0] for b in blocks]
    in_block = {}
    outside = {}
    total = 0
    for line in script.splitlines():
        fields = line.split(None, 1)
        if not fields:
            continue
        try:
            ip = int(fields[0], 16)
        except ValueError:
            continue
        total += 1
        i = bisect.bisect_right(starts, ip) - 1
        if i >= 0 and ip < blocks[i][1]:
            in_block[i] = in_block.get(i, 0) + 1
        else:
            name = fields[1].strip().decode(errors="replace") if len(fields) > 1 else "?"
            name = name.split("+")[0] or "?"
            outside[name] = outside.get(name, 0) + 1
    if total == 0:
        print("    (no samples)")
        return
    generated = sum(in_block.values())
    hot = sorted(in_block.items(), key=lambda kv: -kv[1])[:top]
    guest_sum = sum(blocks[i][4] * n for i, n in in_block.items())
    host_sum = sum(blocks[i][5] * n for i, n in in_block.items())
    print("    samples %d, in generated code %.1f%%; host/guest instructions, sample-weighted: %.2f" % (
        total, 100.0 * generated / total, host_sum / guest_sum if guest_sum else float("nan")))
    print("    %7s %10s %-24s %6s %6s %9s" % ("share", "guest pc", "symbol", "guest", "host", "host/guest"))
    for i, n in hot:
        start, end, pc, symbol, guest, host = blocks[i]
        print("    %6.1f%% 0x%08x %-24s %6d %6d %9.2f" % (100.0 * n / total, pc, symbol.decode(errors="replace")[:24],
                                                        guest, host, host / guest if guest else float("nan")))
    rest = sorted(outside.items(), key=lambda kv: -kv[1])[:top]
    print("    outside generated code: " + ", ".join("%s %.1f%%" % (name, 100.0 * n / total) for name, n in rest))


# ---------------------------------------------------------------------------
# Exact instruction counts: callgrind
# ---------------------------------------------------------------------------

TOTALS_LINE = re.compile(rb"^(?:summary|totals):\s*(\d+)", re.M)
# The code buffer is a static array, which valgrind does not watch for
# changed code by default; chaining patches jumps in it.
EMULATOR_VALGRIND_OPTIONS = ["--smc-check=all"]


def callgrind(command, directory, valgrind_options=()):
    """Runs command under callgrind; returns (instructions executed, exit status, stdout, stderr,
    path of the callgrind output)."""
    out_file = os.path.join(directory, "callgrind.out")
    child = subprocess.run(["valgrind", "--tool=callgrind", "--cache-sim=no", "--branch-sim=no",
                            "--callgrind-out-file=" + out_file] + list(valgrind_options) + command,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with open(out_file, "rb") as f:
        m = TOTALS_LINE.search(f.read())
    if not m:
        sys.exit("%s: no instruction total in the callgrind output\n%s" % (
            " ".join(command), child.stderr.decode(errors="replace")))
    return int(m.group(1)), child.returncode, child.stdout, child.stderr, out_file


def count_instructions(native, emulated):
    """Host instructions of the native and the emulated run (callgrind); returns (native, emulated,
    outputs equal) or None when the exit statuses differ."""
    with tempfile.TemporaryDirectory(prefix="zorv-bench-") as directory:
        native_count, native_status, native_out, err, _ = callgrind(native, directory)
        check_status(native, native_status, err)
        count, status, out, err, _ = callgrind(emulated, directory, EMULATOR_VALGRIND_OPTIONS)
    if status != native_status:
        print("    callgrind run: exit %d (native %d)" % (status, native_status))
        sys.stderr.write(err.decode(errors="replace"))
        return None
    return native_count, count, out == native_out


def block_entries(log):
    """Host addresses of the blocks' first instructions, from an out_asm log."""
    starts = []
    expect_start = False
    with open(log, "rb") as f:
        for line in f:
            if line.startswith(b"OUT: [size="):
                expect_start = True
            elif expect_start:
                m = ADDRESS_LINE.match(line)
                if m:
                    starts.append(int(m.group(1), 16))
                    expect_start = False
    return starts


def instruction_counts(callgrind_out, addresses):
    """Executions of each of addresses, from a callgrind output written with --dump-instr=yes,
    --dump-line=no and --compress-pos=no."""
    counts = dict.fromkeys(addresses, 0)
    skip = False
    # Generated code lies in no object file ("???"), where the positions are
    # addresses; in an object file they are offsets into it.
    generated = False
    with open(callgrind_out, "rb") as f:
        for line in f:
            if skip:
                # The line after calls= holds the call's inclusive cost.
                skip = False
                continue
            if line.startswith(b"calls="):
                skip = True
                continue
            if line.startswith(b"ob="):
                generated = line.strip() == b"ob=???"
                continue
            if generated and line.startswith(b"0x"):
                fields = line.split()
                address = int(fields[0], 16)
                if address in counts and len(fields) > 1:
                    counts[address] += int(fields[1])
    return counts


def count_guest_instructions(native, emulated):
    """Guest instructions executed, and the native run's host instructions, on the same input.

    With -singlestep every block holds one guest instruction and is entered
    only at its start (no loops inside blocks), so the guest instructions
    executed are the executions of the blocks' first host instructions,
    which callgrind counts per address; the out_asm log gives the addresses."""
    with tempfile.TemporaryDirectory(prefix="zorv-bench-") as directory:
        native_count, native_status, native_out, err, _ = callgrind(native, directory)
        check_status(native, native_status, err)
        log = os.path.join(directory, "blocks.log")
        emulated_with_log = emulated[:1] + ["-singlestep", "-d", "out_asm", "-D", log] + emulated[1:]
        _, status, out, err, out_file = callgrind(
            emulated_with_log, directory, EMULATOR_VALGRIND_OPTIONS + [
                "--dump-instr=yes", "--dump-line=no", "--compress-pos=no", "--compress-strings=no"])
        if status != native_status:
            print("    singlestep run: exit %d (native %d)" % (status, native_status))
            sys.stderr.write(err.decode(errors="replace"))
            return None
        starts = block_entries(log)
        if len(set(starts)) != len(starts):
            # A flush reused the code buffer: the counts per address would mix blocks.
            print("    singlestep run: the code buffer was reused, no guest count")
            return None
        guest = sum(instruction_counts(out_file, starts).values())
    return native_count, guest, out == native_out


def geometric_mean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"), help="build directory")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each side (median); 0: no timing")
    parser.add_argument("--only", nargs="*", help="program names to run")
    parser.add_argument("--flavours", nargs="*", help="flavours to run (5475, 5208)")
    parser.add_argument("--min-native", type=float, default=0.3, help="shortest native run, seconds")
    parser.add_argument("--no-build", action="store_true", help="do not run ninja first")
    parser.add_argument("--emulator", help="emulator to run (default: zorv-m68k of the build directory)")
    parser.add_argument("--instructions", action="store_true",
                        help="count host instructions with callgrind, native and emulated, on the smaller inputs")
    parser.add_argument("--guest-instructions", action="store_true",
                        help="count guest instructions (-singlestep under callgrind) against native ones")
    parser.add_argument("--profile", choices=["auto", "yes", "no"], default="auto",
                        help="profile the hottest blocks with perf (auto: when perf works)")
    parser.add_argument("--top", type=int, default=5, help="hot blocks to list per program")
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    emulator = os.path.abspath(options.emulator) if options.emulator else os.path.join(build, "zorv-m68k")
    guest_dir = os.path.join(build, "tests", "guest", "m68k")
    host_dir = os.path.join(build, "bench", "guest-vs-native")
    os.makedirs(host_dir, exist_ok=True)
    selected = [p for p in PROGRAMS if not options.only or p[0] in options.only]
    timing = options.runs > 0
    if (options.instructions or options.guest_instructions) and not shutil.which("valgrind"):
        sys.exit("--instructions and --guest-instructions need valgrind")

    def flavours_of(flavours):
        return [f for f in flavours if not options.flavours or f in options.flavours]

    if not options.no_build:
        targets = ["zorv-m68k"] + ["bench-%s-%s" % (p[0], f) for p in selected for f in flavours_of(p[2])]
        subprocess.run(["ninja", "-C", build] + targets, check=True, stdout=subprocess.DEVNULL)
    for p in selected:
        subprocess.run(["cc", "-O2", "-o", os.path.join(host_dir, p[0]),
                        os.path.join(SOURCES, p[0] + ".c"), "-lm"], check=True)
    use_perf = timing and options.profile == "yes"
    if timing and options.profile == "auto" and shutil.which("perf"):
        use_perf = subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-o", os.devnull, "true"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    print("load average at start: %.2f %.2f %.2f" % os.getloadavg())
    columns = [("%-10s", "program"), ("%-7s", "flavour")]
    if timing:
        print("median of %d alternating runs of each side; ratio = emulated / native" % options.runs)
        columns += [("%-16s", "input"), ("%9s", "native s"), ("%9s", "emul. s"), ("%7s", "ratio"), ("%7s", "cpu"),
                    ("%7s", "best"), ("%7s", "blocks")]
    if options.instructions:
        print("host instructions (callgrind, exact) on the input \"insn input\"; insn ratio = emulated / native")
        columns += [("%-12s", "insn input"), ("%14s", "native insns"), ("%14s", "emul. insns"), ("%7s", "insn r.")]
    if options.guest_instructions:
        print("guest instructions on the input \"guest input\"; guest/nat. = guest / native host instructions")
        columns += [("%-12s", "guest input"), ("%13s", "native insns"), ("%13s", "guest insns"), ("%9s", "guest/nat.")]
    header = " ".join(form % title for form, title in columns)
    print(header)
    print("-" * len(header))
    failed = False
    ratios = {}
    best_ratios = {}
    insn_ratios = {}
    guest_ratios = {}
    for name, group, flavours, args, index, power, insn_args, guest_args in selected:
        native_binary = os.path.join(host_dir, name)
        if timing:
            args = size_input(native_binary, args, index, power, options.min_native)
            native = [native_binary] + args
            _, _, native_status, native_out, _ = run_once(native)
        for flavour in flavours_of(flavours):
            model = MODELS[flavour]
            program = os.path.join(guest_dir, "bench-%s-%s" % (name, flavour))
            emulated = [emulator, "-cpu", model, program]
            kind = group if group != "float" else ("fpu" if flavour == "5475" else "soft-float")
            soft_float = kind == "soft-float"
            fields = ["%-10s" % name, "%-7s" % flavour]
            if timing:
                _, _, status, out, err = run_once(emulated + args)
                if status != native_status or (out != native_out and not soft_float):
                    failed = True
                    print("%-10s %-7s MISMATCH: exit %d (native %d), output %s" % (
                        name, flavour, status, native_status, "equal" if out == native_out else "differs"))
                    sys.stdout.flush()
                    sys.stderr.write(err.decode(errors="replace"))
                    continue
                if out != native_out:
                    # The guest's libgcc soft-float (lb1sf68) drops the bit that
                    # its multiply shifts out when it normalises a product of 2 or
                    # more, so some products round down where the host's round up;
                    # the FPU flavour must match, this one is timed anyway.
                    print("%-10s %-7s output differs from native (the guest's soft-float rounding)" % (name, flavour))
                times = measure_alternating(native, emulated + args, options.runs)
                (native_wall, native_cpu, native_best), (wall, cpu, best) = times["native"], times["emulated"]
                ratio = wall / native_wall
                best_ratio = best / native_best if native_best > 0 else float("nan")
                ratios.setdefault(kind, []).append(ratio)
                best_ratios.setdefault(kind, []).append(best_ratio)
                with tempfile.NamedTemporaryFile(prefix="zorv-bench-", suffix=".log") as log:
                    # Output goes to pipes as in the timed runs, so that the C
                    # library takes the same paths.
                    subprocess.run([emulator, "-cpu", model, "-d", "in_asm", "-D", log.name, program] + args,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
                    blocks = sum(1 for line in open(log.name, "rb") if line.startswith(b"IN:"))
                fields += ["%-16s" % " ".join(args), "%9.3f" % native_wall, "%9.3f" % wall, "%7.2f" % ratio,
                           "%7.2f" % (cpu / native_cpu if native_cpu > 0 else float("nan")), "%7.2f" % best_ratio,
                           "%7d" % blocks]
            counters = (
                (options.instructions, "callgrind", insn_args, insn_ratios, 14, 7,
                 lambda a: count_instructions([native_binary] + a, emulated + a)),
                (options.guest_instructions, "singlestep", guest_args, guest_ratios, 13, 9,
                 lambda a: count_guest_instructions([native_binary] + a, emulated + a)))
            mismatch = False
            for enabled, what, count_args, kind_ratios, width, ratio_width, counter in counters:
                if not enabled:
                    continue
                counts = counter(count_args)
                if counts is None or (not counts[2] and not soft_float):
                    mismatch = True
                    print("%-10s %-7s MISMATCH in the %s run on %s" % (name, flavour, what, " ".join(count_args)))
                    break
                native_count, count, _ = counts
                kind_ratios.setdefault(kind, []).append(count / native_count)
                fields += ["%-12s" % " ".join(count_args), "%*d" % (width, native_count), "%*d" % (width, count),
                           "%*.2f" % (ratio_width, count / native_count)]
            if mismatch:
                failed = True
                continue
            print(" ".join(fields))
            if use_perf:
                profile(emulator, model, program, args, options.top)
            sys.stdout.flush()
    print("-" * len(header))
    for kind in ("integer", "64-bit", "calls", "fpu", "soft-float"):
        parts = []
        if kind in ratios:
            values = ratios[kind]
            best = best_ratios[kind]
            parts.append("time: geometric mean %.2f, worst %.2f; best runs: %.2f, worst %.2f" % (
                geometric_mean(values), max(values), geometric_mean(best), max(best)))
        if kind in insn_ratios:
            values = insn_ratios[kind]
            parts.append("instructions: geometric mean %.2f, worst %.2f" % (geometric_mean(values), max(values)))
        if kind in guest_ratios:
            values = guest_ratios[kind]
            parts.append("guest/native instructions: geometric mean %.2f, worst %.2f" % (
                geometric_mean(values), max(values)))
        if parts:
            count = len(ratios.get(kind) or insn_ratios.get(kind) or guest_ratios[kind])
            print("%-10s (%d programs) %s" % (kind, count, "; ".join(parts)))
    print("load average at end: %.2f %.2f %.2f" % os.getloadavg())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
