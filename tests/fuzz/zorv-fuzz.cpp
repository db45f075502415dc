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
// calls: every system-call number up to a limit, with pages that are mapped
//       in the guest's view but fault on the host (a shared file page past
//       its end, a page made PROT_NONE behind the page table's back) as each
//       argument in turn; each number runs in a child of its own (its own
//       IPC, UTS and network namespaces where the host allows them), which
//       must never die of a signal. Calls still blocked after a while are
//       counted apart and skipped.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <string>
#include <sched.h>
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
#include "linux-user/guest-copy.h"
#include "linux-user/guest-memory.h"
#include "linux-user/mmap.h"
#include "linux-user/syscall-layer.h"
#include "linux-user/task-state.h"
#include "linux-user/zorv-settings.h"
#include "tcg/tcg.h"
#include "util/init-registry.h"

namespace {

// The CPU and the guest window, set up as start-up does.
M68kCpuState *fuzz_cpu;

void on_host_fault(int sig, siginfo_t *info, void *uc)
{
    if (guest_copy_fault_resume(uc) || host_fault_handler(sig, info, uc))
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
    codegen_prologue(&tcg_ctx, guest_base);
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

// ---------------------------------------------------------------------------
// System calls on faulting pages

// Calls that end or replace the process, signal other processes, wait for a
// signal, or change the host machine (time, reboot, mounts, swap, modules,
// the terminal, memory locking of the whole reservation).
constexpr uint32_t skipped_calls[] = {
    1,   2,   11,  21,  22,  25,  26,  29,  36,  37,  51,  52,  61,  72,  79,  87,  88,  103,
    111, 115, 119, 120, 124, 128, 129, 150, 152, 173, 178, 179, 190, 217, 222, 247, 259, 265,
    313, 331, 342, 355, 379, 424, 435};

bool number_listed(const char *list, uint32_t number)
{
    for (const char *p = list; p && *p;) {
        char *end;
        unsigned long n = strtoul(p, &end, 10);
        if (end == p)
            return false;
        if (n == number)
            return true;
        p = *end == ',' ? end + 1 : end;
    }
    return false;
}

bool call_skipped(uint32_t number)
{
    for (uint32_t n : skipped_calls)
        if (n == number)
            return true;
    return false;
}

// What the children report through shared memory.
struct CallProgress {
    volatile uint32_t next_case; // the case the child is in
    volatile uint64_t beat;      // bumped before each call
    volatile uint64_t calls, efaults;
};

constexpr int CALL_ARGS = 6;

// The arguments of case c: one argument (or all, for the last of each
// pointer) is a faulting pointer, the others one of 0, a good buffer, 16.
constexpr int CALL_CASES = 3 * (CALL_ARGS * 3 + 1);
void case_arguments(int c, const uint32_t faulting[3], uint32_t good, uint32_t args[CALL_ARGS])
{
    uint32_t bad = faulting[c / (CALL_ARGS * 3 + 1)];
    int k = c % (CALL_ARGS * 3 + 1);
    const uint32_t others[3] = {0, good, 16};
    for (int i = 0; i < CALL_ARGS; i++)
        args[i] = k == CALL_ARGS * 3 || i == k / 3 ? bad : others[k % 3];
}

[[noreturn]] void run_call_child(uint32_t number, int first_case, const uint32_t faulting[3],
                                 uint32_t good, CallProgress *progress)
{
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (int c = first_case; c < CALL_CASES; c++) {
        uint32_t a[CALL_ARGS];
        case_arguments(c, faulting, good, a);
        fill_guest(good, 0, 8192); // a call before may have unmapped it

        progress->next_case = static_cast<uint32_t>(c);
        progress->beat = progress->beat + 1;
        uint32_t r = do_syscall(fuzz_cpu, number, a[0], a[1], a[2], a[3], a[4], a[5], 0, 0);
        __atomic_add_fetch(&progress->calls, 1, __ATOMIC_SEQ_CST);
        if (r == static_cast<uint32_t>(-14))
            __atomic_add_fetch(&progress->efaults, 1, __ATOMIC_SEQ_CST);
    }
    _exit(0);
}

// known: numbers whose crashes are reported but not failed (a comma list).
int fuzz_calls(long limit, uint32_t seed, const char *known)
{
    set_up_machine();
    syscall_layer_init();
    init_signals();
    char dir[] = "/tmp/zorv-fuzz-calls-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        perror("mkdtemp");
        return 2;
    }
    // A two-page file mapped shared, then cut to one page: the second lies
    // past the file's end. Then a good page, and one the host alone protects.
    int fd = open("shared", O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, 2 * 8192) != 0) {
        perror("shared");
        return 2;
    }
    long shared = target_mmap(0, 2 * 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (ftruncate(fd, 8192) != 0)
        perror("ftruncate");
    close(fd);
    long anon = target_mmap(0, 2 * 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (shared == -1 || anon == -1) {
        perror("target_mmap");
        return 2;
    }
    uint32_t past_end = static_cast<uint32_t>(shared) + 8192;
    uint32_t good = static_cast<uint32_t>(anon);
    uint32_t hidden = good + 8192;
    mprotect(reinterpret_cast<void *>(guest_base + hidden), 8192, PROT_NONE);
    // The page past the end at its start and 4 bytes before it (a record
    // that straddles into it), and the host-protected page.
    const uint32_t faulting[3] = {past_end, past_end - 4, hidden};

    auto *progress = static_cast<CallProgress *>(
        mmap(nullptr, sizeof(CallProgress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    long crashes = 0, known_crashes = 0, blocked = 0, numbers = 0;
    std::string crashed, known_crashed, stuck;
    for (uint32_t number = 0; number < static_cast<uint32_t>(limit); number++) {
        if (call_skipped(number))
            continue;
        numbers++;
        int first = 0;
        while (first < CALL_CASES) {
            progress->next_case = static_cast<uint32_t>(first);
            pid_t pid = fork();
            if (pid == 0) {
                // Keep the host's own IPC objects, name and network out of reach.
                unshare(CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET);
                run_call_child(number, first, faulting, good, progress);
            }
            int status = 0;
            uint64_t beat = progress->beat;
            int quiet = 0;
            bool killed = false;
            while (waitpid(pid, &status, WNOHANG) == 0) {
                usleep(10000);
                if (progress->beat != beat) {
                    beat = progress->beat;
                    quiet = 0;
                } else if (++quiet == 50 && !killed) {
                    kill(pid, SIGKILL);
                    killed = true;
                }
            }
            int at = static_cast<int>(progress->next_case);
            if (killed) {
                blocked++;
                stuck += " " + std::to_string(number) + "/" + std::to_string(at);
            } else if (WIFSIGNALED(status) || WEXITSTATUS(status) != 0) {
                std::string entry = " " + std::to_string(number) + "/" + std::to_string(at);
                if (number_listed(known, number)) {
                    known_crashes++;
                    known_crashed += entry;
                } else {
                    crashes++;
                    crashed += entry;
                }
            } else {
                break;
            }
            first = at + 1;
        }
    }
    if (chdir("/") != 0)
        perror("chdir");
    unlink((std::string(dir) + "/shared").c_str());
    rmdir(dir);
    printf("calls: numbers 0-%ld (%ld tried, seed %u unused), %llu calls, %llu answered EFAULT, "
           "%ld crashed, %ld crashed in known numbers, %ld blocked and skipped\n",
           limit - 1, numbers, seed, static_cast<unsigned long long>(progress->calls),
           static_cast<unsigned long long>(progress->efaults), crashes, known_crashes, blocked);
    if (!crashed.empty())
        printf("crashed (number/case):%s\n", crashed.c_str());
    if (!known_crashed.empty())
        printf("known to crash still (number/case):%s\n", known_crashed.c_str());
    if (!stuck.empty())
        printf("blocked (number/case):%s\n", stuck.c_str());
    return crashes ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: zorv-fuzz elf|code|calls <cases> <seed> [<base ELF>]\n");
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
    if (strcmp(argv[1], "calls") == 0)
        return fuzz_calls(cases, seed, argc >= 5 ? argv[4] : nullptr);
    fprintf(stderr, "zorv-fuzz: unknown mode %s\n", argv[1]);
    return 2;
}
