// The system-call trace (-strace): every guest call on standard error in a
// form close to the strace tool's, the process id and the call with its
// arguments before it runs, the result after it. Text goes out fragment by
// fragment, without a lock: two guest threads tracing at once interleave.
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "linux-user/syscall-layer.h"
#include "linux-user/user-externs.h"

// Declared ahead because the two printer types take a row by reference while the row itself holds
// pointers of those types.
struct SyscallTraceEntry;
using CallPrinter = void (*)(const SyscallTraceEntry &row, const uint32_t *a);
using ResultPrinter = void (*)(const SyscallTraceEntry &row, uint32_t result);

// One row of the trace table: a call's number and name, and either a printf
// format for the whole call or a printer; a result printer where the plain
// number or errno form does not fit.
struct SyscallTraceEntry {
    // Signed here, but trace_row compares it as an unsigned word, the type in which the guest's
    // call number arrives.
    int32_t number;
    const char *name;
    // Read when call is null. Its first conversion must be %s for the name; the later ones take
    // the arguments in order. With both call and format null, default_format is used.
    const char *format;
    // Takes precedence over format. It prints the call up to the closing parenthesis and leaves
    // the line open for the result.
    CallPrinter call;
    // Must end the line itself. When null, trace_syscall_result prints the errno form or a signed
    // decimal.
    ResultPrinter result;
};

// One name of a flag table; a table ends with a null name.
struct TraceFlagName {
    // A bit mask for trace_flags, an exact number for trace_named_value. The table does not say
    // which, so the argument list has to choose the matching function.
    uint32_t value;
    // The end is marked by the name and not by the value, because 0 is a real entry in some
    // tables, such as O_RDONLY or F_DUPFD.
    const char *name;
};

namespace {

// The formats are the table's own: not literals at the call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

void out_text(const char *text) { log_stderr("%s", text); }

// Shared separator rule: an argument writes the comma that follows it, so a printer has to know
// which of its arguments closes the list.
void comma(bool last)
{
    if (!last)
        out_text(",");
}

// One argument through a printf conversion, then the comma rule. The value
// is the unsigned 32-bit word: "%ld" shows a negative word unsigned.
void trace_raw_value(const char *format, uint32_t value, bool last)
{
    // Value and comma are joined into one format so that they go out in a single call. The buffer
    // bounds the format text, not the printed number.
    char f[64];
    snprintf(f, sizeof f, "%s%s", format, last ? "" : ",");
    // Looks for the letter anywhere in the format, literal text included, and passes an unsigned
    // long when it is there. A prefix such as "newsp=" must therefore contain no l unless the
    // conversion has one too.
    if (strchr(format, 'l'))
        log_stderr(f, static_cast<unsigned long>(value));
    else
        log_stderr(f, value);
}

// A row's format (or the default one) with the name and the six arguments:
// each conversion takes the next value, %p as a host pointer.
void print_format(const char *format, const char *name, const uint32_t *a)
{
    int next = -1; // the first conversion is the name
    const char *p = format;
    while (*p) {
        // The format is cut into pieces that each end with one conversion, since the arguments sit
        // in an array and cannot be passed on as a variable argument list. "%s(%d)" gives "%s"
        // with the name, "(%d" with a[0], and then the tail ")".
        const char *percent = strchr(p, '%');
        if (!percent) {
            out_text(p);
            return;
        }
        const char *conversion = percent + 1;
        // Skips flags, width, precision and the l modifier to reach the conversion letter: in
        // "%#o" it steps over # and stops at o.
        while (*conversion && strchr("#0-+ 0123456789.l", *conversion))
            conversion++;
        // The format ended inside a conversion, so the rest is printed as plain text and no value
        // is consumed.
        if (!*conversion) {
            out_text(p);
            return;
        }
        char piece[64];
        // The literal text before the conversion belongs to the piece, and the extra 1 takes in
        // the conversion letter.
        size_t length = size_t(conversion + 1 - p);
        if (length >= sizeof piece)
            length = sizeof piece - 1;
        memcpy(piece, p, length);
        piece[length] = 0;
        // The index is -1 while the name is printed and could pass 5 in a format with more than
        // six value conversions; both cases give 0 instead of a read outside a.
        uint32_t value = next >= 0 && next < 6 ? a[next] : 0;
        switch (*conversion) {
        // A later %s prints an empty string: the value would be a guest address, which the host's
        // printf cannot follow.
        case 's': log_stderr(piece, next < 0 ? name : ""); break;
        // %p needs a pointer-sized argument, so the 32-bit word is widened without sign extension
        // first: 0xf0000000 stays 0xf0000000 on a 64-bit host.
        case 'p': log_stderr(piece, reinterpret_cast<void *>(uintptr_t(value))); break;
        // The word is passed as a 32-bit unsigned int, so the table's formats use int-sized
        // conversions such as %d, %u, %#x and %#o, without an l.
        default: log_stderr(piece, value); break;
        }
        next++;
        p = conversion + 1;
    }
}

#pragma GCC diagnostic pop

// Fixed eight-digit form for guest addresses, with zero shown as NULL. It is also the fallback for
// strings that cannot be read.
void trace_pointer(uint32_t value, bool last)
{
    if (value)
        log_stderr("0x%08x", value);
    else
        out_text("NULL");
    comma(last);
}

// The guest's NUL-terminated string at address, copied: false when any of it
// cannot be read (the tracer never touches guest memory directly).
bool read_guest_string(uint32_t address, std::string &text)
{
    // A negative length reports a string that cannot be measured. The text is then left untouched
    // and the caller decides what to print.
    int32_t n = guest_strlen(address);
    if (n < 0)
        return false;
    // Room for the terminator as well, because the copy below takes n + 1 bytes: a string of 5
    // characters copies 6.
    text.resize(size_t(n) + 1);
    // Can fail although the length was just found, since another guest thread may change the
    // mapping between the two steps.
    if (copy_from_guest(text.data(), address, uint32_t(n) + 1) != 0)
        return false;
    text.resize(size_t(n)); // the string may have changed meanwhile: cut at n
    return true;
}

void trace_string(uint32_t address, bool last)
{
    std::string text;
    // An unreadable address still shows up in the trace, as a number or NULL, and the argument
    // keeps its place in the list.
    if (!read_guest_string(address, text)) {
        trace_pointer(address, last);
        return;
    }
    // The text is printed up to its first NUL and without escaping, so quotes and newlines inside
    // a guest string appear as they are.
    log_stderr("\"%s\"", text.c_str());
    comma(last);
}

// The name of the row whose value equals value, or the value as a number.
void trace_named_value(const TraceFlagName *table, uint32_t value, bool last)
{
    // The first row with an equal value wins, and the loop tests the name for the end, so a row
    // with value 0 can be found.
    for (const TraceFlagName *row = table; row->name; row++) {
        if (row->value == value) {
            out_text(row->name);
            comma(last);
            return;
        }
    }
    // An unlisted value is shown in signed decimal, so 0xffffffff reads -1.
    trace_raw_value("%d", value, last);
}

void trace_flags(const TraceFlagName *table, uint32_t value, bool last)
{
    // A zero value has a name of its own only if that name is the table's first row, as with
    // PROT_NONE or F_OK. A zero-valued name placed further down would not be found. Tables without
    // one print 0.
    if (value == 0 && table[0].name && table[0].value == 0) {
        out_text(table[0].name);
        comma(last);
        return;
    }
    const char *separator = "";
    for (const TraceFlagName *row = table; row->name; row++) {
        // Rows of value 0 are skipped, since the mask test would hold for them with every value. A
        // row of several bits needs all of its bits set.
        if (row->value && (value & row->value) == row->value) {
            log_stderr("%s%s", separator, row->name);
            separator = "|";
            // Named bits are taken out, so what remains at the end is the unnamed part. With
            // mmap_protections, 0x13 prints PROT_READ, then PROT_WRITE, and leaves 0x10:
            // "PROT_READ|PROT_WRITE|0x10". The names come in table order, not bit order.
            value &= ~row->value;
        }
    }
    // The separator doubles as a record of whether a name was printed: still empty means none was,
    // and the whole value goes out as a number in the other branch.
    if (*separator) {
        if (value)
            log_stderr("%s%#x", separator, value);
    } else {
        // No name matched. A zero also ends up here when the table has no name for it, and %#x
        // prints it as a bare 0.
        log_stderr("%#x", value);
    }
    comma(last);
}

// There is no zero-valued row, so a call without flags shows 0. A bit outside these two, such as
// 0x400, is appended in hex.
constexpr TraceFlagName at_flags[] = {
    {0x200, "AT_EACCESS"}, {0x100, "AT_SYMLINK_NOFOLLOW"}, {0, nullptr}};
// Kept apart from at_flags because bit 0x200 has another meaning for unlinkat: AT_REMOVEDIR here,
// AT_EACCESS there.
constexpr TraceFlagName unlinkat_flags[] = {{0x200, "AT_REMOVEDIR"}, {0, nullptr}};
constexpr TraceFlagName umount2_flags[] = {
    {0x1, "MNT_FORCE"}, {0x2, "MNT_DETACH"}, {0x4, "MNT_EXPIRE"}, {0, nullptr}};
// These are numbers held in the two lowest bits and not independent flags, so trace_open_flags
// separates them from the rest. O_RDONLY has to stay first for the zero rule of trace_flags.
constexpr TraceFlagName open_access_modes[] = {
    {0x0, "O_RDONLY"}, {0x1, "O_WRONLY"}, {0x2, "O_RDWR"}, {0, nullptr}};
// Some numbers differ from those of common hosts, so host header constants cannot stand in:
// O_DIRECTORY is 0x4000 here and 0x10000 on x86. A synchronous open sets two of these bits, and
// 0x101000 prints "O_DSYNC|__O_SYNC".
constexpr TraceFlagName open_flags[] = {
    {0x400, "O_APPEND"},      {0x40, "O_CREAT"},       {0x4000, "O_DIRECTORY"},
    {0x80, "O_EXCL"},         {0x20000, "O_LARGEFILE"}, {0x100, "O_NOCTTY"},
    {0x8000, "O_NOFOLLOW"},   {0x800, "O_NONBLOCK"},   {0x1000, "O_DSYNC"},
    {0x100000, "__O_SYNC"},   {0x200, "O_TRUNC"},      {0x10000, "O_DIRECT"},
    {0x40000, "O_NOATIME"},   {0x80000, "O_CLOEXEC"},  {0x200000, "O_PATH"},
    {0, nullptr}};
// The order matters, because these types share bits and trace_file_mode takes the first match.
// 0xc000 contains 0x8000 and 0x4000, so S_IFSOCK must precede S_IFREG and S_IFDIR; for the same
// reason S_IFLNK precedes S_IFREG, and S_IFBLK precedes S_IFDIR and S_IFCHR.
constexpr TraceFlagName file_types[] = {
    {0xc000, "S_IFSOCK"}, {0xa000, "S_IFLNK"}, {0x8000, "S_IFREG"}, {0x6000, "S_IFBLK"},
    {0x4000, "S_IFDIR"},  {0x2000, "S_IFCHR"}, {0x1000, "S_IFIFO"}, {0, nullptr}};
// PROT_NONE must remain the first row, or a protection of 0 would print as 0.
constexpr TraceFlagName mmap_protections[] = {
    {0x0, "PROT_NONE"},  {0x4, "PROT_EXEC"},           {0x1, "PROT_READ"},
    {0x2, "PROT_WRITE"}, {0x8, "PROT_SEM"},            {0x1000000, "PROT_GROWSDOWN"},
    {0x2000000, "PROT_GROWSUP"}, {0, nullptr}};
// A mount without flags prints 0, since no row has that value.
constexpr TraceFlagName mount_flags[] = {
    {0x1000, "MS_BIND"},      {0x80, "MS_DIRSYNC"},   {0x40, "MS_MANDLOCK"},
    {0x2000, "MS_MOVE"},      {0x400, "MS_NOATIME"},  {0x4, "MS_NODEV"},
    {0x800, "MS_NODIRATIME"}, {0x8, "MS_NOEXEC"},     {0x2, "MS_NOSUID"},
    {0x1, "MS_RDONLY"},       {0x200000, "MS_RELATIME"}, {0x20, "MS_REMOUNT"},
    {0x10, "MS_SYNCHRONOUS"}, {0, nullptr}};
constexpr TraceFlagName mmap_flags[] = {
    {0x1, "MAP_SHARED"},       {0x2, "MAP_PRIVATE"},      {0x20, "MAP_ANONYMOUS"},
    {0x800, "MAP_DENYWRITE"},  {0x10, "MAP_FIXED"},       {0x100, "MAP_GROWSDOWN"},
    {0x1000, "MAP_EXECUTABLE"}, {0x2000, "MAP_LOCKED"},   {0x10000, "MAP_NONBLOCK"},
    {0x4000, "MAP_NORESERVE"}, {0x8000, "MAP_POPULATE"},  {0x4000000, "MAP_UNINITIALIZED"},
    {0, nullptr}};
// Commands are numbers, not bits: printed by value (trace_named_value).
constexpr TraceFlagName fcntl_commands[] = {
    {0, "F_DUPFD"},      {1, "F_GETFD"},    {2, "F_SETFD"},     {3, "F_GETFL"},
    {4, "F_SETFL"},      {5, "F_GETLK"},    {6, "F_SETLK"},     {7, "F_SETLKW"},
    {8, "F_SETOWN"},     {9, "F_GETOWN"},   {10, "F_SETSIG"},   {11, "F_GETSIG"},
    {12, "F_GETLK64"},   {13, "F_SETLK64"}, {14, "F_SETLKW64"}, {1030, "F_DUPFD_CLOEXEC"},
    {0, nullptr}};
// F_OK is the zero value and stands first for that reason; the other three combine, so 0x6 prints
// "R_OK|W_OK".
constexpr TraceFlagName access_modes[] = {
    {0x0, "F_OK"}, {0x4, "R_OK"}, {0x2, "W_OK"}, {0x1, "X_OK"}, {0, nullptr}};
// The low byte of the clone word carries the exit signal and has no names here, so it stays behind
// as a number: 0x1200011 prints "CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|0x11".
constexpr TraceFlagName clone_flags[] = {
    {0x100, "CLONE_VM"},
    {0x200, "CLONE_FS"},
    {0x400, "CLONE_FILES"},
    {0x800, "CLONE_SIGHAND"},
    {0x2000, "CLONE_PTRACE"},
    {0x4000, "CLONE_VFORK"},
    {0x8000, "CLONE_PARENT"},
    {0x10000, "CLONE_THREAD"},
    {0x20000, "CLONE_NEWNS"},
    {0x40000, "CLONE_SYSVSEM"},
    {0x80000, "CLONE_SETTLS"},
    {0x100000, "CLONE_PARENT_SETTID"},
    {0x200000, "CLONE_CHILD_CLEARTID"},
    {0x400000, "CLONE_DETACHED"},
    {0x800000, "CLONE_UNTRACED"},
    {0x1000000, "CLONE_CHILD_SETTID"},
    {0x4000000, "CLONE_NEWUTS"},
    {0x8000000, "CLONE_NEWIPC"},
    {0x10000000, "CLONE_NEWUSER"},
    {0x20000000, "CLONE_NEWPID"},
    {0x40000000, "CLONE_NEWNET"},
    {0x80000000, "CLONE_IO"},
    {0, nullptr}};

// Must agree with the O_CREAT row of open_flags; it decides whether the mode argument is printed.
constexpr uint32_t GUEST_O_CREAT = 0x40;

// Prints the access mode by name and the remaining bits after it: 0x241 splits into 1 and 0x240
// and gives "O_WRONLY|O_CREAT|O_TRUNC".
void trace_open_flags(uint32_t value, bool last)
{
    // Passed as last so that no comma lands between the access mode and the "|" that may follow;
    // the comma is written below, once the flags are known to be complete.
    trace_flags(open_access_modes, value & 3, true);
    // Without this early exit a plain read-only open would print "O_RDONLY|0".
    if ((value & ~3u) == 0) {
        comma(last);
        return;
    }
    out_text("|");
    trace_flags(open_flags, value & ~3u, last);
}

// Splits a mode into file type and permission bits: 0x81a4 matches S_IFREG and leaves 0x1a4,
// printed as "S_IFREG|0644". Mode 0 produces no text, just the comma where one is due.
void trace_file_mode(uint32_t mode, bool last)
{
    const char *type = nullptr;
    // The loop stops at the first match, which is why file_types lists the types with shared bits
    // in a fixed order.
    for (const TraceFlagName *row = file_types; row->name && !type; row++)
        if ((mode & row->value) == row->value)
            type = row->name;
    if (type)
        out_text(type);
    // Clears the whole type field, also when no row named it, so that the octal number holds the
    // permission and set-id bits alone.
    mode &= ~0xf000u;
    if (mode)
        log_stderr("%s%#o", type ? "|" : "", mode);
    comma(last);
}

// A name from a short table of numbered names, or null.
const char *numbered_name(const char *const *names, size_t count, uint32_t value)
{
    // The value is unsigned, so a negative guest argument is a large number and fails the range
    // test. Null also comes back for a hole inside the table, and callers treat both cases alike.
    return value < count ? names[value] : nullptr;
}

void trace_signal(uint32_t number, bool last)
{
    // Indexed by signal number, so a new name must go exactly at its own index. Null marks numbers
    // left unnamed: 5 prints as 5, while 9 prints SIGKILL.
    static constexpr const char *names[] = {
        nullptr,   "SIGHUP",  "SIGINT",  "SIGQUIT", "SIGILL",  nullptr,   "SIGABRT",
        nullptr,   "SIGFPE",  "SIGKILL", "SIGUSR1", "SIGSEGV", "SIGUSR2", "SIGPIPE",
        "SIGALRM", "SIGTERM", nullptr,   "SIGCHLD", "SIGCONT", "SIGSTOP", nullptr,
        "SIGTTIN", "SIGTTOU"};
    const char *name = numbered_name(names, std::size(names), number);
    if (!name) {
        // The number goes out unsigned here, so -1 appears as 4294967295.
        trace_raw_value("%ld", number, last);
        return;
    }
    out_text(name);
    comma(last);
}

// Writes its comma unconditionally, so it suits arguments that have another one after them, as the
// directory descriptor of the at calls does.
void trace_dirfd(uint32_t value)
{
    // The guest passes AT_FDCWD as 0xffffff9c; the signed cast turns that into -100.
    if (static_cast<int32_t>(value) == -100)
        out_text("AT_FDCWD,");
    else
        log_stderr("%d,", static_cast<int32_t>(value));
}

void trace_timeval(uint32_t address, bool last)
{
    if (!address) {
        out_text("NULL");
        comma(last);
        return;
    }
    // The guest structure is two 32-bit big-endian words, seconds and microseconds, whatever size
    // the host's own timeval has.
    unsigned char g[8];
    // An unreadable structure is left out of the line together with its comma.
    if (copy_from_guest(g, address, 8) != 0)
        return;
    log_stderr("{%d,%d}", static_cast<int32_t>(load_be32(g)), static_cast<int32_t>(load_be32(g + 4)));
    comma(last);
}

// The descriptors below n set in a guest bitmap, highest first.
void trace_fdset(uint32_t n, uint32_t address)
{
    out_text("[");
    if (address) {
        if (n > (1u << 20)) // far beyond any host's descriptors
            n = 1u << 20;
        // Rounds up to whole 32-bit words: 33 descriptors need 2 words, 8 bytes. With n capped
        // above, the largest copy is 131072 bytes and the multiplication cannot overflow.
        uint32_t words = (n + 31) / 32;
        std::vector<unsigned char> g(words * 4);
        if (copy_from_guest(g.data(), address, words * 4) != 0)
            return;
        // The decrement inside the condition lets an unsigned counter run down to 0 and stop; with
        // n 0 the body is not entered.
        for (uint32_t fd = n; fd-- > 0;)
            if (load_be32(&g[4 * (fd / 32)]) & (1u << (fd % 32)))
                log_stderr("%u,", fd);
    }
    out_text("]");
}

// The name comes from the row and not from the printer, which lets several calls share one
// printer.
void trace_call_open(const char *name) { log_stderr("%s(", name); }
// Ends the argument list but not the line; the newline comes with the result.
void trace_call_close() { out_text(")"); }

// Call printers. Most print a list of arguments, each of one kind; the
// others are written out below the lists.

enum class Arg : uint8_t { Int, Unsigned, Long, Hex, Pointer, String, Mode, Dirfd, Signal, Flags, Named };

// One element describes the argument at the same position in the call. The table matters for the
// Flags and Named kinds alone, and those two need a non-null one.
struct ArgSpec {
    Arg kind;
    const TraceFlagName *table = nullptr;
};

// Maps a kind to its printer. A new kind needs a case here, or its argument would vanish from the
// line without a trace.
void trace_argument(const ArgSpec &spec, uint32_t value, bool last)
{
    switch (spec.kind) {
    case Arg::Int: trace_raw_value("%d", value, last); break;
    case Arg::Unsigned: trace_raw_value("%u", value, last); break;
    case Arg::Long: trace_raw_value("%ld", value, last); break;
    case Arg::Hex: trace_raw_value("%#x", value, last); break;
    case Arg::Pointer: trace_pointer(value, last); break;
    case Arg::String: trace_string(value, last); break;
    case Arg::Mode: trace_file_mode(value, last); break;
    // The last marker is not passed on, because trace_dirfd writes a comma regardless; a list must
    // not end with this kind.
    case Arg::Dirfd: trace_dirfd(value); break;
    case Arg::Signal: trace_signal(value, last); break;
    case Arg::Flags: trace_flags(spec.table, value, last); break;
    case Arg::Named: trace_named_value(spec.table, value, last); break;
    }
}

// The arguments from a[0] on, the last one without a comma.
template <size_t N> void trace_arguments(const ArgSpec (&specs)[N], const uint32_t *a, bool last = true)
{
    // With last false even the final argument gets a comma, for a caller that appends something
    // itself, as print_llseek does with the seek origin.
    for (size_t i = 0; i < N; i++)
        trace_argument(specs[i], a[i], last && i + 1 == N);
}

// Turns an argument list into a plain function that fits the table's CallPrinter pointer. The list
// is a template argument by reference, so it must have static storage, which the namespace-scope
// constexpr arrays below have.
template <const auto &specs> void print_list(const SyscallTraceEntry &row, const uint32_t *a)
{
    trace_call_open(row.name);
    trace_arguments(specs, a);
    trace_call_close();
}

// Short names keep the lists below readable as signatures. D and FD both serve for descriptors: FD
// knows AT_FDCWD and is meant for the at calls, D prints a plain signed number.
constexpr ArgSpec S{Arg::String}, P{Arg::Pointer}, D{Arg::Int}, U{Arg::Unsigned}, L{Arg::Long},
    X{Arg::Hex}, M{Arg::Mode}, FD{Arg::Dirfd}, SIG{Arg::Signal};
// For arguments made of combined bits; the names are joined with "|".
constexpr ArgSpec flags(const TraceFlagName *table) { return {Arg::Flags, table}; }
// For arguments that are a single number out of a set. Used with flags() instead, command 3 of
// fcntl would be taken apart into bits 1 and 2.
constexpr ArgSpec named(const TraceFlagName *table) { return {Arg::Named, table}; }

// In this list and those that follow, element i describes a[i]. An argument in the middle cannot
// be skipped, while trailing ones may be left off.
constexpr ArgSpec access_args[] = {S, flags(access_modes)};
constexpr ArgSpec brk_args[] = {P};
constexpr ArgSpec one_string_args[] = {S};
constexpr ArgSpec string_mode_args[] = {S, M};
constexpr ArgSpec faccessat_args[] = {FD, S, flags(access_modes), flags(at_flags)};
constexpr ArgSpec fchmodat_args[] = {FD, S, M, flags(at_flags)};
constexpr ArgSpec fchownat_args[] = {FD, S, D, D, flags(at_flags)};
// The third word is printed as an address whatever the command is, so a numeric argument of 1
// reads 0x00000001 and 0 reads NULL.
constexpr ArgSpec fcntl_args[] = {D, named(fcntl_commands), P};
// The buffer appears as an address because the call has not run yet and there is no content to
// show.
constexpr ArgSpec fstat_args[] = {D, P};
constexpr ArgSpec kill_args[] = {D, SIG};
constexpr ArgSpec two_string_args[] = {S, S};
constexpr ArgSpec linkat_args[] = {FD, S, FD, S, flags(at_flags)};
// Covers four of the five arguments; print_llseek adds the fifth by name.
constexpr ArgSpec llseek_args[] = {D, L, L, P};
constexpr ArgSpec string_pointer_args[] = {S, P};
constexpr ArgSpec mkdirat_args[] = {FD, S, M};
// The offset is printed as passed, so its unit depends on the call: 4096-byte units for mmap2,
// bytes for the old mmap that shares this list.
constexpr ArgSpec mmap_args[] = {P, D, flags(mmap_protections), flags(mmap_flags), D, X};
constexpr ArgSpec mount_args[] = {S, S, S, flags(mount_flags), P};
constexpr ArgSpec mprotect_args[] = {P, D, flags(mmap_protections)};
constexpr ArgSpec munmap_args[] = {P, D};
constexpr ArgSpec fstatat_args[] = {FD, S, P, flags(at_flags)};
// The result buffer is shown by address, as it is filled after this line has been printed; the
// size follows unsigned.
constexpr ArgSpec readlink_args[] = {S, P, U};
constexpr ArgSpec readlinkat_args[] = {FD, S, P, U};
constexpr ArgSpec renameat_args[] = {FD, S, FD, S};
constexpr ArgSpec rt_sigaction_args[] = {SIG, P, P};
// The descriptor stands in the middle: the link's target text comes first and has no directory of
// its own.
constexpr ArgSpec symlinkat_args[] = {S, FD, S};
constexpr ArgSpec umount2_args[] = {S, flags(umount2_flags)};
constexpr ArgSpec unlinkat_args[] = {FD, S, flags(unlinkat_flags)};

// From here on each constant names one instantiation of print_list, so that a table row can hold
// it as a function pointer. Calls with the same argument shape share a constant.
constexpr CallPrinter print_access = print_list<access_args>;
// Prints a single address, and so also serves print_old_mmap when the argument block cannot be
// read.
constexpr CallPrinter print_brk = print_list<brk_args>;
constexpr CallPrinter print_one_string = print_list<one_string_args>;
constexpr CallPrinter print_string_mode = print_list<string_mode_args>;
constexpr CallPrinter print_faccessat = print_list<faccessat_args>;
constexpr CallPrinter print_fchmodat = print_list<fchmodat_args>;
constexpr CallPrinter print_fchownat = print_list<fchownat_args>;
constexpr CallPrinter print_fcntl = print_list<fcntl_args>;
constexpr CallPrinter print_fstat = print_list<fstat_args>;
constexpr CallPrinter print_kill = print_list<kill_args>;
constexpr CallPrinter print_two_strings = print_list<two_string_args>;
constexpr CallPrinter print_linkat = print_list<linkat_args>;
constexpr CallPrinter print_string_pointer = print_list<string_pointer_args>;
constexpr CallPrinter print_mkdirat = print_list<mkdirat_args>;
constexpr CallPrinter print_mmap = print_list<mmap_args>;
constexpr CallPrinter print_mount = print_list<mount_args>;
constexpr CallPrinter print_mprotect = print_list<mprotect_args>;
constexpr CallPrinter print_munmap = print_list<munmap_args>;
// Also used by the utimensat row, whose arguments have the same shape: directory descriptor, path,
// pointer, flags.
constexpr CallPrinter print_fstatat = print_list<fstatat_args>;
constexpr CallPrinter print_readlink = print_list<readlink_args>;
constexpr CallPrinter print_readlinkat = print_list<readlinkat_args>;
constexpr CallPrinter print_renameat = print_list<renameat_args>;
constexpr CallPrinter print_rt_sigaction = print_list<rt_sigaction_args>;
constexpr CallPrinter print_symlinkat = print_list<symlinkat_args>;
constexpr CallPrinter print_umount2 = print_list<umount2_args>;
constexpr CallPrinter print_unlinkat = print_list<unlinkat_args>;

// Shows the flags and the new stack pointer; the remaining words of the call are not printed.
void print_clone(const SyscallTraceEntry &row, const uint32_t *a)
{
    trace_call_open(row.name);
    trace_flags(clone_flags, a[0], false);
    // The label is part of the format, and trace_raw_value passes it through unchanged.
    trace_raw_value("newsp=0x%08x", a[1], true);
    trace_call_close();
}

// Prints the path and then the guest's argument vector, for example
// execve("/bin/ls",{"ls","-l",NULL}). The environment pointer in a[2] is not shown.
void print_execve(const SyscallTraceEntry &row, const uint32_t *a)
{
    std::string text;
    // Without a readable path the printer stops before the name, so the line holds the process id
    // and later the result.
    if (!read_guest_string(a[0], text))
        return;
    log_stderr("%s(\"%s\",{", row.name, text.c_str());
    // The vector is an array of 32-bit guest pointers, hence the step of 4, and its length is not
    // known in advance: the null word ends it.
    for (uint32_t p = a[1];; p += 4) {
        uint32_t word;
        // A vector that runs into unreadable memory ends the walk here; this check also bounds the
        // loop when the null word is absent.
        if (!get_guest_u32(p, &word))
            return;
        if (!word) {
            out_text("NULL})");
            return;
        }
        // A string that cannot be read is passed over and the walk goes on with the next pointer.
        if (read_guest_string(word, text))
            log_stderr("\"%s\",", text.c_str());
    }
}

void print_futex(const SyscallTraceEntry &row, const uint32_t *a)
{
    // The index is the operation number, so the order is fixed.
    static constexpr const char *operations[] = {
        "FUTEX_WAIT",      "FUTEX_WAKE",      "FUTEX_FD",         "FUTEX_REQUEUE",
        "FUTEX_CMP_REQUEUE", "FUTEX_WAKE_OP", "FUTEX_LOCK_PI",    "FUTEX_UNLOCK_PI",
        "FUTEX_TRYLOCK_PI", "FUTEX_WAIT_BITSET", "FUTEX_WAKE_BITSET"};
    // Describes the three words from a[3] on: two addresses and a signed number.
    static constexpr ArgSpec rest[] = {P, P, D};
    trace_call_open(row.name);
    trace_pointer(a[0], false);
    uint32_t op = a[1];
    // The private bit is printed and removed before the lookup, since the names are indexed by the
    // bare operation: 0x81 gives "FUTEX_PRIVATE_FLAG|FUTEX_WAKE". A further high bit leads to the
    // number, so 0x189 gives "FUTEX_PRIVATE_FLAG|265".
    if (op & 0x80) {
        out_text("FUTEX_PRIVATE_FLAG|");
        op &= ~0x80u;
    }
    if (const char *name = numbered_name(operations, std::size(operations), op))
        out_text(name);
    else
        log_stderr("%d", static_cast<int32_t>(op));
    // The leading comma is in the format because the operation was written without one.
    trace_raw_value(",%d", a[2], false);
    trace_arguments(rest, a + 3);
    trace_call_close();
}

void print_futimesat(const SyscallTraceEntry &row, const uint32_t *a)
{
    trace_call_open(row.name);
    trace_dirfd(a[0]);
    trace_string(a[1], false);
    trace_timeval(a[2], false);
    // The two times lie next to each other in guest memory, 8 bytes apiece, so the second starts
    // at offset 8.
    trace_timeval(a[2] + 8, true);
    trace_call_close();
}

// ipc(call, first, second, third, pointer, fifth): semctl in full, any
// other call with its first four words.
void print_ipc(const SyscallTraceEntry &row, const uint32_t *a)
{
    // Subcall 3 is semctl, the one that gets its own form; the others keep the row's name and show
    // the subcall number first.
    if (a[0] != 3) {
        log_stderr("%s(%d,%d,%d,%d)", row.name, static_cast<int32_t>(a[0]),
                   static_cast<int32_t>(a[1]), static_cast<int32_t>(a[2]),
                   static_cast<int32_t>(a[3]));
        return;
    }
    // Indexed by the command number, with null for numbers that have no name here.
    static constexpr const char *commands[] = {
        "IPC_RMID", "IPC_SET",    "IPC_STAT", "IPC_INFO", nullptr,    nullptr,   nullptr,
        nullptr,    nullptr,      nullptr,    nullptr,    "SHM_LOCK", "SHM_UNLOCK", "SHM_STAT",
        "SHM_INFO", "GETZCNT",    "SETVAL",   "SETALL",   "SEM_STAT", "SEM_INFO"};
    log_stderr("semctl(%d,%d,", static_cast<int32_t>(a[1]), static_cast<int32_t>(a[2]));
    // Drops bits above the low byte, where a caller may set the 0x100 version flag: 0x110 becomes
    // 16 and is found as SETVAL.
    uint32_t command = a[3] & 0xff;
    if (const char *name = numbered_name(commands, std::size(commands), command))
        out_text(name);
    else
        log_stderr("%d", static_cast<int>(command));
    // The fourth semctl argument may be a number or an address depending on the command, so the
    // raw word is shown in hex.
    log_stderr(",0x%08x)", a[4]);
}

void print_llseek(const SyscallTraceEntry &row, const uint32_t *a)
{
    static constexpr const char *whence[] = {"SEEK_SET", "SEEK_CUR", "SEEK_END"};
    trace_call_open(row.name);
    // The high and low halves of the offset are printed as two separate unsigned numbers; passing
    // false leaves the comma for the name below.
    trace_arguments(llseek_args, a, false);
    const char *name = numbered_name(whence, std::size(whence), a[4]);
    // Seek origins beyond the three known ones lose their number and read UNKNOWN.
    out_text(name ? name : "UNKNOWN");
    trace_call_close();
}

// mknod's path, mode and, for device nodes, the device number.
void trace_node(uint32_t path, uint32_t mode, uint32_t device)
{
    trace_string(path, false);
    // Character nodes (0x2000) and block nodes (0x6000) have a bit of this mask set; regular files
    // (0x8000) and FIFOs (0x1000) have none, and for them the device word is not printed.
    bool has_device = mode & 0x6000;
    // The mode is the last argument unless a device follows, so the comma depends on the test
    // above.
    trace_file_mode(mode, !has_device);
    if (has_device) {
        // The guest word is sign-extended to the host's wider dev_t, which the major and minor
        // macros take apart: 0x801 gives 8 and 1, printed as "makedev(8,1)".
        dev_t dev = static_cast<dev_t>(static_cast<int64_t>(static_cast<int32_t>(device)));
        trace_raw_value("makedev(%d", major(dev), false);
        trace_raw_value("%d)", minor(dev), true);
    }
}

// open's path, flags and, when it creates, the mode; mq_open's also the
// attributes.
void trace_open_arguments(const uint32_t *a, bool with_attributes)
{
    // Without O_CREAT the guest need not pass a mode, so the third word may hold leftovers and is
    // not shown.
    bool create = a[1] & GUEST_O_CREAT;
    trace_string(a[0], false);
    trace_open_flags(a[1], !create);
    // The mode closes the list for open; for mq_open the attribute pointer still follows.
    if (create)
        trace_file_mode(a[2], !with_attributes);
    if (create && with_attributes)
        trace_pointer(a[3], true);
}

// The calls with a directory descriptor first and the rest of another call's
// arguments after it.
template <void (*rest)(const uint32_t *a)>
void print_plain(const SyscallTraceEntry &row, const uint32_t *a)
{
    // Wraps an argument function in name and parentheses; print_at does the same with a directory
    // descriptor in front.
    trace_call_open(row.name);
    rest(a);
    trace_call_close();
}

template <void (*rest)(const uint32_t *a)>
void print_at(const SyscallTraceEntry &row, const uint32_t *a)
{
    trace_call_open(row.name);
    trace_dirfd(a[0]);
    // The shifted pointer lets the shared function count from its own first argument: openat's
    // path in a[1] becomes a[0], just as in open.
    rest(a + 1);
    trace_call_close();
}

// This adapter and the next two give their functions the single-pointer signature that the
// templates accept.
void node_arguments(const uint32_t *a) { trace_node(a[0], a[1], a[2]); }
void open_arguments(const uint32_t *a) { trace_open_arguments(a, false); }
void mq_open_arguments(const uint32_t *a) { trace_open_arguments(a, true); }

// The plain and the at variant of a call are built from the same argument function, so a change
// there reaches both.
constexpr CallPrinter print_mknod = print_plain<node_arguments>;
constexpr CallPrinter print_mknodat = print_at<node_arguments>;
constexpr CallPrinter print_open = print_plain<open_arguments>;
constexpr CallPrinter print_openat = print_at<open_arguments>;
constexpr CallPrinter print_mq_open = print_plain<mq_open_arguments>;

// The old mmap takes one argument, a block of the six words.
void print_old_mmap(const SyscallTraceEntry &row, const uint32_t *a)
{
    // Six 32-bit guest words in big-endian order, decoded below before they are printed.
    unsigned char g[24];
    // If the block cannot be read, its address alone is printed, which still identifies the call.
    if (copy_from_guest(g, a[0], 24) != 0) {
        print_brk(row, a);
        return;
    }
    uint32_t block[6];
    for (int i = 0; i < 6; i++)
        block[i] = load_be32(g + 4 * i);
    // The row is passed along, so the line carries the name mmap although the printer is the one
    // of mmap2.
    print_mmap(row, block);
}

// _newselect's arguments, kept for its result line (one set for all threads).
uint32_t newselect_arguments[5];

// Used for the call line and again for the result line. a[0] bounds the three sets, and the
// timeout comes last.
void trace_select_sets(const uint32_t *a)
{
    trace_fdset(a[0], a[1]);
    out_text(",");
    trace_fdset(a[0], a[2]);
    out_text(",");
    trace_fdset(a[0], a[3]);
    out_text(",");
    trace_timeval(a[4], true);
}

void print_newselect(const SyscallTraceEntry &row, const uint32_t *a)
{
    // The result printer receives only the result, so the words are stored here. Only addresses
    // and the count are kept: the sets are read again from guest memory after the call, when they
    // hold the ready descriptors.
    memcpy(newselect_arguments, a, sizeof newselect_arguments);
    log_stderr("%s(%d,", row.name, static_cast<int32_t>(a[0]));
    trace_select_sets(a);
    trace_call_close();
}

void print_rt_sigprocmask(const SyscallTraceEntry &row, const uint32_t *a)
{
    // Indexed by the guest's numbers 0 to 2; other values print UNKNOWN below.
    static constexpr const char *hows[] = {"SIG_BLOCK", "SIG_UNBLOCK", "SIG_SETMASK"};
    // The two set pointers after the first word; the set size that follows them is not printed.
    static constexpr ArgSpec rest[] = {P, P};
    trace_call_open(row.name);
    const char *how = numbered_name(hows, std::size(hows), a[0]);
    log_stderr("%s,", how ? how : "UNKNOWN");
    trace_arguments(rest, a + 1);
    trace_call_close();
}

// Result printers.

// The errno form when the result is minus a guest error number with a text;
// false otherwise.
bool trace_error_result(uint32_t result)
{
    // Failure arrives as a negated error number: 0xfffffffe is -2 and is reported as errno 2. Zero
    // and positive results are left to the caller.
    int32_t value = static_cast<int32_t>(result);
    if (value >= 0)
        return false;
    const char *text = guest_strerror(-value);
    // A negative number without an error text is an ordinary result. This keeps high addresses
    // intact: 0xf7fd0000 is negative as a signed word, yet no error number corresponds to it.
    if (!text)
        return false;
    log_stderr(" = -1 errno=%d (%s)\n", -value, text);
    return true;
}

// For calls that return an address. The error test has to come first, since a failed mmap would
// otherwise print as an address near the top of memory.
void trace_result_address(const SyscallTraceEntry &, uint32_t result)
{
    if (!trace_error_result(result))
        log_stderr(" = 0x%08x\n", result);
}

void trace_result_newselect(const SyscallTraceEntry &, uint32_t result)
{
    // Shows the raw word in hex for failures as well, without the errno form, followed by the sets
    // as the call left them.
    log_stderr(" = 0x%08x (", result);
    trace_select_sets(newselect_arguments);
    out_text(")\n");
}

// Searched from the top by trace_row, so the order is free and the first of two rows with one
// number is used; 40 and 307 occur twice with equal contents. A row of three nulls still traces
// the call through default_format. The formats of exit and exit_group end with a newline because
// no result line follows those calls.
constexpr SyscallTraceEntry syscall_trace_table[] = {
    {33, "access", nullptr, print_access, nullptr},
    {51, "acct", nullptr, nullptr, nullptr},
    {279, "add_key", nullptr, nullptr, nullptr},
    {124, "adjtimex", nullptr, nullptr, nullptr},
    {137, "afs_syscall", nullptr, nullptr, nullptr},
    {27, "alarm", nullptr, nullptr, nullptr},
    {134, "bdflush", nullptr, nullptr, nullptr},
    {17, "break", nullptr, nullptr, nullptr},
    {45, "brk", nullptr, print_brk, trace_result_address},
    {123, "cacheflush", nullptr, nullptr, nullptr},
    {184, "capget", nullptr, nullptr, nullptr},
    {185, "capset", nullptr, nullptr, nullptr},
    {12, "chdir", nullptr, print_one_string, nullptr},
    {15, "chmod", nullptr, print_string_mode, nullptr},
    {16, "chown", nullptr, nullptr, nullptr},
    {198, "chown32", nullptr, nullptr, nullptr},
    {61, "chroot", nullptr, nullptr, nullptr},
    {261, "clock_getres", nullptr, nullptr, nullptr},
    {260, "clock_gettime", nullptr, nullptr, nullptr},
    {262, "clock_nanosleep", nullptr, nullptr, nullptr},
    {259, "clock_settime", nullptr, nullptr, nullptr},
    {120, "clone", nullptr, print_clone, nullptr},
    {6, "close", "%s(%d)", nullptr, nullptr},
    {8, "creat", nullptr, print_string_mode, nullptr},
    {127, "create_module", nullptr, nullptr, nullptr},
    {129, "delete_module", nullptr, nullptr, nullptr},
    {41, "dup", nullptr, nullptr, nullptr},
    {63, "dup2", nullptr, nullptr, nullptr},
    {249, "epoll_create", nullptr, nullptr, nullptr},
    {250, "epoll_ctl", nullptr, nullptr, nullptr},
    {251, "epoll_wait", nullptr, nullptr, nullptr},
    {11, "execve", nullptr, print_execve, nullptr},
    {1, "exit", "%s(%d)\n", nullptr, nullptr},
    {247, "exit_group", "%s(%d)\n", nullptr, nullptr},
    {300, "faccessat", nullptr, print_faccessat, nullptr},
    {246, "fadvise64", nullptr, nullptr, nullptr},
    {267, "fadvise64_64", nullptr, nullptr, nullptr},
    {133, "fchdir", nullptr, nullptr, nullptr},
    {94, "fchmod", "%s(%d,%#o)", nullptr, nullptr},
    {299, "fchmodat", nullptr, print_fchmodat, nullptr},
    {95, "fchown", "%s(%d,%d,%d)", nullptr, nullptr},
    {207, "fchown32", nullptr, nullptr, nullptr},
    {291, "fchownat", nullptr, print_fchownat, nullptr},
    {55, "fcntl", nullptr, print_fcntl, nullptr},
    {239, "fcntl64", nullptr, print_fcntl, nullptr},
    {148, "fdatasync", nullptr, nullptr, nullptr},
    {228, "fgetxattr", nullptr, nullptr, nullptr},
    {231, "flistxattr", nullptr, nullptr, nullptr},
    {143, "flock", nullptr, nullptr, nullptr},
    {2, "fork", "%s()", nullptr, nullptr},
    {234, "fremovexattr", nullptr, nullptr, nullptr},
    {225, "fsetxattr", nullptr, nullptr, nullptr},
    {108, "fstat", nullptr, print_fstat, nullptr},
    {197, "fstat64", nullptr, print_fstat, nullptr},
    {100, "fstatfs", "%s(%d,%p)", nullptr, nullptr},
    {264, "fstatfs64", "%s(%d,%p)", nullptr, nullptr},
    {118, "fsync", nullptr, nullptr, nullptr},
    {35, "ftime", nullptr, nullptr, nullptr},
    {93, "ftruncate", nullptr, nullptr, nullptr},
    {194, "ftruncate64", nullptr, nullptr, nullptr},
    {235, "futex", nullptr, print_futex, nullptr},
    {292, "futimesat", nullptr, print_futimesat, nullptr},
    {183, "getcwd", "%s(%p,%d)", nullptr, nullptr},
    {141, "getdents", nullptr, nullptr, nullptr},
    {220, "getdents64", nullptr, nullptr, nullptr},
    {50, "getegid", nullptr, nullptr, nullptr},
    {202, "getegid32", nullptr, nullptr, nullptr},
    {49, "geteuid", nullptr, nullptr, nullptr},
    {201, "geteuid32", nullptr, nullptr, nullptr},
    {47, "getgid", nullptr, nullptr, nullptr},
    {200, "getgid32", nullptr, nullptr, nullptr},
    {80, "getgroups", nullptr, nullptr, nullptr},
    {205, "getgroups32", nullptr, nullptr, nullptr},
    {105, "getitimer", nullptr, nullptr, nullptr},
    {130, "get_kernel_syms", nullptr, nullptr, nullptr},
    {269, "get_mempolicy", nullptr, nullptr, nullptr},
    {166, "getpagesize", nullptr, nullptr, nullptr},
    {132, "getpgid", nullptr, nullptr, nullptr},
    {65, "getpgrp", nullptr, nullptr, nullptr},
    {20, "getpid", "%s()", nullptr, nullptr},
    {188, "getpmsg", nullptr, nullptr, nullptr},
    {64, "getppid", nullptr, nullptr, nullptr},
    {96, "getpriority", "%s(%#x,%#x)", nullptr, nullptr},
    {171, "getresgid", nullptr, nullptr, nullptr},
    {211, "getresgid32", nullptr, nullptr, nullptr},
    {165, "getresuid", nullptr, nullptr, nullptr},
    {209, "getresuid32", nullptr, nullptr, nullptr},
    {76, "getrlimit", nullptr, nullptr, nullptr},
    {305, "get_robust_list", nullptr, nullptr, nullptr},
    {77, "getrusage", nullptr, nullptr, nullptr},
    {147, "getsid", nullptr, nullptr, nullptr},
    {333, "get_thread_area", nullptr, nullptr, nullptr},
    {221, "gettid", nullptr, nullptr, nullptr},
    {78, "gettimeofday", nullptr, nullptr, nullptr},
    {24, "getuid", nullptr, nullptr, nullptr},
    {199, "getuid32", nullptr, nullptr, nullptr},
    {226, "getxattr", nullptr, nullptr, nullptr},
    {32, "gtty", nullptr, nullptr, nullptr},
    {128, "init_module", nullptr, nullptr, nullptr},
    {285, "inotify_add_watch", nullptr, nullptr, nullptr},
    {284, "inotify_init", nullptr, nullptr, nullptr},
    {286, "inotify_rm_watch", nullptr, nullptr, nullptr},
    {245, "io_cancel", nullptr, nullptr, nullptr},
    {54, "ioctl", nullptr, nullptr, nullptr},
    {242, "io_destroy", nullptr, nullptr, nullptr},
    {243, "io_getevents", nullptr, nullptr, nullptr},
    {101, "ioperm", nullptr, nullptr, nullptr},
    {283, "ioprio_get", nullptr, nullptr, nullptr},
    {282, "ioprio_set", nullptr, nullptr, nullptr},
    {241, "io_setup", nullptr, nullptr, nullptr},
    {244, "io_submit", nullptr, nullptr, nullptr},
    {117, "ipc", nullptr, print_ipc, nullptr},
    {313, "kexec_load", nullptr, nullptr, nullptr},
    {281, "keyctl", nullptr, nullptr, nullptr},
    {37, "kill", nullptr, print_kill, nullptr},
    {182, "lchown", nullptr, nullptr, nullptr},
    {212, "lchown32", nullptr, nullptr, nullptr},
    {227, "lgetxattr", nullptr, nullptr, nullptr},
    {9, "link", nullptr, print_two_strings, nullptr},
    {296, "linkat", nullptr, print_linkat, nullptr},
    {229, "listxattr", nullptr, nullptr, nullptr},
    {230, "llistxattr", nullptr, nullptr, nullptr},
    {140, "_llseek", nullptr, print_llseek, nullptr},
    {53, "lock", nullptr, nullptr, nullptr},
    {248, "lookup_dcookie", nullptr, nullptr, nullptr},
    {233, "lremovexattr", nullptr, nullptr, nullptr},
    {19, "lseek", nullptr, nullptr, nullptr},
    {224, "lsetxattr", nullptr, nullptr, nullptr},
    {107, "lstat", nullptr, print_string_pointer, nullptr},
    {196, "lstat64", nullptr, print_string_pointer, nullptr},
    {238, "madvise", nullptr, nullptr, nullptr},
    {268, "mbind", nullptr, nullptr, nullptr},
    {287, "migrate_pages", nullptr, nullptr, nullptr},
    {237, "mincore", nullptr, nullptr, nullptr},
    {39, "mkdir", nullptr, print_string_mode, nullptr},
    {289, "mkdirat", nullptr, print_mkdirat, nullptr},
    {40, "rmdir", nullptr, print_one_string, nullptr},
    {14, "mknod", nullptr, print_mknod, nullptr},
    {290, "mknodat", nullptr, print_mknodat, nullptr},
    {150, "mlock", nullptr, nullptr, nullptr},
    {152, "mlockall", nullptr, nullptr, nullptr},
    {90, "mmap", nullptr, print_old_mmap, trace_result_address},
    {192, "mmap2", nullptr, print_mmap, trace_result_address},
    {21, "mount", nullptr, print_mount, nullptr},
    {310, "move_pages", nullptr, nullptr, nullptr},
    {125, "mprotect", nullptr, print_mprotect, nullptr},
    {56, "mpx", nullptr, nullptr, nullptr},
    {276, "mq_getsetattr", "%s(%d,%p,%p)", nullptr, nullptr},
    {275, "mq_notify", "%s(%d,%p)", nullptr, nullptr},
    {271, "mq_open", nullptr, print_mq_open, nullptr},
    {274, "mq_timedreceive", "%s(%d,%p,%d,%u,%p)", nullptr, nullptr},
    {273, "mq_timedsend", "%s(%d,%p,%d,%u,%p)", nullptr, nullptr},
    {272, "mq_unlink", nullptr, print_one_string, nullptr},
    {163, "mremap", nullptr, nullptr, nullptr},
    {144, "msync", nullptr, nullptr, nullptr},
    {151, "munlock", nullptr, nullptr, nullptr},
    {153, "munlockall", nullptr, nullptr, nullptr},
    {91, "munmap", nullptr, print_munmap, nullptr},
    {162, "nanosleep", nullptr, nullptr, nullptr},
    {293, "fstatat64", nullptr, print_fstatat, nullptr},
    {142, "_newselect", nullptr, print_newselect, trace_result_newselect},
    {169, "nfsservctl", nullptr, nullptr, nullptr},
    {34, "nice", nullptr, nullptr, nullptr},
    {28, "oldfstat", nullptr, nullptr, nullptr},
    {84, "oldlstat", nullptr, nullptr, nullptr},
    {59, "oldolduname", nullptr, nullptr, nullptr},
    {18, "oldstat", nullptr, nullptr, nullptr},
    {109, "olduname", nullptr, nullptr, nullptr},
    {5, "open", nullptr, print_open, nullptr},
    {288, "openat", nullptr, print_openat, nullptr},
    {29, "pause", nullptr, nullptr, nullptr},
    {136, "personality", nullptr, nullptr, nullptr},
    {42, "pipe", nullptr, nullptr, nullptr},
    {217, "pivot_root", nullptr, nullptr, nullptr},
    {168, "poll", nullptr, nullptr, nullptr},
    {302, "ppoll", nullptr, nullptr, nullptr},
    {172, "prctl", nullptr, nullptr, nullptr},
    {180, "pread64", nullptr, nullptr, nullptr},
    {44, "prof", nullptr, nullptr, nullptr},
    {98, "profil", nullptr, nullptr, nullptr},
    {301, "pselect6", nullptr, nullptr, nullptr},
    {26, "ptrace", nullptr, nullptr, nullptr},
    {189, "putpmsg", nullptr, nullptr, nullptr},
    {181, "pwrite64", nullptr, nullptr, nullptr},
    {167, "query_module", nullptr, nullptr, nullptr},
    {131, "quotactl", nullptr, nullptr, nullptr},
    {3, "read", "%s(%d,%#x,%d)", nullptr, nullptr},
    {240, "readahead", nullptr, nullptr, nullptr},
    {89, "readdir", nullptr, nullptr, nullptr},
    {85, "readlink", nullptr, print_readlink, nullptr},
    {298, "readlinkat", nullptr, print_readlinkat, nullptr},
    {145, "readv", nullptr, nullptr, nullptr},
    {88, "reboot", nullptr, nullptr, nullptr},
    {252, "remap_file_pages", nullptr, nullptr, nullptr},
    {232, "removexattr", nullptr, nullptr, nullptr},
    {38, "rename", nullptr, print_two_strings, nullptr},
    {295, "renameat", nullptr, print_renameat, nullptr},
    {280, "request_key", nullptr, nullptr, nullptr},
    {40, "rmdir", nullptr, print_one_string, nullptr},
    {174, "rt_sigaction", nullptr, print_rt_sigaction, nullptr},
    {176, "rt_sigpending", nullptr, nullptr, nullptr},
    {175, "rt_sigprocmask", nullptr, print_rt_sigprocmask, nullptr},
    {178, "rt_sigqueueinfo", nullptr, nullptr, nullptr},
    {173, "rt_sigreturn", nullptr, nullptr, nullptr},
    {179, "rt_sigsuspend", nullptr, nullptr, nullptr},
    {177, "rt_sigtimedwait", nullptr, nullptr, nullptr},
    {312, "sched_getaffinity", nullptr, nullptr, nullptr},
    {155, "sched_getparam", nullptr, nullptr, nullptr},
    {159, "sched_get_priority_max", nullptr, nullptr, nullptr},
    {160, "sched_get_priority_min", nullptr, nullptr, nullptr},
    {157, "sched_getscheduler", nullptr, nullptr, nullptr},
    {161, "sched_rr_get_interval", nullptr, nullptr, nullptr},
    {311, "sched_setaffinity", nullptr, nullptr, nullptr},
    {154, "sched_setparam", nullptr, nullptr, nullptr},
    {156, "sched_setscheduler", nullptr, nullptr, nullptr},
    {158, "sched_yield", nullptr, nullptr, nullptr},
    {82, "select", nullptr, nullptr, nullptr},
    {187, "sendfile", nullptr, nullptr, nullptr},
    {236, "sendfile64", nullptr, nullptr, nullptr},
    {121, "setdomainname", nullptr, nullptr, nullptr},
    {139, "setfsgid", nullptr, nullptr, nullptr},
    {216, "setfsgid32", nullptr, nullptr, nullptr},
    {138, "setfsuid", nullptr, nullptr, nullptr},
    {215, "setfsuid32", nullptr, nullptr, nullptr},
    {46, "setgid", nullptr, nullptr, nullptr},
    {214, "setgid32", nullptr, nullptr, nullptr},
    {81, "setgroups", nullptr, nullptr, nullptr},
    {206, "setgroups32", nullptr, nullptr, nullptr},
    {74, "sethostname", nullptr, nullptr, nullptr},
    {104, "setitimer", nullptr, nullptr, nullptr},
    {270, "set_mempolicy", nullptr, nullptr, nullptr},
    {57, "setpgid", nullptr, nullptr, nullptr},
    {97, "setpriority", nullptr, nullptr, nullptr},
    {71, "setregid", nullptr, nullptr, nullptr},
    {204, "setregid32", nullptr, nullptr, nullptr},
    {170, "setresgid", nullptr, nullptr, nullptr},
    {210, "setresgid32", nullptr, nullptr, nullptr},
    {164, "setresuid", nullptr, nullptr, nullptr},
    {208, "setresuid32", nullptr, nullptr, nullptr},
    {70, "setreuid", nullptr, nullptr, nullptr},
    {203, "setreuid32", nullptr, nullptr, nullptr},
    {75, "setrlimit", nullptr, nullptr, nullptr},
    {304, "set_robust_list", nullptr, nullptr, nullptr},
    {66, "setsid", nullptr, nullptr, nullptr},
    {334, "set_thread_area", nullptr, nullptr, nullptr},
    {253, "set_tid_address", nullptr, nullptr, nullptr},
    {79, "settimeofday", nullptr, nullptr, nullptr},
    {23, "setuid", nullptr, nullptr, nullptr},
    {213, "setuid32", nullptr, nullptr, nullptr},
    {223, "setxattr", nullptr, nullptr, nullptr},
    {68, "sgetmask", nullptr, nullptr, nullptr},
    {67, "sigaction", nullptr, nullptr, nullptr},
    {186, "sigaltstack", "%s(%p,%p)", nullptr, nullptr},
    {48, "signal", nullptr, nullptr, nullptr},
    {73, "sigpending", nullptr, nullptr, nullptr},
    {126, "sigprocmask", nullptr, nullptr, nullptr},
    {119, "sigreturn", nullptr, nullptr, nullptr},
    {72, "sigsuspend", nullptr, nullptr, nullptr},
    {102, "socketcall", nullptr, nullptr, nullptr},
    {306, "splice", nullptr, nullptr, nullptr},
    {69, "ssetmask", nullptr, nullptr, nullptr},
    {106, "stat", nullptr, print_string_pointer, nullptr},
    {195, "stat64", nullptr, print_string_pointer, nullptr},
    {99, "statfs", nullptr, print_string_pointer, nullptr},
    {263, "statfs64", nullptr, print_string_pointer, nullptr},
    {25, "stime", nullptr, nullptr, nullptr},
    {31, "stty", nullptr, nullptr, nullptr},
    {115, "swapoff", nullptr, nullptr, nullptr},
    {87, "swapon", nullptr, nullptr, nullptr},
    {83, "symlink", nullptr, print_two_strings, nullptr},
    {297, "symlinkat", nullptr, print_symlinkat, nullptr},
    {36, "sync", nullptr, nullptr, nullptr},
    {307, "sync_file_range", nullptr, nullptr, nullptr},
    {149, "_sysctl", nullptr, nullptr, nullptr},
    {135, "sysfs", nullptr, nullptr, nullptr},
    {116, "sysinfo", nullptr, nullptr, nullptr},
    {103, "syslog", nullptr, nullptr, nullptr},
    {308, "tee", nullptr, nullptr, nullptr},
    {265, "tgkill", nullptr, nullptr, nullptr},
    {13, "time", nullptr, nullptr, nullptr},
    {254, "timer_create", nullptr, nullptr, nullptr},
    {258, "timer_delete", nullptr, nullptr, nullptr},
    {257, "timer_getoverrun", nullptr, nullptr, nullptr},
    {256, "timer_gettime", nullptr, nullptr, nullptr},
    {255, "timer_settime", nullptr, nullptr, nullptr},
    {43, "times", nullptr, nullptr, nullptr},
    {222, "tkill", nullptr, nullptr, nullptr},
    {92, "truncate", nullptr, nullptr, nullptr},
    {193, "truncate64", nullptr, nullptr, nullptr},
    {191, "ugetrlimit", nullptr, nullptr, nullptr},
    {58, "ulimit", nullptr, nullptr, nullptr},
    {60, "umask", "%s(%#o)", nullptr, nullptr},
    {22, "umount", nullptr, print_one_string, nullptr},
    {52, "umount2", nullptr, print_umount2, nullptr},
    {122, "uname", "%s(%p)", nullptr, nullptr},
    {10, "unlink", nullptr, print_one_string, nullptr},
    {294, "unlinkat", nullptr, print_unlinkat, nullptr},
    {303, "unshare", nullptr, nullptr, nullptr},
    {86, "uselib", nullptr, nullptr, nullptr},
    {62, "ustat", "%s(%#x,%p)", nullptr, nullptr},
    {30, "utime", nullptr, print_string_pointer, nullptr},
    {266, "utimes", nullptr, print_string_pointer, nullptr},
    {190, "vfork", nullptr, nullptr, nullptr},
    {111, "vhangup", nullptr, nullptr, nullptr},
    {309, "vmsplice", nullptr, nullptr, nullptr},
    {278, "vserver", nullptr, nullptr, nullptr},
    {114, "wait4", nullptr, nullptr, nullptr},
    {277, "waitid", "%s(%#x,%d,%p,%#x)", nullptr, nullptr},
    {7, "waitpid", "%s(%d,%p,%#x)", nullptr, nullptr},
    {4, "write", "%s(%d,%#x,%d)", nullptr, nullptr},
    {146, "writev", "%s(%d,%p,%#x)", nullptr, nullptr},
    {316, "utimensat", nullptr, print_fstatat, nullptr},
    {307, "sync_file_range", nullptr, nullptr, nullptr},
    {327, "pipe2", nullptr, nullptr, nullptr},
    // Handled calls that the rows above leave out.
    {315, "epoll_pwait", nullptr, nullptr, nullptr},
    {319, "eventfd", nullptr, nullptr, nullptr},
    {320, "fallocate", nullptr, nullptr, nullptr},
    {324, "eventfd2", nullptr, nullptr, nullptr},
    {325, "epoll_create1", nullptr, nullptr, nullptr},
    {326, "dup3", nullptr, nullptr, nullptr},
    {328, "inotify_init1", nullptr, nullptr, nullptr},
    {339, "prlimit64", nullptr, nullptr, nullptr},
};

// The name and the six words in signed decimal, however many the call really takes, so trailing
// numbers may be leftovers in the guest's registers.
constexpr char default_format[] = "%s(%d,%d,%d,%d,%d,%d)";

const SyscallTraceEntry *trace_row(uint32_t number)
{
    // A linear search, made once for the call line and again for the result line; its cost arises
    // only while tracing.
    for (const SyscallTraceEntry &row : syscall_trace_table)
        if (static_cast<uint32_t>(row.number) == number)
            return &row;
    // Null makes the call line report an unknown number and suppresses the result line.
    return nullptr;
}

} // namespace

void trace_syscall_call(uint32_t number, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4,
                        uint32_t a5, uint32_t a6)
{
    // The process id opens the line for unknown calls too. It is the same for the threads of one
    // process, so it does not tell them apart.
    log_stderr("%d ", static_cast<int>(getpid()));
    const SyscallTraceEntry *row = trace_row(number);
    if (!row) {
        // Ends the line at once, because trace_syscall_result prints nothing for a number without
        // a row.
        log_stderr("Unknown syscall %d\n", static_cast<int>(number));
        return;
    }
    // Collected in an array so that printers can index the words, pass on a shifted pointer such
    // as a + 1, or copy several at once.
    const uint32_t a[6] = {a1, a2, a3, a4, a5, a6};
    // A printer gets the row as well, since the call's name is found there.
    if (row->call)
        row->call(*row, a);
    else
        print_format(row->format ? row->format : default_format, row->name, a);
}

void trace_syscall_result(uint32_t number, uint32_t result)
{
    const SyscallTraceEntry *row = trace_row(number);
    // The call line for an unknown number was already ended with its own newline.
    if (!row)
        return;
    if (row->result)
        row->result(*row, result);
    else if (!trace_error_result(result))
        log_stderr(" = %d\n", static_cast<int32_t>(result));
}
