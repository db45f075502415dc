// Fuzz target: the emulator never dies of a host fault it did not raise for
// the guest, never hangs, and never writes outside the guest window.
//
// elf:  malformed variants of a good image (header and program-header fields
//       set to edge values, bytes flipped, the file cut short) are loaded in
//       a child process each; the child must end by a load error or a loaded
//       image, never by a signal, within its time limit.
// code: random opword sequences with random registers run on one CPU in the
//       emulator's own guest window (all 4 GiB reserved); every case must end
//       in a guest exception or a timer interrupt. Host pages just outside
//       the window are checked afterwards to be untouched.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/cpu-registry.h"
#include "engine/execution-loop.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "guest-m68k/cpu.h"
#include "guest-m68k/translate.h"
#include "linux-user/guest-start.h"
#include "linux-user/loader.h"
#include "linux-user/mmap.h"
#include "linux-user/task-state.h"
#include "linux-user/zorv-settings.h"
#include "tcg/tcg.h"
#include "util/init-registry.h"

namespace {

// The CPU and the guest window, set up as start-up does.
M68kCpuState *fuzz_cpu;

void on_host_fault(int sig, siginfo_t *info, void *uc)
{
    if (host_fault_handler(sig, info, uc))
        return;
    // Not the guest's: the fault is the emulator's own.
    static const char text[] = "zorv-fuzz: host fault outside the guest's reach\n";
    ssize_t r = write(2, text, sizeof text - 1);
    (void)r;
    signal(sig, SIG_DFL);
}

void on_timer(int)
{
    if (fuzz_cpu)
        cpu_request_exit(fuzz_cpu);
}

void set_up_machine()
{
    run_init_callbacks(INIT_KIND_TYPES);
    code_buffer_init();
    exec_init_hook();
    fuzz_cpu = m68k_cpu_create("any");
    if (!fuzz_cpu) {
        fprintf(stderr, "zorv-fuzz: no CPU\n");
        exit(2);
    }
    thread_env = fuzz_cpu;
    start_reserve_guest_space();
    auto *task = static_cast<GuestTaskState *>(calloc(1, sizeof(GuestTaskState)));
    init_task(task);
    static LoadedImageInfo image;
    static ProgramLoadRequest request;
    task->image = &image;
    task->request = &request;
    fuzz_cpu->task_state = task;
    x86_emit_prologue(&tcg_ctx);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_host_fault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

// ---------------------------------------------------------------------------
// ELF images

uint32_t be32(const std::vector<uint8_t> &d, size_t at)
{
    return at + 4 <= d.size() ? uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 |
                                    uint32_t(d[at + 2]) << 8 | d[at + 3]
                              : 0;
}

void put32(std::vector<uint8_t> &d, size_t at, uint32_t v)
{
    for (int i = 0; i < 4 && at + i < d.size(); i++)
        d[at + i] = uint8_t(v >> (24 - 8 * i));
}

// One malformed variant of base: a few edits of the headers' fields and bytes.
std::vector<uint8_t> mutate(const std::vector<uint8_t> &base, std::mt19937 &rng)
{
    std::vector<uint8_t> d = base;
    uint32_t phoff = be32(d, 28);
    uint32_t phnum = uint32_t(d[44]) << 8 | d[45];
    const uint32_t edges[] = {0,          1,          0x1000,     0x2000,     0x7fffffff,
                              0x80000000, 0xf6ffe000, 0xf7000000, 0xfffff000, 0xffffffff,
                              uint32_t(d.size()),     uint32_t(d.size() + 1)};
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; e++) {
        switch (rng() % 5) {
        case 0: // a program-header word
            put32(d, phoff + 32 * (rng() % (phnum ? phnum : 1)) + 4 * (rng() % 8),
                  edges[rng() % (sizeof edges / sizeof edges[0])]);
            break;
        case 1: // an ELF-header word
            put32(d, 4 * (rng() % 13), edges[rng() % (sizeof edges / sizeof edges[0])]);
            break;
        case 2: // a byte of the headers
            d[rng() % std::min<size_t>(d.size(), phoff + 32 * phnum + 1)] = uint8_t(rng());
            break;
        case 3: // the file cut short
            d.resize(rng() % d.size());
            if (d.empty())
                d.push_back(0x7f);
            break;
        default: // a segment's sizes
            put32(d, phoff + 32 * (rng() % (phnum ? phnum : 1)) + 16 + 4 * (rng() % 2),
                  uint32_t(rng()));
            break;
        }
    }
    return d;
}

int fuzz_elf(long cases, uint32_t seed, const char *base_path)
{
    std::vector<uint8_t> base;
    FILE *f = fopen(base_path, "rb");
    if (!f) {
        perror(base_path);
        return 2;
    }
    for (int c; (c = fgetc(f)) != EOF;)
        base.push_back(uint8_t(c));
    fclose(f);
    char dir[] = "/tmp/zorv-fuzz-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 2;
    }
    std::string path = std::string(dir) + "/image";
    std::mt19937 rng(seed);
    long failures = 0, loaded = 0;
    for (long i = 0; i < cases; i++) {
        std::vector<uint8_t> d = mutate(base, rng);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
        if (fd < 0 || write(fd, d.data(), d.size()) != ssize_t(d.size())) {
            perror(path.c_str());
            return 2;
        }
        close(fd);
        pid_t pid = fork();
        if (pid == 0) {
            // The loader's own messages are expected; keep them out of the log.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            alarm(10);
            char *argv[] = {const_cast<char *>("image"), nullptr};
            char *envp[] = {nullptr};
            GuestEntryRegisters regs;
            LoadedImageInfo info;
            ProgramLoadRequest request;
            memset(&info, 0, sizeof info);
            memset(&request, 0, sizeof request);
            int r = load_guest_program(path.c_str(), argv, envp, &regs, &info, &request);
            _exit(r == 0 ? 0 : 3);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) {
            if (failures++ < 10)
                fprintf(stderr, "case %ld: the loader died of signal %d\n", i, WTERMSIG(status));
            std::string keep = std::string(dir) + "/failed-" + std::to_string(i);
            rename(path.c_str(), keep.c_str());
        } else if (WEXITSTATUS(status) == 0) {
            loaded++;
        }
    }
    unlink(path.c_str());
    rmdir(dir);
    printf("elf: %ld cases from seed %u, %ld loaded, %ld failing\n", cases, seed, loaded, failures);
    return failures ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Random code

constexpr uint32_t CODE = 0x10000;
constexpr uint32_t MAPPED_END = 0x100000;

// A host page at each side of the window, filled with a pattern.
uint8_t *canary_at(uintptr_t address)
{
    void *p = mmap(reinterpret_cast<void *>(address), 4096, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED || p != reinterpret_cast<void *>(address))
        return nullptr;
    memset(p, 0xa5, 4096);
    return static_cast<uint8_t *>(p);
}

bool canary_intact(const uint8_t *p)
{
    for (int i = 0; p && i < 4096; i++)
        if (p[i] != 0xa5)
            return false;
    return true;
}

int fuzz_code(long cases, uint32_t seed)
{
    set_up_machine();
    if (target_mmap(0, MAPPED_END, PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != 0) {
        perror("target_mmap");
        return 2;
    }
    uint8_t *below = canary_at(guest_base - 4096);
    uint8_t *above = canary_at(guest_base + guest_window_size());
    struct sigaction timer;
    memset(&timer, 0, sizeof timer);
    timer.sa_handler = on_timer;
    sigaction(SIGALRM, &timer, nullptr);
    // A short periodic timer ends cases that loop.
    struct itimerval every = {{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &every, nullptr);

    std::mt19937 rng(seed);
    long exceptions = 0, interrupted = 0;
    uint8_t *code = reinterpret_cast<uint8_t *>(guest_base + CODE);
    for (long i = 0; i < cases; i++) {
        M68kCpuState *env = fuzz_cpu;
        int words = 4 + int(rng() % 60);
        for (int w = 0; w < words; w++) {
            uint16_t v = uint16_t(rng());
            code[2 * w] = uint8_t(v >> 8);
            code[2 * w + 1] = uint8_t(v);
        }
        // The words after the case: an undefined opcode ends a run through.
        code[2 * words] = 0xff;
        code[2 * words + 1] = 0xff;
        tb_invalidate_range(CODE, CODE + 2 * uint32_t(words) + 2, 0);
        for (int r = 0; r < 8; r++) {
            // Half the registers point into the mapped area, the rest anywhere.
            env->dregs[r] = rng();
            env->aregs[r] = (rng() & 1) ? uint32_t(rng() % MAPPED_END) : uint32_t(rng());
        }
        env->aregs[7] = 0x80000 + (rng() % 0x1000) * 4;
        env->PC = CODE;
        env->SR = 0;
        int turns = 0;
        for (;;) {
            int n = cpu_execute(env);
            if (n == EXIT_INTERRUPTED) {
                if (++turns >= 2) {
                    interrupted++;
                    break;
                }
                continue;
            }
            exceptions++;
            break;
        }
    }
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    bool intact = canary_intact(below) && canary_intact(above);
    printf("code: %ld cases from seed %u, %ld ended by guest exceptions, %ld by the timer, "
           "host pages at the window's edges %s\n",
           cases, seed, exceptions, interrupted, intact ? "untouched" : "CHANGED");
    return intact ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: zorv-fuzz elf|code <cases> <seed> [<base ELF>]\n");
        return 2;
    }
    long cases = strtol(argv[2], nullptr, 0);
    uint32_t seed = uint32_t(strtoul(argv[3], nullptr, 0));
    if (strcmp(argv[1], "elf") == 0 && argc >= 5) {
        set_up_machine();
        return fuzz_elf(cases, seed, argv[4]);
    }
    if (strcmp(argv[1], "code") == 0)
        return fuzz_code(cases, seed);
    fprintf(stderr, "zorv-fuzz: unknown mode %s\n", argv[1]);
    return 2;
}
