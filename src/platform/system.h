// The system's early set-up: mounts, device nodes, the clock, the kernel
// log level, the kernel parameters the settings keep, and interface counts.
// Each change is shown instead of made in a dry run (platform/dryrun.h).
#pragma once
#include "platform/mounts.h"  // mount_fs
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

// True when path is the mount point of a mount in this process's mount
// namespace (an entry of /proc/self/mountinfo, its escapes read).
bool is_mount_point(const char *path);
// True when mountinfo (the text of /proc/self/mountinfo) lists path as a
// mount point. For tests.
bool mountinfo_has(std::string_view mountinfo, const char *path);
// A character device node: made with mode (the umask does not apply); a
// node of the same device already there is left as it is, anything else
// under the name replaced. 0, or -1 with errno.
int make_char_node(const char *path, mode_t mode, unsigned major, unsigned minor);
// settimeofday to t seconds: 0, or -1 with errno.
int set_clock(long t);
// The console's log level (klogctl action 8): 0, or -1 with errno.
int set_console_loglevel(int level);
// The number of online processors.
int online_cpus();
// The number of network interfaces whose names begin with prefix.
int getifcount(const char *prefix);

// The kernel parameters kept in the settings: each one's directory under
// /proc/sys, its settings key and its file name, handed to the callback in
// turn with mode (0 apply, 1 clear), as the call sites of sysctl_apply use
// them. The parameters are those of the kernel this runs on below the
// directories the router tunes (net/ipv4, net/core, vm, kernel/ ...).
struct sysctl_param {
  std::string dir;   // "/proc/sys/net/ipv4"
  std::string key;   // "net.ipv4.tcp_syn_retries"
  std::string name;  // "tcp_syn_retries"
};
void sysctl_apply(int mode, const std::function<void(int mode, const sysctl_param &)> &callback);
// The same over a directory tree other than /proc/sys (tests).
void sysctl_walk(const char *root, int mode, const std::function<void(int mode, const sysctl_param &)> &callback);

// IPv4 forwarding on ('1') or off ('0').
int set_ip_forward(char on);
// The kernel has 802.1Q VLAN support (/proc/net/vlan exists).
bool check_vlan_support();
// The number of the flash partition named name in /proc/mtd ("mtdN: ...
// \"name\""), or -1. mtd_text: that file's text, for tests (null: read it;
// a kernel without /proc/mtd: the board table's partitions).
int getMTD(const char *name, const char *mtd_text = nullptr);
