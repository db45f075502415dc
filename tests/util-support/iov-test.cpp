/*
 * Checks I/O vectors on two levels: the growable ZorvIovec, and functions that copy, fill, send or
 * dump a byte range of a plain iovec array. Many ranges start or end inside an entry, so the
 * expected addresses and counts show how a range is split. A vector made over the caller's own
 * array can be read from but asserts when it is added to or reset.
 */
#include "util/iov.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(IoVectors, GrowthIsTwiceAndOne)
{
    ZorvIovec v;
    zorv_iovec_init(&v, 0);
    char byte;
    // A full vector grows from n to 2n + 1 entries: 0 to 1, 1 to 3, the third add fits, then 3 to
    // 7.
    int expected[] = {1, 3, 3, 7};
    for (int e : expected) {
        zorv_iovec_add(&v, &byte, 1);
        EXPECT_EQ(v.nalloc, e);
    }
    EXPECT_EQ(v.size, 4u);
    zorv_iovec_destroy(&v);
    EXPECT_EQ(v.nalloc, 0);
}

TEST(IoVectors, ConcatCoversTheRequestedRange)
{
    char a[4], b[4], c[4];
    struct iovec iov[] = {{a, 4}, {b, 4}, {c, 4}};
    ZorvIovec src, dst;
    zorv_iovec_init_external(&src, iov, 3);
    EXPECT_EQ(src.size, 12u);
    zorv_iovec_init(&dst, 1);
    // Offset 6 skips all of a and two bytes of b, so the 4 bytes are b[2..3] and c[0..1].
    zorv_iovec_concat(&dst, &src, 6, 4);
    ASSERT_EQ(dst.niov, 2);
    EXPECT_EQ(dst.iov[0].iov_base, b + 2);
    EXPECT_EQ(dst.iov[0].iov_len, 2u);
    EXPECT_EQ(dst.iov[1].iov_base, c);
    EXPECT_EQ(dst.iov[1].iov_len, 2u);
    // Only 12 - 10 = 2 bytes are left, which bring dst from 4 to 6.
    zorv_iovec_concat(&dst, &src, 10, 100); // source ends first
    EXPECT_EQ(dst.size, 6u);
    zorv_iovec_destroy(&dst);
}

TEST(IoVectors, CopiesAndFillsCrossEntries)
{
    char a[3] = {}, b[5] = {}, c[2] = {};
    struct iovec iov[] = {{a, 3}, {b, 5}, {c, 2}};
    EXPECT_EQ(iov_total_size(iov, 3), 10u);
    EXPECT_EQ(iov_from_buf(iov, 3, 2, "abcdefghij", 10), 8u); // only 8 bytes fit
    char out[16] = {};
    EXPECT_EQ(iov_to_buf(iov, 3, 0, out, sizeof(out)), 10u);
    EXPECT_EQ(std::string(out + 2, 8), "abcdefgh");
    // The ten bytes are two zeros and then "abcdefgh". Offsets 4 to 6 hold "cde" and become "zzz",
    // so reading 5 bytes from offset 3 gives "bzzzf".
    EXPECT_EQ(iov_memset(iov, 3, 4, 'z', 3), 3u);
    EXPECT_EQ(iov_to_buf(iov, 3, 3, out, 5), 5u);
    EXPECT_EQ(std::string(out, 5), "bzzzf");
    // An offset equal to the total size is allowed; one beyond it asserts, as the next test shows.
    EXPECT_EQ(iov_to_buf(iov, 3, 10, out, 0), 0u);
}

TEST(IoVectorsDeathTest, OffsetBeyondTheEndAndExternalGrowthAssert)
{
    char a[4];
    struct iovec iov[] = {{a, 4}};
    char out[4];
    // Walking past the 4-byte entry leaves 1 of the offset 5, so it never reaches 0.
    EXPECT_DEATH(iov_to_buf(iov, 1, 5, out, 1), "offset == 0");
    ZorvIovec v;
    zorv_iovec_init_external(&v, iov, 1);
    // An nalloc of -1 marks a vector whose array belongs to the caller.
    EXPECT_DEATH(zorv_iovec_add(&v, a, 1), "ziov->nalloc != -1");
    EXPECT_DEATH(zorv_iovec_reset(&v), "ziov->nalloc != -1");
}

TEST(IoVectors, SendRecvMovesAPartAndRestoresTheArray)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    char a[] = "0123", b[] = "4567", c[] = "89ab";
    struct iovec iov[] = {{a, 4}, {b, 4}, {c, 4}};
    struct iovec before[3];
    memcpy(before, iov, sizeof(iov));
    // Offset 2 and length 7 take "23" from a, "4567" from b and "8" from c. The entries must read
    // as before afterwards, so that the caller can use the array again.
    EXPECT_EQ(iov_send_recv(sv[0], iov, 3, 2, 7, true), 7);
    EXPECT_EQ(memcmp(before, iov, sizeof(iov)), 0);
    char got[8] = {};
    EXPECT_EQ(read(sv[1], got, sizeof(got)), 7);
    EXPECT_STREQ(got, "2345678");

    // Inside one entry, and a failing call (closed peer) also restores.
    EXPECT_EQ(iov_send_recv(sv[0], iov, 3, 5, 2, true), 2);
    EXPECT_EQ(memcmp(before, iov, sizeof(iov)), 0);
    close(sv[1]);
    // Without this the send to the closed peer would raise SIGPIPE instead of returning -1.
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(iov_send_recv(sv[0], iov, 3, 1, 10, true), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(memcmp(before, iov, sizeof(iov)), 0);
    EXPECT_EQ(iov_send_recv(sv[0], iov, 3, 0, 0, true), 0);
    close(sv[0]);
}

TEST(IoVectors, HexDumpLayout)
{
    unsigned char data[20];
    for (int i = 0; i < 20; i++)
        data[i] = static_cast<unsigned char>(i);
    // The entries meet at byte 7, inside the first row of 16, so a row has to be gathered across
    // entries.
    struct iovec iov[] = {{data, 7}, {data + 7, 13}};
    char *text = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&text, &len);
    iov_hex_dump(iov, 2, fp, "p", 100);
    // The stream's text and len are complete only after a flush or close, and the buffer is then
    // the test's to free.
    fclose(fp);
    EXPECT_STREQ(text, "p: 0000:  00 01 02 03  04 05 06 07  08 09 0a 0b  0c 0d 0e 0f\n"
                       "p: 0010:  10 11 12 13\n");
    free(text);
}

} // namespace
