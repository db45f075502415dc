// Host OS wrappers with fixed habits: descriptors are created close-on-exec,
// calls interrupted by signals are retried, allocation failures end the
// process. Descriptor sets ("/dev/fdset/N") would be kept by a management
// monitor; there is none, so no set ever holds a descriptor.
#pragma once

#include <cstddef>
#include <ctime>
#include <sys/socket.h>
#include <sys/types.h>

extern "C" {

int host_open(const char *name, int flags, ...);
int host_close(int fd);
ssize_t write_full(int fd, const void *buf, size_t count);
ssize_t send_full(int fd, const void *buf, size_t count, int flags);
ssize_t recv_full(int fd, void *buf, size_t count, int flags);
int socket_cloexec(int domain, int type, int protocol);
int accept_cloexec(int s, struct sockaddr *addr, socklen_t *addrlen);
int pipe_cloexec(int fds[2]);
int eventfd_pair(int fds[2]);
void fd_set_cloexec(int fd);
int fd_set_blocking(int fd);
int fd_set_nonblocking(int fd);
int socket_set_cork(int fd, int v);
int host_madvise(void *addr, size_t len, int advice);
int utimens_path(const char *path, const struct timespec times[2]);
pid_t host_gettid(void);
int host_daemon(int nochdir, int noclose);

int fdset_get_fd(int64_t fdset_id, int flags);
int fdset_add_dup_fd(int64_t fdset_id, int dup_fd);
int fdset_remove_dup_fd(int dup_fd);
int fdset_find_dup_fd(int dup_fd);

void *alloc_check_oom(void *ptr);
void *aligned_alloc_or_die(size_t alignment, size_t size);
void *large_alloc(size_t size);
void large_free(void *ptr);

void set_version_string(const char *str);
const char *get_version_string(void);
void fips_read_state(bool requested);
bool fips_get_state(void);
}
