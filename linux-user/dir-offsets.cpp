// Directory cookies of the host mapped to 31-bit guest offsets, per open
// directory.
#include "linux-user/dir-offsets.h"

#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace {

// One directory's cookies, shared by the descriptors dup made of one open.
struct DirCookies {
    int refs;
    dev_t dev;
    ino_t ino;
    std::vector<uint64_t> cookies;
    std::unordered_map<uint64_t, uint32_t> index;
};

std::mutex dir_mutex;
std::vector<DirCookies *> by_fd;

DirCookies *table_of(int fd)
{
    return fd >= 0 && static_cast<size_t>(fd) < by_fd.size() ? by_fd[static_cast<size_t>(fd)]
                                                              : nullptr;
}

void release(int fd)
{
    DirCookies *t = table_of(fd);
    if (!t)
        return;
    by_fd[static_cast<size_t>(fd)] = nullptr;
    if (--t->refs == 0)
        delete t;
}

void attach(int fd, DirCookies *t)
{
    if (static_cast<size_t>(fd) >= by_fd.size())
        by_fd.resize(static_cast<size_t>(fd) + 1, nullptr);
    by_fd[static_cast<size_t>(fd)] = t;
    t->refs++;
}

// The table of fd's directory: a recorded one that still belongs to the
// directory fd names (a descriptor closed behind this layer's back may have
// been reused), else a new one when create is set.
DirCookies *table_for(int fd, bool create)
{
    struct stat st;
    DirCookies *t = table_of(fd);
    if (!t && !create)
        return nullptr;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        release(fd);
        return nullptr;
    }
    if (t && t->dev == st.st_dev && t->ino == st.st_ino)
        return t;
    release(fd);
    if (!create)
        return nullptr;
    t = new DirCookies{0, st.st_dev, st.st_ino, {}, {}};
    attach(fd, t);
    return t;
}

uint64_t to_guest(DirCookies *t, uint64_t host)
{
    auto found = t->index.find(host);
    if (found != t->index.end())
        return DIR_OFFSET_MAPPED + found->second;
    // Past about a thousand million cookies the offsets would leave 31 bits.
    if (t->cookies.size() >= 0x7fffffff - DIR_OFFSET_MAPPED)
        return host;
    uint32_t i = static_cast<uint32_t>(t->cookies.size());
    t->cookies.push_back(host);
    t->index.emplace(host, i);
    return DIR_OFFSET_MAPPED + i;
}

} // namespace

uint64_t dir_offset_to_guest(int fd, uint64_t host)
{
    if (host < DIR_OFFSET_MAPPED)
        return host;
    std::lock_guard<std::mutex> hold(dir_mutex);
    DirCookies *t = table_for(fd, true);
    return t ? to_guest(t, host) : host;
}

uint64_t dir_offset_to_host(int fd, uint64_t guest)
{
    if (guest < DIR_OFFSET_MAPPED)
        return guest;
    std::lock_guard<std::mutex> hold(dir_mutex);
    DirCookies *t = table_for(fd, false);
    if (!t || guest - DIR_OFFSET_MAPPED >= t->cookies.size())
        return guest;
    return t->cookies[guest - DIR_OFFSET_MAPPED];
}

void dir_entries_to_guest(int fd, unsigned char *entries, long n)
{
    std::lock_guard<std::mutex> hold(dir_mutex);
    DirCookies *t = nullptr;
    while (n >= 18) {
        uint64_t off;
        uint16_t reclen;
        memcpy(&off, entries + 8, 8);
        memcpy(&reclen, entries + 16, 2);
        if (reclen < 18 || reclen > n)
            break;
        if (off >= DIR_OFFSET_MAPPED) {
            if (!t && !(t = table_for(fd, true)))
                return;
            off = to_guest(t, off);
            memcpy(entries + 8, &off, 8);
        }
        entries += reclen;
        n -= reclen;
    }
}

void dir_offsets_close(int fd)
{
    std::lock_guard<std::mutex> hold(dir_mutex);
    release(fd);
}

void dir_offsets_dup(int from, int to)
{
    std::lock_guard<std::mutex> hold(dir_mutex);
    if (from == to)
        return;
    release(to);
    if (DirCookies *t = table_of(from))
        attach(to, t);
}
