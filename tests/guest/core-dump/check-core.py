#!/usr/bin/env python3
"""Run crash.c's program under the emulator in a fresh directory and check the
core file it leaves.

usage: check-core.py EMULATOR PROGRAM segv|abort|no-core READELF GDB

segv and abort: the emulator dies of the guest's signal and says "core
dumped"; the directory then holds exactly one core, named after the program,
the local time and the emulator's pid, readable only by its owner; readelf
accepts it without a warning; its notes hold the status with the signal, the
process information with the arguments, and the auxiliary vector; the
writable page the guest ran code from is a writable load segment; gdb finds
the guest's registers and memory in it. no-core: RLIMIT_CORE 0 leaves no file
and no "core dumped"."""
import os
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

PT_LOAD, PT_NOTE = 1, 4
NT_PRSTATUS, NT_PRPSINFO, NT_AUXV = 1, 3, 6


def fail(message):
    print('FAIL: ' + message)
    sys.exit(1)


def notes_and_loads(core):
    phoff, = struct.unpack_from('>I', core, 28)
    phnum, = struct.unpack_from('>H', core, 44)
    notes, loads = [], []
    for i in range(phnum):
        ptype, offset, vaddr, _, filesz, memsz, flags, _ = struct.unpack_from(
            '>8I', core, phoff + 32 * i)
        if ptype == PT_LOAD:
            loads.append((vaddr, memsz, filesz, flags, offset))
        elif ptype == PT_NOTE:
            at = offset
            while at < offset + filesz:
                namesz, descsz, ntype = struct.unpack_from('>III', core, at)
                name_end = at + 12 + ((namesz + 3) & ~3)
                notes.append((ntype, core[name_end:name_end + descsz]))
                at = name_end + ((descsz + 3) & ~3)
    return notes, loads


def run(emulator, program, mode, workdir):
    limit = 0 if mode == 'no-core' else resource.getrlimit(resource.RLIMIT_CORE)[1]

    def child():
        resource.setrlimit(resource.RLIMIT_CORE,
                           (limit, resource.getrlimit(resource.RLIMIT_CORE)[1]))

    args = [emulator, program] + (['abort'] if mode == 'abort' else [])
    before = time.time()
    proc = subprocess.Popen(args, cwd=workdir, preexec_fn=child, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    proc.stdout_text, proc.stderr_text = proc.communicate(timeout=60)
    return proc, before


def main():
    emulator, program, mode, readelf, gdb = sys.argv[1:6]
    emulator = os.path.abspath(emulator)
    program = os.path.abspath(program)
    workdir = tempfile.mkdtemp(prefix='zorv-core-')
    try:
        check(emulator, program, mode, readelf, gdb, workdir)
    finally:
        shutil.rmtree(workdir)
    print('ok')


def check(emulator, program, mode, readelf, gdb, workdir):
    proc, before = run(emulator, program, mode, workdir)
    sig = signal.SIGABRT if mode == 'abort' else signal.SIGSEGV
    if proc.returncode != -sig:
        fail('emulator ended with %d, wanted signal %d; stderr: %s' %
             (proc.returncode, sig, proc.stderr_text))
    files = os.listdir(workdir)
    if mode == 'no-core':
        if files or 'core dumped' in proc.stderr_text:
            fail('RLIMIT_CORE 0 still gave %s / %r' % (files, proc.stderr_text))
        return
    if 'core dumped' not in proc.stderr_text:
        fail('no "core dumped" message: %r' % proc.stderr_text)
    base = os.path.basename(program)
    pattern = re.compile(r'zorv_%s_(\d{8}-\d{6})_%d\.core$' % (re.escape(base), proc.pid))
    if len(files) != 1 or not pattern.match(files[0]):
        fail('unexpected files %s' % files)
    stamp = pattern.match(files[0]).group(1)
    if abs(time.mktime(time.strptime(stamp, '%Y%m%d-%H%M%S')) - before) > 60:
        fail('time stamp %s is not the local time of the run' % stamp)
    path = os.path.join(workdir, files[0])
    if stat.S_IMODE(os.stat(path).st_mode) != 0o600:
        fail('core mode %o' % stat.S_IMODE(os.stat(path).st_mode))

    elf = subprocess.run([readelf, '-a', '-W', path], capture_output=True, text=True)
    if elf.returncode != 0 or elf.stderr:
        fail('readelf: %d %s' % (elf.returncode, elf.stderr))
    if 'CORE (Core file)' not in elf.stdout or 'MC68000' not in elf.stdout:
        fail('readelf header:\n' + elf.stdout)

    core = open(path, 'rb').read()
    notes, loads = notes_and_loads(core)
    types = [n[0] for n in notes]
    if types != [NT_PRSTATUS, NT_PRPSINFO, NT_AUXV]:
        fail('note types %s' % types)
    status, psinfo, auxv = (n[1] for n in notes)
    if len(status) != 154 or struct.unpack_from('>I', status, 0)[0] != sig or \
            struct.unpack_from('>H', status, 12)[0] != sig:
        fail('status note: %s' % status.hex())
    args = program + (' abort' if mode == 'abort' else '')
    want_args = (args + ' ')[:79].encode()
    if psinfo[28:44].rstrip(b'\0') != base[:16].encode() or \
            psinfo[44:44 + len(want_args) + 1] != want_args + b'\0':
        fail('process information: %r %r' % (psinfo[28:44], psinfo[44:]))
    if struct.unpack_from('>I', psinfo, 12)[0] != proc.pid:
        fail('process information pid')
    if len(auxv) % 8 or auxv[-8:] != bytes(8):
        fail('auxiliary vector %s' % auxv.hex())

    page = int(re.search(r'code page ([0-9a-f]+)', proc.stdout_text).group(1), 16)
    segment = [l for l in loads if l[0] <= page < l[0] + l[1]]
    if not segment or segment[0][3] != 7 or segment[0][2] != segment[0][1]:
        fail('the written-and-run page %x is in %s' % (page, segment))
    text = [l for l in loads if l[3] == 5 and l[2] == 0]
    if not text:
        fail('no executable image left out of the dump: %s' % loads)

    commands = ['info registers pc sp d3', 'x/wx &marker']
    if mode == 'segv':
        commands += ['p $sp == saved_sp', 'p $pc == &fault_insn']
    # The guest kit's programs carry no ABI note: name the OS ABI for gdb.
    commands = ['set osabi GNU/Linux', 'file ' + program, 'core-file ' + path] + commands
    argv = [gdb, '-nx', '-batch'] + sum((['-ex', c] for c in commands), [])
    out = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    text = out.stdout
    wanted = [r'0x[0-9a-f]+ <marker>:\s+0xc0dec0de', r'sp\s+0x[0-9a-f]+']
    if mode == 'segv':
        wanted += [r'd3\s+0x5eed0003', r'\$1 = 1', r'\$2 = 1', 'signal SIGSEGV']
    else:
        # The kill call that raised it.
        wanted += [r'pc\s+0x[0-9a-f]+\s+0x[0-9a-f]+ <zg_syscall\+', 'signal SIGABRT']
    for w in wanted:
        if not re.search(w, text + out.stderr):
            fail('gdb output lacks %r:\n%s\n%s' % (w, text, out.stderr))


if __name__ == '__main__':
    main()
