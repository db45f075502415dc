// I/O vectors: a growable vector of host iovec entries, and functions that
// treat any array of iovec entries as one byte range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/uio.h>

extern "C" {

struct ZorvIovec {
    struct iovec *iov;
    int32_t niov;
    int32_t nalloc; // -1: the caller's array, which cannot grow
    uint64_t size;
};

void zorv_iovec_init(ZorvIovec *ziov, int alloc_hint);
void zorv_iovec_init_external(ZorvIovec *ziov, struct iovec *iov, int niov);
void zorv_iovec_add(ZorvIovec *ziov, void *base, size_t len);
void zorv_iovec_concat(ZorvIovec *dst, ZorvIovec *src, size_t soffset, size_t sbytes);
void zorv_iovec_reset(ZorvIovec *ziov);
void zorv_iovec_destroy(ZorvIovec *ziov);
size_t zorv_iovec_to_buf(ZorvIovec *ziov, size_t offset, void *buf, size_t bytes);
size_t zorv_iovec_from_buf(ZorvIovec *ziov, size_t offset, const void *buf, size_t bytes);
size_t zorv_iovec_memset(ZorvIovec *ziov, size_t offset, int fillc, size_t bytes);

size_t iov_from_buf(const struct iovec *iov, unsigned int iov_cnt, size_t offset, const void *buf,
                    size_t bytes);
size_t iov_to_buf(const struct iovec *iov, unsigned int iov_cnt, size_t offset, void *buf,
                  size_t bytes);
size_t iov_memset(const struct iovec *iov, unsigned int iov_cnt, size_t offset, int fillc,
                  size_t bytes);
uint64_t iov_total_size(const struct iovec *iov, unsigned int iov_cnt);
// One sendmsg or recvmsg over [offset, offset + bytes); the caller's array is
// restored before returning.
ssize_t iov_send_recv(int sockfd, struct iovec *iov, unsigned int iov_cnt, size_t offset,
                      size_t bytes, bool do_send);
void iov_hex_dump(const struct iovec *iov, unsigned int iov_cnt, FILE *fp, const char *prefix,
                  size_t limit);
}
