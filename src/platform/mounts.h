// Mounts: the kernel's mount and unmount calls and the mount table as this
// process's mount namespace lists it (/proc/self/mountinfo).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// One line of the mount table: the source as the kernel keeps it, the mount
// point with mountinfo's octal escapes undone, the filesystem type and the
// device number of the mounted filesystem.
struct mount_entry {
  std::string source;
  std::string target;
  std::string fstype;
  dev_t dev = 0;
};
// The table now; empty when it cannot be read.
std::vector<mount_entry> mount_table();
// Parses mountinfo text (tests give their own).
std::vector<mount_entry> parse_mountinfo(const std::string &text);
// mount(2) of source on target with type, flags (MS_*) and data: 0, or -1
// with errno (logged). A dry run shows it and takes it as done.
int mount_fs(const char *source, const char *target, const char *type, unsigned long flags, const char *data);
// umount2(2) of target, detached (MNT_DETACH) when lazy: 0, or -1 with errno.
int umount_fs(const char *target, bool lazy);
