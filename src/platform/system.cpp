#include "platform/system.h"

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

namespace {

// A mountinfo field with its octal escapes ("\040" for a blank) read.
std::string unescape(std::string_view f) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '\\' && i + 3 < f.size()) {
      const char *d = f.data() + i + 1;
      if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
        out += static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += f[i];
  }
  return out;
}

}  // namespace

bool mountinfo_has(std::string_view info, const char *path) {
  size_t pos = 0;
  while (pos < info.size()) {
    size_t end = info.find('\n', pos);
    if (end == std::string_view::npos) end = info.size();
    std::string_view line = info.substr(pos, end - pos);
    pos = end + 1;
    // "ID PARENT MAJ:MIN ROOT MOUNTPOINT ...": the fifth field.
    size_t b = 0;
    for (int f = 0; f < 4; ++f) {
      b = line.find(' ', b);
      if (b == std::string_view::npos) break;
      ++b;
    }
    if (b == std::string_view::npos || b == 0) continue;
    size_t e = line.find(' ', b);
    if (e == std::string_view::npos) e = line.size();
    if (unescape(line.substr(b, e - b)) == path) return true;
  }
  return false;
}

bool is_mount_point(const char *path) {
  std::string info;
  if (!read_file("/proc/self/mountinfo", info)) return false;
  return mountinfo_has(info, path);
}

int mount_fs(const char *source, const char *target, const char *type, unsigned long flags, const char *data) {
  if (dry_run()) {
    dry_line("mount -t %s %s %s flags %lu%s%s", type, source, target, flags, data ? " -o " : "", data ? data : "");
    return 0;
  }
  return mount(source, target, type, flags, data);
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
static const char *const sysctl_dirs[] = {"net/ipv4", "net/ipv4/neigh/default", "net/core", "net/netfilter",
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
    return -1;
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
