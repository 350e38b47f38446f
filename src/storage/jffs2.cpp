// The writable flash partition on /jffs: mounted at boot, erased first when
// the settings ask for it, unmounted at stop.
#include <sys/mount.h>

#include "platform/board.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/mounts.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/system.h"
#include "storage/storage.h"

namespace {
const char *const PART = "orvan";

// The flash partition's own mount on /jffs (not whatever else is there).
bool jffs_is_mounted(int n) {
  std::string dev = strfmt("/dev/mtdblock/%d", n);
  for (const mount_entry &m : mount_table())
    if (m.target == "/jffs" && m.source == dev) return true;
  return false;
}
}  // namespace

int start_jffs2() {
  int n = getMTD(PART);
  if (n < 0) return 0;
  nvram_set("jffs_mounted", "0");
  bool enabled = nvram_match("enable_jffs2", "1"), clean = nvram_match("clean_jffs2", "1");
  if ((!enabled || clean) && jffs_is_mounted(n)) umount_fs("/jffs", true);
  if (!enabled) return 0;
  insmod("crc32 lzma_compress lzma_decompress lzo_compress lzo_decompress jffs2");
  int flash;
  if (clean) {
    // Consumed before the erase: an interrupted erase is not repeated at
    // the next boot.
    nvram_set("clean_jffs2", "0");
    if (nvram_commit() != 0) ov_logerr("jffs2", "clean_jffs2 could not be committed\n");
    eval_va("mtd", "erase", PART);
    flash = eval_va("flash_erase", strfmt("/dev/mtd%d", n).c_str(), "0", "0");
  } else {
    flash = eval_va("mtd", "unlock", PART);
  }
  std::string dev = strfmt("/dev/mtdblock/%d", getMTD(PART));
  int mounted = mount_fs(dev.c_str(), "/jffs", board_flash_fs(), MS_NOATIME, nullptr);
  nvram_set("jffs_mounted", mounted == 0 && flash == 0 ? "1" : "0");
  if (mounted == 0 && flash != 0) ov_logerr("jffs2", "flash command failed (%d), /jffs not counted as mounted\n", flash);
  return 0;
}

int stop_jffs2() {
  int n = getMTD(PART);
  if (n < 0) return 0;
  if (jffs_is_mounted(n)) umount_fs("/jffs", true);
  rmmod("jffs2");
  nvram_set("jffs_mounted", "0");
  return 0;
}
