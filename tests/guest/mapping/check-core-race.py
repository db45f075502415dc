#!/usr/bin/env python3
"""Run core-race.c's program under the emulator again and again, each time in
a fresh directory with core files allowed. Every run must end by the guest's
SIGSEGV with "core dumped" as the only message and leave one core file, and
the words that the mapping thread writes (0x5a000000 + its round, one every
64 KiB of a 32 MiB region) must all come from one round: the core shows the
mappings as they were when the guest died, not pages that a later round
mapped at the same place while the core was written. A region may share a
load segment with its neighbours of the same protection.

usage: check-core-race.py EMULATOR PROGRAM RUNS"""
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

EXPECTED = 'zorv: uncaught target signal 11 (Segmentation fault) - core dumped\n'
REGION, PAGE = 32 << 20, 8192
PT_LOAD = 1


def allow_cores():
    hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


def mixed_regions(core):
    """The load segments whose round words come from more than one round."""
    phoff, = struct.unpack_from('>I', core, 28)
    phnum, = struct.unpack_from('>H', core, 44)
    mixed = []
    for i in range(phnum):
        ptype, offset, vaddr, _, filesz, memsz, _, _ = struct.unpack_from('>8I', core, phoff + 32 * i)
        if ptype != PT_LOAD or filesz < REGION:
            continue
        words = {struct.unpack_from('>I', core, offset + at)[0] for at in range(0, filesz, PAGE)}
        rounds = sorted(w & 0xffffff for w in words if w >> 24 == 0x5a)
        if len(rounds) > 1:
            mixed.append('%08x: rounds %s' % (vaddr, rounds))
    return mixed


def one_run(emulator, program):
    workdir = tempfile.mkdtemp(prefix='core-race-')
    try:
        done = subprocess.run([emulator, '-cpu', 'any', program], cwd=workdir,
                              preexec_fn=allow_cores, capture_output=True, text=True, timeout=60)
        cores = [n for n in os.listdir(workdir) if n.endswith('.core')]
        if done.returncode != -11 or done.stderr != EXPECTED or len(cores) != 1:
            return 'status %d, %d core files, stderr %r' % (done.returncode, len(cores), done.stderr)
        with open(os.path.join(workdir, cores[0]), 'rb') as f:
            mixed = mixed_regions(f.read())
        return 'regions of several rounds: ' + ', '.join(mixed) if mixed else None
    finally:
        shutil.rmtree(workdir)


def main():
    emulator, program, runs = sys.argv[1], os.path.abspath(sys.argv[2]), int(sys.argv[3])
    if resource.getrlimit(resource.RLIMIT_CORE)[1] == 0:
        print('skipped: the hard core-size limit is 0')
        return 0
    failures = 0
    for run in range(runs):
        problem = one_run(emulator, program)
        if problem:
            failures += 1
            print('run %d: %s' % (run, problem))
    print('%d passed, %d failed' % (runs - failures, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
