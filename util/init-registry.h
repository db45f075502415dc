// Start-up registry of initialisers.
//
// A module that defines object types records a callback from a constructor that
// the host runtime runs before `main`; `main` then runs every callback of the
// kind in the order of registration, before it uses the object model.
//
// Use:
//     static void my_types_register(void) { ... }
//     ZORV_INIT_CALLBACK(my_types_ctor, my_types_register, INIT_KIND_TYPES);
#pragma once

#include <cstdint>

extern "C" {

// Kinds of initialiser; four lists exist, numbered 0 to 3. Only the object-type
// kind is registered into and run.
enum : uint32_t {
    INIT_KIND_COUNT = 4,
    INIT_KIND_TYPES = 3,
};

typedef void (*InitFunction)(void);

// Appends the callback at the tail of the kind's list. No duplicate check: a
// callback registered twice runs twice. A kind of 4 or above is an assertion.
void register_init_callback(InitFunction callback, uint32_t kind);

// Calls every callback of the kind, first registered first. A callback that
// registers a further callback of the same kind has that one run in this pass.
// The list is kept: running the kind again runs all its callbacks again.
void run_init_callbacks(uint32_t kind);
}

// Defines the constructor `ctor` (run before `main`) that registers `callback`
// under `kind`.
#define ZORV_INIT_CALLBACK(ctor, callback, kind)                                    \
    __attribute__((constructor)) static void ctor(void)                            \
    {                                                                              \
        register_init_callback(callback, kind);                                    \
    }
