// What disktype prints for a device (a label is device data), and the mount
// table: the decision never names a filesystem from a line after a quoted
// value, a volume place is only /jffs or /opt and at most once each and
// only from a label, and the mount table parser gives at most one entry a
// line.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "platform/mounts.h"
#include "storage/disktype.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  disk_decision d = decide_disktype(text, "backup-of-router-1", "Q");
  // The word is one of the table's, "swap", or none.
  static const char *const words[] = {"",    "swap", "exfat",   "vfat", "ext4",    "xfs", "apfs", "udf",
                                      "iso9660", "btrfs", "f2fs", "hfsplus", "hfs", "ntfs"};
  bool known = false;
  for (const char *w : words) known |= d.fs == w;
  if (!known) abort();
  // A filesystem is named only from the first five lines, before any quote.
  size_t quote = text.find('"'), line_end = 0;
  for (int n = 0; n < 5 && line_end != std::string::npos; ++n) line_end = text.find('\n', line_end + (n ? 1 : 0));
  if (!d.fs.empty() && d.fs != "swap") {
    std::string head = text.substr(0, std::min(quote, line_end == std::string::npos ? text.size() : line_end));
    if (head.find("file system") == std::string::npos) abort();
  }
  if (d.volumes.size() > 2) abort();
  for (const volume_mount &v : d.volumes)
    if (strcmp(v.point, "/jffs") != 0 && strcmp(v.point, "/opt") != 0) abort();
  if (!d.volumes.empty() && d.labels.empty()) abort();
  // At most one entry per line, each with a mount point.
  std::vector<mount_entry> table = parse_mountinfo(text);
  if (table.size() > static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1) abort();
  for (const mount_entry &e : table)
    if (e.target.empty() || e.target[0] != '/') abort();
  // Names that pass stay one component under /tmp/mnt.
  std::string mp = partition_mount_point(text.c_str(), "sda1", -1, nullptr, nullptr);
  if (mp.compare(0, 9, "/tmp/mnt/") != 0 || mp.find('/', 9) != std::string::npos || mp.size() > 31) abort();
  return 0;
}
