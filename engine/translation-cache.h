// Translated blocks, the code buffer, the hash of blocks by guest pc, the
// per-page block lists and the lists of direct jumps between blocks.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/cpu-runtime.h"

struct PageEntry;

enum : uint16_t {
    CF_COUNT_MASK = 0x7FFF,
    CF_LAST_IO = 0x8000,
};

// Tagged pointers (a block address with a number in its three low bits,
// TB_TAG_MASK): in a page list (B, n) means "B, whose page n (0 or 1) this
// is"; in an incoming-jump list (B, n) with n a jump slot (TB_JUMP_SLOTS)
// means "jump n of B", and (T, 2) closes the circle at the target.
constexpr int TB_LOOP_JUMPS = 4;
struct TranslatedBlock {
    uint32_t pc;
    // 0 in every live block; 1 in tb_jump_cache_empty and in an invalidated
    // block, so that the probe's compare of (pc, cs_base) as one word never
    // matches an empty entry or an invalidated block.
    uint32_t cs_base;
    uint64_t flags;
    uint16_t size;   // guest bytes covered from pc on (set by the front end)
    uint16_t cflags; // bits 0-14 instruction limit (0 = 0x7FFF), CF_LAST_IO
    // Guest bytes covered before pc, on pc's page (set by the front end): the
    // block covers [pc - below, pc + size).
    uint16_t below;
    // Translated with constant offsets folded into its guest accesses (a
    // state search generates it again alike).
    bool access_offsets_folded;
    // Translated under -singlestep: one instruction, and nothing that spans
    // instructions (a state search generates it again alike).
    bool single_insn;
    uint8_t *tc_ptr;
    TranslatedBlock *hash_next;
    uintptr_t page_next[2];
    uint32_t page_addr[2]; // [1] is 0xFFFFFFFF when the block lies on one page
    // Indexed by direct jump slot n (TB_JUMP_SLOTS: 0, 1, 3, 4, 5; entry 2
    // is unused, 2 being the tag that ends a jump list). next_offset[n]: the
    // offset from tc_ptr of jump n's exit code, where the jump lands while
    // it is reset; TB_NO_JUMP when the block has no jump n. jmp_offset[n]:
    // that of its 32-bit displacement (on a 4-byte boundary, so that one
    // store patches it). jmp_next[n]: the next element of the incoming list
    // that jump n is in, that of the block it reaches; 0 when it is in none
    // (a lock-free unchaining resets the jump and leaves it listed until its
    // next chaining).
    uint16_t next_offset[6];
    uint16_t jmp_offset[6];
    uintptr_t jmp_next[6];
    // The head of the block's own incoming list: (this, 2) when it is empty.
    uintptr_t jmp_first;
    // While jump n is in an incoming list (jmp_next[n] set): the link word
    // that holds the element (this, n), its target's jmp_first or another
    // element's jmp_next, and the target. They make unlinking and finding the
    // target cost the same however many jumps reach the target (every return
    // of a function called from one place reaches one block).
    uintptr_t *jmp_prev[6];
    TranslatedBlock *jmp_dest[6];
    uint32_t icount; // guest instructions in the block (set by the front end)
    uint8_t loop_flags; // TB_LOOP_*
    // Set when jump slot 0 is the guarded direct jump of the block's computed
    // jump (see TCG_GUARD_VALUE_OFFSET): chaining it, or refusing to, sets its
    // guard too.
    bool lookup_guard;
    // The displacement of the guard's jne to the probe (past the stores the
    // guarded jump leaves).
    uint8_t guard_probe;
    // 1 + the index of the site cache of the block's computed jump, or 0.
    uint16_t site_cache;
    // 1 + the index of the target cache of the block's guarded computed
    // jump, or 0; and the offsets from tc_ptr of the 32-bit displacements by
    // which its probe reaches that table (0: its probe has none), which
    // address the first table until the block gets one.
    uint16_t target_cache;
    uint16_t target_at[2];
    // The globals (bit i: global i of the code generator) that the block
    // writes before anything reads them or could see them (TcgContext's
    // entry_dead); and per direct jump slot those that the jump, once
    // chained, does not store (it leaves them to its way to the loop), so
    // that it may be chained only to a block whose entry-dead set holds them.
    uint64_t entry_dead;
    uint64_t jump_left[6];
    // Per back edge of the loop inside the block (TB_LOOP_JUMPS at most, a
    // pair of zeros ends them): the offsets from tc_ptr of its jump's 32-bit
    // displacement (on a 4-byte boundary) and of the loop's head. The jump
    // goes to the head; an unchaining cuts it with displacement 0, which
    // lands on the back edge's way out for a request: that leaves the block
    // with exit value (block | TB_TAG_LOOP), at which the execution loop puts
    // the jumps back (tb_relink_loop).
    uint16_t loop_jumps[2 * TB_LOOP_JUMPS];
    // The last unchaining walk that visited the block (see unchain_reachable).
    uint32_t unchain_walk;
};
constexpr uintptr_t TB_TAG_LOOP = 6;
// The block was translated with a loop head at its start; and a jump back
// to it closes a loop inside the block (which its requests test ends); and
// its translation could go on through a jump to a fixed address.
constexpr uint8_t TB_LOOP_HEAD = 1, TB_LOOP_USED = 2, TB_LOOP_CONTINUES = 4;
static_assert(alignof(TranslatedBlock) > 7, "records have three tag bits");

constexpr size_t CODE_BUFFER_SIZE = 0x2000000;
constexpr size_t CODE_BUFFER_LIMIT = CODE_BUFFER_SIZE - 122880;
constexpr uint32_t TB_MAX_RECORDS = 0x80000;
constexpr uint32_t TB_PHYS_HASH_SIZE = 32768;
constexpr uint32_t TB_NO_PAGE = 0xFFFFFFFF;
constexpr uint16_t TB_NO_JUMP = 0xFFFF;
// The direct jump slots of a block: 0 and 1, and 3 to 5 for side exits; 2
// tags the end of a jump list and, in a block exit value, a budget exit; 6
// (TB_TAG_LOOP) an exit through a cut back edge. A tag is the low three bits
// of a record's address.
constexpr int TB_JUMP_SLOTS[5] = {0, 1, 3, 4, 5};
constexpr uintptr_t TB_TAG_MASK = 7;

static inline uint32_t tb_phys_hash_index(uint32_t pc)
{
    return (pc >> 2) & (TB_PHYS_HASH_SIZE - 1);
}

// Multiplicative (Fibonacci) hash: the top 12 bits of pc times 2^32 / phi, so
// that the pcs of one hot region spread over the whole cache.
constexpr uint32_t TB_JUMP_CACHE_MULTIPLIER = 0x9E3779B1u;
constexpr uint32_t TB_JUMP_CACHE_SHIFT = 32 - TB_JMP_CACHE_BITS;
// The eight bits a flags word may have (cpu_block_flags: the front end's
// 0x1204F and TB_FLAG_SINGLE_STEP), packed into a slot number below
// TB_JMP_CACHE_FLAG_SLOTS: one to one, so that an entry whose pc matches the
// one looked up also has the flags of the slot.
constexpr uint64_t TB_FLAGS_BITS = 0x1204F | TB_FLAG_SINGLE_STEP;
static constexpr uint32_t tb_jump_cache_flag_slot(uint64_t flags)
{
    return uint32_t((flags & 0xF) | ((flags >> 2) & 0x10) | ((flags >> 8) & 0x20) | ((flags >> 10) & 0xC0));
}
static_assert(tb_jump_cache_flag_slot(TB_FLAGS_BITS) == TB_JMP_CACHE_FLAG_SLOTS - 1 &&
                  TB_FLAG_SINGLE_STEP == 0x20000,
              "each flag bit has a slot bit of its own");
static inline uint32_t tb_jump_cache_index(uint32_t pc, uint64_t flags = 0)
{
    return ((pc * TB_JUMP_CACHE_MULTIPLIER) >> TB_JUMP_CACHE_SHIFT) + tb_jump_cache_flag_slot(flags);
}
// What empty entries of the jump cache and of the target caches point to: a
// record whose first word (pc, cs_base) matches no lookup, so that a probe
// needs no test for null.
extern TranslatedBlock tb_jump_cache_empty;
// Every entry of the CPU's jump cache empty.
void tb_jump_cache_clear(M68kCpuState *env);

// Site caches: a computed jump with many targets (a switch's indexed jump)
// has a table of its own of the blocks it reached, direct mapped by
// tb_site_cache_index of their pc, which its code reads before the jump
// cache. An entry holds the pc as its key and the block's code beside it, so
// that the probe compares the key in the table and jumps through the table
// (TCG_SITE_CODE_OFFSET); the block itself is kept for the engine only. An
// empty entry has a key whose low byte is not its index, which no pc that
// leads there matches. The code fills an entry from the jump cache after
// the probe's requests test passed, its block and code first and its key
// last, so that a key is never seen without its own block and code, and
// jumps through it with no test of its own: like a chained jump, an entry is
// an edge that tb_unchain_for_exit follows and cuts (it empties the table).
// Emptying an entry is one store of its key. Only code made for one CPU
// reads the tables (see cpu_lookup_probe_refresh), so the one writer besides
// that code is an unchaining, from a signal handler of its thread or (until
// a second CPU's flush) from another thread.
// An invalidated block leaves every table; a flush empties them all.
// The index is the pc's low byte (one instruction for the probe; the
// targets of one switch lie close together, and differ there).
constexpr uint32_t TB_SITE_CACHE_ENTRIES = 256;
constexpr uint32_t TB_SITE_CACHES = 256;
static inline uint32_t tb_site_cache_index(uint32_t pc)
{
    return pc & 0xFF;
}
static inline uint32_t tb_site_cache_empty_key(uint32_t index)
{
    return ~index;
}
struct TbSiteCache {
    uint32_t key[TB_SITE_CACHE_ENTRIES];
    const uint8_t *code[TB_SITE_CACHE_ENTRIES];
    TranslatedBlock *block[TB_SITE_CACHE_ENTRIES];
};
// The site cache of tb's computed jump; a new one (all empty) when tb has
// none and allocate is set. Null when it has none, or none is left until the
// next flush.
TbSiteCache *tb_site_cache(TranslatedBlock *tb, bool allocate);

// Target caches: a guarded computed jump (a return, a jump or call through
// an address register) whose guard misses gets a table of the blocks it
// reached past its guard, direct mapped by the low byte of their pc, which
// its code reads before the jump cache. An entry is a block pointer: the
// probe compares the block's key (pc and cs_base as one word) with the pc
// and jumps to its code with no other test, so that an empty entry points
// to tb_jump_cache_empty and an invalidated block fails the compare
// (tb_invalidate makes its cs_base non-zero): no invalidation has to find
// the tables that hold a block. Like a site cache's, an entry is filled by
// the code after the probe's requests test passed (one store) and is an
// edge that tb_unchain_for_exit follows and cuts; only code made for one
// CPU reads the tables; a flush empties them all.
// The guard's misses go to the loop until the first miss after its first
// chaining (tb_guard_missed): the loop then gives the block a table, patches
// its probe's displacements and sends the misses to the probe, so that only
// the jumps that have more than one target take a table. Once none is left
// until the next flush, a block shares the last one handed out to a block
// of its flags (whose blocks are all of those flags).
constexpr uint32_t TB_TARGET_CACHE_ENTRIES = 256;
constexpr uint32_t TB_TARGET_CACHES = 4096;
struct TbTargetCache {
    TranslatedBlock *block[TB_TARGET_CACHE_ENTRIES];
};
extern TbTargetCache tb_target_caches[TB_TARGET_CACHES];
// The target cache of tb's guarded computed jump, or null.
TbTargetCache *tb_target_cache(const TranslatedBlock *tb);

extern "C" {
extern uint8_t code_gen_buffer[CODE_BUFFER_SIZE];
extern uint8_t *code_buffer_cursor;
extern TranslatedBlock *tb_phys_hash[TB_PHYS_HASH_SIZE];
extern int tb_invalidated_flag;
extern pthread_mutex_t tb_lock;
extern TranslatedBlock *tb_records;
extern uint32_t tb_record_count;

void translator_init(void);
void code_buffer_init(void);
void host_memory_make_executable(void *address, size_t length);
int code_buffer_is_ready(void);
void exec_init_hook(void);
TranslatedBlock *tb_allocate(uint32_t pc);
void tb_release_last(TranslatedBlock *tb);
TranslatedBlock *tb_translate(M68kCpuState *env, uint32_t pc, uint32_t cs_base, uint64_t flags,
                              uint16_t cflags);
int translate_block_code(M68kCpuState *env, TranslatedBlock *tb, int *out_size);
void tb_link_pages(TranslatedBlock *tb, uint32_t pc, uint32_t second_page);
void tb_invalidate(TranslatedBlock *tb, uint32_t spared_page);
void tb_invalidate_page(uint32_t address);
void tb_invalidate_page_range(uint32_t start, uint32_t end, int from_guest_store);
void tb_invalidate_range(uint32_t start, uint32_t end, int from_guest_store);
void tb_flush_all(M68kCpuState *env);
void tb_reset_jumps_recursive(TranslatedBlock *tb);
TranslatedBlock *tb_find_by_host_pc(uintptr_t host_address);
int restore_state_at_host_pc(TranslatedBlock *tb, M68kCpuState *env, uintptr_t host_pc);
// The same after a host fault, with the faulting thread's host registers
// (indexed by x86 register number; null: none), from which the guest registers
// that generated code kept in host registers are written back.
int restore_state_at_host_fault(TranslatedBlock *tb, M68kCpuState *env, uintptr_t host_pc,
                                const uint64_t *host_regs);
// Before a guest store at host_pc rewrites the code of the blocks of the
// guest page at page_address: keeps this thread's copy of the bytes of the
// block that holds host_pc when it lies on that page, since the block runs on
// and a later state search must decode what it was made from.
void tb_keep_code_before_store(uintptr_t host_pc, uint32_t page_address, uint32_t page_size);
// Set while a state search decodes the block of the kept bytes: the front
// end then reads its code words with tb_kept_code_word (big-endian; from
// guest memory outside the kept bytes).
extern thread_local bool tb_code_kept;
uint16_t tb_kept_code_word(uint32_t pc);
[[noreturn]] void cpu_io_recompile(M68kCpuState *env, uintptr_t host_pc);
}

// tb_lock, held by this thread through tb_lock_acquire/tb_lock_release. Every edit
// of the hash chains, the page block lists and the jump lists is made with it
// held; these helpers let a path that may already hold it (translation, the
// fault handler) nest without deadlocking.
void tb_lock_acquire();
void tb_lock_release();
bool tb_lock_held_by_this_thread();
// Called by the fault handler when a fault interrupted a translation of this
// thread: releases the lock as often as it is held and gives back the half-built
// record. Returns true when a translation was in progress.
bool tb_abandon_translation();

// Write-protect the guest page at page_address (and the host page holding
// it) for translated code when its flags let the guest write it, as linking
// a block does (tb_lock held). True when it was writable: code read from it
// until now may already be stale.
bool tb_protect_code_page(uint32_t page_address);
// Chain jump n of block from to block to (tb_lock held).
void tb_chain_jump(TranslatedBlock *from, int n, TranslatedBlock *to);
// Jump n of block from, which reached the loop, is not chained this time
// (tb_lock held): a guarded jump stops sending its passes to the loop.
void tb_chain_refused(TranslatedBlock *from, int n);
// Whether the exit through from's guarded jump (slot 0) to block to was a
// miss of its guard chained to another target while its probe waits for a
// target cache (tb_lock held): the block then has one, its misses go to the
// probe from now on, and the jump stays chained to its target.
bool tb_guard_missed(TranslatedBlock *from, const TranslatedBlock *to);
// The link of the hash chain that holds the block for pc and flags (tb_lock
// held), or null.
TranslatedBlock **tb_hash_find(uint32_t pc, uint64_t flags);
// Reset every jump reachable from tb by chained jumps to its own exit, without
// editing the lists and without a lock: safe in a signal handler and from any
// thread (aligned 4-byte atomic stores). The lists are mended at the next
// chaining of those slots.
void tb_unchain_for_exit(TranslatedBlock *tb);
// The same for a request of the calling thread's own CPU (its host handler
// asking it to leave generated code), which also keeps the chained jumps it
// resets so that tb_relink_after_exit patches them again when the CPU comes
// back into the execution loop, rather than each through an exit and a
// lookup of its own.
void tb_unchain_for_own_exit(TranslatedBlock *tb);
// Chains again the jumps that tb_unchain_for_own_exit reset on this thread
// and that nothing has changed since (no flush, no invalidation of either
// block, not chained again), under tb_lock as tb_chain_jump does (which cuts
// them again for another CPU that has a request of its own).
void tb_relink_after_exit();
// Puts back the cut back edges of tb's loop (tb_lock held), when tb is
// live; cut again, like a chained jump, for another CPU that has a request.
void tb_relink_loop(TranslatedBlock *tb);
// The number of full flushes so far.
extern uint32_t tb_flush_generation;
// Set while a full flush waits for the other CPUs to leave generated code.
extern std::atomic<int> tb_flush_pending;
// The part of code_buffer_init that needs no code generator: records, buffer
// protection, cursor and host page sizes.
void code_buffer_setup();
