// socketcall: every socket operation through one call whose second argument
// points to the guest's argument words. Socket addresses keep their layout
// but for the family, which is big-endian in the guest; options, message
// headers and control messages are rebuilt in host form.
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "linux-user/safe-syscall.h"
#include "linux-user/syscall-descriptor.h"
#include "linux-user/syscall-layer.h"

namespace {

// A result of -1 does not say what went wrong, so the conversion has to follow the host call
// directly, before another call can change errno.
uint32_t R(long r) { return host_result_to_guest(r); }

// Guest errors are negated error numbers held in an unsigned word: -92 is 0xffffffa4. Handlers
// return them directly where no host call has failed.
constexpr uint32_t GUEST_ENOPROTOOPT = static_cast<uint32_t>(-92);
constexpr uint32_t GUEST_EOPNOTSUPP = static_cast<uint32_t>(-95);
constexpr uint32_t GUEST_EAFNOSUPPORT = static_cast<uint32_t>(-97);
constexpr uint32_t GUEST_EMSGSIZE = static_cast<uint32_t>(-90);

// Longest address any host call takes.
constexpr uint32_t MAX_ADDR_LEN = sizeof(struct sockaddr_storage);

// An address in host form, with len used both as the length passed to the host and as the length
// it reports back. The array has one byte more than the longest address, so the 0 written at
// bytes[len] still fits when len is MAX_ADDR_LEN. The alignment lets sa() view the bytes as a
// sockaddr.
struct HostAddr {
    alignas(8) unsigned char bytes[MAX_ADDR_LEN + 1];
    socklen_t len;
    struct sockaddr *sa() { return reinterpret_cast<struct sockaddr *>(bytes); }
};

// A guest address for bind, connect, sendto and sendmsg, copied in; the host
// call gets the guest's own length.
uint32_t sockaddr_from_guest(HostAddr &h, uint32_t address, uint32_t len)
{
    // This limit keeps the copy below inside bytes; it has to come before any guest memory is
    // read.
    if (static_cast<int32_t>(len) < 0 || len > MAX_ADDR_LEN)
        return GUEST_EINVAL;
    if (copy_from_guest(h.bytes, address, len) != 0)
        return GUEST_EFAULT;
    // Only the family changes byte order. Ports and IPv4 addresses are in network order on both
    // sides and stay as they are. A length of 0 or 1 holds no whole family, so nothing is swapped.
    if (len >= 2) {
        uint16_t family = load_be16(h.bytes);
        memcpy(h.bytes, &family, 2);
    }
    h.bytes[len] = 0; // ends an AF_UNIX path whose length left out its 0
    h.len = len;
    return 0;
}

// The first bytes of the host's address, family big-endian, into guest
// memory: 0 or -14.
uint32_t sockaddr_bytes_to_guest(uint32_t address, const HostAddr &h, uint32_t copy)
{
    // The host may report a length beyond the buffer it was given, since it reports the real one.
    // The cap keeps the copies inside both h.bytes and g.
    if (copy > MAX_ADDR_LEN)
        copy = MAX_ADDR_LEN;
    // With nothing to copy, the guest address is not touched.
    if (copy == 0)
        return 0;
    unsigned char g[MAX_ADDR_LEN];
    memcpy(g, h.bytes, copy);
    if (copy >= 2) {
        uint16_t family;
        memcpy(&family, h.bytes, 2);
        store_be16(g, family);
    }
    return copy_to_guest(address, g, copy) != 0 ? GUEST_EFAULT : 0;
}

// The host's address into the guest's room: as much as fits, and the real
// length in the guest's length word.
uint32_t sockaddr_to_guest(uint32_t address, uint32_t len_address, uint32_t room, const HostAddr &h)
{
    // With room 8 and a host length of 16, 8 bytes are written and the length word becomes 16,
    // which tells the guest that the address was cut. The length is written last, so it stays
    // unchanged when the address copy fails.
    if (sockaddr_bytes_to_guest(address, h, room < h.len ? room : h.len) != 0)
        return GUEST_EFAULT;
    return put_guest_u32(len_address, h.len) ? 0 : GUEST_EFAULT;
}

// The length to offer the host: the guest's room, but no more than a HostAddr can take. The
// callers still pass the guest's own length to sockaddr_to_guest, so the cut is made against the
// real room.
uint32_t host_room(uint32_t guest_len) { return guest_len < MAX_ADDR_LEN ? guest_len : MAX_ADDR_LEN; }

// Both calls need the same address conversion. connect can wait and therefore goes through
// safe_syscall, as the other waiting calls here do; bind is called directly.
uint32_t do_bind_connect(int fd, uint32_t address, uint32_t len, bool is_bind)
{
    HostAddr h;
    uint32_t e = sockaddr_from_guest(h, address, len);
    if (e)
        return e;
    return R(is_bind ? bind(fd, h.sa(), h.len) : safe_syscall(SYS_connect, fd, h.sa(), h.len));
}

// Without an address the length word is not even read. With one, the room is checked before the
// host call, so a bad pointer is refused while the connection is still in the queue.
uint32_t do_accept(int fd, uint32_t address, uint32_t len_address)
{
    if (address == 0)
        return R(safe_syscall(SYS_accept, fd, nullptr, nullptr));
    uint32_t len;
    // An unreadable length word, a negative length and unwritable room all give the same error
    // here, unlike in do_sockname, which tells them apart.
    if (!get_guest_u32(len_address, &len) || static_cast<int32_t>(len) < 0 ||
        !checked_guest_buffer(address, len, GUEST_ACCESS_WRITE))
        return GUEST_EINVAL;
    HostAddr h;
    h.len = host_room(len);
    long r = safe_syscall(SYS_accept, fd, h.sa(), &h.len);
    if (r == -1)
        return R(r);
    // As the kernel does: a connection whose address cannot be stored is
    // closed again, not left open behind the guest's back.
    uint32_t e = sockaddr_to_guest(address, len_address, len, h);
    if (e) {
        // The earlier checks do not make this branch idle: the length word was only read, not
        // checked for writing, and another thread can change the mapping while accept waits.
        close(static_cast<int>(r));
        return e;
    }
    return R(r);
}

// One path for getsockname and getpeername, chosen by peer. The guest's length word is both input
// (the room) and output (the real length), so it is read before the host call and written after
// it.
uint32_t do_sockname(int fd, uint32_t address, uint32_t len_address, bool peer)
{
    uint32_t len;
    if (!get_guest_u32(len_address, &len))
        return GUEST_EFAULT;
    if (static_cast<int32_t>(len) < 0)
        return GUEST_EINVAL;
    if (!checked_guest_buffer(address, len, GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    HostAddr h;
    h.len = host_room(len);
    long r = peer ? getpeername(fd, h.sa(), &h.len) : getsockname(fd, h.sa(), &h.len);
    if (r == -1)
        return R(r);
    uint32_t e = sockaddr_to_guest(address, len_address, len, h);
    return e ? e : R(r);
}

uint32_t do_socketpair(uint32_t domain, uint32_t type, uint32_t protocol, uint32_t sv)
{
    int fds[2];
    long r = socketpair(static_cast<int>(domain), static_cast<int>(type), static_cast<int>(protocol), fds);
    if (r == -1)
        return R(r);
    unsigned char g[8];
    store_be32(g, static_cast<uint32_t>(fds[0]));
    store_be32(g + 4, static_cast<uint32_t>(fds[1]));
    // The guest learns the two descriptor numbers only through this copy. If it fails, nobody
    // could close them later, so both are closed here.
    if (copy_to_guest(sv, g, sizeof g) != 0) {
        close(fds[0]);
        close(fds[1]);
        return GUEST_EFAULT;
    }
    return 0;
}

// Serves send as well, which arrives with address and addrlen 0. The payload has no byte order to
// change, so the host reads it straight from guest memory; only the address goes through a copy.
uint32_t do_sendto(int fd, uint32_t buf, uint32_t len, uint32_t flags, uint32_t address,
                   uint32_t addrlen)
{
    // A negative length is refused even when address is 0 and the length would not be used.
    if (static_cast<int32_t>(addrlen) < 0)
        return GUEST_EINVAL;
    void *data = checked_guest_buffer(buf, len, GUEST_ACCESS_READ);
    if (!data)
        return GUEST_EFAULT;
    if (address == 0)
        return R(safe_syscall(SYS_sendto, fd, data, len, static_cast<int>(flags), nullptr, 0));
    HostAddr h;
    uint32_t e = sockaddr_from_guest(h, address, addrlen);
    if (e)
        return e;
    return R(safe_syscall(SYS_sendto, fd, data, len, static_cast<int>(flags), h.sa(), h.len));
}

// Serves recv as well, with address 0. Data lands directly in the guest's buffer. The length word
// is read and checked before the host call, so these errors are returned without taking a message
// from the socket.
uint32_t do_recvfrom(int fd, uint32_t buf, uint32_t len, uint32_t flags, uint32_t address,
                     uint32_t len_address)
{
    void *data = checked_guest_buffer(buf, len, GUEST_ACCESS_WRITE);
    if (!data)
        return GUEST_EFAULT;
    if (address == 0)
        return R(safe_syscall(SYS_recvfrom, fd, data, len, static_cast<int>(flags), nullptr, nullptr));
    uint32_t addrlen;
    if (!get_guest_u32(len_address, &addrlen))
        return GUEST_EFAULT;
    if (static_cast<int32_t>(addrlen) < 0)
        return GUEST_EINVAL;
    HostAddr h;
    h.len = host_room(addrlen);
    long r = safe_syscall(SYS_recvfrom, fd, data, len, static_cast<int>(flags), h.sa(), &h.len);
    if (r == -1)
        return R(r);
    // The data has already been received at this point; a failure to store the address still
    // replaces the byte count with the error.
    uint32_t e = sockaddr_to_guest(address, len_address, addrlen, h);
    return e ? e : R(r);
}

// Options.
constexpr int GUEST_SOL_IP = 0, GUEST_SOL_SOCKET = 1, GUEST_SOL_TCP = 6, GUEST_SOL_RAW = 255;
// Levels and names are passed to the host unchanged, so these numbers have to match the host's
// own.
constexpr int GUEST_SO_LINGER = 13, GUEST_SO_PEERCRED = 17, GUEST_SO_RCVTIMEO = 20,
              GUEST_SO_SNDTIMEO = 21, GUEST_SO_PEERNAME = 28;
constexpr uint32_t GUEST_TIMEVAL_SIZE = 8;

// IP options whose value is one int, used for both setting and getting. A name added here gets the
// byte-or-word handling in both directions.
bool is_ip_int_option(int name)
{
    switch (name) {
    case 1: case 2: case 3: case 5: case 6: case 7: case 8: case 10: case 11: case 13: case 15:
    case 33: case 34:
        return true;
    default:
        return false;
    }
}

// Socket options that are set with one int. The run from 1 to 12 stops before GUEST_SO_LINGER,
// whose value is a structure and could not be converted as one word.
bool is_socket_int_option(int name)
{
    return (name >= 1 && name <= 12) || name == 14 || name == 16 || name == 18 || name == 29;
}

// Picks a conversion by the shape of the option's value: int, multicast record, timeval. Unlisted
// options are refused, because passing their bytes on unconverted would give the host values in
// the wrong byte order.
uint32_t translate_setsockopt(int fd, int level, int name, uint32_t optval, uint32_t optlen)
{
    if (level == GUEST_SOL_IP && is_ip_int_option(name)) {
        uint32_t v = 0;
        // IP int options may be given as a single byte. Length 4 or more reads a big-endian word,
        // 1 to 3 reads one byte, and 0 sets the value 0 without reading optval. The host gets a
        // full int in each case.
        if (optlen >= 4) {
            if (!get_guest_u32(optval, &v))
                return GUEST_EFAULT;
        } else if (optlen >= 1) {
            unsigned char b;
            if (copy_from_guest(&b, optval, 1) != 0)
                return GUEST_EFAULT;
            v = b;
        }
        int value = static_cast<int>(v);
        return R(setsockopt(fd, level, name, &value, sizeof value));
    }
    if (level == GUEST_SOL_IP && (name == IP_ADD_MEMBERSHIP || name == IP_DROP_MEMBERSHIP)) {
        if (optlen < 8 || optlen > 12)
            return GUEST_EINVAL;
        unsigned char m[12];
        if (copy_from_guest(m, optval, optlen) != 0)
            return GUEST_EFAULT;
        // The record starts with two addresses in network order, which need no change. Only the
        // 12-byte form adds an interface index, an ordinary int, which is put into host order.
        if (optlen == 12) {
            uint32_t index = load_be32(m + 8);
            memcpy(m + 8, &index, 4);
        }
        return R(setsockopt(fd, level, name, m, optlen));
    }
    // These records consist of three IPv4 addresses in network order, so the guest's bytes can be
    // handed to the host without a copy.
    if (level == GUEST_SOL_IP && name >= IP_UNBLOCK_SOURCE && name <= IP_DROP_SOURCE_MEMBERSHIP) {
        if (optlen != 12)
            return GUEST_EINVAL;
        return R(setsockopt(fd, level, name, checked_guest_buffer(optval, 12, GUEST_ACCESS_READ), 12));
    }
    if (level == GUEST_SOL_SOCKET && (name == GUEST_SO_RCVTIMEO || name == GUEST_SO_SNDTIMEO)) {
        if (optlen < GUEST_TIMEVAL_SIZE)
            return GUEST_EINVAL;
        unsigned char g[GUEST_TIMEVAL_SIZE];
        if (copy_from_guest(g, optval, sizeof g) != 0)
            return GUEST_EFAULT;
        // The signed casts matter where the host's fields are wider: a guest word of 0xffffffff
        // must become -1, not 4294967295.
        struct timeval tv = {static_cast<int32_t>(load_be32(g)), static_cast<int32_t>(load_be32(g + 4))};
        return R(setsockopt(fd, level, name, &tv, sizeof tv));
    }
    // At the TCP level every name is taken as one int. Unlike the IP options, a value shorter than
    // 4 bytes is refused; of a longer one, only the first word is read.
    if ((level == GUEST_SOL_SOCKET && is_socket_int_option(name)) || level == GUEST_SOL_TCP ||
        (level == GUEST_SOL_RAW && name == 1)) {
        if (optlen < 4)
            return GUEST_EINVAL;
        uint32_t v;
        if (!get_guest_u32(optval, &v))
            return GUEST_EFAULT;
        int value = static_cast<int>(v);
        return R(setsockopt(fd, level, name, &value, sizeof value));
    }
    log_stderr("Unsupported setsockopt level=%d optname=%d\n", level, name);
    return GUEST_ENOPROTOOPT;
}

// The guest's option length: 0, or the error for an unreadable or negative one.
uint32_t read_optlen(uint32_t len_address, uint32_t *len)
{
    if (!get_guest_u32(len_address, len))
        return GUEST_EFAULT;
    return static_cast<int32_t>(*len) < 0 ? GUEST_EINVAL : 0;
}

// Fetches the whole int from the host first and fits it to the guest's room afterwards. How a
// short room is handled depends on the level. The length word is written last, with the length
// given to the guest.
uint32_t get_int_option(int fd, int level, int name, uint32_t optval, uint32_t len_address)
{
    uint32_t len;
    uint32_t e = read_optlen(len_address, &len);
    if (e)
        return e;
    // Starts at 0 so that an option for which the host writes fewer than 4 bytes leaves no
    // undefined bytes in the value.
    int value = 0;
    socklen_t host_len = sizeof value;
    long r = getsockopt(fd, level, name, &value, &host_len);
    if (r == -1)
        return R(r);
    if (level == GUEST_SOL_IP) {
        // As the kernel does: a short room takes one byte when the value fits
        // in it, otherwise the first bytes of the big-endian word.
        unsigned char be[4];
        store_be32(be, static_cast<uint32_t>(value));
        // With room 2, the value 64 is stored as one byte and the length becomes 1. The value 1500
        // does not fit in a byte, so the first two bytes of 00 00 05 dc are stored and the length
        // stays 2. Room 0 stores nothing.
        if (len >= 1 && len < 4 && value >= 0 && value <= 255) {
            len = 1;
            be[0] = static_cast<unsigned char>(value);
        } else if (len > 4) {
            len = 4;
        }
        if (copy_to_guest(optval, be, len) != 0)
            return GUEST_EFAULT;
        return put_guest_u32(len_address, len) ? 0 : GUEST_EFAULT;
    }
    // Room beyond the host's value is not used: a length of 16 becomes 4, and the guest reads 4
    // back.
    if (len > host_len)
        len = host_len;
    if (len == 4) {
        if (!put_guest_u32(optval, static_cast<uint32_t>(value)))
            return GUEST_EFAULT;
    } else if (len > 0) {
        unsigned char b = static_cast<unsigned char>(value);
        if (copy_to_guest(optval, &b, 1) != 0)
            return GUEST_EFAULT;
    }
    return put_guest_u32(len_address, len) ? 0 : GUEST_EFAULT;
}

// Structures are handled or refused first; what remains at the socket and TCP levels is read as
// one int without a check of the name. The IP level accepts only the listed names.
uint32_t translate_getsockopt(int fd, int level, int name, uint32_t optval, uint32_t len_address)
{
    if (level == GUEST_SOL_SOCKET) {
        if (name == GUEST_SO_LINGER || name == GUEST_SO_PEERNAME) {
            log_stderr("getsockopt level=%d optname=%d not yet supported\n", level, name);
            return GUEST_EOPNOTSUPP;
        }
        if (name == GUEST_SO_RCVTIMEO || name == GUEST_SO_SNDTIMEO || name == GUEST_SO_PEERCRED) {
            uint32_t len;
            uint32_t e = read_optlen(len_address, &len);
            if (e)
                return e;
            // One buffer for either structure. host_len below tells the host which of the two
            // sizes it may fill, and cred decides which member is read afterwards.
            union {
                struct timeval tv;
                struct ucred cred;
            } v;
            bool cred = name == GUEST_SO_PEERCRED;
            socklen_t host_len = cred ? sizeof v.cred : sizeof v.tv;
            if (getsockopt(fd, level, name, &v, &host_len) == -1)
                return R(-1);
            unsigned char g[12];
            uint32_t size, out_len;
            if (cred) {
                store_be32(g, static_cast<uint32_t>(v.cred.pid));
                store_be32(g + 4, v.cred.uid);
                store_be32(g + 8, v.cred.gid);
                // As the kernel does: no more than the guest's room.
                size = out_len = host_len < len ? host_len : len;
            } else {
                // A timeval needs its full 8 bytes of room, while credentials are cut to fit: room
                // 4 receives just the pid.
                if (len < GUEST_TIMEVAL_SIZE)
                    return GUEST_EINVAL;
                // The guest's fields are 32 bits wide, so only the low 32 bits of the host's
                // seconds and microseconds are kept.
                store_be32(g, static_cast<uint32_t>(v.tv.tv_sec));
                store_be32(g + 4, static_cast<uint32_t>(v.tv.tv_usec));
                size = out_len = GUEST_TIMEVAL_SIZE;
            }
            if (copy_to_guest(optval, g, size) != 0)
                return GUEST_EFAULT;
            return put_guest_u32(len_address, out_len) ? 0 : GUEST_EFAULT;
        }
        return get_int_option(fd, level, name, optval, len_address);
    }
    if (level == GUEST_SOL_TCP)
        return get_int_option(fd, level, name, optval, len_address);
    if (level == GUEST_SOL_IP) {
        if (!is_ip_int_option(name))
            return GUEST_ENOPROTOOPT;
        return get_int_option(fd, level, name, optval, len_address);
    }
    log_stderr("getsockopt level=%d optname=%d not yet supported\n", level, name);
    return GUEST_EOPNOTSUPP;
}

// Messages.
constexpr uint32_t GUEST_MSGHDR_SIZE = 28;
// A guest header is three 4-byte words: length, level and type. On a 64-bit host the length field
// is 8 bytes, which makes the header 16, so the data starts at a different offset on each side.
constexpr uint32_t GUEST_CMSG_HEADER = 12;
constexpr uint32_t HOST_CMSG_HEADER = sizeof(struct cmsghdr);
// Bounds the allocation in do_sendrecvmsg, whose size would otherwise follow a length chosen by
// the guest.
constexpr size_t MAX_HOST_CONTROL = 65536;

// Guest control messages start on 4-byte boundaries: a length of 17 takes up 20 bytes, a length of
// 16 stays 16.
uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }

// The data of one control message, converted; false when it is copied raw.
bool convert_cmsg_data(int level, int type, unsigned char *dst, const unsigned char *src, uint32_t n,
                       bool to_host)
{
    if (level != SOL_SOCKET)
        return false;
    // Descriptors and credentials are both plain 32-bit words. A byte swap undoes itself, so the
    // same loop serves both directions. The words go through memcpy because the data need not be
    // aligned.
    if (type == SCM_RIGHTS || type == SCM_CREDENTIALS) {
        if (type == SCM_CREDENTIALS && n != 12)
            return false;
        for (uint32_t i = 0; i + 4 <= n; i += 4) {
            uint32_t v;
            memcpy(&v, src + i, 4);
            v = __builtin_bswap32(v);
            memcpy(dst + i, &v, 4);
        }
        return true;
    }
    // Timestamps are converted only on the way to the guest, where two 4-byte words replace the
    // host's timeval.
    if (type == SO_TIMESTAMP && !to_host && n == sizeof(struct timeval)) {
        struct timeval tv;
        memcpy(&tv, src, sizeof tv);
        store_be32(dst, static_cast<uint32_t>(tv.tv_sec));
        store_be32(dst + 4, static_cast<uint32_t>(tv.tv_usec));
        return true;
    }
    return false;
}

uint32_t guest_cmsg_data_size(int level, int type, uint32_t host_n)
{
    // Has to agree with convert_cmsg_data: this size goes into the guest header and reserves the
    // space before the data is written. On a 64-bit host a 16-byte timeval becomes 8.
    if (level == SOL_SOCKET && type == SO_TIMESTAMP && host_n == sizeof(struct timeval))
        return 8;
    return host_n;
}

// The guest's control messages, copied into the bounce g (room bytes), as
// host messages in msg's control area.
uint32_t cmsgs_to_host(struct msghdr &msg, uint32_t control, uint32_t controllen, unsigned char *g,
                       uint32_t room)
{
    size_t space = 0;
    if (controllen >= GUEST_CMSG_HEADER) {
        // The guest's whole stated length must be readable, although only the first room bytes are
        // copied and walked.
        if (!checked_guest_buffer(control, controllen, GUEST_ACCESS_READ) ||
            copy_from_guest(g, control, room) != 0)
            return GUEST_EFAULT;
        struct cmsghdr *h = CMSG_FIRSTHDR(&msg);
        uint32_t off = 0;
        while (h && off + GUEST_CMSG_HEADER <= room) {
            const unsigned char *gm = g + off;
            uint32_t len = load_be32(gm);
            // A length below the header size or past the copied bytes ends the walk; the messages
            // already converted are still sent. The subtraction cannot wrap, since the loop
            // condition keeps off below room.
            if (len < GUEST_CMSG_HEADER || len > room - off)
                break;
            uint32_t n = len - GUEST_CMSG_HEADER;
            space += CMSG_SPACE(n);
            // A non-null h shows only that a header fits, so the full message is checked before
            // anything is written. Host messages grow: on a 64-bit host one descriptor takes 24
            // bytes against 16 in the guest.
            if (space > msg.msg_controllen) {
                log_stderr("Host cmsg overflow\n");
                space -= CMSG_SPACE(n);
                break;
            }
            h->cmsg_level = static_cast<int32_t>(load_be32(gm + 4));
            h->cmsg_type = static_cast<int32_t>(load_be32(gm + 8));
            h->cmsg_len = CMSG_LEN(n);
            if (!convert_cmsg_data(h->cmsg_level, h->cmsg_type, CMSG_DATA(h), gm + GUEST_CMSG_HEADER, n, true)) {
                log_stderr("Unsupported ancillary data: %d/%d\n", h->cmsg_level, h->cmsg_type);
                memcpy(CMSG_DATA(h), gm + GUEST_CMSG_HEADER, n);
            }
            // CMSG_NXTHDR steps by the cmsg_len stored above and uses msg_controllen as its limit.
            // So the length is set before this step, and msg_controllen is reduced only after the
            // loop.
            h = CMSG_NXTHDR(&msg, h);
            off += round4(len);
        }
    }
    msg.msg_controllen = space;
    return 0;
}

// The host's control messages in guest form, built in the bounce g (room
// bytes) and copied out. Returns the guest control length used, or an error;
// sets MSG_CTRUNC in the flags when messages had to be dropped.
uint32_t cmsgs_to_guest(struct msghdr &msg, uint32_t control, uint32_t controllen, unsigned char *g,
                        uint32_t room, uint32_t *used)
{
    *used = 0;
    if (controllen < GUEST_CMSG_HEADER)
        return 0;
    if (!checked_guest_buffer(control, controllen, GUEST_ACCESS_WRITE))
        return GUEST_EFAULT;
    uint32_t space = 0;
    for (struct cmsghdr *h = CMSG_FIRSTHDR(&msg); h; h = CMSG_NXTHDR(&msg, h)) {
        // Guards the subtraction below, which would wrap for a length smaller than the header.
        if (h->cmsg_len < HOST_CMSG_HEADER)
            break;
        uint32_t host_n = static_cast<uint32_t>(h->cmsg_len - HOST_CMSG_HEADER);
        uint32_t n = guest_cmsg_data_size(h->cmsg_level, h->cmsg_type, host_n);
        // The space includes padding, the stored length does not: 5 data bytes give a length of 17
        // and take 20. A 16-byte host timeval gives n 8, a length of 20, and takes 20.
        uint32_t take = round4(n) + GUEST_CMSG_HEADER;
        // space never exceeds room, because each message is added only after passing this test, so
        // the subtraction cannot wrap.
        if (take > room - space) {
            log_stderr("Target cmsg overflow\n");
            msg.msg_flags |= MSG_CTRUNC;
            break;
        }
        unsigned char *gm = g + space;
        store_be32(gm, n + GUEST_CMSG_HEADER);
        store_be32(gm + 4, static_cast<uint32_t>(h->cmsg_level));
        store_be32(gm + 8, static_cast<uint32_t>(h->cmsg_type));
        if (!convert_cmsg_data(h->cmsg_level, h->cmsg_type, gm + GUEST_CMSG_HEADER, CMSG_DATA(h), host_n, false)) {
            log_stderr("Unsupported ancillary data: %d/%d\n", h->cmsg_level, h->cmsg_type);
            // n equals host_n here: the two differ only for a timestamp, and that was converted.
            memcpy(gm + GUEST_CMSG_HEADER, CMSG_DATA(h), n);
        }
        space += take;
    }
    if (copy_to_guest(control, g, space) != 0)
        return GUEST_EFAULT;
    *used = space;
    return 0;
}

// The guest's msghdr is copied in; after a receive, the lengths and flags go
// back through checked copies (another thread may have unmapped the record
// while the call blocked).
uint32_t do_sendrecvmsg(int fd, uint32_t address, uint32_t flags, bool is_send)
{
    unsigned char gh[GUEST_MSGHDR_SIZE];
    // A receive needs the record writable because results go back into it. Checking this first
    // refuses a bad record before a message is taken from the socket.
    if (!checked_guest_buffer(address, GUEST_MSGHDR_SIZE, is_send ? GUEST_ACCESS_READ : GUEST_ACCESS_WRITE) ||
        copy_from_guest(gh, address, GUEST_MSGHDR_SIZE) != 0)
        return GUEST_EFAULT;
    uint32_t name = load_be32(gh), namelen = load_be32(gh + 4);
    uint32_t iov = load_be32(gh + 8), iovlen = load_be32(gh + 12);
    uint32_t control = load_be32(gh + 16), controllen = load_be32(gh + 20);

    struct msghdr msg = {};
    HostAddr h;
    if (name) {
        if (is_send) {
            uint32_t e = sockaddr_from_guest(h, name, namelen);
            if (e)
                return e;
        } else {
            if (static_cast<int32_t>(namelen) < 0)
                return GUEST_EINVAL;
            h.len = host_room(namelen);
        }
        msg.msg_name = h.bytes;
        msg.msg_namelen = h.len;
    }
    // This bound has to come before vec is filled, as vec holds exactly GUEST_IOV_MAX entries.
    if (iovlen > static_cast<uint32_t>(GUEST_IOV_MAX))
        return GUEST_EMSGSIZE;
    // The host control area, and after it the guest's control bytes: host
    // messages are larger, so the guest bytes that fit the host area never
    // exceed its size.
    size_t control_size = size_t(2) * controllen;
    if (control_size > MAX_HOST_CONTROL)
        control_size = MAX_HOST_CONTROL;
    // A controllen of 24 gives a host area of 48, 24 guest bytes and a block of 72, which fits on
    // the stack. A controllen of 100000 is cut to 65536 for both parts.
    uint32_t guest_room = controllen < control_size ? controllen : static_cast<uint32_t>(control_size);
    size_t block = control_size + guest_room;
    alignas(8) unsigned char small_control[2048];
    unsigned char *host_control =
        block <= sizeof small_control ? small_control : static_cast<unsigned char *>(malloc(block));
    if (!host_control)
        return static_cast<uint32_t>(-12);
    // CMSG_NXTHDR may look at the length in the next header, which is not yet written when
    // messages are built, so the area has to start as zeros.
    memset(host_control, 0, control_size);
    unsigned char *guest_control = host_control + control_size;
    msg.msg_control = control_size ? host_control : nullptr;
    msg.msg_controllen = control_size;
    msg.msg_flags = static_cast<int>(load_be32(gh + 24));

    struct iovec vec[GUEST_IOV_MAX];
    msg.msg_iov = vec;
    msg.msg_iovlen = iovlen;
    uint32_t result;
    // The first argument asks for writable buffers on a receive. On failure there is nothing to
    // release, so control goes straight to freeing the block.
    if (guest_iovec_to_host(!is_send, vec, iov, static_cast<int>(iovlen)) != 0) {
        result = GUEST_EFAULT;
    } else {
        if (is_send) {
            result = cmsgs_to_host(msg, control, controllen, guest_control, guest_room);
            // Without any converted message the host gets no control area at all.
            if (!msg.msg_controllen)
                msg.msg_control = nullptr;
            if (result == 0)
                result = R(safe_syscall(SYS_sendmsg, fd, &msg, static_cast<int>(flags)));
        } else {
            long r = safe_syscall(SYS_recvmsg, fd, &msg, static_cast<int>(flags));
            result = R(r);
            if (r != -1) {
                uint32_t used;
                // used is set to 0 before anything in cmsgs_to_guest can fail, so the length
                // written back below is defined even after an error.
                uint32_t e = cmsgs_to_guest(msg, control, controllen, guest_control, guest_room, &used);
                // These are the record's controllen, namelen and flags words. The flags are stored
                // after the conversion because it may have added MSG_CTRUNC.
                if (!put_guest_u32(address + 20, used) || !put_guest_u32(address + 4, msg.msg_namelen) ||
                    !put_guest_u32(address + 24, static_cast<uint32_t>(msg.msg_flags)))
                    e = GUEST_EFAULT;
                if (name) {
                    h.len = msg.msg_namelen;
                    // The name is cut to the guest's room, while the record has already received
                    // the real length.
                    if (sockaddr_bytes_to_guest(name, h, namelen < h.len ? namelen : h.len) != 0)
                        e = GUEST_EFAULT;
                }
                if (e)
                    result = e;
            }
        }
        // Reached after success and failure alike once the vectors were converted, so each
        // conversion is matched by one release.
        release_guest_iovec(iov, static_cast<int>(iovlen));
    }
    if (host_control != small_control)
        free(host_control);
    return result;
}

// Argument words of each operation, 1 to 17.
constexpr unsigned char socketcall_words[18] = {0, 3, 3, 3, 2, 3, 3, 3, 4, 4, 4, 6, 6, 2, 5, 5, 3, 3};

uint32_t do_socketcall(uint32_t op, uint32_t vptr)
{
    if (op == 0 || op > 17) {
        log_stderr("Unsupported socketcall: %d\n", static_cast<int>(op));
        return GUEST_ENOSYS;
    }
    uint32_t a[6] = {};
    // Reads only the words the operation uses, since the guest's array may end there at an
    // unmapped page. The rest of a stays 0.
    for (unsigned i = 0; i < socketcall_words[op]; i++)
        if (!get_guest_u32(vptr + 4 * i, &a[i]))
            return GUEST_EFAULT;
    // For socket and socketpair the first word is the domain, so those two cases use a[0] and not
    // fd.
    int fd = static_cast<int>(a[0]);
    switch (op) {
    case 1:
        if (a[0] == 16) // AF_NETLINK: its messages would need translating
            return GUEST_EAFNOSUPPORT;
        return R(socket(static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2])));
    case 2: return do_bind_connect(fd, a[1], a[2], true);
    case 3: return do_bind_connect(fd, a[1], a[2], false);
    case 4: return R(listen(fd, static_cast<int>(a[1])));
    case 5: return do_accept(fd, a[1], a[2]);
    case 6: return do_sockname(fd, a[1], a[2], false);
    case 7: return do_sockname(fd, a[1], a[2], true);
    case 8: return do_socketpair(a[0], a[1], a[2], a[3]);
    case 9: return do_sendto(fd, a[1], a[2], a[3], 0, 0);
    case 10: return do_recvfrom(fd, a[1], a[2], a[3], 0, 0);
    case 11: return do_sendto(fd, a[1], a[2], a[3], a[4], a[5]);
    case 12: return do_recvfrom(fd, a[1], a[2], a[3], a[4], a[5]);
    case 13: return R(shutdown(fd, static_cast<int>(a[1])));
    case 14: return translate_setsockopt(fd, static_cast<int>(a[1]), static_cast<int>(a[2]), a[3], a[4]);
    case 15: return translate_getsockopt(fd, static_cast<int>(a[1]), static_cast<int>(a[2]), a[3], a[4]);
    case 16: return do_sendrecvmsg(fd, a[1], a[2], true);
    // Only operation 17 gets here, since the range was checked at the top.
    default: return do_sendrecvmsg(fd, a[1], a[2], false);
    }
}

uint32_t sys_socketcall(SyscallFrame &f) { return do_socketcall(f.a1, f.a2); }

} // namespace

// One table entry serves all 17 operations; do_socketcall tells them apart by the first argument.
void register_socket_calls(SyscallHandler *t) { t[102] = sys_socketcall; }
