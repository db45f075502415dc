// The guest CPU as an object of the object model: the abstract "cpu" type with
// its reset operation, the abstract "m68k-cpu" type holding the register state,
// and one concrete type per ColdFire model setting the model's feature bits.
#pragma once

#include <cstdint>
#include <cstdio>

#include "guest-m68k/cpu-state.h"
#include "zom/object.h"

#define TYPE_CPU "cpu"
#define TYPE_M68K_CPU "m68k-cpu"

extern "C" {

struct CpuObject {
    Object parent_obj;
};

struct CpuObjectClass {
    ObjectClass parent_class;
    void (*reset)(CpuObject *cpu);
};

struct M68kCpuClass {
    CpuObjectClass parent_class;
    void (*parent_reset)(CpuObject *cpu); // the reset "cpu" had before "m68k-cpu"
};

struct M68kCpu {
    CpuObject parent_obj;
    M68kCpuState env;
};

static inline M68kCpu *m68k_cpu_from_state(M68kCpuState *env)
{
    return reinterpret_cast<M68kCpu *>(reinterpret_cast<char *>(env) - offsetof(M68kCpu, env));
}

// Creates, registers and resets a CPU of the named model; null when no
// concrete "m68k-cpu" model has that (case-sensitive) name. The name is kept,
// not copied.
M68kCpuState *m68k_cpu_create(const char *cpu_model);

// Calls the reset operation of the object's "cpu" class.
void cpu_object_reset(CpuObject *cpu);
void cpu_default_reset(CpuObject *cpu);

void m68k_cpu_class_setup(ObjectClass *klass, void *data);
void m68k_cpu_instance_setup(Object *obj);
void m68k_cpu_reset_state(CpuObject *cpu);

// Prints the model names, one per line ("any" last, the others sorted without
// regard to case), through the printf-like function.
void m68k_cpu_print_models(FILE *stream, int (*print)(FILE *stream, const char *format, ...));
int m68k_cpu_model_order(const void *a, const void *b);

// The FPU register set offered to the debugger ("cf-fp.xml"): fp0-fp7 as
// 8-byte big-endian doubles, then fpcontrol, fpstatus and fpiaddr as 4 bytes.
int m68k_fpu_gdb_read_register(M68kCpuState *env, uint8_t *buf, int n);
int m68k_fpu_gdb_write_register(M68kCpuState *env, uint8_t *buf, int n);

// A register set that the CPUs having all of `features` offer the debugger
// beyond the core registers: read and write give register n of the set (the
// bytes written to or taken from buf; 0 when it has no register n), count
// registers described by the XML document xml_name, numbered from
// first_number (0: wherever they fall).
struct M68kDebugRegisterSet {
    uint32_t features;
    int (*read_register)(M68kCpuState *env, uint8_t *buf, int n);
    int (*write_register)(M68kCpuState *env, uint8_t *buf, int n);
    int count;
    const char *xml_name;
    int first_number;
};
// The front end's sets in the order they are offered, ended by a null
// xml_name; the layer that makes the CPUs hands them to the debugger stub.
extern const M68kDebugRegisterSet m68k_debug_register_sets[];

// Start-up callbacks of the object-type kind.
void cpu_object_type_setup(void);
void m68k_cpu_types_setup(void);
}
