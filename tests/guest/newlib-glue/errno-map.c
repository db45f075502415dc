/* Linux error numbers (asm-generic numbering, which m68k uses) to newlib's
   own numbers.  Names newlib lacks map to EIO. */
#include <errno.h>
#include "linux-abi.h"

/* Translates an error number reported by the kernel into the one newlib's errno.h gives the same
   name, using a constant table indexed by the kernel's number. MAP writes one designated
   initializer, trailing comma included, so an entry whose name newlib does not define drops out
   through its #ifdef without disturbing its neighbours or shifting any index. The name expands to
   newlib's value, while the kernel's number is spelled out as a literal. zg_errno_from_linux is
   the way into the table and turns its empty slots into EIO; the system-call glue calls it with
   the negated result of a failed call. */
#define MAP(name, linux_number) [linux_number] = name,

/* The size is the highest mapped number plus one: 133 for EHWPOISON gives 134 slots, so a larger
   number needs a larger array. Slots without an initializer are zero, and zero is read as "no
   translation"; that covers 0 itself, the numbers 41 and 58, which have no entry, and any name
   skipped by its #ifdef. An element is one byte, so every newlib value stored here must lie
   between 1 and 255. */
static const unsigned char linux_to_newlib_errno[134] = {
#ifdef EPERM
  MAP(EPERM, 1)
#endif
#ifdef ENOENT
  MAP(ENOENT, 2)
#endif
#ifdef ESRCH
  MAP(ESRCH, 3)
#endif
#ifdef EINTR
  MAP(EINTR, 4)
#endif
#ifdef EIO
  MAP(EIO, 5)
#endif
#ifdef ENXIO
  MAP(ENXIO, 6)
#endif
#ifdef E2BIG
  MAP(E2BIG, 7)
#endif
#ifdef ENOEXEC
  MAP(ENOEXEC, 8)
#endif
#ifdef EBADF
  MAP(EBADF, 9)
#endif
#ifdef ECHILD
  MAP(ECHILD, 10)
#endif
#ifdef EAGAIN
  MAP(EAGAIN, 11)
#endif
#ifdef ENOMEM
  MAP(ENOMEM, 12)
#endif
#ifdef EACCES
  MAP(EACCES, 13)
#endif
#ifdef EFAULT
  MAP(EFAULT, 14)
#endif
#ifdef ENOTBLK
  MAP(ENOTBLK, 15)
#endif
#ifdef EBUSY
  MAP(EBUSY, 16)
#endif
#ifdef EEXIST
  MAP(EEXIST, 17)
#endif
#ifdef EXDEV
  MAP(EXDEV, 18)
#endif
#ifdef ENODEV
  MAP(ENODEV, 19)
#endif
#ifdef ENOTDIR
  MAP(ENOTDIR, 20)
#endif
#ifdef EISDIR
  MAP(EISDIR, 21)
#endif
#ifdef EINVAL
  MAP(EINVAL, 22)
#endif
#ifdef ENFILE
  MAP(ENFILE, 23)
#endif
#ifdef EMFILE
  MAP(EMFILE, 24)
#endif
#ifdef ENOTTY
  MAP(ENOTTY, 25)
#endif
#ifdef ETXTBSY
  MAP(ETXTBSY, 26)
#endif
#ifdef EFBIG
  MAP(EFBIG, 27)
#endif
#ifdef ENOSPC
  MAP(ENOSPC, 28)
#endif
#ifdef ESPIPE
  MAP(ESPIPE, 29)
#endif
#ifdef EROFS
  MAP(EROFS, 30)
#endif
#ifdef EMLINK
  MAP(EMLINK, 31)
#endif
#ifdef EPIPE
  MAP(EPIPE, 32)
#endif
#ifdef EDOM
  MAP(EDOM, 33)
#endif
#ifdef ERANGE
  MAP(ERANGE, 34)
#endif
#ifdef EDEADLK
  MAP(EDEADLK, 35)
#endif
#ifdef ENAMETOOLONG
  MAP(ENAMETOOLONG, 36)
#endif
#ifdef ENOLCK
  MAP(ENOLCK, 37)
#endif
#ifdef ENOSYS
  MAP(ENOSYS, 38)
#endif
#ifdef ENOTEMPTY
  MAP(ENOTEMPTY, 39)
#endif
#ifdef ELOOP
  MAP(ELOOP, 40)
#endif
#ifdef ENOMSG
  MAP(ENOMSG, 42)
#endif
#ifdef EIDRM
  MAP(EIDRM, 43)
#endif
#ifdef ECHRNG
  MAP(ECHRNG, 44)
#endif
#ifdef EL2NSYNC
  MAP(EL2NSYNC, 45)
#endif
#ifdef EL3HLT
  MAP(EL3HLT, 46)
#endif
#ifdef EL3RST
  MAP(EL3RST, 47)
#endif
#ifdef ELNRNG
  MAP(ELNRNG, 48)
#endif
#ifdef EUNATCH
  MAP(EUNATCH, 49)
#endif
#ifdef ENOCSI
  MAP(ENOCSI, 50)
#endif
#ifdef EL2HLT
  MAP(EL2HLT, 51)
#endif
#ifdef EBADE
  MAP(EBADE, 52)
#endif
#ifdef EBADR
  MAP(EBADR, 53)
#endif
#ifdef EXFULL
  MAP(EXFULL, 54)
#endif
#ifdef ENOANO
  MAP(ENOANO, 55)
#endif
#ifdef EBADRQC
  MAP(EBADRQC, 56)
#endif
#ifdef EBADSLT
  MAP(EBADSLT, 57)
#endif
#ifdef EBFONT
  MAP(EBFONT, 59)
#endif
#ifdef ENOSTR
  MAP(ENOSTR, 60)
#endif
#ifdef ENODATA
  MAP(ENODATA, 61)
#endif
#ifdef ETIME
  MAP(ETIME, 62)
#endif
#ifdef ENOSR
  MAP(ENOSR, 63)
#endif
#ifdef ENONET
  MAP(ENONET, 64)
#endif
#ifdef ENOPKG
  MAP(ENOPKG, 65)
#endif
#ifdef EREMOTE
  MAP(EREMOTE, 66)
#endif
#ifdef ENOLINK
  MAP(ENOLINK, 67)
#endif
#ifdef EADV
  MAP(EADV, 68)
#endif
#ifdef ESRMNT
  MAP(ESRMNT, 69)
#endif
#ifdef ECOMM
  MAP(ECOMM, 70)
#endif
#ifdef EPROTO
  MAP(EPROTO, 71)
#endif
#ifdef EMULTIHOP
  MAP(EMULTIHOP, 72)
#endif
#ifdef EDOTDOT
  MAP(EDOTDOT, 73)
#endif
#ifdef EBADMSG
  MAP(EBADMSG, 74)
#endif
#ifdef EOVERFLOW
  MAP(EOVERFLOW, 75)
#endif
#ifdef ENOTUNIQ
  MAP(ENOTUNIQ, 76)
#endif
#ifdef EBADFD
  MAP(EBADFD, 77)
#endif
#ifdef EREMCHG
  MAP(EREMCHG, 78)
#endif
#ifdef ELIBACC
  MAP(ELIBACC, 79)
#endif
#ifdef ELIBBAD
  MAP(ELIBBAD, 80)
#endif
#ifdef ELIBSCN
  MAP(ELIBSCN, 81)
#endif
#ifdef ELIBMAX
  MAP(ELIBMAX, 82)
#endif
#ifdef ELIBEXEC
  MAP(ELIBEXEC, 83)
#endif
#ifdef EILSEQ
  MAP(EILSEQ, 84)
#endif
#ifdef ERESTART
  MAP(ERESTART, 85)
#endif
#ifdef ESTRPIPE
  MAP(ESTRPIPE, 86)
#endif
#ifdef EUSERS
  MAP(EUSERS, 87)
#endif
#ifdef ENOTSOCK
  MAP(ENOTSOCK, 88)
#endif
#ifdef EDESTADDRREQ
  MAP(EDESTADDRREQ, 89)
#endif
#ifdef EMSGSIZE
  MAP(EMSGSIZE, 90)
#endif
#ifdef EPROTOTYPE
  MAP(EPROTOTYPE, 91)
#endif
#ifdef ENOPROTOOPT
  MAP(ENOPROTOOPT, 92)
#endif
#ifdef EPROTONOSUPPORT
  MAP(EPROTONOSUPPORT, 93)
#endif
#ifdef ESOCKTNOSUPPORT
  MAP(ESOCKTNOSUPPORT, 94)
#endif
#ifdef EOPNOTSUPP
  MAP(EOPNOTSUPP, 95)
#endif
#ifdef EPFNOSUPPORT
  MAP(EPFNOSUPPORT, 96)
#endif
#ifdef EAFNOSUPPORT
  MAP(EAFNOSUPPORT, 97)
#endif
#ifdef EADDRINUSE
  MAP(EADDRINUSE, 98)
#endif
#ifdef EADDRNOTAVAIL
  MAP(EADDRNOTAVAIL, 99)
#endif
#ifdef ENETDOWN
  MAP(ENETDOWN, 100)
#endif
#ifdef ENETUNREACH
  MAP(ENETUNREACH, 101)
#endif
#ifdef ENETRESET
  MAP(ENETRESET, 102)
#endif
#ifdef ECONNABORTED
  MAP(ECONNABORTED, 103)
#endif
#ifdef ECONNRESET
  MAP(ECONNRESET, 104)
#endif
#ifdef ENOBUFS
  MAP(ENOBUFS, 105)
#endif
#ifdef EISCONN
  MAP(EISCONN, 106)
#endif
#ifdef ENOTCONN
  MAP(ENOTCONN, 107)
#endif
#ifdef ESHUTDOWN
  MAP(ESHUTDOWN, 108)
#endif
#ifdef ETOOMANYREFS
  MAP(ETOOMANYREFS, 109)
#endif
#ifdef ETIMEDOUT
  MAP(ETIMEDOUT, 110)
#endif
#ifdef ECONNREFUSED
  MAP(ECONNREFUSED, 111)
#endif
#ifdef EHOSTDOWN
  MAP(EHOSTDOWN, 112)
#endif
#ifdef EHOSTUNREACH
  MAP(EHOSTUNREACH, 113)
#endif
#ifdef EALREADY
  MAP(EALREADY, 114)
#endif
#ifdef EINPROGRESS
  MAP(EINPROGRESS, 115)
#endif
#ifdef ESTALE
  MAP(ESTALE, 116)
#endif
#ifdef EUCLEAN
  MAP(EUCLEAN, 117)
#endif
#ifdef ENOTNAM
  MAP(ENOTNAM, 118)
#endif
#ifdef ENAVAIL
  MAP(ENAVAIL, 119)
#endif
#ifdef EISNAM
  MAP(EISNAM, 120)
#endif
#ifdef EREMOTEIO
  MAP(EREMOTEIO, 121)
#endif
#ifdef EDQUOT
  MAP(EDQUOT, 122)
#endif
#ifdef ENOMEDIUM
  MAP(ENOMEDIUM, 123)
#endif
#ifdef EMEDIUMTYPE
  MAP(EMEDIUMTYPE, 124)
#endif
#ifdef ECANCELED
  MAP(ECANCELED, 125)
#endif
#ifdef ENOKEY
  MAP(ENOKEY, 126)
#endif
#ifdef EKEYEXPIRED
  MAP(EKEYEXPIRED, 127)
#endif
#ifdef EKEYREVOKED
  MAP(EKEYREVOKED, 128)
#endif
#ifdef EKEYREJECTED
  MAP(EKEYREJECTED, 129)
#endif
#ifdef EOWNERDEAD
  MAP(EOWNERDEAD, 130)
#endif
#ifdef ENOTRECOVERABLE
  MAP(ENOTRECOVERABLE, 131)
#endif
#ifdef ERFKILL
  MAP(ERFKILL, 132)
#endif
#ifdef EHWPOISON
  MAP(EHWPOISON, 133)
#endif
};

/* Takes the positive error number, not the negative value the kernel returned. The result is never
   0, so a failed call cannot leave errno looking like success. For example, 38 selects the slot
   holding newlib's value for ENOSYS, 41 is within the array but finds an empty slot and gives EIO,
   and 134 fails the bound and gives EIO too. */
int zg_errno_from_linux(long linux_errno)
{
  /* The two range tests must come before the table is read, since && stops at the first false one
     and so keeps the index inside the array. sizeof counts bytes and equals the number of slots
     only because an element is one byte; with a wider element type it would have to be divided by
     the element size. The cast keeps the comparison between signed values. */
  if (linux_errno > 0 && linux_errno < (long)sizeof linux_to_newlib_errno &&
      linux_to_newlib_errno[linux_errno] != 0)
    return linux_to_newlib_errno[linux_errno];
  /* Reached for zero, negative numbers, numbers above 133 and empty slots alike. */
  return EIO;
}
