// The "m68k-cpu" type, the ColdFire models, CPU creation by model name and
// reset.
#include <cstring>

#include "engine/cpu-registry.h"
#include "guest-m68k/cc-flags.h"
#include "guest-m68k/cpu.h"
#include "guest-m68k/translate-entry.h"
#include "util/debug-log.h"
#include "util/init-registry.h"

namespace {

// Makes the ColdFire models available as object types and builds CPUs from them. At start-up a
// queued callback registers an abstract base type and one concrete type for each table entry,
// whose instance initialiser only adds feature bits. m68k_cpu_create then looks the model up by
// name, instantiates it, prepares the translator and decode table, and finally resets the CPU
// through its class. Reset chains to the parent type's reset before clearing the registers. The
// remaining functions give a debugger access to the FPU registers and list the models by name.
struct M68kCpuModel {
    const char *name;
    void (*instance_init)(Object *obj);
};

M68kCpuState *m68k_cpu_state(Object *obj)
{
    // The cast holds because Object is the first member of CpuObject, which is the first member of
    // M68kCpu; a field put before either would break it.
    return &reinterpret_cast<M68kCpu *>(obj)->env;
}

void m5206_cpu_init(Object *obj)
{
    m68k_cpu_state(obj)->features |= FEAT_ISA_A;
}

void m5208_cpu_init(Object *obj)
{
    m68k_cpu_state(obj)->features |=
        FEAT_ISA_A | FEAT_ISA_APLUS | FEAT_BRA_L | FEAT_EMAC | FEAT_USP;
}

void cfv4e_cpu_init(Object *obj)
{
    m68k_cpu_state(obj)->features |=
        FEAT_ISA_A | FEAT_ISA_B | FEAT_BRA_L | FEAT_FPU | FEAT_EMAC | FEAT_USP;
}

void any_cpu_init(Object *obj)
{
    // Sets every feature bit that cpu-state.h defines, so a newly added bit belongs here too if
    // this model is to keep covering them all.
    m68k_cpu_state(obj)->features |= FEAT_ISA_A | FEAT_ISA_B | FEAT_ISA_APLUS | FEAT_BRA_L |
                                      FEAT_FPU | FEAT_EMAC | FEAT_EMAC_DUAL | FEAT_USP |
                                      FEAT_FULL_EXT_WORD | FEAT_WORD_INDEX_REG;
}

// Registration order of the models.
constexpr M68kCpuModel m68k_cpu_models[] = {
    {"m5206", m5206_cpu_init},
    {"m5208", m5208_cpu_init},
    {"cfv4e", cfv4e_cpu_init},
    {"any", any_cpu_init},
};

// The MAC address mask's high 16 bits always read as ones.
constexpr uint32_t MAC_MASK_RESET = 0xFFFF0000;

uint32_t load_be32(const uint8_t *buf)
{
    // Widening each byte to uint32_t before shifting keeps a top byte of 0x80 or more from being
    // shifted into the sign bit of an int.
    return (uint32_t{buf[0]} << 24) | (uint32_t{buf[1]} << 16) | (uint32_t{buf[2]} << 8) | buf[3];
}

void store_be32(uint8_t *buf, uint32_t value)
{
    buf[0] = value >> 24;
    buf[1] = value >> 16;
    buf[2] = value >> 8;
    buf[3] = value;
}

} // namespace

extern "C" void m68k_cpu_reset_state(CpuObject *cpu)
{
    auto *m68k_class = reinterpret_cast<M68kCpuClass *>(object_get_class(&cpu->parent_obj));
    M68kCpuState *env = &reinterpret_cast<M68kCpu *>(cpu)->env;

    // Logged before anything is cleared, so the dump shows the registers as they were when the
    // reset came.
    if (zorv_loglevel & LOG_ITEM_CPU_RESET) {
        log_printf("CPU Reset (CPU %d)\n", env->cpu_index);
        if (zorv_logfile != nullptr)
            m68k_cpu_dump_state(env, zorv_logfile, fprintf, 0);
    }

    m68k_class->parent_reset(cpu);

    // Fields after io_flag survive, among them features, model_name, cpu_index and the breakpoint
    // lists. m68k_cpu_create relies on this, as it sets up the model before it resets.
    memset(env, 0, M68K_CPU_RESET_SIZE);
    env->MAC_MASK = MAC_MASK_RESET;
    // The clear leaves current_stack_slot at 0, the supervisor slot, which does not match SR 0;
    // the switch moves it to 1.
    m68k_stack_switch(env); // SR 0: the user slot, A7 := 0
    // The cleared value is CC_OP_UNKNOWN, which the flag evaluators treat as a fatal error. As CCR
    // form, the zero in CC_DEST reads as all flags clear.
    env->CC_OP = CC_OP_CCR;
    env->PC = 0;
}

extern "C" void m68k_cpu_class_setup(ObjectClass *klass, void *data)
{
    auto *cpu_class = reinterpret_cast<CpuObjectClass *>(klass);
    auto *m68k_class = reinterpret_cast<M68kCpuClass *>(klass);
    // Save the inherited reset before replacing it; in the other order parent_reset would point at
    // m68k_cpu_reset_state and the reset would call itself without end.
    m68k_class->parent_reset = cpu_class->reset;
    cpu_class->reset = m68k_cpu_reset_state;
}

extern "C" void m68k_cpu_instance_setup(Object *obj)
{
    cpu_register(m68k_cpu_state(obj));
}

extern "C" int m68k_fpu_gdb_read_register(M68kCpuState *env, uint8_t *buf, int n)
{
    if (n >= 0 && n < 8) {
        // The high word goes first whatever the host's byte order: 1.0, held as
        // 0x3FF0000000000000, is sent as 3F F0 and six zero bytes.
        store_be32(buf, static_cast<uint32_t>(env->fregs[n] >> 32));
        store_be32(buf + 4, static_cast<uint32_t>(env->fregs[n]));
        return 8;
    }
    if (n >= 8 && n < 11) {
        store_be32(buf, 0); // fpcontrol, fpstatus, fpiaddr
        return 4;
    }
    return 0;
}

extern "C" int m68k_fpu_gdb_write_register(M68kCpuState *env, uint8_t *buf, int n)
{
    if (n >= 0 && n < 8) {
        // The high word is widened to 64 bits before the shift, since shifting a 32-bit value by
        // 32 is undefined.
        env->fregs[n] = (uint64_t{load_be32(buf)} << 32) | load_be32(buf + 4);
        return 8;
    }
    if (n >= 8 && n < 11)
        return 4; // fpcontrol, fpstatus, fpiaddr: the value is ignored
    return 0;
}

// The count of 11 has to agree with the ranges both accessors accept: 0 to 7 for the data
// registers and 8 to 10 for the control ones.
extern "C" const M68kDebugRegisterSet m68k_debug_register_sets[] = {
    {FEAT_FPU, m68k_fpu_gdb_read_register, m68k_fpu_gdb_write_register, 11, "cf-fp.xml", 18},
    {0, nullptr, nullptr, 0, nullptr, 0},
};

extern "C" M68kCpuState *m68k_cpu_create(const char *cpu_model)
{
    ObjectClass *klass = object_class_by_name(cpu_model);
    // "cpu" fails the cast because it is not derived from the base type, and "m68k-cpu" itself
    // passes the cast but is refused as abstract.
    if (klass == nullptr || object_class_dynamic_cast(klass, TYPE_M68K_CPU) == nullptr ||
        klass->type->abstract)
        return nullptr;

    auto *cpu = reinterpret_cast<M68kCpu *>(object_new(cpu_model));
    M68kCpuState *env = &cpu->env;

    static bool translator_ready;
    // The translator's globals are shared by all CPUs, so they are set up once per process, by the
    // first call that gets past the model check.
    if (!translator_ready) {
        m68k_translator_globals_init();
        translator_ready = true;
    }

    env->model_name = cpu_model;

    // One decode table serves the process; the fill leaves it untouched when
    // it already holds this model's content, which it does for every CPU after
    // the first (all CPUs of a process have the same model), so threads that
    // are translating never see it change.
    m68k_fill_insn_table(env);

    cpu_object_reset(&cpu->parent_obj);
    return env;
}

extern "C" int m68k_cpu_model_order(const void *a, const void *b)
{
    const char *name_a = object_class_get_name(static_cast<ObjectClass *>(const_cast<void *>(a)));
    const char *name_b = object_class_get_name(static_cast<ObjectClass *>(const_cast<void *>(b)));
    // Without these two cases "any" would sort ahead of "cfv4e"; with them the order is cfv4e,
    // m5206, m5208, any.
    if (strcmp(name_a, "any") == 0)
        return 1;
    if (strcmp(name_b, "any") == 0)
        return -1;
    return g_ascii_strcasecmp(name_a, name_b);
}

extern "C" void m68k_cpu_print_models(FILE *stream,
                                      int (*print)(FILE *stream, const char *format, ...))
{
    GSList *list = object_class_get_list(TYPE_M68K_CPU, false);
    // Sorting can change the head of the list, so the returned pointer must replace the old one.
    list = g_slist_sort(list, m68k_cpu_model_order);
    for (GSList *e = list; e != nullptr; e = e->next)
        print(stream, "%s\n", object_class_get_name(static_cast<ObjectClass *>(e->data)));
    // Frees the list cells only; the classes they point to stay in use.
    g_slist_free(list);
}

extern "C" void m68k_cpu_types_setup(void)
{
    // The engine calls this front end from the first CPU on; no CPU exists yet.
    m68k_frontend_ops_register();
    TypeInfo m68k_cpu_type_info{};
    m68k_cpu_type_info.name = TYPE_M68K_CPU;
    m68k_cpu_type_info.parent = TYPE_CPU;
    m68k_cpu_type_info.instance_size = sizeof(M68kCpu);
    m68k_cpu_type_info.instance_init = m68k_cpu_instance_setup;
    m68k_cpu_type_info.abstract = true;
    m68k_cpu_type_info.class_size = sizeof(M68kCpuClass);
    m68k_cpu_type_info.class_init = m68k_cpu_class_setup;
    type_register_static(&m68k_cpu_type_info);

    // The models add no fields, so their entries leave the instance and class sizes at zero. The
    // base type they name as parent is registered first.
    for (const M68kCpuModel &model : m68k_cpu_models) {
        TypeInfo info{};
        info.name = model.name;
        info.parent = TYPE_M68K_CPU;
        info.instance_init = model.instance_init;
        type_register_static(&info);
    }
}

// Last of the type initialisers (see zom/type.cpp for the order).
__attribute__((constructor(204))) static void m68k_cpu_types_setup_ctor(void)
{
    // Only queues the setup. Priority 204 runs after the 201 used for "cpu", so the parent type's
    // callback is queued before this one.
    register_init_callback(m68k_cpu_types_setup, INIT_KIND_TYPES);
}
