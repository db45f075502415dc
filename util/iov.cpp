// I/O vectors.
#include "util/iov.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <glib.h>
#include <sys/socket.h>

#include "util/zorv-assert.h"

// Walks [offset, offset + bytes) of the array, calling op(base, count, done)
// for each piece; returns the bytes covered.
template <typename Op>
static size_t iov_walk(const struct iovec *iov, unsigned int iov_cnt, size_t offset, size_t bytes,
                       Op op)
{
    if (offset == 0 && bytes == 0)
        return 0;
    size_t done = 0;
    // Goes on while any offset is left, even with bytes 0, so the offset is still checked. With
    // lengths 4 and 8, offset 6 and bytes 5, entry 0 is skipped and leaves offset 2; entry 1 then
    // gives min(8 - 2, 5) = 5 bytes.
    for (unsigned int i = 0; (offset || done < bytes) && i < iov_cnt; i++) {
        if (offset >= iov[i].iov_len) {
            offset -= iov[i].iov_len;
            continue;
        }
        const size_t len = std::min(iov[i].iov_len - offset, bytes - done);
        op(static_cast<char *>(iov[i].iov_base) + offset, len, done);
        done += len;
        offset = 0;
    }
    // An offset equal to the total length passes and covers 0 bytes; a larger one fails here. A
    // range that runs past the end is not an error but gives a short count.
    zorv_assert(offset == 0);
    return done;
}

extern "C" {

size_t iov_from_buf(const struct iovec *iov, unsigned int iov_cnt, size_t offset, const void *buf,
                    size_t bytes)
{
    return iov_walk(iov, iov_cnt, offset, bytes, [buf](char *base, size_t len, size_t done) {
        memcpy(base, static_cast<const char *>(buf) + done, len);
    });
}

size_t iov_to_buf(const struct iovec *iov, unsigned int iov_cnt, size_t offset, void *buf,
                  size_t bytes)
{
    return iov_walk(iov, iov_cnt, offset, bytes, [buf](char *base, size_t len, size_t done) {
        memcpy(static_cast<char *>(buf) + done, base, len);
    });
}

size_t iov_memset(const struct iovec *iov, unsigned int iov_cnt, size_t offset, int fillc,
                  size_t bytes)
{
    return iov_walk(iov, iov_cnt, offset, bytes,
                    [fillc](char *base, size_t len, size_t) { memset(base, fillc, len); });
}

uint64_t iov_total_size(const struct iovec *iov, unsigned int iov_cnt)
{
    uint64_t len = 0;
    for (unsigned int i = 0; i < iov_cnt; i++)
        len += iov[i].iov_len;
    return len;
}

// Trims the first and last entries in place so that one message covers just the range. The array
// must therefore be writable, and no other thread may use it during the call.
ssize_t iov_send_recv(int sockfd, struct iovec *iov, unsigned int iov_cnt, size_t offset,
                      size_t bytes, bool do_send)
{
    if (bytes == 0)
        return 0;
    unsigned int si = 0;
    // Also steps over empty entries, so the entry found has at least one byte at the offset.
    while (si < iov_cnt && offset >= iov[si].iov_len) {
        offset -= iov[si].iov_len;
        si++;
    }
    zorv_assert(si < iov_cnt);
    void *const saved_base = iov[si].iov_base;
    const size_t saved_first_len = iov[si].iov_len;
    iov[si].iov_base = static_cast<char *>(iov[si].iov_base) + offset;
    // Must come before the search for the last entry, which counts lengths from the offset. With
    // lengths 4 and 8, offset 2 and bytes 5, entry 0 shrinks to 2, 3 bytes remain, and entry 1 is
    // cut to 3.
    iov[si].iov_len -= offset;

    unsigned int ei = si;
    size_t remaining = bytes;
    while (ei < iov_cnt && iov[ei].iov_len < remaining) {
        remaining -= iov[ei].iov_len;
        ei++;
    }
    // Unlike iov_walk, a range that runs past the array is an assertion here, not a short count.
    zorv_assert(ei < iov_cnt);
    // When the range lies in one entry this saves the already trimmed length, which is why the
    // order of restoring matters.
    const size_t saved_last_len = iov[ei].iov_len;
    iov[ei].iov_len = remaining;

    struct msghdr msg = {};
    msg.msg_iov = iov + si;
    msg.msg_iovlen = ei - si + 1;
    ssize_t ret;
    do {
        // Only an interrupted call is repeated. A partial transfer is returned as it is, so a
        // caller that needs all the bytes must call again with a larger offset.
        ret = do_send ? sendmsg(sockfd, &msg, 0) : recvmsg(sockfd, &msg, 0);
    } while (ret < 0 && errno == EINTR);

    // The last entry may be the first one, so the first is restored last.
    iov[ei].iov_len = saved_last_len;
    iov[si].iov_len = saved_first_len;
    iov[si].iov_base = saved_base;
    return ret;
}

// b counts bytes across entries, so rows of 16 run on over entry boundaries. With 20 bytes, the
// second row is labelled 0010 and holds 4.
void iov_hex_dump(const struct iovec *iov, unsigned int iov_cnt, FILE *fp, const char *prefix,
                  size_t limit)
{
    size_t b = 0;
    for (unsigned int i = 0; i < iov_cnt && b < limit; i++) {
        const auto *bytes = static_cast<const unsigned char *>(iov[i].iov_base);
        for (size_t j = 0; j < iov[i].iov_len && b < limit; j++, b++) {
            if (b % 16 == 0)
                fprintf(fp, "%s: %04x:", prefix, static_cast<unsigned>(b));
            if (b % 4 == 0)
                fprintf(fp, " ");
            fprintf(fp, " %02x", bytes[j]);
            if (b % 16 == 15)
                fprintf(fp, "\n");
        }
    }
    // Ends a last row that the loop left partly filled.
    if (b % 16 != 0)
        fprintf(fp, "\n");
}

void zorv_iovec_init(ZorvIovec *ziov, int alloc_hint)
{
    ziov->iov = g_new(struct iovec, alloc_hint);
    ziov->niov = 0;
    ziov->nalloc = alloc_hint;
    ziov->size = 0;
}

// Borrows the caller's array. The -1 in nalloc makes add, concat, reset and destroy assert, so
// such a vector must not be passed to them, and the caller keeps ownership.
void zorv_iovec_init_external(ZorvIovec *ziov, struct iovec *iov, int niov)
{
    ziov->iov = iov;
    ziov->niov = niov;
    ziov->nalloc = -1;
    ziov->size = iov_total_size(iov, static_cast<unsigned>(niov));
}

// Stores the pointer without copying the data, so the memory must outlive its use through the
// vector.
void zorv_iovec_add(ZorvIovec *ziov, void *base, size_t len)
{
    zorv_assert(ziov->nalloc != -1);
    if (ziov->niov == ziov->nalloc) {
        // The + 1 lets a vector with capacity 0 grow: 0, 1, 3, 7 and so on.
        ziov->nalloc = 2 * ziov->nalloc + 1;
        ziov->iov = g_renew(struct iovec, ziov->iov, ziov->nalloc);
    }
    ziov->iov[ziov->niov].iov_base = base;
    ziov->iov[ziov->niov].iov_len = len;
    ziov->size += len;
    ziov->niov++;
}

// Adds entries that point into src's buffers; no data is copied. If src ends before sbytes are
// covered, fewer bytes are added and nothing is reported.
void zorv_iovec_concat(ZorvIovec *dst, ZorvIovec *src, size_t soffset, size_t sbytes)
{
    zorv_assert(dst->nalloc != -1);
    zorv_assert(src->size >= soffset);
    for (int i = 0; i < src->niov && sbytes; i++) {
        if (soffset >= src->iov[i].iov_len) {
            soffset -= src->iov[i].iov_len;
            continue;
        }
        const size_t len = std::min(src->iov[i].iov_len - soffset, sbytes);
        zorv_iovec_add(dst, static_cast<char *>(src->iov[i].iov_base) + soffset, len);
        sbytes -= len;
        soffset = 0;
    }
}

// Keeps the allocated array, so the vector can be refilled without a new allocation.
void zorv_iovec_reset(ZorvIovec *ziov)
{
    zorv_assert(ziov->nalloc != -1);
    ziov->niov = 0;
    ziov->size = 0;
}

// Frees the entry array but not the buffers its entries point to. The reset call also rejects a
// borrowed array before g_free could reach it.
void zorv_iovec_destroy(ZorvIovec *ziov)
{
    zorv_iovec_reset(ziov);
    g_free(ziov->iov);
    ziov->iov = nullptr;
    ziov->nalloc = 0;
}

size_t zorv_iovec_to_buf(ZorvIovec *ziov, size_t offset, void *buf, size_t bytes)
{
    return iov_to_buf(ziov->iov, static_cast<unsigned>(ziov->niov), offset, buf, bytes);
}

size_t zorv_iovec_from_buf(ZorvIovec *ziov, size_t offset, const void *buf, size_t bytes)
{
    return iov_from_buf(ziov->iov, static_cast<unsigned>(ziov->niov), offset, buf, bytes);
}

size_t zorv_iovec_memset(ZorvIovec *ziov, size_t offset, int fillc, size_t bytes)
{
    return iov_memset(ziov->iov, static_cast<unsigned>(ziov->niov), offset, fillc, bytes);
}
}
