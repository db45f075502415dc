// Execution of the debugger's packets and their replies.
//
// Lengths and register data from the network are checked against the reply
// and scratch buffers before anything is read or written: a memory read is at
// most GDB_MAX_MEMORY_READ bytes, a memory write must bring exactly two hex
// digits per byte, a register write exactly the register's size.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/cpu-registry.h"
#include "engine/page-table.h"
#include "gdbstub/gdbstub-internal.h"
#include "util/string-helpers.h"
#include "util/zorv-assert.h"

// Turns one received packet into its effect on the guest and a reply. gdb_execute_packet switches
// on the first letter and hands the rest of the text to a packet_ function, which parses it by
// moving a pointer along, checks the numbers, acts on the CPUs or guest memory and answers through
// reply. Decoded bytes pass through mem_buf and outgoing text through reply_buf, so one packet
// must be finished before the next begins. State that lasts between packets sits in GdbStubState:
// g_cpu for register access, c_cpu for resuming, query_cpu for the thread list. Resuming just sets
// running_state; the guest does not run inside these functions.
int gdb_file_io_mode;

namespace {

// Null until gdb_set_guest_access is called; read through guest(), which asserts instead of
// dereferencing null.
const GdbGuestAccess *guest_access;

const GdbGuestAccess &guest()
{
    zorv_assert(guest_access != nullptr); // registered at start-up, before the stub starts
    return *guest_access;
}

// Bytes in the widest register the scratch arrays can hold. The accessors are not told the buffer
// size, so a register set with wider registers needs this raised first.
constexpr int MAX_REGISTER_SIZE = 16;

// Scratch of the packet being executed (the stub serves one packet at a time,
// under its lock).
uint8_t mem_buf[GDB_PACKET_SIZE];
// Holds GDB_PACKET_SIZE / 2 bytes written as hex, plus the closing NUL; whoever fills it must keep
// within that.
char reply_buf[GDB_PACKET_SIZE + 1];

// Reads a hex number of at most 16 digits at *p; false (and *p unchanged) when
// there is no digit or the number is too long.
bool parse_hex(const char **p, uint64_t *value)
{
    const char *q = *p;
    uint64_t v = 0;
    int digits = 0;
    for (; gdb_hex_digit(*q) >= 0; q++, digits++) {
        // Sixteen digits fill 64 bits, so a seventeenth would shift the top ones out. Leading
        // zeros count as digits too.
        if (digits == 16)
            return false;
        v = (v << 4) | static_cast<uint64_t>(gdb_hex_digit(*q));
    }
    if (digits == 0)
        return false;
    *p = q;
    *value = v;
    return true;
}

// A thread id: hex, or "-1" for all threads.
bool parse_thread_id(const char **p, int64_t *id)
{
    // The character after "-1" must not be a hex digit, so "-12" is not taken for "all threads";
    // it falls through to parse_hex, which refuses the minus sign.
    if ((*p)[0] == '-' && (*p)[1] == '1' && gdb_hex_digit((*p)[2]) < 0) {
        *p += 2;
        *id = -1;
        return true;
    }
    uint64_t v;
    // The limit lets the id be narrowed to an int CPU index later. When it is exceeded *p has
    // already moved, so a caller must give up on the packet.
    if (!parse_hex(p, &v) || v > INT32_MAX)
        return false;
    *id = static_cast<int64_t>(v);
    return true;
}

bool all_hex(const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        if (gdb_hex_digit(text[i]) < 0)
            return false;
    }
    return true;
}

// The CPU whose index + 1 is the thread id, or null.
M68kCpuState *cpu_of_thread(int64_t id)
{
    // Rejects 0 and -1, the ids that name no single thread, and keeps id - 1 within int. Thread 1
    // is the CPU with index 0.
    if (id < 1 || id > INT32_MAX)
        return nullptr;
    return cpu_find_by_index(static_cast<int>(id - 1));
}

void reply(GdbStubState *s, const char *text) { gdb_send_packet(s, text); }

// Needs 2 * length + 1 characters of reply_buf, so length may be at most GDB_PACKET_SIZE / 2.
void reply_hex(GdbStubState *s, const uint8_t *bytes, int length)
{
    gdb_bytes_to_hex(reply_buf, bytes, length);
    reply(s, reply_buf);
}

void resume(GdbStubState *s) { s->running_state = 1; }

// addr,len as in m, M, Z and z; *p moves past them.
bool parse_address_length(const char **p, uint64_t *address, uint64_t *length)
{
    // For "1000,4" this yields 0x1000 and 4 and leaves *p on whatever follows, which the caller
    // checks: the end for m, a colon for M. On failure *p may already be past the address.
    if (!parse_hex(p, address) || **p != ',')
        return false;
    (*p)++;
    return parse_hex(p, length);
}

// The end may be exactly 4 GiB: address 0xfffffffc with length 4 passes, with length 5 it fails.
// Callers limit length beforehand, because a huge one could wrap the 64-bit sum and slip through.
bool guest_range_ok(uint64_t address, uint64_t length)
{
    return address <= UINT32_MAX && address + length <= uint64_t{UINT32_MAX} + 1;
}

void packet_read_memory(GdbStubState *s, const char *p)
{
    uint64_t address, length;
    if (!parse_address_length(&p, &address, &length) || *p != '\0')
        return reply(s, "E22");
    // The order matters: the length limit protects mem_buf and the sum in guest_range_ok, and both
    // tests must pass before the casts to 32 bits lose nothing.
    if (length > GDB_MAX_MEMORY_READ || !guest_range_ok(address, length) ||
        guest().read_memory(mem_buf, static_cast<uint32_t>(address), static_cast<uint32_t>(length)) != 0)
        return reply(s, "E14");
    reply_hex(s, mem_buf, static_cast<int>(length));
}

void packet_write_memory(GdbStubState *s, const char *p)
{
    uint64_t address, length;
    if (!parse_address_length(&p, &address, &length) || *p != ':')
        return reply(s, "E22");
    p++;
    if (length > GDB_MAX_MEMORY_WRITE || !guest_range_ok(address, length))
        return reply(s, "E14");
    // gdb_hex_to_bytes reads two characters per byte without looking for the end and turns a
    // non-digit into 0, so both the count and the digits are settled here, before guest memory is
    // touched. "M1000,2:4e71" brings four digits for two bytes.
    if (strlen(p) != 2 * length || !all_hex(p, 2 * length))
        return reply(s, "E22");
    gdb_hex_to_bytes(mem_buf, p, static_cast<int>(length));
    if (guest().write_memory(static_cast<uint32_t>(address), mem_buf, static_cast<uint32_t>(length)) != 0)
        return reply(s, "E14");
    reply(s, "OK");
}

void packet_read_registers(GdbStubState *s)
{
    int length = 0;
    // A register's size is known only once it has been read, so room for the widest one is
    // required beforehand. Stopping at half the packet size leaves space for two hex digits per
    // byte in reply_buf.
    for (int n = 0; n < gdb_num_g_regs && length + MAX_REGISTER_SIZE <= GDB_PACKET_SIZE / 2; n++)
        length += gdb_read_guest_register(s->g_cpu, mem_buf + length, n);
    reply_hex(s, mem_buf, length);
}

void packet_write_registers(GdbStubState *s, const char *p)
{
    // Two digits make a byte; an odd last digit is dropped. The result is at most half of mem_buf.
    int length = static_cast<int>(strnlen(p, GDB_PACKET_SIZE)) / 2;
    gdb_hex_to_bytes(mem_buf, p, length);
    uint8_t scratch[MAX_REGISTER_SIZE];
    int offset = 0;
    // A register is written only when the packet brings all of its bytes.
    for (int n = 0; n < gdb_num_g_regs && offset < length; n++) {
        // Read just to learn the size, as the accessors offer no other way to ask. With 70 bytes
        // in the packet, seventeen 4-byte core registers use 68; the eighteenth would end at 72,
        // so the loop stops and leaves it unchanged.
        int size = gdb_read_guest_register(s->g_cpu, scratch, n);
        if (offset + size > length)
            break;
        offset += gdb_write_guest_register(s->g_cpu, mem_buf + offset, n);
    }
    reply(s, "OK");
}

void packet_read_register(GdbStubState *s, const char *p)
{
    // The empty reply tells the debugger that the packet is not supported, so it falls back on g
    // and G until it has read a target description.
    if (!gdb_has_xml)
        return reply(s, "");
    uint64_t n;
    if (!parse_hex(&p, &n) || *p != '\0')
        return reply(s, "E22");
    // A number beyond int is treated as unknown instead of being narrowed to some other register.
    // Size 0 is how the register code says there is no such register.
    int size = n > INT32_MAX ? 0 : gdb_read_guest_register(s->g_cpu, mem_buf, static_cast<int>(n));
    if (size == 0)
        return reply(s, "E14");
    reply_hex(s, mem_buf, size);
}

void packet_write_register(GdbStubState *s, const char *p)
{
    if (!gdb_has_xml)
        return reply(s, "");
    uint64_t n;
    if (!parse_hex(&p, &n) || *p != '=')
        return reply(s, "E22");
    p++;
    uint8_t scratch[MAX_REGISTER_SIZE];
    // The old value is read for its size, then overwritten with the new bytes. In "P11=00001000"
    // the number is hex, so it means register 17, whose 4 bytes need exactly eight digits.
    int size = n > INT32_MAX ? 0 : gdb_read_guest_register(s->g_cpu, scratch, static_cast<int>(n));
    if (size == 0)
        return reply(s, "E14");
    if (strlen(p) != 2 * static_cast<size_t>(size) || !all_hex(p, 2 * static_cast<size_t>(size)))
        return reply(s, "E22");
    gdb_hex_to_bytes(scratch, p, size);
    gdb_write_guest_register(s->g_cpu, scratch, static_cast<int>(n));
    reply(s, "OK");
}

void packet_set_thread(GdbStubState *s, const char *p)
{
    char op = *p++;
    int64_t id;
    if ((op != 'c' && op != 'g') || !parse_thread_id(&p, &id) || *p != '\0')
        return reply(s, "E22");
    // Ids 0 and -1 leave the current choice as it is and still get OK. A real id changes c_cpu or
    // g_cpu, never both, so stepping and register access can follow different CPUs.
    if (id != 0 && id != -1) {
        M68kCpuState *cpu = cpu_of_thread(id);
        if (!cpu)
            return reply(s, "E22");
        if (op == 'c')
            s->c_cpu = cpu;
        else
            s->g_cpu = cpu;
    }
    reply(s, "OK");
}

void packet_thread_alive(GdbStubState *s, const char *p)
{
    int64_t id;
    // The ids 0 and -1 parse but belong to no CPU, so they are answered with E22 like a dead
    // thread.
    bool ok = parse_thread_id(&p, &id) && *p == '\0' && cpu_of_thread(id) != nullptr;
    reply(s, ok ? "OK" : "E22");
}

void packet_breakpoint(GdbStubState *s, const char *p, bool insert)
{
    uint64_t type, address, kind;
    if (!parse_hex(&p, &type) || *p++ != ',' || !parse_address_length(&p, &address, &kind) ||
        address > UINT32_MAX)
        return reply(s, "E22");
    if (type > 1)
        return reply(s, ""); // watchpoints are not supported
    // A thread started after the insertion lacks the breakpoint: a removal
    // succeeds when any CPU had it.
    int result = 0;
    bool removed = false;
    // Breakpoints are kept per CPU, so the request goes to each one in the list. A later success
    // does not clear an earlier failure, so an insertion gets OK only when none of the CPUs
    // refused it.
    for (M68kCpuState *cpu = first_cpu; cpu; cpu = cpu->next_cpu) {
        int r = insert ? cpu_breakpoint_add(cpu, static_cast<uint32_t>(address),
                                            BREAKPOINT_DEBUGGER, nullptr)
                       : cpu_breakpoint_remove_at(cpu, static_cast<uint32_t>(address),
                                                  BREAKPOINT_DEBUGGER);
        if (r != 0)
            result = r;
        else
            removed = true;
    }
    if (!insert && removed)
        result = 0;
    // This result is passed on as the empty "not supported" reply instead of an error. It comes
    // after the removal rule above, which may already have turned the result into success.
    if (result == -38)
        return reply(s, "");
    reply(s, result == 0 ? "OK" : "E22");
}

// vCont;action[:thread]... : the first action counts, except that a later s
// replaces an earlier c. A thread id makes that thread the one resumption acts
// on. A single step of one thread alone (as a debugger steps past a
// breakpoint) runs only that thread; everything else resumes every thread,
// since a thread continued alone may wait for the others, and nothing would
// ever stop.
void packet_vcont(GdbStubState *s, const char *p)
{
    char action = 0;
    int gdb_sig = 0;
    int64_t thread = 0;
    int actions = 0;
    while (*p == ';') {
        actions++;
        p++;
        char a = *p++;
        uint64_t sig = 0;
        if (a == 'C' || a == 'S') {
            if (!parse_hex(&p, &sig))
                return reply(s, "E22");
        } else if (a != 'c' && a != 's') {
            return reply(s, "E22");
        }
        int64_t id = 0;
        if (*p == ':') {
            p++;
            if (!parse_thread_id(&p, &id))
                return reply(s, "E22");
        }
        // "c:1;s:2" ends up stepping thread 2, while "s:2;c:1" keeps the step because a c never
        // replaces anything. An earlier C is not replaced either. Signal and thread are taken from
        // the same action as the letter.
        if (action == 0 || (action == 'c' && a == 's')) {
            action = a;
            gdb_sig = sig > 150 ? 0 : static_cast<int>(sig);
            thread = id;
        }
    }
    if (action == 0 || *p != '\0')
        return reply(s, "E22");
    if (thread != 0 && thread != -1) {
        M68kCpuState *cpu = cpu_of_thread(thread);
        if (!cpu)
            return reply(s, "E22");
        s->c_cpu = cpu;
        // Counts the actions sent, not the one chosen: "s:2" runs thread 2 alone, but "s:2;c" also
        // asks for the others to continue, so resume_alone stays untouched.
        if (actions == 1 && (action == 's' || action == 'S'))
            s->resume_alone = cpu;
    }
    // Must follow the change of c_cpu above, or the step would be set on the previously selected
    // CPU.
    if (action == 's' || action == 'S')
        cpu_set_single_step(s->c_cpu, static_cast<uint32_t>(sstep_flags));
    s->signal = gdb_signal_to_guest(gdb_sig);
    resume(s);
}

void packet_v(GdbStubState *s, const char *p)
{
    const char *rest;
    if (str_starts_with(p, "Cont", &rest)) {
        if (strcmp(rest, "?") == 0)
            return reply(s, "vCont;c;C;s;S");
        // A bare "vCont" is passed on as well and gets E22 there, since it holds no action; any
        // other continuation gets the empty reply.
        if (*rest == ';' || *rest == '\0')
            return packet_vcont(s, rest);
    }
    reply(s, "");
}

void thread_info_reply(GdbStubState *s)
{
    if (!s->query_cpu)
        return reply(s, "l");
    // One thread per reply, with query_cpu as the cursor. Two CPUs with indexes 0 and 1 give "m1",
    // then "m2", then "l" for the end of the list.
    snprintf(reply_buf, sizeof reply_buf, "m%x", s->query_cpu->cpu_index + 1);
    s->query_cpu = s->query_cpu->next_cpu;
    reply(s, reply_buf);
}

// qXfer:features:read:annex:offset,length
void query_features_read(GdbStubState *s, const char *p)
{
    // Set before the annex is looked up, so even a request for an unknown document turns on p and
    // P.
    gdb_has_xml = 1;
    const char *colon = strchr(p, ':');
    size_t annex_length = colon ? static_cast<size_t>(colon - p) : strlen(p);
    const char *document = gdb_target_document(p, annex_length);
    if (!document || !colon)
        return reply(s, "E00");
    p = colon + 1;
    uint64_t offset, length;
    if (!parse_address_length(&p, &offset, &length))
        return reply(s, "E00");
    uint64_t total = strlen(document);
    if (offset > total)
        return reply(s, "E00");
    // Escaping can double the data, so at most half the space is filled: the first letter and the
    // escaped bytes together stay below GDB_PACKET_SIZE.
    if (length > (GDB_PACKET_SIZE - 5) / 2)
        length = (GDB_PACKET_SIZE - 5) / 2;
    uint64_t left = total - offset;
    auto *out = reinterpret_cast<uint8_t *>(reply_buf);
    const auto *from = reinterpret_cast<const uint8_t *>(document + offset);
    int n;
    // 'm' says more follows and 'l' that this is the last part. With 100 bytes left and 100
    // requested, everything fits and 'l' is sent; an offset equal to the total gives 'l' with no
    // data.
    if (left > length) {
        out[0] = 'm';
        n = gdb_escape_binary(out + 1, from, static_cast<int>(length));
    } else {
        out[0] = 'l';
        n = gdb_escape_binary(out + 1, from, static_cast<int>(left));
    }
    gdb_send_packet_binary(s, out, n + 1);
}

void packet_query(GdbStubState *s, const char *p)
{
    const char *rest;
    // Must be tested before the shorter "zorv.sstep", which is a prefix of it and would answer
    // with the current flags instead.
    if (strcmp(p, "zorv.sstepbits") == 0) {
        snprintf(reply_buf, sizeof reply_buf, "ENABLE=%x,NOIRQ=%x,NOTIMER=%x", SSTEP_ENABLE,
                 SSTEP_NOIRQ, SSTEP_NOTIMER);
        return reply(s, reply_buf);
    }
    if (str_starts_with(p, "zorv.sstep", &rest)) {
        if (*rest == '=') {
            rest++;
            uint64_t flags;
            if (!parse_hex(&rest, &flags) || *rest != '\0' || flags > INT32_MAX)
                return reply(s, "E22");
            // Takes effect at the next s or vCont step, which passes sstep_flags to
            // cpu_set_single_step.
            sstep_flags = static_cast<int>(flags);
            return reply(s, "OK");
        }
        snprintf(reply_buf, sizeof reply_buf, "0x%x", sstep_flags);
        return reply(s, reply_buf);
    }
    if (strcmp(p, "C") == 0) {
        snprintf(reply_buf, sizeof reply_buf, "QC%x", s->g_cpu->cpu_index + 1);
        return reply(s, reply_buf);
    }
    if (strcmp(p, "fThreadInfo") == 0) {
        // Rewinds the cursor; each following sThreadInfo carries on from where the last reply
        // stopped.
        s->query_cpu = first_cpu;
        return thread_info_reply(s);
    }
    if (strcmp(p, "sThreadInfo") == 0)
        return thread_info_reply(s);
    if (str_starts_with(p, "ThreadExtraInfo,", &rest)) {
        int64_t id;
        // Stays null when the id does not parse, so a malformed id and an unknown thread share the
        // one error path below.
        M68kCpuState *cpu = nullptr;
        if (parse_thread_id(&rest, &id) && *rest == '\0')
            cpu = cpu_of_thread(id);
        if (!cpu)
            return reply(s, "E22");
        char text[64];
        snprintf(text, sizeof text, "CPU#%d [%s]", cpu->cpu_index,
                 cpu->halted ? "halted " : "running");
        return reply_hex(s, reinterpret_cast<uint8_t *>(text), static_cast<int>(strlen(text)));
    }
    if (str_starts_with(p, "Offsets", nullptr)) {
        uint32_t code, data;
        guest().image_offsets(s->c_cpu, &code, &data);
        snprintf(reply_buf, sizeof reply_buf, "Text=%08x;Data=%08x;Bss=%08x", code, data, data);
        return reply(s, reply_buf);
    }
    if (str_starts_with(p, "Supported", nullptr)) {
        snprintf(reply_buf, sizeof reply_buf, "PacketSize=%x;qXfer:features:read+",
                 GDB_PACKET_SIZE);
        return reply(s, reply_buf);
    }
    if (str_starts_with(p, "Xfer:features:read:", &rest))
        return query_features_read(s, rest);
    reply(s, "");
}

} // namespace

// The pointer is stored, not the table's contents, so the table must outlive the stub's use of it.
extern "C" void gdb_set_guest_access(const GdbGuestAccess *access)
{
    guest_access = access;
}

extern "C" int gdb_execute_packet(GdbStubState *s, const char *line_buf)
{
    const char *p = line_buf;
    char ch = *p++;
    switch (ch) {
    case '?':
        // The thread is c_cpu's id in hex, at least two digits: index 0 gives "T05thread:01;" and
        // index 10 gives "0b".
        snprintf(reply_buf, sizeof reply_buf, "T%02xthread:%02x;", 5, s->c_cpu->cpu_index + 1);
        reply(s, reply_buf);
        // A debugger that asks this is starting afresh.
        gdb_remove_all_breakpoints();
        break;
    case 'c':
        s->signal = 0;
        resume(s);
        break;
    case 'C': {
        uint64_t sig;
        // sig is read only if parse_hex succeeded, since it is otherwise unset. A missing or too
        // large number resumes without a signal.
        s->signal = parse_hex(&p, &sig) && sig <= 150 ? gdb_signal_to_guest(static_cast<int>(sig))
                                                      : 0;
        resume(s);
        break;
    }
    case 's':
        cpu_set_single_step(s->c_cpu, static_cast<uint32_t>(sstep_flags));
        resume(s);
        break;
    case 'D':
        // Breakpoints go before the guest resumes, or it would stop with no debugger to answer.
        // Disabling file I/O also lasts: gdb_forwards_file_io decides anew only from
        // GDB_SYS_UNKNOWN.
        gdb_remove_all_breakpoints();
        gdb_file_io_mode = GDB_SYS_DISABLED;
        reply(s, "OK");
        resume(s);
        break;
    case 'k':
        // The run ends on the debugger's request; status 0 as it always has.
        fprintf(stderr, "\nZORV: Terminated via GDBstub\n");
        exit(0);
    case 'g':
        packet_read_registers(s);
        break;
    case 'G':
        packet_write_registers(s, p);
        break;
    case 'p':
        packet_read_register(s, p);
        break;
    case 'P':
        packet_write_register(s, p);
        break;
    case 'm':
        packet_read_memory(s, p);
        break;
    case 'M':
        packet_write_memory(s, p);
        break;
    case 'H':
        packet_set_thread(s, p);
        break;
    case 'T':
        packet_thread_alive(s, p);
        break;
    case 'Z':
    case 'z':
        packet_breakpoint(s, p, ch == 'Z');
        break;
    case 'F':
        // Sets running_state itself unless the reply reports an interrupt, so nothing is resumed
        // here.
        gdb_file_io_reply(s, p);
        break;
    case 'v':
        packet_v(s, p);
        break;
    case 'q':
    case 'Q':
        packet_query(s, p);
        break;
    default:
        reply(s, "");
        break;
    }
    return RS_IDLE;
}

// Needs 2 * length + 1 characters at out, as a NUL is added; length 0 gives an empty string.
extern "C" void gdb_bytes_to_hex(char *out, const uint8_t *bytes, int length)
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < length; i++) {
        *out++ = digits[bytes[i] >> 4];
        *out++ = digits[bytes[i] & 0xf];
    }
    *out = '\0';
}

extern "C" void gdb_hex_to_bytes(uint8_t *out, const char *text, int length)
{
    for (int i = 0; i < length; i++) {
        int hi = gdb_hex_digit(text[2 * i]);
        int lo = gdb_hex_digit(text[2 * i + 1]);
        // "4e" gives 4 and 14, so 0x4e. A character that is not a hex digit counts as 0, so
        // callers that must refuse bad text check it beforehand.
        out[i] = static_cast<uint8_t>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
    }
}

// The result can take 2 * length bytes and gets no NUL; the returned count is its size.
extern "C" int gdb_escape_binary(uint8_t *out, const uint8_t *data, int length)
{
    int n = 0;
    for (int i = 0; i < length; i++) {
        uint8_t b = data[i];
        // These bytes have a meaning in the packet framing: '#' ends a packet, '$' starts one, '*'
        // marks a repeat and '}' an escape. '*' (0x2a) is sent as '}' followed by 0x0a.
        if (b == '#' || b == '$' || b == '*' || b == '}') {
            out[n++] = '}';
            out[n++] = b ^ 0x20;
        } else {
            out[n++] = b;
        }
    }
    return n;
}
