/* System V IPC through ipc (117) as the guest's C library calls it:
   semctl with the address of its semun, msgrcv through the version-0
   argument block, shmat returning the address through a pointer. */
#include "net.h"

enum {
  SEMOP = 1, SEMGET = 2, SEMCTL = 3, MSGSND = 11, MSGRCV = 12, MSGGET = 13, MSGCTL = 14,
  SHMAT = 21, SHMDT = 22, SHMGET = 23, SHMCTL = 24
};
#define IPC_64 0x100
#define IPC_PRIVATE 0
#define IPC_CREAT 01000
#define IPC_NOWAIT 04000
#define IPC_RMID 0
#define IPC_STAT 2
#define GETVAL 12
#define GETALL 13
#define SETVAL 16
#define SETALL 17
#define SHM_RDONLY 010000

static long ipc(long call, long first, long second, long third, void *ptr, long fifth)
{
  return sys6(NR_ipc, call, first, second, third, ptr, fifth);
}

union semun_g {
  int val;
  void *buf;
  unsigned short *array;
};

/* The library's semctl: the union travels by address. */
static long semctl_g(long id, long num, long cmd, union semun_g arg)
{
  return ipc(SEMCTL, id, num, cmd | IPC_64, &arg, 0);
}

struct ipc_perm_g {
  long key;
  unsigned long uid, gid, cuid, cgid;
  unsigned short mode, pad1, seq, pad2;
  unsigned long unused1, unused2;
};

struct semid_ds_g {
  struct ipc_perm_g perm;
  unsigned long otime, unused1, ctime, unused2, nsems, unused3, unused4;
};

struct msqid_ds_g {
  struct ipc_perm_g perm;
  unsigned long stime, unused1, rtime, unused2, ctime, unused3, cbytes, qnum, qbytes, lspid,
      lrpid, unused4, unused5;
};

struct shmid_ds_g {
  struct ipc_perm_g perm;
  unsigned long segsz, atime, unused1, dtime, unused2, ctime, unused3;
  long cpid, lpid;
  unsigned long nattch, unused4, unused5;
};

static void semaphores(void)
{
  long id = ipc(SEMGET, IPC_PRIVATE, 2, IPC_CREAT | 0600, 0, 0);
  CHECK(id >= 0, id);
  union semun_g arg;
  arg.val = 5;
  CHECK_EQ(semctl_g(id, 0, SETVAL, arg), 0);
  CHECK_EQ(semctl_g(id, 0, GETVAL, arg), 5);

  unsigned short set[2] = {7, 9}, got[2] = {0, 0};
  arg.array = set;
  CHECK_EQ(semctl_g(id, 0, SETALL, arg), 0);
  arg.array = got;
  CHECK_EQ(semctl_g(id, 0, GETALL, arg), 0);
  CHECK(got[0] == 7 && got[1] == 9, got[0]);

  /* IPC_STAT fills the record the union points to; the words around the
     record stay as they were. */
  struct {
    unsigned long before;
    struct semid_ds_g ds;
    unsigned long after;
  } guarded;
  guarded.before = guarded.after = 0x5a5a5a5a;
  arg.buf = &guarded.ds;
  CHECK_EQ(semctl_g(id, 0, IPC_STAT, arg), 0);
  CHECK_EQ(guarded.ds.nsems, 2);
  CHECK_EQ(guarded.ds.perm.mode & 0777, 0600);
  CHECK_EQ(guarded.ds.perm.uid, sys0(199));
  CHECK(guarded.before == 0x5a5a5a5a && guarded.after == 0x5a5a5a5a, guarded.after);

  /* A failing IPC_STAT leaves the record alone. */
  struct semid_ds_g untouched;
  unsigned char *u = (unsigned char *)&untouched;
  for (unsigned i = 0; i < sizeof untouched; i++)
    u[i] = 0xaa;
  arg.buf = &untouched;
  CHECK_EQ(semctl_g(0x7ffffff0, 0, IPC_STAT, arg), -22);
  CHECK(u[0] == 0xaa && u[52] == 0xaa, u[0]);

  /* semop: take 2 from 7, then a wait that would block. */
  short ops[3] = {0, -2, 0};
  CHECK_EQ(ipc(SEMOP, id, 1, 0, ops, 0), 0);
  CHECK_EQ(semctl_g(id, 0, GETVAL, arg), 5);
  short block[3] = {1, -10, IPC_NOWAIT};
  CHECK_EQ(ipc(SEMOP, id, 1, 0, block, 0), -11);

  CHECK_EQ(semctl_g(id, 0, IPC_RMID, arg), 0);
  long removed = ipc(SEMOP, id, 1, 0, ops, 0);
  CHECK(removed == -22 || removed == -43, removed);
}

struct message {
  long type;
  char text[16];
};

static long receive(long id, struct message *m, long type, long flags)
{
  struct {
    void *msgp;
    long type;
  } block = {m, type};
  return ipc(MSGRCV, id, sizeof m->text, flags, &block, 0);
}

static void message_queues(void)
{
  long id = ipc(MSGGET, IPC_PRIVATE, IPC_CREAT | 0600, 0, 0, 0);
  CHECK(id >= 0, id);
  static const struct message out[3] = {{3, "three"}, {1, "one"}, {2, "two"}};
  for (int i = 0; i < 3; i++)
    CHECK_EQ(ipc(MSGSND, id, 6, 0, (void *)&out[i], 0), 0);

  struct msqid_ds_g ds;
  CHECK_EQ(ipc(MSGCTL, id, IPC_STAT | IPC_64, 0, &ds, 0), 0);
  CHECK_EQ(ds.qnum, 3);
  CHECK_EQ(ds.cbytes, 18);
  CHECK_EQ(ds.lspid, sys0(NR_getpid));

  /* A negative type takes the lowest type at most its size. */
  struct message in = {0, ""};
  CHECK_EQ(receive(id, &in, -2, 0), 6);
  CHECK_EQ(in.type, 1);
  CHECK(str_eq(in.text, "one"), in.text[0]);
  CHECK_EQ(receive(id, &in, 0, 0), 6);
  CHECK_EQ(in.type, 3);
  CHECK_EQ(receive(id, &in, -5, 0), 6);
  CHECK_EQ(in.type, 2);
  CHECK(str_eq(in.text, "two"), in.text[0]);

  /* Nothing left: ENOMSG, and the buffer's type is not touched. */
  in.type = 77;
  CHECK_EQ(receive(id, &in, 0, IPC_NOWAIT), -42);
  CHECK_EQ(in.type, 77);
  CHECK_EQ(ipc(MSGCTL, id, IPC_RMID | IPC_64, 0, 0, 0), 0);
}

static void shared_memory(void)
{
  long id = ipc(SHMGET, IPC_PRIVATE, 16384, IPC_CREAT | 0600, 0, 0);
  CHECK(id >= 0, id);
  unsigned long at = 0;
  CHECK_EQ(ipc(SHMAT, id, 0, (long)&at, 0, 0), 0);
  CHECK(at != 0 && at % 8192 == 0, at);
  char *p = (char *)at;
  p[0] = 'S';
  p[16383] = 'E';

  struct shmid_ds_g ds;
  CHECK_EQ(ipc(SHMCTL, id, IPC_STAT | IPC_64, 0, &ds, 0), 0);
  CHECK_EQ(ds.segsz, 16384);
  CHECK_EQ(ds.nattch, 1);
  CHECK_EQ(ds.cpid, sys0(NR_getpid));

  /* A second, read-only attachment sees the data; the kernel may read it
     but not write into it. */
  unsigned long ro = 0;
  CHECK_EQ(ipc(SHMAT, id, SHM_RDONLY, (long)&ro, 0, 0), 0);
  CHECK(ro != at, ro);
  CHECK_EQ(((char *)ro)[16383], 'E');
  int fds[2];
  CHECK_EQ(sys1(ZG_SYS_pipe, fds), 0);
  CHECK_EQ(sys3(ZG_SYS_write, fds[1], (char *)ro, 1), 1);
  CHECK_EQ(sys3(ZG_SYS_read, fds[0], (char *)ro, 1), -14);
  CHECK_EQ(sys3(ZG_SYS_read, fds[0], p + 100, 1), 1);
  CHECK_EQ(((char *)ro)[100], 'S');

  /* Detached, the range is no guest memory any more. */
  CHECK_EQ(ipc(SHMDT, 0, 0, 0, (void *)ro, 0), 0);
  CHECK_EQ(sys3(ZG_SYS_write, fds[1], (char *)ro, 1), -14);
  CHECK_EQ(ipc(SHMDT, 0, 0, 0, (void *)ro, 0), -22);
  /* The same segment again at the address it had. */
  CHECK_EQ(ipc(SHMAT, id, 0, (long)&ro, (void *)ro, 0), 0);
  CHECK_EQ(((char *)ro)[0], 'S');
  CHECK_EQ(ipc(SHMDT, 0, 0, 0, (void *)ro, 0), 0);
  /* Fixed addresses off a page or at the very top of the space. */
  CHECK_EQ(ipc(SHMAT, id, 0, (long)&ro, (void *)(at + 4096), 0), -22);
  CHECK_EQ(ipc(SHMAT, id, 0, (long)&ro, (void *)0xffffc000ul, 0), -22);
  CHECK_EQ(ipc(SHMDT, 0, 0, 0, p, 0), 0);
  CHECK_EQ(ipc(SHMCTL, id, IPC_RMID | IPC_64, 0, 0, 0), 0);
  sys1(ZG_SYS_close, fds[0]);
  sys1(ZG_SYS_close, fds[1]);
}

int main(void)
{
  semaphores();
  message_queues();
  shared_memory();
  CHECK_EQ(ipc(5, 0, 0, 0, 0, 0), -38);
  return finish();
}
