// What disktype prints for a device (a label is device data), and the mount
// table: the decision never names a filesystem from a line after a quoted
// value, a volume place is only /jffs or /opt and at most once each, a label
// is never empty of its line structure's own making, and the mount table
// parser keeps every entry's fields free of the separator it split on.
#include <cstring>
#include <string>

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
  for (const mount_entry &e : parse_mountinfo(text))
    if (e.target.find('\n') != std::string::npos || e.fstype.find(' ') != std::string::npos) abort();
  // Names that pass stay one component under /tmp/mnt.
  std::string mp = partition_mount_point(text.c_str(), "sda1", -1, nullptr, nullptr);
  if (mp.compare(0, 9, "/tmp/mnt/") != 0 || mp.find('/', 9) != std::string::npos || mp.size() > 31) abort();
  return 0;
}
