// Description of the code buffer for a host debugger through GDB's JIT
// interface: an in-memory ELF object with one function symbol, code_gen_buffer,
// and the call-frame description of the frame generated code runs in.
#pragma once

#include <cstddef>
#include <cstdint>

struct JitCodeEntry {
    JitCodeEntry *next;
    JitCodeEntry *prev;
    const uint8_t *symfile_address;
    uint64_t symfile_size;
};

struct JitDescriptor {
    uint32_t version;
    uint32_t action;
    JitCodeEntry *relevant_entry;
    JitCodeEntry *first_entry;
};

constexpr size_t JIT_IMAGE_SIZE = 848;

extern "C" {
extern JitDescriptor jit_debug_descriptor __asm__("__jit_debug_descriptor");
void jit_debug_notify(void) __asm__("__jit_debug_register_code");
void jit_debug_register_image(const void *buffer, size_t size);
int jit_strtab_offset(const char *strtab, const char *name);
// The registered image (null before registration).
const uint8_t *jit_debug_image(void);
}
