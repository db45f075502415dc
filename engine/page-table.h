// Guest page table: flags and translated-block lists of every 8 KiB guest page.
//
// Guest address g lives at host address guest_base + g. A page with
// PAGE_FLAG_WRITE_ORIG but without PAGE_FLAG_WRITE holds translated code: the
// guest may write it, the host page is read-only, and the first store is caught
// by the host-fault handler, which invalidates the page's blocks and unprotects.
#pragma once

#include <cstdint>
#include <cstdio>

struct M68kCpuState;

constexpr uint32_t GUEST_PAGE_BITS = 13;
constexpr uint32_t GUEST_PAGE_SIZE = 1u << GUEST_PAGE_BITS;
constexpr uint32_t GUEST_PAGE_MASK = ~(GUEST_PAGE_SIZE - 1);

enum : uint32_t {
    PAGE_FLAG_READ = 0x1,
    PAGE_FLAG_WRITE = 0x2,
    PAGE_FLAG_EXEC = 0x4,
    PAGE_FLAG_VALID = 0x8,
    PAGE_FLAG_WRITE_ORIG = 0x10,
};

struct PageEntry {
    uintptr_t first_tb;   // tagged TranslatedBlock pointer: head of the page's block list
    uint32_t write_count; // writes seen while the page has no code bitmap
    uint32_t protections; // times the page was write-protected for its code
    uint8_t *code_bitmap; // one bit per byte of the page covered by code, or null
    uint64_t flags;
};

constexpr int PAGE_L1_ENTRIES = 512;  // address bits 23-31
constexpr int PAGE_L2_ENTRIES = 1024; // address bits 13-22

extern "C" {
// Start-up settings (linux-user/zorv-settings.h), held here: guest_base, which
// the start-up and the ELF loader set, reserved_va (-R) and the host page size
// (-p).
extern uintptr_t guest_base;
extern unsigned long reserved_va;
extern unsigned long zorv_host_page_size;
// Set by the code buffer's start-up from zorv_host_page_size.
extern unsigned long zorv_host_page_mask;
extern unsigned long zorv_real_host_page_size;

// The guest mapping lock: held across every change of the guest's mappings
// (the host mappings and the page flags that describe them) and by
// page_restore_write. A thread may nest it; it is taken before tb_lock.
void page_mapping_lock(void);
void page_mapping_unlock(void);

PageEntry *page_descriptor_find(uint32_t page_number, int create);
uint64_t page_get_flags(uint32_t address);
void page_set_flags(uint32_t start, uint32_t end, int flags);
// 0 when every page of [start, start + length) has the wanted rights
// (PAGE_FLAG_READ and/or PAGE_FLAG_WRITE), else -1. A passing write check has
// made the pages writable on the host again.
int page_check_access(uint32_t start, uint32_t length, int wanted);
int page_restore_write(uint32_t address, uintptr_t host_pc, void *host_context);
int guest_memory_rw(M68kCpuState *env, uint32_t address, void *buffer, uint32_t length,
                    int is_write);
// 1 when the guest code bytes [address, address + length) can be fetched: every
// page valid and readable or executable. The front end checks each instruction's
// bytes with it before reading them.
int page_code_fetchable(uint32_t address, uint32_t length);
typedef int (*PageRegionCallback)(void *opaque, uint32_t start, uint32_t end, uint64_t flags);
int page_walk_regions(PageRegionCallback callback, void *opaque);
void page_dump_map(FILE *stream);
void page_table_clear_blocks(int level, PageEntry *block);
}

// Every second-level block of the table (full flush).
void page_table_clear_all_blocks();
