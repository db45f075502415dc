#!/usr/bin/env python3
"""Run core-faults.c's program under the emulator in a fresh directory: it
dies of SIGSEGV with a page that faults on the host. The core must be
complete (every load segment's bytes within the file), the faulting page a
load segment of its full size holding zeros, and the page before it the
bytes the program wrote.

usage: check-core-faults.py EMULATOR PROGRAM"""
import importlib
import os
import resource
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'core-dump'))
core_check = importlib.import_module('check-core')
fail = core_check.fail


def byte_at(core, loads, address, length):
    for vaddr, memsz, filesz, offset in loads:
        if vaddr <= address and address + length <= vaddr + filesz:
            return core[offset + address - vaddr:offset + address - vaddr + length]
    fail('no dumped segment holds %08x' % address)


def main():
    emulator, program = (os.path.abspath(a) for a in sys.argv[1:3])
    workdir = tempfile.mkdtemp(prefix='zorv-core-faults-')
    try:
        hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
        proc = subprocess.run(
            [emulator, program], cwd=workdir, capture_output=True, text=True, timeout=60,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (hard, hard)))
        if proc.returncode != -11 or 'core dumped' not in proc.stderr:
            fail('ended with %d, stderr %r' % (proc.returncode, proc.stderr))
        page = int(proc.stdout.split('fault page ')[1].split()[0], 16)
        cores = [f for f in os.listdir(workdir) if f.endswith('.core')]
        if len(cores) != 1:
            fail('core files %s' % cores)
        core = open(os.path.join(workdir, cores[0]), 'rb').read()
        loads = [(vaddr, memsz, filesz, offset)
                 for vaddr, memsz, filesz, _, offset in core_check.notes_and_loads(core)[1]]
        end = max(offset + filesz for _, _, filesz, offset in loads)
        if len(core) < end:
            fail('core is %d bytes, its segments end at %d' % (len(core), end))
        if byte_at(core, loads, page, 8192) != bytes(8192):
            fail('the faulting page is not zeros')
        if byte_at(core, loads, page - 8, 8) != bytes(range(0xa8, 0xa0, -1)):
            fail('the page before it: %s' % byte_at(core, loads, page - 8, 8).hex())
    finally:
        shutil.rmtree(workdir)
    print('ok')


if __name__ == '__main__':
    main()
