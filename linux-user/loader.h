// Program loading: the three records that start-up keeps for the whole run,
// the load front end, the argument pages and the ELF loader.
#pragma once

#include <cstdint>

#include "engine/log-disassembly.h"

struct M68kCpuState;

constexpr int ARG_PAGE_COUNT = 33;
constexpr uint32_t ARG_AREA_SIZE = ARG_PAGE_COUNT * 8192; // 0x42000
constexpr int LOAD_HEADER_SIZE = 1024;

struct ProgramLoadRequest {
    unsigned char header[LOAD_HEADER_SIZE];
    void *arg_pages[ARG_PAGE_COUNT];
    int32_t string_offset;
    int32_t fd;
    int32_t euid;
    int32_t egid;
    int32_t argc;
    int32_t envc;
    char **argv;
    char **envp;
    const char *filename;
    int (*core_dump)(int signal, M68kCpuState *env);
};

struct LoadedImageInfo {
    uint32_t load_bias;
    uint32_t load_addr;
    uint32_t start_code;
    uint32_t end_code;
    uint32_t start_data;
    uint32_t end_data;
    uint32_t start_brk;
    uint32_t brk;
    uint32_t start_mmap;
    uint32_t mmap;
    uint32_t rss;
    uint32_t start_stack;
    uint32_t stack_limit;
    uint32_t entry;
    uint32_t code_offset;
    uint32_t data_offset;
    uint32_t saved_auxv;
    uint32_t auxv_len;
    uint32_t arg_start;
    uint32_t arg_end;
    uint32_t elf_flags;
    uint32_t personality;
};

struct GuestEntryRegisters {
    uint32_t d1, d2, d3, d4, d5, d6, d7;
    uint32_t a0, a1, a2, a3, a4, a5, a6;
    uint32_t d0;
    uint32_t usp;
    uint32_t orig_d0;
    uint16_t stkadj;
    uint16_t sr;
    uint32_t pc;
    uint16_t format_vector;
};

extern "C" {
// Opens a program or interpreter for reading without blocking on a FIFO or
// device: the descriptor of a regular file, or minus the error number
// (EACCES for anything that is not a regular file).
int open_regular_file(const char *path);
int load_guest_program(const char *path, char **argv, char **envp, GuestEntryRegisters *regs,
                       LoadedImageInfo *info, ProgramLoadRequest *request);
// The new string offset, or -1 when the strings do not fit (an exact fit
// leaves offset 0).
int32_t copy_arg_strings(int count, char **strings, void **pages, int32_t offset);
uint32_t build_arg_pointers(int envc, int argc, uint32_t sp, uint32_t stringp, int extra);
int memcpy_to_guest(uint32_t address, const void *buffer, uint32_t length);

// Reserves host_size bytes of host address space (PROT_NONE) at host_start
// (anywhere when 0; exactly there when fixed, else the first place above it),
// with guard bytes reserved below and above; returns the place, or -1.
long init_guest_space(unsigned long host_start, unsigned long host_size, unsigned long guest_start,
                      int fixed, unsigned long guard = 0);
void map_elf_image(const char *image_name, int fd, LoadedImageInfo *info, char **interp_name,
                   unsigned char *header);
int load_elf_program(ProgramLoadRequest *request, GuestEntryRegisters *regs,
                     LoadedImageInfo *info);
void set_entry_registers(GuestEntryRegisters *regs, const LoadedImageInfo *info);
void load_image_symbols(uint32_t shoff, uint32_t shnum, int fd, uint32_t bias);
const char *symbol_lookup_elf32(ImageSymbols *symbols, uint32_t address);

// bFLT images; built elsewhere.
int load_flat_program(ProgramLoadRequest *request, GuestEntryRegisters *regs,
                      LoadedImageInfo *info);
// ELF core file of a dying guest; built elsewhere.
int write_core_dump(int signal, M68kCpuState *env);
}

