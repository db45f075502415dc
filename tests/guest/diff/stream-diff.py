#!/usr/bin/env python3
"""Runs the random-stream program over a range of seeds under the default
translation, -singlestep (the reference), ZORV_PINNED_REGS=0 (no address
register pinned), ZORV_PINNED_DREGS=0 (no data register in a host
register at block ends) and ZORV_PINNED_DREGS=4 (D0-D3 there, more than the
default), and compares their lines stream by stream. Also
fails on a line that the program marks itself (a fault that the stream's
result could see, a lost A5 toggle).

ZORV_DIFF_STREAMS=N overrides --count (a long run). --storms runs switch
storms only, each in a run of its own."""
import argparse
import os
import subprocess
import sys

MODES = [
    ("singlestep", ["-singlestep"], {}),
    ("default", [], {}),
    ("unpinned", [], {"ZORV_PINNED_REGS": "0"}),
    ("no-dregs", [], {"ZORV_PINNED_DREGS": "0"}),
    ("all-dregs", [], {"ZORV_PINNED_DREGS": "4"}),
]
MARKS = ("FAULT-VISIBLE", "A5-TOGGLE-LOST")
# Streams per run of the program: a run that dies is retried stream by
# stream from its first missing seed, so one death costs one chunk.
CHUNK = 20


def run(args, mode, first, count):
    name, options, env_extra = mode
    env = dict(os.environ)
    env.pop("ZORV_PINNED_REGS", None)
    env.pop("ZORV_PINNED_DREGS", None)
    env.pop("ZORV_SINGLESTEP", None)
    env.update(env_extra)
    command = [args.emulator, "-cpu", args.cpu] + options + [args.program, str(first), str(count)]
    if args.storms:
        command.append("storm")
    try:
        p = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=args.timeout)
        status = p.returncode
        out, err = p.stdout, p.stderr
    except subprocess.TimeoutExpired as e:
        status, out, err = "timeout", e.stdout or b"", e.stderr or b""
    lines = {}
    # Only whole lines: a run that dies mid-stream leaves that stream's line cut.
    for line in out.decode(errors="replace").split("\n")[:-1]:
        seed = line.split(" ", 1)[0]
        if seed.isdigit():
            lines[int(seed)] = line
    return lines, status, err.decode(errors="replace").strip()


def collect(args, mode, first, count):
    """The line of every seed, or the way the run ended where it had none."""
    result = {}
    seed = first
    while seed < first + count:
        n = min(1 if args.storms else CHUNK, first + count - seed)
        lines, status, err = run(args, mode, seed, n)
        result.update(lines)
        missing = [s for s in range(seed, seed + n) if s not in lines]
        if status == 0 and not missing:
            seed += n
            continue
        # The first seed without a line is the one the run died in.
        bad = missing[0] if missing else seed + n - 1
        result[bad] = "%d DIED status %s: %s" % (bad, status, err[-300:])
        seed = bad + 1
    return result


def describe(a, b):
    wa, wb = a.split(), b.split()
    diffs = [i for i in range(min(len(wa), len(wb))) if wa[i] != wb[i]]
    return ", ".join("word %d: %s vs %s" % (i, wa[i], wb[i]) for i in diffs[:8])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--cpu", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--first", type=int, default=1)
    parser.add_argument("--count", type=int, default=60)
    parser.add_argument("--timeout", type=int, default=300)
    parser.add_argument("--storms", action="store_true",
                        help="switch storms only, each in a run of its own")
    args = parser.parse_args()
    count = int(os.environ.get("ZORV_DIFF_STREAMS", args.count))

    results = {mode[0]: collect(args, mode, args.first, count) for mode in MODES}
    reference = results["singlestep"]
    failures = 0
    for seed in range(args.first, args.first + count):
        ref = reference.get(seed, "%d (no line)" % seed)
        bad = []
        for name, _, _ in MODES:
            line = results[name].get(seed, "%d (no line)" % seed)
            if name != "singlestep" and line != ref:
                bad.append("  %s differs from singlestep (%s)\n    %s\n    %s" %
                           (name, describe(ref, line), ref, line))
            if any(m in line for m in MARKS) or "DIED" in line:
                bad.append("  %s: %s" % (name, line))
        if bad:
            failures += 1
            if failures <= 5:
                print("stream %d:" % seed)
                print("\n".join(bad))
                print("  again: %s -cpu %s [-singlestep] %s %d 1%s" %
                      (args.emulator, args.cpu, args.program, seed, " storm" if args.storms else ""))
                print("  with the streams before it: %s -cpu %s %s %d %d" %
                      (args.emulator, args.cpu, args.program, args.first, seed - args.first + 1))
                print("  its words: %s -cpu %s %s %d 1 list" %
                      (args.emulator, args.cpu, args.program, seed))
                print("  (decode them: xxd -r -p into a file, then m68k-linux-gnu-objdump "
                      "-D -b binary -m m68k:cfv4e)")
    print("%d streams, %d differ" % (count, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
