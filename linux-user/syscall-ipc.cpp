// ipc: System V semaphores, message queues and shared memory through one
// call. Guest records are converted field by field; attached segments are
// placed in the guest space with their page flags, and a detached range goes
// back to the reservation.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>

#include "linux-user/mmap.h"
#include "linux-user/safe-syscall.h"
#include "linux-user/syscall-layer.h"

namespace {

uint32_t R(long r) { return host_result_to_guest(r); }

// Guest results are 32-bit words holding minus the error number, so -7 is stored as 0xfffffff9.
constexpr uint32_t GUEST_E2BIG = static_cast<uint32_t>(-7);
constexpr uint32_t GUEST_ENOMEM = static_cast<uint32_t>(-12);

// Linux leaves this union for the program calling semctl to define. It is passed by value as the
// variadic fourth argument, and which member must be set depends on the command.
union semun {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
    struct seminfo *__buf;
};

// Guest record sizes.
constexpr uint32_t GUEST_SEMID_DS = 64, GUEST_MSQID_DS = 88, GUEST_SHMID_DS = 96;
// These sizes follow from the fields written: 10 words make 40 bytes, 5 make 20 and 6 make 24. The
// 32 bytes of GUEST_MSGINFO are 7 words, a 16-bit field at offset 28 and two bytes that are not
// converted.
constexpr uint32_t GUEST_SEMINFO = 40, GUEST_MSGINFO = 32, GUEST_SHMINFO = 20, GUEST_SHM_INFO = 24;
// The bound also keeps the byte count in do_semop small: 4096 entries of 6 bytes are 24576 bytes,
// far from wrapping 32 bits.
constexpr uint32_t MAX_SEMOPS = 4096;
constexpr uint32_t MAX_MESSAGE = 16u << 20;

// The permission block opens each of the three guest *_ds records, and the fields after it start
// at offset 36. Only the first 22 bytes are converted.
void perm_from_guest(struct ipc_perm &h, const unsigned char *g)
{
    h.__key = static_cast<int32_t>(load_be32(g));
    h.uid = load_be32(g + 4);
    h.gid = load_be32(g + 8);
    h.cuid = load_be32(g + 12);
    h.cgid = load_be32(g + 16);
    h.mode = load_be16(g + 20);
}

void perm_to_guest(unsigned char *g, const struct ipc_perm &h)
{
    store_be32(g, static_cast<uint32_t>(h.__key));
    store_be32(g + 4, h.uid);
    store_be32(g + 8, h.gid);
    store_be32(g + 12, h.cuid);
    store_be32(g + 16, h.cgid);
    store_be16(g + 20, static_cast<uint16_t>(h.mode));
}

// The record is cleared first, so host fields without a guest counterpart reach the host as zero.
// Times are loaded unsigned: 0x80000000 stays a positive 64-bit time.
void semid_from_guest(struct semid_ds &h, const unsigned char *g)
{
    memset(&h, 0, sizeof h);
    perm_from_guest(h.sem_perm, g);
    h.sem_otime = load_be32(g + 36);
    h.sem_ctime = load_be32(g + 44);
    h.sem_nsems = load_be32(g + 52);
}

// Must use the same offsets as semid_from_guest, since both work on the same bytes. Each 64-bit
// host value is cut to its low 32 bits.
void semid_to_guest(unsigned char *g, const struct semid_ds &h)
{
    perm_to_guest(g, h.sem_perm);
    store_be32(g + 36, static_cast<uint32_t>(h.sem_otime));
    store_be32(g + 44, static_cast<uint32_t>(h.sem_ctime));
    store_be32(g + 52, static_cast<uint32_t>(h.sem_nsems));
}

void msqid_from_guest(struct msqid_ds &h, const unsigned char *g)
{
    memset(&h, 0, sizeof h);
    perm_from_guest(h.msg_perm, g);
    h.msg_stime = load_be32(g + 36);
    h.msg_rtime = load_be32(g + 44);
    h.msg_ctime = load_be32(g + 52);
    h.__msg_cbytes = load_be32(g + 60);
    h.msg_qnum = load_be32(g + 64);
    h.msg_qbytes = load_be32(g + 68);
    h.msg_lspid = static_cast<pid_t>(load_be32(g + 72));
    h.msg_lrpid = static_cast<pid_t>(load_be32(g + 76));
}

void msqid_to_guest(unsigned char *g, const struct msqid_ds &h)
{
    perm_to_guest(g, h.msg_perm);
    store_be32(g + 36, static_cast<uint32_t>(h.msg_stime));
    store_be32(g + 44, static_cast<uint32_t>(h.msg_rtime));
    store_be32(g + 52, static_cast<uint32_t>(h.msg_ctime));
    store_be32(g + 60, static_cast<uint32_t>(h.__msg_cbytes));
    store_be32(g + 64, static_cast<uint32_t>(h.msg_qnum));
    store_be32(g + 68, static_cast<uint32_t>(h.msg_qbytes));
    store_be32(g + 72, static_cast<uint32_t>(h.msg_lspid));
    store_be32(g + 76, static_cast<uint32_t>(h.msg_lrpid));
}

void shmid_from_guest(struct shmid_ds &h, const unsigned char *g)
{
    memset(&h, 0, sizeof h);
    perm_from_guest(h.shm_perm, g);
    h.shm_segsz = load_be32(g + 36);
    h.shm_atime = load_be32(g + 40);
    h.shm_dtime = load_be32(g + 48);
    h.shm_ctime = load_be32(g + 56);
    h.shm_cpid = static_cast<pid_t>(load_be32(g + 64));
    h.shm_lpid = static_cast<pid_t>(load_be32(g + 68));
    h.shm_nattch = load_be32(g + 72);
}

// A host size or count wider than 32 bits loses its upper half here: 0x100001000 would be stored
// as 0x1000.
void shmid_to_guest(unsigned char *g, const struct shmid_ds &h)
{
    perm_to_guest(g, h.shm_perm);
    store_be32(g + 36, static_cast<uint32_t>(h.shm_segsz));
    store_be32(g + 40, static_cast<uint32_t>(h.shm_atime));
    store_be32(g + 48, static_cast<uint32_t>(h.shm_dtime));
    store_be32(g + 56, static_cast<uint32_t>(h.shm_ctime));
    store_be32(g + 64, static_cast<uint32_t>(h.shm_cpid));
    store_be32(g + 68, static_cast<uint32_t>(h.shm_lpid));
    store_be32(g + 72, static_cast<uint32_t>(h.shm_nattch));
}

// A guest *_ds record is copied in, converted to the host's, and after the
// host call converted back into the same bytes and copied out whole, so the
// fields not converted keep the guest's values.
uint32_t record_in(unsigned char *g, uint32_t address, uint32_t size)
{
    return copy_from_guest(g, address, size) != 0 ? GUEST_EFAULT : 0;
}
// The whole range is checked for write access before the copy starts. Like record_in it returns 0
// on success, so callers can test the result directly and otherwise hand it on as the guest's
// error.
uint32_t record_out(uint32_t address, const unsigned char *g, uint32_t size)
{
    if (!checked_guest_buffer(address, size, GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    return copy_to_guest(address, g, size) != 0 ? GUEST_EFAULT : 0;
}

// The host sembuf has the guest's 6-byte layout in host order: the guest
// entries are copied straight into it and swapped in place.
static_assert(sizeof(struct sembuf) == 6);
// 64 entries take 384 bytes of stack; longer lists go to the heap.
constexpr uint32_t SEMOPS_ON_STACK = 64;

// A record of size / 4 32-bit fields (at most 40 bytes) written big-endian,
// only when the guest record is writable.
uint32_t put_words(uint32_t address, uint32_t size, const uint32_t *words, int count)
{
    // Sized for the largest record, ten words. Callers must keep size equal to 4 * count: a larger
    // size would send uninitialised stack bytes to the guest, and more than ten words would
    // overrun the array.
    unsigned char g[GUEST_SEMINFO];
    for (int i = 0; i < count; i++)
        store_be32(g + 4 * i, words[i]);
    return record_out(address, g, size);
}

// Entries are bounded, copied in, byte-swapped in place and passed to the host as one call, so the
// set of operations stays atomic as semop promises.
uint32_t do_semop(int id, uint32_t ptr, uint32_t count)
{
    if (count > MAX_SEMOPS)
        return GUEST_E2BIG;
    struct sembuf small[SEMOPS_ON_STACK];
    // Owns the heap array on every return path; ops only points at whichever storage is in use.
    std::unique_ptr<struct sembuf[]> big;
    struct sembuf *ops = small;
    if (count > SEMOPS_ON_STACK) {
        big.reset(new struct sembuf[count]);
        ops = big.get();
    }
    if (copy_from_guest(ops, ptr, count * 6) != 0)
        return GUEST_EFAULT;
    for (uint32_t i = 0; i < count; i++) {
        ops[i].sem_num = __builtin_bswap16(ops[i].sem_num);
        // The swap is done on the unsigned 16-bit pattern and the sign restored afterwards. A
        // guest -2 is the bytes ff fe, read here as 0xfeff, swapped to 0xfffe and cast back to -2.
        ops[i].sem_op = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(ops[i].sem_op)));
        ops[i].sem_flg = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(ops[i].sem_flg)));
    }
    // Linux does not restart semop after a signal handler has run, even one installed with
    // SA_RESTART, so the result goes through never_restarted.
    return never_restarted(R(safe_syscall(SYS_semop, id, ops, count)));
}

// The guest's semun: its library passes the address of the union, whose
// single word is the value or the address of the record.
uint32_t do_semctl(int id, int num, int cmd, uint32_t ptr)
{
    // These commands take no union, so ptr is not read and a meaningless pointer cannot make them
    // fail.
    switch (cmd) {
    case IPC_RMID:
    case GETPID:
    case GETNCNT:
    case GETZCNT:
    case GETVAL:
        return R(semctl(id, num, cmd));
    default:
        break;
    }
    // Refuses unknown commands before the guest pointer is touched. What passes is IPC_SET,
    // IPC_STAT, IPC_INFO, GETALL, SETVAL, SETALL, SEM_STAT and SEM_INFO, which is why the default
    // case below can assume GETALL or SETALL. A new command must be added with both places in
    // mind.
    if ((cmd >= 4 && cmd <= 10) || cmd >= 20)
        return GUEST_EINVAL;
    uint32_t arg;
    if (!get_guest_u32(ptr, &arg))
        return GUEST_EFAULT;
    union semun u;
    switch (cmd) {
    case SETVAL:
        // The union's word is the value itself here, not an address.
        u.val = static_cast<int32_t>(arg);
        return R(semctl(id, num, cmd, u));
    case IPC_SET:
    case IPC_STAT:
    case SEM_STAT: {
        unsigned char g[GUEST_SEMID_DS];
        if (uint32_t e = record_in(g, arg, sizeof g))
            return e;
        struct semid_ds ds;
        semid_from_guest(ds, g);
        u.buf = &ds;
        // For SEM_STAT the host takes id as an index into its table and returns the identifier of
        // the set found there. The result must therefore reach the guest as r, not as a plain 0.
        long r = semctl(id, num, cmd, u);
        if (r == -1)
            return R(r);
        semid_to_guest(g, ds);
        uint32_t e = record_out(arg, g, sizeof g);
        return e ? e : R(r);
    }
    case IPC_INFO:
    case SEM_INFO: {
        struct seminfo si;
        u.__buf = &si;
        // The host fills a seminfo instead of a semid_ds for these two commands and returns the
        // highest used index, which is passed on as the result.
        long r = semctl(id, num, cmd, u);
        if (r == -1)
            return R(r);
        const uint32_t words[] = {uint32_t(si.semmap), uint32_t(si.semmni), uint32_t(si.semmns),
                                  uint32_t(si.semmnu), uint32_t(si.semmsl), uint32_t(si.semopm),
                                  uint32_t(si.semume), uint32_t(si.semusz), uint32_t(si.semvmx),
                                  uint32_t(si.semaem)};
        uint32_t e = put_words(arg, GUEST_SEMINFO, words, 10);
        return e ? e : R(r);
    }
    default: { // GETALL, SETALL
        struct semid_ds ds;
        u.buf = &ds;
        // GETALL and SETALL carry no length: the array has one entry for each semaphore in the
        // set, so the count has to be asked of the host first.
        if (semctl(id, 0, IPC_STAT, u) == -1)
            return R(-1);
        // The values pass through the host array itself, big-endian while
        // they are the guest's.
        uint32_t n = static_cast<uint32_t>(ds.sem_nsems);
        // The direction of the check follows the command. Three semaphores need 6 guest bytes; an
        // unusable buffer is refused before the host reads or changes any value.
        if (!checked_guest_buffer(arg, n * 2, cmd == SETALL ? GUEST_ACCESS_READ : GUEST_ACCESS_WRITE))
            return GUEST_EFAULT;
        // At least one element is allocated, and all start at zero.
        std::unique_ptr<unsigned short[]> values(new unsigned short[n ? n : 1]());
        if (cmd == SETALL) {
            if (copy_from_guest(values.get(), arg, n * 2) != 0)
                return GUEST_EFAULT;
            // SETALL needs host order before the call, GETALL guest order after it; each command
            // swaps exactly once.
            for (uint32_t i = 0; i < n; i++)
                values[i] = __builtin_bswap16(values[i]);
        }
        u.array = values.get();
        long r = semctl(id, num, cmd, u);
        // A failed GETALL leaves the guest's array untouched.
        if (r != -1 && cmd == GETALL) {
            for (uint32_t i = 0; i < n; i++)
                values[i] = __builtin_bswap16(values[i]);
            if (copy_to_guest(arg, values.get(), n * 2) != 0)
                return GUEST_EFAULT;
        }
        return R(r);
    }
    }
}

// The guest message is a 4-byte type followed by the text, the host's a long followed by the text,
// so the message is rebuilt in a buffer of its own.
uint32_t do_msgsnd(int id, uint32_t ptr, uint32_t size, int flags)
{
    // Keeps 4 + size from wrapping: 0xfffffffc would give 0 and let an empty range pass the check,
    // while 0xfffffffb still gives 0xffffffff.
    if (size > 0xffffffffu - 4)
        return GUEST_EFAULT;
    uint32_t guest_type;
    if (!checked_guest_buffer(ptr, 4 + size, GUEST_ACCESS_READ) || !get_guest_u32(ptr, &guest_type))
        return GUEST_EFAULT;
    unsigned char *m = static_cast<unsigned char *>(malloc(size_t(size) + sizeof(long)));
    if (!m)
        return GUEST_ENOMEM;
    // Sign extension matters: a guest type of 0xffffffff becomes -1, which the host refuses like
    // any type below 1, instead of a large valid one.
    long type = static_cast<int32_t>(guest_type);
    memcpy(m, &type, sizeof type);
    // The host call runs only if the text was copied. Its result is converted before free, so
    // nothing free does to errno can affect it.
    uint32_t result = copy_from_guest(m + sizeof(long), ptr + 4, size) != 0
                          ? GUEST_EFAULT
                          : never_restarted(R(safe_syscall(SYS_msgsnd, id, m, size, flags)));
    free(m);
    return result;
}

uint32_t do_msgrcv(int id, uint32_t msgp, uint32_t size, long type, int flags)
{
    // The type word is checked before the host call, because a successful receive takes the
    // message off the queue.
    if (!checked_guest_buffer(msgp, 4, GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    // The host buffer is bounded: a text longer than MAX_MESSAGE is refused
    // by the host (E2BIG, or cut with MSG_NOERROR) as if the room ended there.
    if (size > MAX_MESSAGE)
        size = MAX_MESSAGE;
    unsigned char *m = static_cast<unsigned char *>(malloc(size_t(size) + sizeof(long)));
    if (!m)
        return GUEST_ENOMEM;
    // The type argument selects the message: 0 takes the first, a positive one the first of that
    // type, and a negative one the lowest type not above its absolute value. That is why callers
    // pass it sign-extended.
    long n = safe_syscall(SYS_msgrcv, id, m, size, type, flags);
    uint32_t result = never_restarted(R(n));
    // n counts text bytes without the type. For n = 5 the guest gets bytes 4 to 8 of its buffer
    // and then the type word at 0; the rest of the buffer is not written.
    if (n >= 0) {
        long got_type;
        memcpy(&got_type, m, sizeof got_type);
        if (copy_to_guest(msgp + 4, m + sizeof(long), static_cast<uint32_t>(n)) != 0 ||
            !put_guest_u32(msgp, static_cast<uint32_t>(got_type)))
            result = GUEST_EFAULT;
    }
    free(m);
    return result;
}

uint32_t do_msgctl(int id, int cmd, uint32_t ptr)
{
    switch (cmd) {
    case IPC_RMID:
        // Removal needs no record, so ptr is ignored.
        return R(msgctl(id, cmd, nullptr));
    case IPC_INFO:
    case MSG_INFO: {
        struct msginfo mi;
        // For these two commands the host writes a msginfo through the pointer; the cast only
        // satisfies the prototype.
        long r = msgctl(id, cmd, reinterpret_cast<struct msqid_ds *>(&mi));
        if (r == -1)
            return R(r);
        unsigned char g[GUEST_MSGINFO];
        // The guest's bytes are read first because bytes 30 and 31 are not filled below and go
        // back as they were.
        if (record_in(g, ptr, sizeof g))
            return GUEST_EFAULT;
        const int words[] = {mi.msgpool, mi.msgmap, mi.msgmax, mi.msgmnb, mi.msgmni, mi.msgssz, mi.msgtql};
        for (int i = 0; i < 7; i++)
            store_be32(g + 4 * i, static_cast<uint32_t>(words[i]));
        store_be16(g + 28, mi.msgseg);
        uint32_t e = record_out(ptr, g, sizeof g);
        return e ? e : R(r);
    }
    case IPC_SET:
    case IPC_STAT:
    case MSG_STAT: {
        unsigned char g[GUEST_MSQID_DS];
        if (uint32_t e = record_in(g, ptr, sizeof g))
            return e;
        struct msqid_ds ds;
        msqid_from_guest(ds, g);
        // With MSG_STAT, id is a table index and r the queue's identifier, so r is returned rather
        // than 0.
        long r = msgctl(id, cmd, &ds);
        if (r == -1)
            return R(r);
        msqid_to_guest(g, ds);
        uint32_t e = record_out(ptr, g, sizeof g);
        return e ? e : R(r);
    }
    default:
        return GUEST_EINVAL;
    }
}

uint32_t do_shmctl(int id, int cmd, uint32_t ptr)
{
    switch (cmd) {
    case IPC_RMID:
    case SHM_LOCK:
    case SHM_UNLOCK:
        // Removing, locking and unlocking take no record, and ptr is ignored.
        return R(shmctl(id, cmd, nullptr));
    case IPC_SET:
    case IPC_STAT:
    case SHM_STAT: {
        unsigned char g[GUEST_SHMID_DS];
        if (uint32_t e = record_in(g, ptr, sizeof g))
            return e;
        struct shmid_ds ds;
        shmid_from_guest(ds, g);
        // As for the other two kinds, SHM_STAT takes an index and answers with an identifier in r.
        long r = shmctl(id, cmd, &ds);
        if (r == -1)
            return R(r);
        shmid_to_guest(g, ds);
        uint32_t e = record_out(ptr, g, sizeof g);
        return e ? e : R(r);
    }
    case IPC_INFO: {
        struct shminfo si;
        // The host writes a shminfo for this command, and a shm_info for SHM_INFO below, despite
        // the shmid_ds pointer in the prototype.
        long r = shmctl(id, cmd, reinterpret_cast<struct shmid_ds *>(&si));
        if (r == -1)
            return R(r);
        const uint32_t words[] = {uint32_t(si.shmmax), uint32_t(si.shmmin), uint32_t(si.shmmni),
                                  uint32_t(si.shmseg), uint32_t(si.shmall)};
        uint32_t e = put_words(ptr, GUEST_SHMINFO, words, 5);
        return e ? e : R(r);
    }
    case SHM_INFO: {
        struct shm_info si;
        long r = shmctl(id, cmd, reinterpret_cast<struct shmid_ds *>(&si));
        if (r == -1)
            return R(r);
        const uint32_t words[] = {uint32_t(si.used_ids), uint32_t(si.shm_tot), uint32_t(si.shm_rss),
                                  uint32_t(si.shm_swp), uint32_t(si.swap_attempts),
                                  uint32_t(si.swap_successes)};
        uint32_t e = put_words(ptr, GUEST_SHM_INFO, words, 6);
        return e ? e : R(r);
    }
    default:
        return GUEST_EINVAL;
    }
}

// Attached segments, so that a detach clears the flags of the right range.
struct ShmAttachment {
    // Guest address of the segment; 0 marks a free slot.
    uint32_t start;
    uint32_t size;
};
// The number of attachments recorded at one time. With all slots taken, do_shmat answers ENOMEM
// without attaching.
constexpr int SHM_ATTACH_SLOTS = 32;
// Static storage starts zeroed, so all slots begin free. do_shmat and do_shmdt touch the table
// only between begin_mapping_change and end_mapping_change.
ShmAttachment shm_attach_table[SHM_ATTACH_SLOTS];

// The end of the space an attached segment may reach: the reservation, and
// never the top of the 32-bit space, where the end address would wrap.
uint64_t guest_space_end()
{
    // A reserved_va of 0 means there is no reservation. The limit is then 0x100000000, which the
    // next line lowers by one page so that an end address still fits in 32 bits.
    uint64_t end = reserved_va ? reserved_va : 0x100000000ull;
    return end < 0x100000000ull ? end : 0x100000000ull - TARGET_PAGE_SIZE;
}

// How many guest pages of [start, start + size) the guest has mapped.
enum class Mapped { none, some, all };
Mapped guest_pages_mapped(uint32_t start, uint64_t size)
{
    // 64-bit arithmetic lets the loop finish even when the end is 0x100000000. The range is
    // stepped from start, so a trailing part of a page counts as one page. An empty range gives
    // none, since mapped == 0 is tested first.
    uint64_t end = uint64_t(start) + size, count = 0, mapped = 0;
    for (uint64_t a = start; a < end; a += TARGET_PAGE_SIZE, count++)
        if (page_get_flags(static_cast<uint32_t>(a)) & PAGE_FLAG_VALID)
            mapped++;
    return mapped == 0 ? Mapped::none : mapped == count ? Mapped::all : Mapped::some;
}

// A segment at a fixed address over the guest's own mappings needs the
// guest's SHM_REMAP, as on Linux. Inside the reservation the host always gets
// SHM_REMAP, to replace the reservation's inaccessible pages; without one the
// guest's SHM_REMAP reaches the host only over a range wholly the guest's, so
// that no mapping of the emulator's own is ever replaced.
uint32_t do_shmat(int id, uint32_t address, int flags, uint32_t result_address)
{
    struct shmid_ds ds;
    // The guest does not pass the segment's size, yet the range checks and page flags need it. An
    // unknown identifier also fails here, before the lock is taken.
    if (shmctl(id, IPC_STAT, &ds) == -1)
        return R(-1);
    uint64_t size = ds.shm_segsz;
    if (address) {
        // Rounding happens here, in guest pages, so the host only sees the resulting address.
        if (flags & SHM_RND)
            address &= TARGET_PAGE_MASK;
        // The sum is taken in 64 bits: 0xfffff000 + 0x2000 is 0x100001000 and is refused instead
        // of wrapping to 0x1000.
        if (address % TARGET_PAGE_SIZE || uint64_t(address) + size > guest_space_end())
            return GUEST_EINVAL;
    }
    // The slot, the free range and the page flags under one hold of the
    // mapping lock: another thread's attach or mapping cannot take them.
    begin_mapping_change();
    // A slot is found before the host attaches anything, so a full table leaves nothing to undo.
    // Each return from here on must release the mapping lock.
    ShmAttachment *slot = nullptr;
    for (ShmAttachment &s : shm_attach_table)
        if (s.start == 0) {
            slot = &s;
            break;
        }
    if (!slot) {
        end_mapping_change();
        return GUEST_ENOMEM;
    }
    // SHM_RND has already been applied, and SHM_REMAP is added back below only where replacing the
    // range is allowed.
    int host_flags = flags & ~(SHM_RND | SHM_REMAP);
    uint64_t guest;
    if (address) {
        Mapped mapped = guest_pages_mapped(address, size);
        // Even one page already mapped by the guest refuses the attach unless the guest asked for
        // replacement.
        if (mapped != Mapped::none && !(flags & SHM_REMAP)) {
            end_mapping_change();
            return GUEST_EINVAL;
        }
        if (reserved_va || mapped == Mapped::all)
            host_flags |= SHM_REMAP;
        guest = address;
    } else {
        long found = mmap_find_vma(0, static_cast<uint32_t>(size));
        // The search above saw only the low 32 bits of size. A segment of 0x100001000 bytes would
        // have been given room for 0x1000, so larger sizes are refused whatever was found.
        if (found == -1 || size > 0xffffffffull) {
            end_mapping_change();
            return GUEST_ENOMEM;
        }
        host_flags |= SHM_REMAP;
        guest = static_cast<uint64_t>(found);
    }
    void *p = shmat(id, g2h(static_cast<uint32_t>(guest)), host_flags);
    if (p == reinterpret_cast<void *>(-1)) {
        end_mapping_change();
        return R(-1);
    }
    // The guest address is taken from what the host returned, and the range is checked again
    // before it is narrowed to 32 bits.
    uint64_t g = reinterpret_cast<uint64_t>(p) - guest_base;
    if (g + size > guest_space_end()) {
        // The segment is already attached at this point, so it must be detached before the error
        // is returned.
        shmdt(p);
        end_mapping_change();
        return GUEST_EINVAL;
    }
    uint32_t start = static_cast<uint32_t>(g);
    uint32_t end = static_cast<uint32_t>(g + size);
    // Readable always, writable unless SHM_RDONLY was given. SHM_EXEC is passed to the host but
    // sets no flag here.
    int page_flags = PAGE_FLAG_VALID | PAGE_FLAG_READ | ((flags & SHM_RDONLY) ? 0 : int(PAGE_FLAG_WRITE));
    mmap_forget_file_tails(start, end);
    page_set_flags(start, end, page_flags);
    // Blocks translated from whatever was mapped here before must go, or a CPU could run code that
    // the range no longer holds.
    tb_invalidate_range(start, end, 0);
    *slot = {start, static_cast<uint32_t>(size)};
    end_mapping_change();
    // The address is delivered through result_address and the call itself returns 0, the ipc
    // convention for an attach.
    return put_guest_u32(result_address, start) ? 0 : GUEST_EFAULT;
}

// The guest gives only an address; the size of the range to clear comes from the slot do_shmat
// filled.
uint32_t do_shmdt(uint32_t address)
{
    begin_mapping_change();
    // The host detach comes first, under the lock: if it fails, flags and slot stay as they are,
    // and if it succeeds no other thread can map the range before the bookkeeping is done.
    long r = shmdt(g2h(address));
    if (r != -1) {
        for (ShmAttachment &s : shm_attach_table) {
            // The test for 0 keeps address 0 from matching a free slot.
            if (s.start != address || s.start == 0)
                continue;
            page_set_flags(s.start, s.start + s.size, 0);
            tb_invalidate_range(s.start, s.start + s.size, 0);
            // With a reservation, the hole left by the detach is handed back to it; without one
            // the range simply stays unmapped.
            if (reserved_va)
                rereserve_guest_range(s.start, s.size);
            // Frees the slot for a later attach.
            s = {0, 0};
            break;
        }
    }
    end_mapping_change();
    return R(r);
}

// Splits the multiplexed call: the meaning of second, third, ptr and fifth changes with the
// operation, so each case reorders them for its helper.
uint32_t do_ipc(uint32_t call, uint32_t first, uint32_t second, uint32_t third, uint32_t ptr,
                uint32_t fifth)
{
    // The low half selects the operation and the high half the calling version: 0x0001000c is
    // operation 12, version 1.
    uint32_t op = call & 0xffff, version = call >> 16;
    int id = static_cast<int>(first);
    switch (op) {
    case 1: return do_semop(id, ptr, second);
    case 2: return R(semget(static_cast<key_t>(first), static_cast<int>(second), static_cast<int>(third)));
    // The mask drops the IPC_64 bit that libraries add to the command: 0x102 becomes 2, IPC_STAT.
    // The msgctl and shmctl cases do the same.
    case 3: return do_semctl(id, static_cast<int>(second), static_cast<int>(third & 0xff), ptr);
    case 11: return do_msgsnd(id, ptr, second, static_cast<int>(third));
    case 12: {
        uint32_t msgp = ptr;
        long type = static_cast<int32_t>(fifth);
        // A version 0 receive has ptr address a pair of words, the message buffer and then the
        // type. Other versions pass the buffer in ptr and the type in fifth.
        if (version == 0) {
            unsigned char k[8];
            if (copy_from_guest(k, ptr, sizeof k) != 0)
                return GUEST_EFAULT;
            msgp = load_be32(k);
            type = static_cast<int32_t>(load_be32(k + 4));
        }
        return do_msgrcv(id, msgp, second, type, static_cast<int>(third));
    }
    case 13: return R(msgget(static_cast<key_t>(first), static_cast<int>(second)));
    case 14: return do_msgctl(id, static_cast<int>(second & 0xff), ptr);
    case 21:
        if (version == 1)
            return GUEST_EINVAL;
        // Here third is the guest address that receives the attached address, not a flag word; the
        // flags are in second.
        return do_shmat(id, ptr, static_cast<int>(second), third);
    case 22: return do_shmdt(ptr);
    case 23: return R(shmget(static_cast<key_t>(first), second, static_cast<int>(third)));
    case 24: return do_shmctl(id, static_cast<int>(second & 0xff), ptr);
    default:
        log_stderr("Unsupported ipc call: %d (version %d)\n", static_cast<int>(op), static_cast<int>(version));
        return GUEST_ENOSYS;
    }
}

uint32_t sys_ipc(SyscallFrame &f) { return do_ipc(f.a1, f.a2, f.a3, f.a4, f.a5, f.a6); }

} // namespace

// The row is the guest's number for ipc; the table passed in must have more than 117 entries.
void register_ipc_calls(SyscallHandler *t) { t[117] = sys_ipc; }
