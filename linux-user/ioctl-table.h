// The guest's ioctl commands: one row per supported command, with its guest
// and host numbers, its argument's description and the direction of data.
#pragma once

#include <cstdint>

struct IoctlDef;

// A command whose argument needs more than the generic conversion.
using IoctlHandler = uint32_t (*)(const IoctlDef *row, unsigned char *host_buffer, int fd,
                                  uint32_t guest_cmd, uint32_t guest_arg);

struct IoctlDef {
    uint32_t target_cmd; // the guest's number; 0 ends the table
    uint32_t host_cmd;
    const char *name;
    uint32_t access; // 0 none, 1 read, 2 write, 3 both
    IoctlHandler handler;
    int32_t arg_type[6];
};

// A guest number whose 14-bit size field is all ones gets the guest size of
// its argument at start-up.
constexpr uint32_t IOCTL_SIZE_MARKER = 0x3fff;

extern "C" {
extern IoctlDef ioctl_table[];
// Completes the guest numbers that carry the size marker; a marked row whose
// argument is not a pointer to a sized type ends the program.
void complete_ioctl_sizes(IoctlDef *table);

// The commands whose arguments hold more than one record.
uint32_t do_ioctl_ifconf(const IoctlDef *row, unsigned char *host_buffer, int fd,
                         uint32_t guest_cmd, uint32_t guest_arg);
uint32_t do_ioctl_fs_ioc_fiemap(const IoctlDef *row, unsigned char *host_buffer, int fd,
                                uint32_t guest_cmd, uint32_t guest_arg);
uint32_t do_ioctl_dm(const IoctlDef *row, unsigned char *host_buffer, int fd,
                     uint32_t guest_cmd, uint32_t guest_arg);
uint32_t do_ioctl_drive_cmd(const IoctlDef *row, unsigned char *host_buffer, int fd,
                            uint32_t guest_cmd, uint32_t guest_arg);
uint32_t do_ioctl(int fd, uint32_t guest_cmd, uint32_t guest_arg);
}

// Size of the host buffer that receives an argument's host form.
constexpr int IOCTL_HOST_BUFFER_SIZE = 4096;
