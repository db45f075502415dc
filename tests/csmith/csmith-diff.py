#!/usr/bin/env python3
"""Random C programs: the host build and the emulated guest builds must agree.

For every seed, csmith generates a program (with the options below: small
functions, no unions, whose bytes the host and the big-endian guest would
read differently; its constants' L suffixes dropped, see LONG_CONSTANT),
which is built for the host (cc -O1) and run with a timeout; a seed whose host run does not end in time is skipped.  The program
is then built through the guest kit (newlib, the kit's flags and start-up,
the provenance check) for each flavour (5475, 5208) at each optimisation
level (-O0, -O2), run under zorv-m68k on the flavour's first model, and its
output (the checksum) and exit status compared with the host run's.

    tests/csmith/csmith-diff.py --build build --seeds 1-300 -j4
    tests/csmith/csmith-diff.py --config build/tests/csmith/guest-kit.config --seeds 7 12

Exit status 0 when every seed agrees (or is skipped), 1 on any mismatch;
with --keep DIR the sources and builds of the mismatching seeds are kept.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# Small programs that end quickly; unions left out (their members overlay
# differently in a big-endian guest).
CSMITH_OPTIONS = ["--no-unions", "--max-funcs", "6", "--max-block-depth", "3", "--max-array-len-per-dim", "6"]
HOST_TIMEOUT = 2.0
# The emulated run may take this many times the host run, and at least the
# floor (an -O0 guest build under a loaded machine is slow).
EMULATED_FACTOR = 100.0
EMULATED_FLOOR = 60.0
OPT_LEVELS = ["-O0", "-O2"]
# csmith writes constants with the suffixes L and UL, whose type (long) has
# 64 bits on the host and 32 on the guest, which changes the conversions
# around them (a negative int64_t compared with 1UL).  On the 32-bit guest
# a constant means the same without the L, and on the host it then has the
# guest's type too; LL and ULL stay.
LONG_CONSTANT = re.compile(r"\b(0[xX][0-9a-fA-F]+|[0-9]+)([uU]?)[lL]\b")


def drop_long_suffixes(path):
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(LONG_CONSTANT.sub(r"\1\2", text))


def read_config(path):
    config = {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if "=" in line:
                key, value = line.split("=", 1)
                config[key] = value
    return config


def config_list(config, key):
    value = config[key]
    return value.split("|") if value else []


def parse_seeds(words):
    seeds = []
    for word in words:
        for part in word.split(","):
            if "-" in part:
                first, last = part.split("-", 1)
                seeds.extend(range(int(first), int(last) + 1))
            elif part:
                seeds.append(int(part))
    return seeds


def run(command, timeout, **kwargs):
    """(exit status or None on timeout, stdout, stderr, seconds)."""
    start = time.perf_counter()
    try:
        child = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired as e:
        return None, e.stdout or b"", e.stderr or b"", time.perf_counter() - start
    return child.returncode, child.stdout, child.stderr, time.perf_counter() - start


def build_guest(config, flavour, opt, source, directory):
    """Builds source through the kit; returns (program, None) or (None, error text)."""
    stem = os.path.join(directory, "guest-%s%s" % (flavour, opt))
    obj = stem + ".o"
    compile_command = config_list(config, flavour + ".compile") + [
        opt, "-w", "-I" + config["csmith_include"], "-c", source, "-o", obj]
    link_command = config_list(config, flavour + ".link") + [
        "-Wl,-Map=" + stem + ".map", "-o", stem + ".unchecked", config[flavour + ".crt0"]] + config_list(
        config, flavour + ".start_objects") + [obj, "-Wl,--start-group"] + config_list(
        config, flavour + ".libraries") + ["-Wl,--end-group"]
    check_command = [config["check"], "--cpu", flavour, "--map", stem + ".map", stem + ".unchecked"]
    for step, command in (("compile", compile_command), ("link", link_command), ("provenance check", check_command)):
        status, out, err, _ = run(command, 300)
        if status != 0:
            return None, "%s failed (%s):\n%s\n%s" % (step, " ".join(command), out.decode(errors="replace"),
                                                     err.decode(errors="replace"))
    os.rename(stem + ".unchecked", stem)
    return stem, None


def check_seed(config, seed, flavours, keep):
    """Returns (seed, verdict, details, seconds): verdict "ok", "skip" or "MISMATCH"."""
    start = time.perf_counter()
    try:
        seed, verdict, details = check_seed_in(config, seed, flavours, keep)
    except OSError as e:
        # A tool that cannot be run fails the seed, not the whole check.
        verdict, details = "MISMATCH", "%s: %s" % (type(e).__name__, e)
    return seed, verdict, details, time.perf_counter() - start


def check_seed_in(config, seed, flavours, keep):
    directory = tempfile.mkdtemp(prefix="zorv-csmith-%d-" % seed)
    failed = False
    try:
        source = os.path.join(directory, "csmith-%d.c" % seed)
        # csmith writes platform.info into its working directory.
        status, _, err, _ = run([config["csmith"], "--seed", str(seed), "-o", source] + CSMITH_OPTIONS, 120,
                                cwd=directory)
        if status != 0:
            return seed, "skip", "csmith failed: " + err.decode(errors="replace")
        drop_long_suffixes(source)
        host = os.path.join(directory, "host")
        status, _, err, _ = run([config["host_cc"], "-O1", "-w", "-I" + config["csmith_include"], "-o", host,
                                 source], 300)
        if status != 0:
            return seed, "skip", "host build failed: " + err.decode(errors="replace")
        host_status, host_out, _, seconds = run([host], HOST_TIMEOUT)
        if host_status is None:
            return seed, "skip", "host run longer than %.0f s" % HOST_TIMEOUT
        timeout = max(EMULATED_FLOOR, EMULATED_FACTOR * seconds)
        details = []
        for flavour in flavours:
            model = config_list(config, flavour + ".models")[0]
            for opt in OPT_LEVELS:
                program, error = build_guest(config, flavour, opt, source, directory)
                if error:
                    failed = True
                    details.append("%s %s: %s" % (flavour, opt, error))
                    continue
                status, out, err, _ = run([config["emulator"], "-cpu", model, program], timeout)
                if status == host_status and out == host_out:
                    continue
                failed = True
                if status is None:
                    what = "no end within %.0f s" % timeout
                else:
                    what = "exit %d (host %d), output %r (host %r)%s" % (
                        status, host_status, out[-200:], host_out[-200:],
                        (", stderr " + err.decode(errors="replace")[-300:]) if err else "")
                details.append("%s %s on %s: %s" % (flavour, opt, model, what))
        if failed and keep:
            kept = os.path.join(keep, "seed-%d" % seed)
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(directory, kept)
            details.append("kept in " + kept)
        return seed, "MISMATCH" if failed else "ok", "\n    ".join(details)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--config", help="the kit's commands (build/tests/csmith/guest-kit.config)")
    where.add_argument("--build", help="build directory (its tests/csmith/guest-kit.config)")
    parser.add_argument("--seeds", nargs="+", required=True, help="seeds: numbers and ranges (1-300,512)")
    parser.add_argument("--flavours", nargs="+", default=["5475", "5208"], help="guest flavours")
    parser.add_argument("-j", "--jobs", type=int, default=1, help="seeds checked at once")
    parser.add_argument("--keep", help="directory to keep the mismatching seeds' files in")
    options = parser.parse_args()
    config_path = options.config or os.path.join(options.build, "tests", "csmith", "guest-kit.config")
    config = read_config(config_path)
    seeds = parse_seeds(options.seeds)
    if options.keep:
        options.keep = os.path.abspath(options.keep)
        os.makedirs(options.keep, exist_ok=True)

    counts = {"ok": 0, "skip": 0, "MISMATCH": 0}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        futures = [pool.submit(check_seed, config, seed, options.flavours, options.keep) for seed in seeds]
        for future in futures:
            seed, verdict, details, seconds = future.result()
            counts[verdict] += 1
            print("seed %d: %s (%.1f s)%s" % (seed, verdict, seconds, ("\n    " + details) if details else ""))
            sys.stdout.flush()
    print("%d seeds: %d agree, %d skipped, %d mismatch" % (
        len(seeds), counts["ok"], counts["skip"], counts["MISMATCH"]))
    return 1 if counts["MISMATCH"] else 0


if __name__ == "__main__":
    sys.exit(main())
