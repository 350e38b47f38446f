// Disk arrays: the survey and the plans of raid_plan.h made real. Arrays
// not yet created are built and formatted, then every array is assembled or
// imported and mounted, with the storage services stopped around it.
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <cstring>

#include "kit/call.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/netif.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"
#include "storage/raid_plan.h"
#include "storage/storage.h"

namespace {
const char *const TAG = "raid";

// A numeric setting with its default stored when unset; a bad value gives
// the default (logged).
const char *number_setting(const char *key, const char *def) {
  // The setting's own text is returned and n serves only the check, so callers can write the
  // result to /proc as it stands.
  const char *v = nvram_default_get(key, def);
  long n = 0;
  if (parse_int_in(v, 0, 2147483647L, &n)) return v;
  ov_logerr(TAG, "%s is not a number, %s used\n", key, def);
  return def;
}

// Runs the steps in order; false when a step that counts did not exit 0.
bool run_steps(const std::vector<raid_step> &steps) {
  // Only steps marked counts can make the result false, and the first of them to fail ends the
  // list. After a failed "mdadm --create", for instance, neither the format nor the re-read steps
  // run.
  bool ok = true;
  for (const raid_step &s : steps) {
    switch (s.kind) {
      case raid_step::RUN: {
        argv_builder b;
        b.words = s.argv;
        int st = b.run();
        if (s.counts && st != 0) {
          ov_logerr(TAG, "%s failed (%d)\n", s.argv[0].c_str(), st);
          ok = false;
        }
        break;
      }
      case raid_step::LOG: ov_loginfo(TAG, "%s", s.path.c_str()); break;
      case raid_step::MKDIR: make_dirs(s.path.c_str(), 0755); break;
      case raid_step::WRITE: writestr(s.path.c_str(), s.value.c_str()); break;
      case raid_step::PROCSYS:
        // The number comes from the setting dev.raid.speed_limit_max, not from s.value, which
        // raid_bringup_steps leaves empty for this kind.
        writeprocsys(s.path.c_str(), number_setting("dev.raid.speed_limit_max", "10000000"));
        break;
      case raid_step::REREAD: {
        int fd = open(s.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          ioctl_set(fd, BLKRRPART, nullptr, "re-read the partition table");
          close(fd);
        }
        break;
      }
      case raid_step::SETTING: nvram_set(s.path.c_str(), s.value.c_str()); break;
      case raid_step::RC_USB: eval_va("service", "run_rc_usb", "start"); break;
    }
    // The breaks inside the switch leave only the switch, so the loop has to be ended here.
    if (!ok && s.counts) break;
  }
  return ok;
}

int online_cpus() {
  // sysconf gives -1 on failure. The floor of 1 keeps zvol_threads from becoming zero or negative.
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}
}  // namespace

int start_raid() {
  raid_survey s = survey_raids();
  if (!s.any) return 0;
  for (const std::string &n : s.notes) ov_logerr(TAG, "%s\n", n.c_str());
  static const struct {
    char key[29], def[6], file[29];
  } knobs[] = {
      {"vm.min_free_kbytes", "65536", "vm/min_free_kbytes"},
      {"vm.vfs_cache_pressure", "10000", "vm/vfs_cache_pressure"},
      {"vm.dirty_expire_centisecs", "100", "vm/dirty_expire_centisecs"},
      {"vm.dirty_writeback_centisecs", "100", "vm/dirty_writeback_centisecs"},
  };
  for (const auto &k : knobs) writeprocsys(k.file, number_setting(k.key, k.def));
  // From here on there is no early return, so the restart list at the end is reached even when an
  // array could not be created.
  stop_storage_services();
  for (const raid_module_group &g : raid_module_groups(s, online_cpus())) {
    for (const char *cell : g.cells) insmod(cell);
    // The direct command follows the cells because it may depend on them: zfs needs spl loaded
    // first.
    if (!g.direct.empty()) {
      argv_builder b;
      b.words = g.direct;
      b.run();
    }
    ov_loginfo(TAG, "%s", g.log.c_str());
  }
  // The survey drops bad arrays without renumbering, so arrays[0] can be array 1. The index test
  // keeps these drive settings to the members of raid0.
  if (!s.arrays.empty() && s.arrays[0].index == 0) {
    const char *ra = nvram_safe_get("drive_ra");
    long n = 0;
    bool ra_ok = parse_int_in(ra, 0, 2147483647L, &n);
    for (const std::string &m : s.arrays[0].members) {
      eval_va("hdparm", "-S", "242", m.c_str());
      if (ra_ok) eval_va("blockdev", "--setra", ra, m.c_str());
    }
  }
  for (const raid_array &a : s.arrays) {
    bool created = false;
    if (!a.done) {
      // A failed creation leaves raiddoneN unset, so the next start tries the array again, while
      // the other arrays still go ahead.
      if (!run_steps(raid_create_steps(a))) {
        ov_logerr(TAG, "array %d (%s) was not created, not brought up\n", a.index, a.name.c_str());
        continue;
      }
      created = true;
    }
    // No bring-up step counts, so the whole list runs and there is no result to look at.
    run_steps(raid_bringup_steps(a));
    if (created) {
      // This mark keeps the next start from creating the array again, which would format it and
      // lose its data.
      nvram_set(strfmt("raiddone%d", a.index).c_str(), "1");
      nvram_async_commit();
    }
  }
  static const char restart[][13] = {"cron", "samba3", "nfs", "rsync", "ftpsrv", "dlna", "lighttpd", "transmission"};
  for (const char *r : restart) eval_va("restart_f", r);
  return 0;
}

// Takes a fresh survey and does not look at raiddoneN, so arrays not yet created get their check
// steps too.
int fscheck_main(int, char **) {
  run_steps(raid_check_steps(survey_raids()));
  return 0;
}
