#!/usr/bin/env python3
"""Write malformed variants of a good static m68k ELF executable.

usage: make-malformed-elves.py GOOD.elf OUTDIR

Each variant breaks one thing the loader checks (or must survive). OUTDIR
also gets "fifo", a FIFO that is no program to run."""
import os
import struct
import sys

PT_LOAD, PT_INTERP, PT_NOTE = 1, 3, 4


def phdrs(data):
    phoff, = struct.unpack_from('>I', data, 28)
    phnum, = struct.unpack_from('>H', data, 44)
    return phoff, phnum


def set_ph(data, index, field, value):
    phoff, _ = phdrs(data)
    offsets = {'type': 0, 'offset': 4, 'vaddr': 8, 'filesz': 16, 'memsz': 20, 'flags': 24}
    struct.pack_into('>I', data, phoff + 32 * index + offsets[field], value)


def get_ph(data, index, field):
    phoff, _ = phdrs(data)
    offsets = {'type': 0, 'offset': 4, 'vaddr': 8, 'filesz': 16, 'memsz': 20, 'flags': 24}
    return struct.unpack_from('>I', data, phoff + 32 * index + offsets[field])[0]


def find(data, ptype):
    _, phnum = phdrs(data)
    return [i for i in range(phnum) if get_ph(data, i, 'type') == ptype]


def section(data, index):
    shoff, = struct.unpack_from('>I', data, 32)
    return shoff + 40 * index


def symbol_sections(data):
    """The offsets of the symbol table's section header and of its string
    table's, and the file offset of the first function symbol."""
    shnum, = struct.unpack_from('>H', data, 48)
    for i in range(shnum):
        sh = section(data, i)
        if struct.unpack_from('>I', data, sh + 4)[0] == 2:  # SHT_SYMTAB
            link, = struct.unpack_from('>I', data, sh + 24)
            offset, size = struct.unpack_from('>II', data, sh + 16)
            for sym in range(offset, offset + size, 16):
                if data[sym + 12] & 0xf == 2:  # STT_FUNC
                    return sh, section(data, link), sym
    raise SystemExit('no function symbol')


def main():
    good, outdir = sys.argv[1], sys.argv[2]
    base = bytearray(open(good, 'rb').read())
    loads = find(base, PT_LOAD)
    note = find(base, PT_NOTE)[0]
    variants = {}

    variants['truncated-header'] = base[:30]

    v = bytearray(base)
    struct.pack_into('>H', v, 18, 3)
    variants['wrong-machine'] = v

    v = bytearray(base)
    struct.pack_into('>H', v, 44, 0)
    variants['no-program-headers'] = v

    # Program headers beyond the 1024-byte header buffer: a valid image.
    v = bytearray(base)
    phoff, phnum = phdrs(v)
    table = v[phoff:phoff + 32 * phnum]
    v += b'\0' * (-len(v) % 4)
    struct.pack_into('>I', v, 28, len(v))
    v += b'\0' * 2048 + table
    struct.pack_into('>I', v, 28, len(v) - len(table))
    variants['phdrs-past-buffer'] = v

    v = bytearray(base)
    struct.pack_into('>I', v, 28, 0xfffffff0)
    variants['phoff-near-4g'] = v

    v = bytearray(base)
    for i in loads:
        set_ph(v, i, 'type', PT_NOTE)
    variants['no-load'] = v

    v = bytearray(base)
    set_ph(v, note, 'type', PT_INTERP)
    set_ph(v, note, 'filesz', 0)
    variants['empty-interp'] = v

    v = bytearray(base)
    set_ph(v, note, 'type', PT_INTERP)
    set_ph(v, note, 'filesz', 0xfffffff0)
    variants['huge-interp'] = v

    v = bytearray(base)
    set_ph(v, note, 'type', PT_INTERP)
    set_ph(v, note, 'offset', 0xfffffff8)
    set_ph(v, note, 'filesz', 16)
    variants['interp-offset-near-4g'] = v

    v = bytearray(base)
    set_ph(v, loads[1], 'vaddr', 0xf8002110)
    variants['segment-outside-reservation'] = v

    v = bytearray(base)
    set_ph(v, loads[1], 'memsz', 0xfffff000)
    variants['segment-wraps'] = v

    v = bytearray(base)
    set_ph(v, loads[1], 'filesz', get_ph(v, loads[1], 'memsz') + 1)
    variants['filesz-above-memsz'] = v

    # A bss part in a read-only segment: the loader must clear it, not crash.
    v = bytearray(base)
    set_ph(v, loads[0], 'memsz', get_ph(v, loads[0], 'filesz') + 0x3000)
    set_ph(v, loads[0], 'flags', 4)
    variants['readonly-bss'] = v

    # Broken symbol tables, read only for the debug log: the load must
    # neither read outside the tables nor let names run past the strings.
    symtab, strtab, func = symbol_sections(base)
    v = bytearray(base)
    struct.pack_into('>I', v, symtab + 24, 0xffff)
    variants['bad-symtab-link'] = v

    v = bytearray(base)
    struct.pack_into('>I', v, func, 0xfffffff0)
    variants['bad-symbol-name'] = v

    v = bytearray(base)
    name, = struct.unpack_from('>I', v, func)
    struct.pack_into('>I', v, strtab + 20, name + 3)
    variants['unterminated-strtab'] = v

    # A file cut short inside its last segment, and a segment whose file
    # part is said to reach beyond the end of the file: load errors, never a
    # fault of the loader's own (it clears the tail of the last file page).
    last = loads[-1]
    end = get_ph(base, last, 'offset') + get_ph(base, last, 'filesz')
    variants['truncated-segment'] = bytearray(base[:end - 16])

    v = bytearray(base)
    set_ph(v, last, 'filesz', get_ph(v, last, 'filesz') + len(v))
    set_ph(v, last, 'memsz', get_ph(v, last, 'filesz') + 0x2000)
    variants['segment-beyond-eof'] = v

    # An executable whose PT_INTERP names a FIFO (made below): opening it
    # must not wait for a writer.
    fifo = os.path.abspath(os.path.join(outdir, 'fifo'))
    v = bytearray(base)
    set_ph(v, note, 'type', PT_INTERP)
    set_ph(v, note, 'offset', len(v))
    set_ph(v, note, 'filesz', len(fifo) + 1)
    v += fifo.encode() + b'\0'
    variants['interp-fifo'] = v

    os.makedirs(outdir, exist_ok=True)
    if os.path.lexists(fifo):
        os.unlink(fifo)
    os.mkfifo(fifo, 0o755)
    for name, content in variants.items():
        path = os.path.join(outdir, name + '.elf')
        with open(path, 'wb') as f:
            f.write(content)
        os.chmod(path, 0o755)


if __name__ == '__main__':
    main()
