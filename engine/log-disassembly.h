// Guest ColdFire and host x86-64 code as assembly text in the debug log, printed
// by libopcodes, which is loaded on the first disassembly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The symbols of one loaded guest image (pushed on syminfos by the ELF loader).
struct ImageSymbols {
    const char *(*lookup)(ImageSymbols *image, uint32_t address);
    uint32_t count;
    void *symbols; // Elf32_Sym records in host byte order, sorted by value
    char *strtab;
    ImageSymbols *next;
};

struct disassemble_info;

extern "C" {
extern ImageSymbols *syminfos;

void log_guest_disassembly(FILE *stream, uint32_t address, uint32_t length, int flags);
void log_host_disassembly(FILE *stream, const void *code, size_t length);
// The first name the image tables know for address, or "".
const char *symbol_lookup(uint32_t address);
// Loads library (a name the dynamic loader searches for, or a path) as the
// disassembler: null when it has what the log needs, else the reason.
const char *disassembler_try_load(const char *library);

int disas_read_guest_memory(uint64_t address, uint8_t *buffer, unsigned int length,
                            disassemble_info *info);
int disas_read_host_buffer(uint64_t address, uint8_t *buffer, unsigned int length,
                           disassemble_info *info);
void disas_memory_error(int status, uint64_t address, disassemble_info *info);
void disas_print_address_guest(uint64_t address, disassemble_info *info);
void disas_print_address_host(uint64_t address, disassemble_info *info);
void disas_print_address_spare(uint64_t address, disassemble_info *info);
int disas_symbol_at_address(uint64_t address, disassemble_info *info);

uint64_t disas_read_u64(const uint8_t *p);
uint32_t disas_read_u32_le(const uint8_t *p);
uint16_t disas_read_u16_le(const uint8_t *p);
uint32_t disas_read_u32_be(const uint8_t *p);
uint16_t disas_read_u16_be(const uint8_t *p);
}
