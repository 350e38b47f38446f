/*
 * Turns the nvram settings of disk arrays into checked raid_array records, and those into lists of
 * steps, without running a command itself. survey_raids() does the checking. The builders for
 * creation, bring-up and checks rely on it and do not repeat it, so an array should reach them
 * only through the survey. Both sides share the tables at the top: the survey accepts what the
 * rows name, and the builders take their command words from them. The index of an array gives its
 * /dev/mdN, and its name gives the mount point, the pool name and the label of a formatted md
 * array.
 */
#include "storage/raid_plan.h"

#include <cstring>

#include "platform/fmt.h"
#include "platform/nvram.h"
#include "platform/values.h"
#include "storage/disktype.h"

namespace {
// These words go unchanged into "--level=". The width of 7 just holds "linear" and its terminator,
// so a longer word needs a wider array.
const char md_levels[][7] = {"linear", "0", "1", "4", "5", "6", "10"};
// raid_create_steps puts "raid" in front, so "10" becomes the data profile "raid10".
const char btrfs_levels[][3] = {"0", "1", "5", "6", "10"};
// ZFS levels and the vdev word each asks for ("" a plain stripe).
struct zfs_level {
  char level[3], vdev[7];
};
// The vdev word goes between the pool name and the members: level 5 gives "zpool create ... name
// raidz1 /dev/sda /dev/sdb /dev/sdc". Level 0 adds no word.
const zfs_level zfs_levels[] = {{"0", ""}, {"1", "mirror"}, {"5", "raidz1"}, {"6", "raidz2"}, {"z3", "raidz3"}};

// Formatting of a new md array: the tool and its options before the label
// option, the label option; the label and the device follow.
struct md_fs_row {
  char fs[6];
  // Room for five words of 18 characters and a terminator, which "lazy_itable_init=1" fills
  // exactly.
  char mkfs[5][19];  // unused words empty
  char label_opt[3];
};
// The zfs row is here so that md_fs() accepts the name; raid_create_steps builds the zpool command
// itself and does not read the row's words. Any other filesystem added here also needs a row in
// md_mount_rows, or the array would be formatted but get no mount step.
const md_fs_row md_fs_rows[] = {
    {"ext4", {"mkfs.ext4", "-F", "-E", "lazy_itable_init=1"}, "-L"},
    {"ext2", {"mkfs.ext2", "-F", "-E", "lazy_itable_init=1"}, "-L"},
    {"ext3", {"mkfs.ext3", "-F", "-E", "lazy_itable_init=1"}, "-L"},
    {"xfs", {"mkfs.xfs", "-f"}, "-L"},
    {"apfs", {"mkfs.apfs", "-s"}, "-L"},
    {"btrfs", {"mkfs.btrfs", "-f"}, "-L"},
    {"exfat", {"mkfs.exfat"}, "-n"},
    {"fat32", {"mkfs.fat", "-F", "32"}, "-n"},
    {"ntfs", {"mkfs.ntfs", "-Q", "-F"}, "-L"},
    {"zfs", {"zpool"}, ""},
};

// Mounting of an md array: the check first (or none), then the mount's type
// and options (empty: none).
struct md_mount_row {
  char fs[6];
  char fsck[10];
  char type[6];
  // Sized for the ext4 options, 57 characters and the terminator.
  char options[58];
};
const md_mount_row md_mount_rows[] = {
    {"ext4", "fsck.ext4", "ext4", "init_itable=0,nobarrier,noatime,nobh,nodiratime,barrier=0"},
    {"ext2", "fsck.ext2", "ext2", "nobarrier,noatime,nobh,nodiratime,barrier=0"},
    {"ext3", "fsck.ext3", "ext3", "nobarrier,noatime,nobh,nodiratime,barrier=0"},
    {"xfs", "", "xfs", ""},
    {"btrfs", "", "btrfs", ""},
    {"exfat", "", "exfat", "iocharset=utf8"},
    {"apfs", "", "apfs", ""},
    {"fat32", "", "vfat", "iocharset=utf8"},
    {"ntfs", "", "ntfs3", "nls=utf8,noatime"},
};

// Taking the table by reference lets the compiler deduce its row count and width. The match is on
// the exact text, so "05" is not level 5.
template <size_t N, size_t M> bool in_list(const char (&list)[N][M], const std::string &v) {
  for (const char *w : list)
    if (v == w) return true;
  return false;
}

// The result points into the static table and is null for an unknown filesystem, which the survey
// uses as its test.
const md_fs_row *md_fs(const std::string &fs) {
  for (const md_fs_row &r : md_fs_rows)
    if (fs == r.fs) return &r;
  return nullptr;
}

const zfs_level *zfs_level_of(const std::string &level) {
  for (const zfs_level &z : zfs_levels)
    if (level == z.level) return &z;
  return nullptr;
}

// A ZFS pool name: a letter first, then [A-Za-z0-9_.:-].
bool pool_name_ok(const std::string &name) {
  if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("_.:-", c)))
      return false;
  return true;
}

// Only spaces separate words, and runs of them give no empty words: " /dev/sda  /dev/sdb" yields
// two. A tab stays inside its word, which raid_member_ok then refuses.
std::vector<std::string> split_words(const char *text) {
  std::vector<std::string> out;
  std::string cur;
  for (const char *p = text; *p; ++p) {
    if (*p == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string key(const char *fmt, int i) { return strfmt(fmt, i); }

// By default a step may fail without consequence. Pass true only for commands without which the
// array does not exist, since a failure there ends the creation.
raid_step run(std::vector<std::string> argv, bool counts = false) {
  raid_step s{raid_step::RUN, std::move(argv), "", "", counts};
  return s;
}
raid_step step(raid_step::kind_t k, std::string path, std::string value = "") {
  raid_step s{k, {}, std::move(path), std::move(value), false};
  return s;
}

// Relies on the survey having passed the name through storage_name_ok, because it goes into the
// path unaltered.
std::string mount_point(const raid_array &a) { return "/tmp/mnt/" + a.name; }

// "zfs set compression=..." for the pool by "raidlz%d" and its level.
std::string zfs_compression(const raid_array &a) {
  long l = 0;
  // An empty level or "0" means the algorithm's own default, so no suffix is added. A level out of
  // range is treated the same way: gzip with 12 gives "compression=gzip", while zstd with 12 gives
  // "compression=zstd-12".
  bool leveled = a.lzlevel != "0" && !a.lzlevel.empty();
  if (a.lz == "zle" || a.lz == "lz4" || a.lz == "lzjb") return "compression=" + a.lz;
  if (a.lz == "gzip") {
    if (leveled && parse_int_in(a.lzlevel.c_str(), 1, 9, &l)) return strfmt("compression=gzip-%ld", l);
    return "compression=gzip";
  }
  if (a.lz == "zstd") {
    if (leveled && parse_int_in(a.lzlevel.c_str(), 1, 19, &l)) return strfmt("compression=zstd-%ld", l);
    return "compression=zstd";
  }
  // An unknown or empty algorithm is answered with an explicit "off", so clearing the setting also
  // changes a pool that had compression before.
  return "compression=off";
}

// Btrfs takes "compress=": lzo, zstd, and zlib (gzip) with a level 1-9.
std::string btrfs_compression(const raid_array &a) {
  long l = 0;
  // The level setting is not used for these two; only zlib gets one, so gzip with 9 gives
  // "compress=zlib:9".
  if (a.lz == "lzo" || a.lz == "zstd") return "compress=" + a.lz;
  if (a.lz == "gzip") {
    if (a.lzlevel != "0" && parse_int_in(a.lzlevel.c_str(), 1, 9, &l)) return strfmt("compress=zlib:%ld", l);
    return "compress=zlib";
  }
  // Empty tells raid_bringup_steps to leave out "-o" altogether.
  return "";
}
}  // namespace

bool raid_member_ok(const std::string &text) {
  // The last test refuses "/dev/" with nothing after it.
  if (text.size() > 63 || text.compare(0, 5, "/dev/") != 0 || text.size() == 5) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("._/-", c)))
      return false;
  // Starts after the leading slash, which would otherwise give an empty first component.
  size_t pos = 1;
  // The bound includes size() so that a trailing slash is caught: in "/dev/sda/", nine characters
  // long, pos reaches 9 after "sda" and the component found there is empty.
  while (pos <= text.size()) {
    size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    std::string comp = text.substr(pos, end - pos);
    if (comp.empty() || comp == "." || comp == "..") return false;
    pos = end + 1;
  }
  return true;
}

raid_survey survey_raids() {
  raid_survey s;
  // The first empty list ends the numbering, so with raid0 and raid2 set but raid1 empty, raid2 is
  // not read.
  for (int i = 0;; ++i) {
    const char *members = nvram_safe_get(key("raid%d", i).c_str());
    if (!*members) break;
    // Set before any check, so start_raid still logs the notes when no array turns out usable.
    s.any = true;
    raid_array a;
    a.index = i;
    a.members = split_words(members);
    a.type = nvram_safe_get(key("raidtype%d", i).c_str());
    a.level = nvram_safe_get(key("raidlevel%d", i).c_str());
    a.name = nvram_safe_get(key("raidname%d", i).c_str());
    a.fs = nvram_safe_get(key("raidfs%d", i).c_str());
    a.lz = nvram_safe_get(key("raidlz%d", i).c_str());
    a.lzlevel = nvram_safe_get(key("raidlzlevel%d", i).c_str());
    a.done = nvram_match(key("raiddone%d", i).c_str(), "1");
    a.dedup = nvram_match(key("raiddedup%d", i).c_str(), "1");
    // Holds the reason for refusal. Each later group of checks runs only while it is empty, so the
    // note names the earliest problem found.
    std::string why;
    for (const std::string &m : a.members)
      if (!raid_member_ok(m)) why = strfmt("raid%d: a member is not a device path", i);
    // Reached by a setting made only of spaces: it is not empty, so the loop goes on, but it
    // splits into no words.
    if (a.members.empty()) why = strfmt("raid%d: no members", i);
    if (why.empty()) {
      if (a.type == "md") {
        // Only md arrays have their filesystem setting checked against the table; btrfs and zfs
        // arrays bring their own filesystem.
        if (!in_list(md_levels, a.level)) why = strfmt("raidlevel%d: not an MD level", i);
        else if (!md_fs(a.fs)) why = strfmt("raidfs%d: not a filesystem arrays are made with", i);
      } else if (a.type == "btrfs") {
        if (!in_list(btrfs_levels, a.level)) why = strfmt("raidlevel%d: not a Btrfs level", i);
      } else if (a.type == "zfs") {
        if (!zfs_level_of(a.level)) why = strfmt("raidlevel%d: not a ZFS level", i);
      } else {
        why = strfmt("raidtype%d: not md, btrfs or zfs", i);
      }
    }
    // An md array formatted with zfs also carries a pool named after it, so it must meet the pool
    // rule too.
    bool pool = a.type == "zfs" || a.fs == "zfs";
    if (why.empty() && (!storage_name_ok(a.name) || (pool && !pool_name_ok(a.name))))
      why = strfmt("raidname%d: not a name for a mount directory%s", i, pool ? " and pool" : "");
    // Only arrays already accepted are compared, so the lower index keeps the name and a refused
    // array does not reserve one. Two arrays of one name would share a mount point, and creating
    // the second would destroy a pool of the first.
    for (const raid_array &b : s.arrays)
      if (why.empty() && b.name == a.name) why = strfmt("raidname%d: the same name as array %d", i, b.index);
    if (!why.empty()) {
      s.notes.push_back(why + ", array left alone");
      // Later arrays keep their own index, so a position in s.arrays need not equal the N of
      // raidN.
      continue;
    }
    s.arrays.push_back(a);
  }
  return s;
}

std::vector<raid_module_group> raid_module_groups(const raid_survey &s, int nproc) {
  // Flags are gathered over all arrays first, so two arrays of the same kind still give one group.
  bool md = false, zfs = false, btrfs = false, ntfs = false, xfs = false, apfs = false, ext = false,
       ext2 = false, exfat = false, fat32 = false;
  for (const raid_array &a : s.arrays) {
    // Filesystem flags are tied to md because raidfsN may hold a leftover value for the other
    // types, which do not use it.
    bool m = a.type == "md";
    md |= m;
    zfs |= a.type == "zfs" || (m && a.fs == "zfs");
    btrfs |= a.type == "btrfs" || (m && a.fs == "btrfs");
    ntfs |= m && a.fs == "ntfs";
    xfs |= m && a.fs == "xfs";
    apfs |= m && a.fs == "apfs";
    // Covers ext2, ext3 and ext4 by their first three letters; "exfat" differs at the third.
    ext |= m && a.fs.compare(0, 3, "ext") == 0;
    ext2 |= m && a.fs == "ext2";
    exfat |= m && a.fs == "exfat";
    fat32 |= m && a.fs == "fat32";
  }
  std::vector<raid_module_group> g;
  // Cells are loaded in the order written, and it puts dependencies first: xor before async_xor,
  // raid6_pq before async_pq, md-mod before raid456.
  if (md)
    g.push_back({{"libcrc32c crc32c_generic crc32_generic", "dm-mod", "async_tx", "async_memcpy", "xor-neon", "xor",
                  "async_xor", "raid6_pq", "async_pq", "async_raid6_recov", "md-mod", "raid456", "dm-raid", "raid0",
                  "raid1", "raid10"},
                 {},
                 "MD raid modules successfully loaded\n"});
  // zfs goes through the direct command because it takes a parameter; with four processors that is
  // "zvol_threads=4".
  if (zfs)
    g.push_back({{"spl"},
                 {"insmod", "zfs", strfmt("zvol_threads=%d", nproc)},
                 strfmt("ZFS modules successfully loaded (%d threads)\n", nproc)});
  if (btrfs) g.push_back({{BTRFS_MODULES}, {}, "BTRFS modules successfully loaded\n"});
  if (ntfs) g.push_back({{"antfs", "ntfs3"}, {}, "NTFS modules successfully loaded\n"});
  if (xfs) g.push_back({{"xfs"}, {}, "XFS modules successfully loaded\n"});
  if (apfs) g.push_back({{"libcrc32c apfs"}, {}, "APFS modules successfully loaded\n"});
  if (ext) {
    g.push_back({{"crc16 mbcache ext2 jbd jbd2 ext3 ext4"}, {}, "EXT4 modules successfully loaded\n"});
    // An ext2 array adds this group after the EXT4 one, which any ext filesystem brings in.
    if (ext2) g.push_back({{"mbcache ext2"}, {}, "EXT2 modules successfully loaded\n"});
  }
  if (exfat) g.push_back({{NLS_MODULES, "exfat"}, {}, "EXFAT modules successfully loaded\n"});
  if (fat32) g.push_back({{NLS_MODULES, "fat", "vfat", "msdos"}, {}, "FAT32 modules successfully loaded\n"});
  return g;
}

// Running this plan destroys what the members hold, so it is meant only for arrays whose raiddoneN
// is not set.
std::vector<raid_step> raid_create_steps(const raid_array &a) {
  std::vector<raid_step> st;
  std::string md = strfmt("/dev/md%d", a.index), mnt = mount_point(a);
  // The clearing steps up to the pool's destruction do not count, because they fail in the
  // ordinary case where nothing is mounted, running or imported.
  for (const std::string &m : a.members) st.push_back(run({"umount", m}));
  st.push_back(run({"umount", md}));
  st.push_back(run({"mdadm", "--stop", md}));
  st.push_back(run({"zpool", "destroy", a.name}));
  if (a.type == "md") {
    st.push_back(step(raid_step::LOG, strfmt("creating MD Raid %s\n", md.c_str())));
    // With index 0, level 5 and three members this gives "mdadm --create --assume-clean /dev/md0
    // --level=5 --raid-devices=3 --run" and the three paths. "--assume-clean" skips the initial
    // resync, and "--run" keeps mdadm from waiting for a confirmation.
    std::vector<std::string> c = {"mdadm", "--create", "--assume-clean", md, "--level=" + a.level,
                                  strfmt("--raid-devices=%zu", a.members.size()), "--run"};
    c.insert(c.end(), a.members.begin(), a.members.end());
    st.push_back(run(c, true));
    // Not null for an array from the survey, and the loop below depends on that.
    const md_fs_row *f = md_fs(a.fs);
    if (a.fs == "zfs") {
      st.push_back(run({"zpool", "create", "-f", "-m", mnt, a.name, md}, true));
    } else {
      // Unused words of the row are skipped, as an empty argument would reach the tool as a real
      // one. For ext4 the result is "mkfs.ext4 -F -E lazy_itable_init=1 -L name /dev/md0".
      std::vector<std::string> fm;
      for (const char *w : f->mkfs)
        if (*w) fm.emplace_back(w);
      fm.emplace_back(f->label_opt);
      fm.push_back(a.name);
      fm.push_back(md);
      st.push_back(run(fm, true));
    }
  } else if (a.type == "btrfs") {
    // mkfs.btrfs builds the array and the filesystem in one command, so there is no md device.
    // Only the data profile is given, which leaves the metadata profile to the tool's default.
    std::vector<std::string> c = {"mkfs.btrfs", "-f", "-d", "raid" + a.level};
    c.insert(c.end(), a.members.begin(), a.members.end());
    st.push_back(run(c, true));
  } else if (a.type == "zfs") {
    st.push_back(step(raid_step::LOG, strfmt("creating ZFS Pool %s\n", a.name.c_str())));
    st.push_back(step(raid_step::MKDIR, mnt));
    std::vector<std::string> c = {"zpool", "create", "-f", "-m", mnt, a.name};
    const zfs_level *z = zfs_level_of(a.level);
    if (z && *z->vdev) c.emplace_back(z->vdev);
    c.insert(c.end(), a.members.begin(), a.members.end());
    st.push_back(run(c, true));
  }
  // Comes last because the build has rewritten the disks. It is not reached when a counting step
  // failed.
  for (const std::string &m : a.members) st.push_back(step(raid_step::REREAD, m));
  return st;
}

std::vector<raid_step> raid_bringup_steps(const raid_array &a) {
  std::vector<raid_step> st;
  std::string mnt = mount_point(a), members;
  // Joined with single spaces, as in "/dev/sda /dev/sdb", for the usb_dev setting of a zfs pool.
  for (const std::string &m : a.members) members += (members.empty() ? "" : " ") + m;
  if (a.type == "zfs") {
    st.push_back(step(raid_step::MKDIR, mnt));
    // A pool has to be imported before the commands after it can find it by name.
    st.push_back(run({"zpool", "import", "-a", "-d", "/dev"}));
    st.push_back(run({"zpool", "upgrade", a.name}));
    st.push_back(run({"zfs", "set", "checksum=blake3", a.name}));
    st.push_back(run({"zfs", "mount", a.name}));
    // Compression and deduplication are set at each bring-up, so a changed setting takes effect at
    // the next start, for data written from then on.
    st.push_back(run({"zfs", "set", zfs_compression(a), a.name}));
    st.push_back(run({"zfs", "set", a.dedup ? "dedup=on" : "dedup=off", a.name}));
    st.push_back(step(raid_step::SETTING, "usb_reason", "zfs_pool_add"));
    st.push_back(step(raid_step::SETTING, "usb_dev", members));
  } else if (a.type == "md") {
    std::string md = strfmt("/dev/md%d", a.index);
    // The text after the last slash names the disk in sysfs: "/dev/sda" leads to
    // /sys/block/sda/device/queue_depth.
    for (const std::string &m : a.members)
      st.push_back(step(raid_step::WRITE, "/sys/block/" + m.substr(m.rfind('/') + 1) + "/device/queue_depth", "1"));
    std::vector<std::string> as = {"mdadm", "--assemble", md};
    as.insert(as.end(), a.members.begin(), a.members.end());
    st.push_back(run(as));
    // Must follow the assembly, since the md directory of the device exists only once the array
    // does.
    st.push_back(step(raid_step::WRITE, strfmt("/sys/block/md%d/md/stripe_cache_size", a.index), "32768"));
    st.push_back(step(raid_step::PROCSYS, "dev/raid/speed_limit_max"));
    st.push_back(step(raid_step::MKDIR, mnt));
    if (a.fs == "zfs") {
      // The pool lives on the md device, so it can be found only after the assembly above.
      st.push_back(run({"zpool", "import", "-a", "-d", "/dev"}));
      st.push_back(run({"zfs", "mount", a.name}));
    } else {
      for (const md_mount_row &r : md_mount_rows) {
        if (a.fs != r.fs) continue;
        // Preen (-p): e2fsck refuses -p together with -y and checks nothing.
        if (r.fsck[0]) st.push_back(run({r.fsck, "-p", md}));
        std::vector<std::string> m = {"mount", "-t", r.type};
        // Filesystems with a check name the device before the options, the others after them:
        // "mount -t ext4 /dev/md0 -o ..." against "mount -t exfat -o iocharset=utf8 /dev/md0".
        // Either way the mount point comes last.
        if (r.fsck[0]) {
          m.push_back(md);
          if (r.options[0]) {
            m.emplace_back("-o");
            m.emplace_back(r.options);
          }
        } else {
          if (r.options[0]) {
            m.emplace_back("-o");
            m.emplace_back(r.options);
          }
          m.push_back(md);
        }
        m.push_back(mnt);
        st.push_back(run(m));
      }
    }
    // Both settings are written before the RC_USB step at the end, so they already describe this
    // array when the script starts. For md and btrfs usb_dev holds the array's name, for zfs its
    // member paths.
    st.push_back(step(raid_step::SETTING, "usb_reason", "md_raid_add"));
    st.push_back(step(raid_step::SETTING, "usb_dev", a.name));
  } else if (a.type == "btrfs") {
    st.push_back(step(raid_step::MKDIR, mnt));
    std::vector<std::string> m = {"mount", "-t", "btrfs"};
    std::string c = btrfs_compression(a);
    if (!c.empty()) {
      m.emplace_back("-o");
      m.push_back(c);
    }
    // A Btrfs array is mounted through any one of its devices. The first exists because the survey
    // refuses an empty member list.
    m.push_back(a.members[0]);
    m.push_back(mnt);
    st.push_back(run(m));
    st.push_back(step(raid_step::SETTING, "usb_reason", "btrfs_raid_add"));
    st.push_back(step(raid_step::SETTING, "usb_dev", a.name));
  } else {
    // An unknown type returns an empty plan, without the USB script step.
    return st;
  }
  st.push_back(step(raid_step::RC_USB, ""));
  return st;
}

// Both kinds of check are only started here and go on in the background. Btrfs arrays add no step.
std::vector<raid_step> raid_check_steps(const raid_survey &s) {
  std::vector<raid_step> st;
  for (const raid_array &a : s.arrays) {
    if (a.type == "zfs") {
      st.push_back(step(raid_step::LOG, "start ZFS Scrubbing\n"));
      st.push_back(run({"zpool", "scrub", a.name}));
    } else if (a.type == "md") {
      st.push_back(step(raid_step::LOG, "start checking MD Raid\n"));
      st.push_back(step(raid_step::WRITE, strfmt("/sys/block/md%d/md/sync_action", a.index), "check"));
    }
  }
  return st;
}
