#include "platform/system.h"

#include "platform/board.h"

#include <dirent.h>
#include <net/if.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/sysfs.h"


bool mountinfo_has(std::string_view info, const char *path) {
  for (const mount_entry &m : parse_mountinfo(std::string(info)))
    if (m.target == path) return true;
  return false;
}

bool is_mount_point(const char *path) {
  for (const mount_entry &m : mount_table())
    if (m.target == path) return true;
  return false;
}

int make_char_node(const char *path, mode_t mode, unsigned major_no, unsigned minor_no) {
  dev_t want = makedev(major_no, minor_no);
  struct stat st;
  bool same = lstat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == want;
  if (dry_run()) {
    if (!same) dry_line("mknod %s c %u %u %04o", path, major_no, minor_no, static_cast<unsigned>(mode & 07777));
    return 0;
  }
  // A node of that device is left as it is: it may be a host's node bound
  // in (a container's /dev/null), whose mode is not this system's to set.
  if (same) return 0;
  if (lstat(path, &st) == 0 && unlink(path) != 0) return -1;
  if (mknod(path, S_IFCHR | (mode & 07777), want) != 0) return -1;
  return chmod(path, mode);
}

int set_clock(long t) {
  if (dry_run()) {
    dry_line("clock set to %ld", t);
    return 0;
  }
  struct timeval tv = {static_cast<time_t>(t), 0};
  return settimeofday(&tv, nullptr);
}

int set_console_loglevel(int level) {
  if (dry_run()) {
    dry_line("console log level %d", level);
    return 0;
  }
  return klogctl(8, nullptr, level);
}

int online_cpus() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

int getifcount(const char *prefix) {
  struct if_nameindex *list = if_nameindex();
  if (!list) return 0;
  int n = 0;
  size_t len = strlen(prefix);
  for (struct if_nameindex *i = list; i->if_index != 0 || i->if_name != nullptr; ++i)
    if (i->if_name && strncmp(i->if_name, prefix, len) == 0) ++n;
  if_freenameindex(list);
  return n;
}

// The directories below the root whose parameters the router keeps in the
// settings (one level each: the per-interface trees are the network's).
static const char sysctl_dirs[][23] = {"net/ipv4", "net/ipv4/neigh/default", "net/core", "net/netfilter",
                                       "net/ipv6/conf/all", "vm", "kernel", "fs"};

void sysctl_walk(const char *root, int mode, const std::function<void(int, const sysctl_param &)> &callback) {
  for (const char *sub : sysctl_dirs) {
    std::string dir = std::string(root) + "/" + sub;
    DIR *d = opendir(dir.c_str());
    if (!d) continue;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string p = dir + "/" + e->d_name;
      struct stat st;
      if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    std::string key_base = sub;
    std::replace(key_base.begin(), key_base.end(), '/', '.');
    for (const std::string &n : names) callback(mode, sysctl_param{dir, key_base + "." + n, n});
  }
}

void sysctl_apply(int mode, const std::function<void(int, const sysctl_param &)> &callback) {
  sysctl_walk("/proc/sys", mode, callback);
}

int set_ip_forward(char on) {
  const char text[2] = {on, '\0'};
  return writeprocsysnet("ipv4/ip_forward", text);
}

bool check_vlan_support() { return f_exists("/proc/net/vlan/config"); }

int getMTD(const char *name, const char *mtd_text) {
  std::string text;
  if (mtd_text)
    text = mtd_text;
  else if (!read_file("/proc/mtd", text))
    return board_mtd_index(name);  // no MTD in this kernel: the board table's stand-in
  std::string quoted = std::string("\"") + name + "\"";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    int n = -1;
    if (line.size() >= quoted.size() && line.compare(line.size() - quoted.size(), quoted.size(), quoted) == 0 &&
        sscanf(line.c_str(), "mtd%d:", &n) == 1 && n >= 0)
      return n;
  }
  return -1;
}
