/*
 * Runs the host wrappers against the real system: descriptors with close-on-exec, transfers of a
 * full length, aligned memory, file times, and threads with their mutexes. Where errno is checked
 * it is cleared first, so that a stale value cannot satisfy the check. State shared by the
 * process, such as the version string, is put back by the test that changes it.
 */
#include "util/host-os.h"
#include "util/host-thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

static bool is_cloexec(int fd) { return fcntl(fd, F_GETFD) & FD_CLOEXEC; }

TEST(HostOs, OpenResolvesDescriptorSetsAndSetsCloexec)
{
    errno = 0;
    // What follows /dev/fdset/ has to be a number; opening this as an ordinary path would give
    // ENOENT instead of EINVAL.
    EXPECT_EQ(host_open("/dev/fdset/x", O_RDONLY), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(host_open("/dev/fdset/3", O_RDONLY), -1); // no set holds a descriptor
    int fd = host_open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(is_cloexec(fd));
    EXPECT_EQ(host_close(fd), 0);
}

TEST(HostOs, DescriptorPairsAreCloexecFromTheStart)
{
    int fds[2];
    ASSERT_EQ(eventfd_pair(fds), 0);
    EXPECT_NE(fds[0], fds[1]);
    EXPECT_TRUE(is_cloexec(fds[0]));
    EXPECT_TRUE(is_cloexec(fds[1]));
    // An eventfd is read and written as an 8-byte counter; a shorter buffer fails with EINVAL.
    uint64_t one = 1, got = 0;
    ASSERT_EQ(write(fds[1], &one, 8), 8);
    ASSERT_EQ(read(fds[0], &got, 8), 8); // both ends share one counter
    EXPECT_EQ(got, 1u);
    close(fds[0]);
    close(fds[1]);
    ASSERT_EQ(pipe_cloexec(fds), 0);
    EXPECT_TRUE(is_cloexec(fds[0]) && is_cloexec(fds[1]));
    close(fds[0]);
    close(fds[1]);
    int s = socket_cloexec(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_TRUE(is_cloexec(s));
    EXPECT_EQ(fd_set_nonblocking(s), 0);
    EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(fd_set_blocking(s), 0);
    EXPECT_FALSE(fcntl(s, F_GETFL) & O_NONBLOCK);
    close(s);
}

TEST(HostOs, FullTransfersStopAtErrorsAndEndOfStream)
{
    // The write below goes to a pipe without a reader. With the default action SIGPIPE would end
    // the process before errno could be checked.
    signal(SIGPIPE, SIG_IGN);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(send_full(sv[0], "hello", 5, 0), 5);
    close(sv[0]);
    char buf[16] = {};
    EXPECT_EQ(recv_full(sv[1], buf, sizeof(buf), 0), 5); // peer closed early
    EXPECT_STREQ(buf, "hello");
    close(sv[1]);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    errno = 0;
    // The result is the number of bytes written before the failure, here 0 and not -1; the reason
    // is left in errno.
    EXPECT_EQ(write_full(p[1], "x", 1), 0);
    EXPECT_EQ(errno, EPIPE);
    close(p[1]);
}

TEST(HostOs, LargeAllocAlignment)
{
    // 0x200000 bytes (2 MiB) is the smallest size tested for 2 MiB alignment; one byte less,
    // below, is only held to page alignment.
    void *big = large_alloc(0x200000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 0x200000, 0u);
    large_free(big);
    void *small = large_alloc(0x200000 - 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % getpagesize(), 0u);
    large_free(small);
    errno = 0;
    EXPECT_EQ(host_madvise(nullptr, 0, -1), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(HostOs, UtimensChangesTheGivenTimeOnly)
{
    char path[] = "/tmp/utimens-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Entry 0 is the access time and entry 1 the modification time, as in utimensat.
    struct timespec set[2] = {{1000, 123456789}, {2000, 987654321}};
    ASSERT_EQ(utimens_path(path, set), 0);
    // UTIME_OMIT in the nanoseconds leaves that time alone, whatever the seconds say: access stays
    // at 1000 while modification goes from 2000 to 3000.
    struct timespec omit_access[2] = {{0, UTIME_OMIT}, {3000, 5000}};
    ASSERT_EQ(utimens_path(path, omit_access), 0);
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
    EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_mtim.tv_sec, 3000);
    struct timespec omit_both[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    EXPECT_EQ(utimens_path(path, omit_both), 0);
    unlink(path);
}

TEST(HostOs, SettingsAndFixedDescriptorSets)
{
    EXPECT_STREQ(get_version_string(), "0.1.0");
    set_version_string("test");
    EXPECT_STREQ(get_version_string(), "test");
    set_version_string("0.1.0");
    EXPECT_EQ(fdset_find_dup_fd(0), -1);
    EXPECT_EQ(fdset_get_fd(0, 0), -1);
    // On Linux the main thread's id equals the process id, so this would not hold on another
    // thread.
    EXPECT_EQ(host_gettid(), getpid()); // the test's main thread
}

// Reports through arg: 1 if SIGUSR1 is blocked in this thread, -1 if not. The caller starts from
// 0, which would mean that the thread never wrote a result.
static void *add_one(void *arg)
{
    // The creating thread's mask was full while this thread started.
    sigset_t mask;
    // With a null new set this only reads the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    *static_cast<int *>(arg) = sigismember(&mask, SIGUSR1) ? 1 : -1;
    return arg;
}

TEST(HostThreads, CreatedThreadsStartWithSignalsBlocked)
{
    int result = 0;
    ZorvThread t;
    zorv_thread_create(&t, add_one, &result, ZORV_THREAD_JOINABLE);
    // The join returns what add_one returned, and result may be read only after it.
    EXPECT_EQ(zorv_thread_join(&t), &result);
    EXPECT_EQ(result, 1);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGUSR1)); // the caller's own mask is back
    ZorvThread self;
    zorv_thread_get_self(&self);
    EXPECT_TRUE(zorv_thread_is_self(&self));
    EXPECT_FALSE(zorv_thread_is_self(&t));
}

TEST(HostThreadsDeathTest, ErrorCheckingMutex)
{
    ZorvMutex m;
    zorv_mutex_init(&m);
    // The unlock without a lock aborts in a child process, so m is still unlocked and usable for
    // the lock below.
    EXPECT_DEATH(zorv_mutex_unlock(&m), "zorv: zorv_mutex_unlock: ");
    zorv_mutex_lock(&m);
    // Even the owning thread gets EBUSY; the lock is not recursive.
    EXPECT_EQ(zorv_mutex_trylock(&m), EBUSY);
    zorv_mutex_unlock(&m);
    zorv_mutex_destroy(&m);
}

} // namespace
