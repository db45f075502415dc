/* The guest's numbers of the ioctl table's commands, from the m68k kernel
   headers; compiled to assembly, whose .long values the ioctl test reads in
   the order of the table's rows. */
#include <linux/cdrom.h>
#include <linux/dm-ioctl.h>
#include <linux/fb.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <linux/kd.h>
#include <linux/loop.h>
#include <linux/msdos_fs.h>
#include <linux/sockios.h>
#include <linux/soundcard.h>
#include <linux/vt.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>

#define IOCTL(name, ...) name,
#define IOCTL_GUEST(name, ...) name,
#define IOCTL_HANDLER(name, ...) name,

const unsigned int guest_ioctl_numbers[] = {
#include "linux-user/ioctl-rows.def"
};
