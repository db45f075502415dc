/* Sizes and field offsets of guest records as the m68k compiler lays them
   out; compiled to assembly, whose .long values the layout test reads in the
   order of the table below. */
#include <stddef.h>
#include <linux/fiemap.h>
#include <linux/fb.h>
#include <linux/hdreg.h>
#include <linux/loop.h>
#include <linux/route.h>
#include <linux/vt.h>
#include <linux/kd.h>
#include <linux/soundcard.h>
#include <linux/dm-ioctl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/socket.h>
#include <net/if_arp.h>
#include <linux/serial.h>
#include <linux/cdrom.h>

/* Turns the guest compiler's view of kernel argument records into plain integers; nothing here is
   executed. The compiler evaluates each sizeof and offsetof and stores the result as one int,
   which is one .long in the assembly. Offsets follow the size of their record, so a record takes
   one to three consecutive values, and an entry added or moved here shifts the position of the
   values after it. The layouts differ from a typical host because m68k aligns an int to 2 bytes:
   struct mtop, a short followed by an int, has mt_count at offset 2 and size 6, where 4-byte
   alignment gives 4 and 8. */
const int guest_layouts[] = {
    sizeof(struct winsize),
    sizeof(struct sockaddr),
    sizeof(struct rtentry), offsetof(struct rtentry, rt_dst), offsetof(struct rtentry, rt_dev),
    sizeof(struct ifmap),
    sizeof(struct ifconf),
    sizeof(struct arpreq),
    sizeof(struct arpreq_old),
    sizeof(struct hd_geometry), offsetof(struct hd_geometry, start),
    sizeof(struct kbentry),
    sizeof(struct kbsentry),
    sizeof(struct audio_buf_info),
    sizeof(struct count_info),
    sizeof(struct buffmem_desc),
    sizeof(struct mixer_info),
    sizeof(struct loop_info), offsetof(struct loop_info, lo_encrypt_key),
    sizeof(struct loop_info64),
    sizeof(struct mtop), offsetof(struct mtop, mt_count),
    sizeof(struct mtget),
    sizeof(struct mtpos),
    sizeof(struct fb_fix_screeninfo), offsetof(struct fb_fix_screeninfo, mmio_start),
    sizeof(struct fb_var_screeninfo),
    sizeof(struct fb_cmap),
    sizeof(struct fb_con2fbmap),
    sizeof(struct vt_stat),
    sizeof(struct vt_mode),
    sizeof(struct dm_ioctl), offsetof(struct dm_ioctl, data_start), offsetof(struct dm_ioctl, name),
    sizeof(struct dm_target_spec),
    sizeof(struct dm_target_deps),
    sizeof(struct dm_name_list),
    sizeof(struct dm_target_versions),
    sizeof(struct dm_target_msg),
    sizeof(struct fiemap_extent),
    sizeof(struct fiemap),
    sizeof(struct serial_struct), offsetof(struct serial_struct, iomem_base),
    offsetof(struct serial_struct, iomap_base),
    sizeof(struct cdrom_msf),
    sizeof(struct cdrom_tochdr),
    sizeof(struct termio), offsetof(struct termio, c_cc),
};
