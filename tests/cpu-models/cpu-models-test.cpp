// ColdFire CPU types: registration at start-up, the model listing, creation by
// model name, reset and the FPU registers offered to the debugger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "guest-m68k/cpu.h"
#include "guest-m68k/translate.h"
#include "util/debug-log.h"
#include "util/init-registry.h"

namespace {

// Zero-initialised and written only by the two callbacks registered below. A callback that never
// ran would leave its flag false, which the test on them would notice for the second flag but not
// for the first.
bool types_seen_before_start_up_types;
bool types_seen_after_start_up_types;

// True only when all nine names resolve. The chain stops at the first null lookup, so one missing
// registration is enough to make it false.
bool cpu_types_registered()
{
    return type_lookup("cpu") && type_lookup("container") && type_lookup("object") &&
           type_lookup("interface") && type_lookup("m68k-cpu") && type_lookup("m5206") &&
           type_lookup("m5208") && type_lookup("cfv4e") && type_lookup("any");
}

// Constructors around those of the type modules: the one before sees no
// type when its callback runs, the one after sees all of them.
__attribute__((constructor(200))) void before_type_ctors()
{
    // Lower constructor priorities run first, so this callback is registered at 200, ahead of the
    // one at 205. The result depends on callbacks of one kind running in the order they were
    // registered.
    register_init_callback([] { types_seen_before_start_up_types = type_lookup("cpu") != nullptr; },
                           INIT_KIND_TYPES);
}
__attribute__((constructor(205))) void after_type_ctors()
{
    register_init_callback([] { types_seen_after_start_up_types = cpu_types_registered(); },
                           INIT_KIND_TYPES);
}

class CpuModels : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        // The fixture serves two suites, CpuModels and its death-test alias, and GoogleTest calls
        // this once for each. The static flag outlives both calls, so the type callbacks run a
        // single time per process.
        static bool done = false;
        if (!done) {
            run_init_callbacks(INIT_KIND_TYPES);
            done = true;
        }
    }
};
using CpuModelsDeathTest = CpuModels;

TEST_F(CpuModels, TypesRegisterThroughTheStartUpRegistry)
{
    EXPECT_FALSE(types_seen_before_start_up_types);
    EXPECT_TRUE(types_seen_after_start_up_types);
}

// Collects the listing. The print callback has no context argument, so its output has to go
// through a variable at namespace scope.
std::string printed;
// Stands in for fprintf: it ignores the stream, appends the formatted text to the string above and
// returns the length, as fprintf would.
int print_to_string(FILE *, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // GLib allocates a buffer of the right size, so no line can be truncated. It must be released
    // with g_free after its length has been taken.
    char *text = g_strdup_vprintf(format, ap);
    va_end(ap);
    printed += text;
    int length = static_cast<int>(strlen(text));
    g_free(text);
    return length;
}

TEST_F(CpuModels, ListingPutsAnyLastAndIgnoresCase)
{
    // The callback only appends, so text left by an earlier run would otherwise come before the
    // expected listing.
    printed.clear();
    m68k_cpu_print_models(stdout, print_to_string);
    EXPECT_EQ(printed, "cfv4e\nm5206\nm5208\nany\n");

    // The order function alone, on classes of made-up names.
    TypeInfo info{};
    info.parent = "object";
    for (const char *name : {"Zeta-order", "alpha-order", "any"}) {
        // "any" is already registered as a CPU model, so it is skipped here and the lookup below
        // yields the model's own class. The check also keeps a repeated run from registering the
        // other two again.
        if (type_lookup(name) == nullptr) {
            info.name = name;
            type_register_static(&info);
        }
    }
    ObjectClass *zeta = object_class_by_name("Zeta-order");
    ObjectClass *alpha = object_class_by_name("alpha-order");
    ObjectClass *any = object_class_by_name("any");
    // By byte value 'Z' (0x5A) sorts before 'a' (0x61), so a plain strcmp would give a negative
    // result here. A positive one shows that case is ignored.
    EXPECT_GT(m68k_cpu_model_order(zeta, alpha), 0);
    EXPECT_LT(m68k_cpu_model_order(alpha, zeta), 0);
    EXPECT_GT(m68k_cpu_model_order(any, zeta), 0);
    EXPECT_LT(m68k_cpu_model_order(zeta, any), 0);
    // Comparing "any" with itself gives a positive value, not 0, so a caller can't take 0 as the
    // answer for equal classes.
    EXPECT_GT(m68k_cpu_model_order(any, any), 0);
}

TEST_F(CpuModels, CreationByModelName)
{
    // Unlike the listing order, creation is case-sensitive: "M5208" fails where "m5208" works.
    // Registered types that are not concrete models, such as "cpu" or "container", must fail too.
    // The features value is not read for rows that fail.
    struct Case {
        const char *model;
        bool exists;
        uint32_t features;
    } cases[] = {
        {"m5206", true, 0x001}, {"m5208", true, 0x14D}, {"cfv4e", true, 0x15B},
        {"any", true, 0x7DF},   {"M5208", false, 0},    {"ANY", false, 0},
        {"cpu", false, 0},      {"m68k-cpu", false, 0}, {"object", false, 0},
        {"container", false, 0}, {"helpx", false, 0},   {"", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        M68kCpuState *env = m68k_cpu_create(c.model);
        EXPECT_EQ(env != nullptr, c.exists);
        if (env == nullptr)
            continue;
        EXPECT_EQ(env->features, c.features);
        // Compares addresses, not text, so a caller's string must live as long as the CPU. The
        // literals in the table do.
        EXPECT_EQ(env->model_name, c.model) << "the name is kept, not copied";
        // The two parent_obj steps climb from the M68k object through the CPU object to the base
        // Object, whose type name must be the model's.
        EXPECT_STREQ(object_get_type_name(&m68k_cpu_from_state(env)->parent_obj.parent_obj),
                     c.model);
    }
}

TEST_F(CpuModels, DecodeTableFollowsTheModelsFeatures)
{
    // The lookup takes only an instruction word and no CPU, so the table is shared and follows the
    // model created last. Creating "m5206" after "any" must therefore put the fallback generators
    // back, not just leave entries unset.
    struct Row {
        uint16_t word;
        InsnGenerator with_feature, without_feature;
    } rows[] = {
        {0xF200, gen_fpu, gen_line_f},   // FPU general form
        {0xA000, gen_mac, gen_line_a},   // EMAC
        {0xA140, gen_mov3q, gen_line_a}, // ISA_B MOV3Q
        {0x7100, gen_mvzs, gen_undefined}, // ISA_B MVS/MVZ
    };
    ASSERT_NE(m68k_cpu_create("any"), nullptr);
    for (const Row &r : rows)
        EXPECT_EQ(insn_generator(r.word), r.with_feature) << std::hex << r.word;
    ASSERT_NE(m68k_cpu_create("m5206"), nullptr);
    for (const Row &r : rows)
        EXPECT_EQ(insn_generator(r.word), r.without_feature) << std::hex << r.word;
}

TEST_F(CpuModels, NewCpuIsResetAndNumbered)
{
    M68kCpuState *first = m68k_cpu_create("m5208");
    M68kCpuState *second = m68k_cpu_create("m5208");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Earlier tests also create CPUs, so the absolute index is not fixed. Only the step of one
    // between neighbours can be checked.
    EXPECT_EQ(second->cpu_index, first->cpu_index + 1);
    EXPECT_EQ(second->PC, 0u);
    EXPECT_EQ(second->aregs[7], 0u);
    EXPECT_EQ(second->current_stack_slot, 1);
    EXPECT_EQ(second->CC_OP, static_cast<uint32_t>(CC_OP_CCR));
    EXPECT_EQ(second->MAC_MASK, 0xFFFF0000u);
    EXPECT_EQ(second->SR, 0u);
}

TEST_F(CpuModels, ConcreteClassesOfM68kCpuAreTheFourModels)
{
    // Passing false leaves out abstract classes, which is why "m68k-cpu" itself is not in the
    // result.
    GSList *list = object_class_get_list("m68k-cpu", false);
    std::vector<std::string> names;
    for (GSList *e = list; e != nullptr; e = e->next)
        names.push_back(object_class_get_name(static_cast<ObjectClass *>(e->data)));
    // Frees only the list links. The classes stay alive, and the names have already been copied
    // into strings.
    g_slist_free(list);
    // Sorting removes any dependence on the order in which the list is built.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"any", "cfv4e", "m5206", "m5208"}));
    EXPECT_NE(object_class_by_name("cpu"), nullptr) << "abstract types have classes";
}

TEST_F(CpuModels, ClassesCastAndCarryTheResetOperations)
{
    ObjectClass *model = object_class_by_name("cfv4e");
    // A cast to an ancestor returns the same pointer, while an unrelated type gives null.
    EXPECT_EQ(object_class_dynamic_cast(model, "cpu"), model);
    EXPECT_EQ(object_class_dynamic_cast(model, "m68k-cpu"), model);
    EXPECT_EQ(object_class_dynamic_cast(model, "container"), nullptr);
    // This works because each class structure begins with its parent's, so one address serves for
    // both views.
    auto *m68k_class = reinterpret_cast<M68kCpuClass *>(model);
    EXPECT_EQ(m68k_class->parent_class.reset, m68k_cpu_reset_state);
    // The M68k class overrides reset but saves the inherited function, so its own reset can still
    // call it. The base class checked next must keep its original pointer.
    EXPECT_EQ(m68k_class->parent_reset, cpu_default_reset);
    EXPECT_EQ(reinterpret_cast<CpuObjectClass *>(object_class_by_name("cpu"))->reset,
              cpu_default_reset);
}

TEST_F(CpuModels, ResetClearsRegistersAndKeepsIdentity)
{
    M68kCpuState *env = m68k_cpu_create("cfv4e");
    ASSERT_NE(env, nullptr);
    const char *model_name = env->model_name;
    int32_t cpu_index = env->cpu_index;

    // Each register gets a non-zero value, so a field that reset skipped would show up in the
    // checks below.
    for (int i = 0; i < 8; i++) {
        env->dregs[i] = 0x1000 + i;
        env->aregs[i] = 0x2000 + i;
        env->fregs[i] = 0x3ff0000000000000ull;
    }
    env->PC = 0x8000;
    env->SR = 0x2704;
    env->CACR = 0x10;
    // Reset selects slot 1, so starting from 0 proves that the slot is really written.
    env->current_stack_slot = 0;
    env->stack_slots[0] = 0x4000;
    env->stack_slots[1] = 0x5000;
    env->CC_OP = CC_OP_SUB;
    env->CC_DEST = 5;
    env->MACSR = 0xF0;
    env->MAC_MASK = 0x1234;
    env->macc[2] = -1;
    env->float_status.rounding_mode = 3;
    // Not a valid block address: reset has to overwrite the entry without following it.
    env->jump_cache[17] = reinterpret_cast<TranslatedBlock *>(0x1);
    env->icount_decr = 9;
    env->io_flag = 1;
    // This field and the exception index are set to prove the opposite: reset must leave them
    // alone, along with the index, model name and features.
    env->single_step_flags = STEP_FLAG_ENABLE;
    env->exception_index = 61;

    cpu_object_reset(&m68k_cpu_from_state(env)->parent_obj);

    EXPECT_EQ(env->PC, 0u);
    EXPECT_EQ(env->SR, 0u);
    EXPECT_EQ(env->aregs[7], 0u);
    EXPECT_EQ(env->current_stack_slot, 1);
    EXPECT_EQ(env->stack_slots[0], 0u);
    EXPECT_EQ(env->stack_slots[1], 0u);
    EXPECT_EQ(env->CC_OP, static_cast<uint32_t>(CC_OP_CCR));
    EXPECT_EQ(env->CC_DEST, 0u);
    EXPECT_EQ(env->dregs[3], 0u);
    EXPECT_EQ(env->aregs[0], 0u);
    EXPECT_EQ(env->fregs[5], 0u);
    EXPECT_EQ(env->macc[2], 0);
    EXPECT_EQ(env->MACSR, 0u);
    EXPECT_EQ(env->MAC_MASK, 0xFFFF0000u) << "the mask's high half always reads as ones";
    EXPECT_EQ(env->CACR, 0u);
    EXPECT_EQ(env->float_status.rounding_mode, 0);
    EXPECT_EQ(env->jump_cache[17], nullptr);
    EXPECT_EQ(env->icount_decr, 0u);
    EXPECT_EQ(env->io_flag, 0u);

    EXPECT_EQ(env->single_step_flags, static_cast<uint32_t>(STEP_FLAG_ENABLE));
    EXPECT_EQ(env->exception_index, 61);
    EXPECT_EQ(env->cpu_index, cpu_index);
    EXPECT_EQ(env->model_name, model_name);
    EXPECT_EQ(env->features, 0x15Bu);
}

TEST_F(CpuModels, ResetIsLoggedUnderTheCpuResetItem)
{
    M68kCpuState *env = m68k_cpu_create("any");
    ASSERT_NE(env, nullptr);
    // mkstemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char log_name[] = "/tmp/zorv-cpu-reset-log-XXXXXX";
    int fd = mkstemp(log_name);
    ASSERT_GE(fd, 0);
    close(fd);
    log_set_file_name(log_name);
    // Logging is enabled only after creation, so the first line in the file comes from the
    // explicit reset below.
    log_set_flags(LOG_ITEM_CPU_RESET, false);
    cpu_object_reset(&m68k_cpu_from_state(env)->parent_obj);
    log_set_flags(0, false);

    gchar *contents = nullptr;
    ASSERT_TRUE(g_file_get_contents(log_name, &contents, nullptr, nullptr));
    std::string expected = "CPU Reset (CPU " + std::to_string(env->cpu_index) + ")\n";
    // Only the start is compared, which leaves room for further output after the header line.
    EXPECT_EQ(std::string(contents).substr(0, expected.size()), expected);
    g_free(contents);
    unlink(log_name);
}

TEST_F(CpuModels, FpuRegistersForTheDebugger)
{
    M68kCpuState *env = m68k_cpu_create("cfv4e");
    ASSERT_NE(env, nullptr);
    env->fregs[0] = 0x0123456789ABCDEFull;
    uint8_t buf[8];
    // The 0xAA fill shows which bytes a read really wrote.
    memset(buf, 0xAA, sizeof buf);
    ASSERT_EQ(m68k_fpu_gdb_read_register(env, buf, 0), 8);
    // Registers 0 to 7 travel as eight bytes, most significant first, whatever the host's byte
    // order.
    const uint8_t f0_bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(memcmp(buf, f0_bytes, 8), 0);

    // Registers 8 to 10 are four bytes wide, read as zero and accept writes.
    for (int n : {8, 9, 10}) {
        memset(buf, 0xAA, sizeof buf);
        EXPECT_EQ(m68k_fpu_gdb_read_register(env, buf, n), 4);
        EXPECT_EQ(buf[0] | buf[1] | buf[2] | buf[3], 0) << n;
        EXPECT_EQ(buf[4], 0xAA) << "only four bytes written";
        EXPECT_EQ(m68k_fpu_gdb_write_register(env, buf, n), 4);
    }
    memset(buf, 0xAA, sizeof buf);
    // Numbers outside 0 to 10 return a length of 0 and leave the buffer as it was.
    EXPECT_EQ(m68k_fpu_gdb_read_register(env, buf, 11), 0);
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(m68k_fpu_gdb_read_register(env, buf, -1), 0);

    const uint8_t f7_bytes[8] = {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18};
    memcpy(buf, f7_bytes, 8);
    EXPECT_EQ(m68k_fpu_gdb_write_register(env, buf, 7), 8);
    EXPECT_EQ(env->fregs[7], 0x400921FB54442D18ull);
    EXPECT_EQ(m68k_fpu_gdb_write_register(env, buf, 11), 0);
}

TEST_F(CpuModelsDeathTest, ResetOfANonCpuObjectIsFatal)
{
    Object *obj = object_new("container");
    // The statement runs in a child process, so the object is still intact here and has to be
    // released afterwards. The forced cast compiles, which leaves the runtime type check to stop
    // the call.
    EXPECT_DEATH(cpu_object_reset(reinterpret_cast<CpuObject *>(obj)),
                 "Object 0x[0-9a-f]+ is not an instance of type cpu");
    object_unref(obj);
}

} // namespace
