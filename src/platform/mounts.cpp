/*
 * Reads the mount table and changes it. mount_table hands the kernel's text to parse_mountinfo,
 * which cuts each line into fields, finds the "-" separator and decodes the paths, dropping lines
 * that do not fit the format. mount_fs and umount_fs ask dry_run first and then only print the
 * change, reporting success without a system call. Nothing is cached: the table is read afresh on
 * each call.
 */
#include "platform/mounts.h"

#include <sys/mount.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/log.h"

namespace {
// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The first digit stops at 3 so that the value fits a byte: "\040" gives 0*64 + 4*8 + 0 = 32,
    // a space. An incomplete escape is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string> split_spaces(const std::string &line) {
  std::vector<std::string> f;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    f.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  return f;
}
}  // namespace

std::vector<mount_entry> parse_mountinfo(const std::string &text) {
  std::vector<mount_entry> table;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> f = split_spaces(text.substr(pos, end - pos));
    // Moved on before the checks, so that a rejected line cannot stall the loop.
    pos = end + 1;
    // id parent major:minor root target options [optional...] - type source super
    size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    // With no optional fields the "-" is f[6], and each optional field moves it along by one.
    // Without a separator sep ends at f.size() and the line is dropped.
    if (f.size() < 7 || sep + 2 >= f.size()) continue;
    unsigned maj = 0, min = 0;
    if (sscanf(f[2].c_str(), "%u:%u", &maj, &min) != 2) continue;
    mount_entry e;
    e.target = unescape(f[4]);
    e.fstype = unescape(f[sep + 1]);
    e.source = unescape(f[sep + 2]);
    e.dev = makedev(maj, min);
    if (e.target.empty() || e.target[0] != '/') continue;  // not a line the kernel writes
    table.push_back(e);
  }
  return table;
}

std::vector<mount_entry> mount_table() {
  std::string text;
  if (!read_file("/proc/self/mountinfo", text)) return {};
  return parse_mountinfo(text);
}

int mount_fs(const char *source, const char *target, const char *type, unsigned long flags, const char *data) {
  if (dry_run()) {
    dry_line("mount -t %s %s %s (flags %#lx%s%s)", type ? type : "none", source, target, flags, data ? ", " : "",
             data ? data : "");
    return 0;
  }
  if (mount(source, target, type, flags, data) == 0) return 0;
  // Logging may change errno, so the value for the caller is kept across it.
  int e = errno;
  ov_logerr("mount", "mount of %s on %s (%s) failed: %s\n", source, target, type ? type : "none", strerror(e));
  errno = e;
  return -1;
}

int umount_fs(const char *target, bool lazy) {
  if (dry_run()) {
    dry_line("umount %s%s", lazy ? "-l " : "", target);
    return 0;
  }
  return umount2(target, lazy ? MNT_DETACH : 0);
}
