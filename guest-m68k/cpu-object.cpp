// The abstract "cpu" type: every CPU has a reset operation.
#include "guest-m68k/cpu.h"
#include "util/init-registry.h"

extern "C" void cpu_default_reset(CpuObject *cpu)
{
}

extern "C" void cpu_object_reset(CpuObject *cpu)
{
    auto *klass = reinterpret_cast<CpuObjectClass *>(
        object_class_dynamic_cast_assert(object_get_class(&cpu->parent_obj), TYPE_CPU));
    if (klass->reset)
        klass->reset(cpu);
}

namespace {

void cpu_class_init(ObjectClass *klass, void *data)
{
    reinterpret_cast<CpuObjectClass *>(klass)->reset = cpu_default_reset;
}

} // namespace

extern "C" void cpu_object_type_setup(void)
{
    TypeInfo cpu_type_info{};
    cpu_type_info.name = TYPE_CPU;
    cpu_type_info.parent = TYPE_OBJECT;
    cpu_type_info.instance_size = sizeof(CpuObject);
    cpu_type_info.abstract = true;
    cpu_type_info.class_size = sizeof(CpuObjectClass);
    cpu_type_info.class_init = cpu_class_init;
    type_register_static(&cpu_type_info);
}

// First of the type initialisers (see zom/type.cpp for the order).
__attribute__((constructor(201))) static void cpu_object_type_setup_ctor(void)
{
    register_init_callback(cpu_object_type_setup, INIT_KIND_TYPES);
}
