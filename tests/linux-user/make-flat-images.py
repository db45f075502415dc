#!/usr/bin/env python3
"""Write bFLT images from ColdFire ELF executables linked with flat.ld and
--emit-relocs, and malformed variants of them.

usage: make-flat-images.py HELLO.elf HELLO-PCREL.elf GOT.elf OUTDIR

Program addresses are the ELF addresses (text at 0, data right after it); the
relocation records come from the R_68K_32 relocations the linker kept."""
import os
import struct
import sys

SHT_PROGBITS, SHT_SYMTAB, SHT_RELA, SHT_NOBITS = 1, 2, 4, 8
R_68K_32, R_68K_16, R_68K_8 = 1, 2, 3
FLAT_RAM, FLAT_GOTPIC, FLAT_GZIP, FLAT_GZDATA = 0x1, 0x2, 0x4, 0x8
HEADER = 64


class Elf:
    def __init__(self, path):
        self.data = open(path, 'rb').read()
        shoff, = struct.unpack_from('>I', self.data, 32)
        shnum, shstrndx = struct.unpack_from('>HH', self.data, 48)
        raw = [struct.unpack_from('>IIIIIIIIII', self.data, shoff + 40 * i) for i in range(shnum)]
        names = raw[shstrndx][4]
        self.sections = {}
        for i, s in enumerate(raw):
            end = self.data.index(b'\0', names + s[0])
            name = self.data[names + s[0]:end].decode()
            self.sections[name] = {'index': i, 'type': s[1], 'addr': s[3], 'offset': s[4],
                                   'size': s[5], 'link': s[6], 'info': s[7]}
        self.symbols = self._symbols()

    def contents(self, name):
        s = self.sections[name]
        return self.data[s['offset']:s['offset'] + s['size']]

    def _symbols(self):
        tab = self.sections['.symtab']
        strtab = [s for s in self.sections.values() if s['index'] == tab['link']][0]
        out = {}
        for off in range(tab['offset'], tab['offset'] + tab['size'], 16):
            name, value = struct.unpack_from('>II', self.data, off)
            end = self.data.index(b'\0', strtab['offset'] + name)
            out[self.data[strtab['offset'] + name:end].decode()] = value
        return out

    def absolute_relocations(self):
        """(location, target) of every 32-bit absolute relocation."""
        out = []
        for s in self.sections.values():
            if s['type'] != SHT_RELA:
                continue
            for off in range(s['offset'], s['offset'] + s['size'], 12):
                where, info, addend = struct.unpack_from('>IIi', self.data, off)
                kind = info & 0xff
                if kind in (R_68K_16, R_68K_8):
                    raise SystemExit('absolute relocation narrower than 32 bits at 0x%x' % where)
                if kind == R_68K_32:
                    out.append(where)
        return sorted(out)


def layout(elf):
    """Text bytes (program address 0 up to the data), data bytes, bss length."""
    data = elf.sections['.data']
    text = bytearray(data['addr'])
    for s in elf.sections.values():
        if s['type'] == SHT_PROGBITS and s['addr'] < data['addr'] and s['size']:
            text[s['addr']:s['addr'] + s['size']] = elf.data[s['offset']:s['offset'] + s['size']]
    bss = elf.sections['.bss']['size'] if '.bss' in elf.sections else 0
    return text, bytearray(elf.contents('.data')), bss


def got_end(elf, data):
    """Program address just past the global offset table's terminator."""
    base = elf.sections['.data']['addr']
    for i in range(0, len(data), 4):
        if struct.unpack_from('>I', data, i)[0] == 0xffffffff:
            return base + i + 4
    return base + len(data)


def flat(elf, rev, flags, stack=4096):
    """A bFLT image of the executable: its fields as a dict and its bytes."""
    text, data, bss = layout(elf)
    code_len = len(text)
    locations = elf.absolute_relocations()
    if flags & FLAT_GOTPIC:
        end = got_end(elf, data)
        locations = [r for r in locations if not code_len <= r < end]
    records = []
    for r in locations:
        if rev == 4:
            records.append(r)
            continue
        # Revision 2: data words only, each relative to the base its type names.
        if r < code_len:
            raise SystemExit('revision 2 cannot relocate text at 0x%x' % r)
        offset = r - code_len
        value, = struct.unpack_from('>I', data, offset)
        if value < code_len:
            kind, base = 0, 0
        elif value < code_len + len(data):
            kind, base = 1, code_len
        else:
            kind, base = 2, code_len + len(data)
        struct.pack_into('>I', data, offset, value - base)
        records.append(kind << 30 | offset)
    fields = {
        'rev': rev, 'entry': HEADER + elf.symbols['_start'],
        'data_start': HEADER + code_len, 'data_end': HEADER + code_len + len(data),
        'bss_end': HEADER + code_len + len(data) + bss, 'stack_size': stack,
        'reloc_start': HEADER + code_len + len(data), 'reloc_count': len(records),
        'flags': flags,
    }
    return fields, text, data, records


ORDER = ['rev', 'entry', 'data_start', 'data_end', 'bss_end', 'stack_size', 'reloc_start',
         'reloc_count', 'flags']


def image(parts, **changes):
    fields, text, data, records = parts
    fields = dict(fields, **{k: v for k, v in changes.items() if k in ORDER})
    records = changes.get('records', records)
    data = changes.get('data', data)
    header = b'bFLT' + struct.pack('>9I', *[fields[k] for k in ORDER]) + bytes(HEADER - 40)
    return bytearray(header + bytes(text) + bytes(data) +
                     b''.join(struct.pack('>I', r) for r in records))


def main():
    hello, hello_pcrel, got, outdir = [Elf(p) for p in sys.argv[1:4]] + [sys.argv[4]]
    os.makedirs(outdir, exist_ok=True)
    v4 = flat(hello, 4, FLAT_RAM)
    v4_fields = v4[0]
    bound = v4_fields['bss_end'] - HEADER  # start_brk - start_data + code length
    got4 = flat(got, 4, FLAT_GOTPIC)
    got2 = flat(got, 2, 0)
    got_data = got4[2]
    no_terminator = bytearray(got_data)
    end = got_end(got, got_data) - got.sections['.data']['addr']
    no_terminator[end - 4:] = bytes(len(no_terminator) - end + 4)
    whole = image(v4)
    images = {
        # Loaded.
        'hello-v4.flt': whole,
        'hello-v2.flt': image(flat(hello_pcrel, 2, FLAT_GZIP)),
        'got-v4.flt': image(got4),
        'got-v2.flt': image(got2, records=got2[3] + [3 << 30], reloc_count=len(got2[3]) + 1),
        'got-empty.flt': image(got4, data=b'\xff\xff\xff\xff' + bytes(got_data[4:]),
                               records=[], reloc_count=0),
        'got-unterminated.flt': image(got4, data=no_terminator, records=[], reloc_count=0),
        'reloc-last-word.flt': image(v4, records=v4[3] + [bound - 4],
                                     reloc_count=len(v4[3]) + 1),
        # Refused.
        'rev3.flt': image(v4, rev=3),
        'v4-gzip.flt': image(v4, flags=FLAT_RAM | FLAT_GZIP),
        'v4-gzdata.flt': image(v4, flags=FLAT_GZDATA),
        'reloc-beyond.flt': image(v4, records=[bound + 4], reloc_count=1),
        'reloc-straddles-end.flt': image(v4, records=[bound - 2], reloc_count=1),
        'v2-reloc-beyond-data.flt': image(got2, records=[len(got_data)], reloc_count=1),
        'data-in-header.flt': image(v4, data_start=32),
        'data-end-before-start.flt': image(v4, data_end=v4_fields['data_start'] - 4),
        'bss-end-before-data-end.flt': image(v4, bss_end=v4_fields['data_end'] - 4),
        'huge-stack.flt': image(v4, stack_size=0xfffffff0),
        'huge-bss.flt': image(v4, bss_end=0xfffffff0),
        'relocs-beyond-file.flt': image(v4, reloc_count=0x40000000),
        'truncated-data.flt': whole[:v4_fields['data_end'] - 4],
        'truncated-relocs.flt': whole[:len(whole) - 2],
        'text-reloc-read-only.flt': image(v4, flags=0),
    }
    for name, content in images.items():
        path = os.path.join(outdir, name)
        with open(path, 'wb') as f:
            f.write(content)
        os.chmod(path, 0o755)


if __name__ == '__main__':
    main()
