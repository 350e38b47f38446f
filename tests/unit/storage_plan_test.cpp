// The storage decisions as data: what disktype's text (captured from real
// images, tests/data/disktype/) makes of a partition, the mount points and
// names, and the arrays' command lists from their settings.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "hostile_values.h"
#include "platform/mounts.h"
#include "platform/nvram.h"
#include "storage/disktype.h"
#include "storage/raid_plan.h"
#include "text_util.h"

namespace {
// TEST_DATA_DIR must be a string literal for this to join with "/disktype/"; the closing slash
// lets capture() append a bare file name.
const std::string data_dir = TEST_DATA_DIR "/disktype/";

// A file that can't be opened gives the empty string, the same result as an empty file, so a
// caller has to check for emptiness itself before it trusts a comparison.
std::string capture(const char *name) {
  std::string text;
  FILE *f = fopen((data_dir + name).c_str(), "r");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

// Puts one space between words and none at the ends, and gives "" for an empty list. A word that
// itself holds a space can't be told from two words: {"a b"} and {"a", "b"} both come out as "a
// b".
std::string joined(const std::vector<std::string> &words) {
  std::string s;
  for (const std::string &w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Keeps the order of d.volumes and drops nothing, so a volume listed twice prints twice, as "/opt
// /opt", and fails the comparison.
std::string volumes(const disk_decision &d) {
  std::string s;
  for (const volume_mount &v : d.volumes) s += (s.empty() ? "" : " ") + std::string(v.point);
  return s;
}

// Only a load event carries its filesystem word. A kind other than SWAP or RAID falls through to
// "load:", so a new kind would print as a load until it gets a branch here.
std::string events(const disk_decision &d) {
  std::string s;
  for (const disk_event &e : d.events) {
    s += s.empty() ? "" : " ";
    s += e.kind == disk_event::SWAP ? "swap" : e.kind == disk_event::RAID ? "raid" : "load:" + e.fs;
  }
  return s;
}

// Takes each capture through the whole chain: the text gives a filesystem word, and that word
// gives the mount command. D and M stand in for the device and the mount point, so the command can
// be compared as one string. An empty mount column means fs_mount_argv returned no words at all.
TEST(Disktype, CapturedOutputsGiveTheirWordMountAndPlace) {
  struct row {
    const char *file, *fs, *events, *mount, *volumes;
  } rows[] = {
      {"ext4-music.txt", "ext4", "load:ext4",
       "/bin/mount -t ext4 -o init_itable=0,nobarrier,noatime,nobh,nodiratime,barrier=0 D M", ""},
      {"xfs-xfsvol.txt", "xfs", "load:xfs", "/bin/mount -t xfs D M", ""},
      {"btrfs-bvol.txt", "btrfs", "load:btrfs", "/bin/mount -t btrfs D M", ""},
      {"fat16-FAT16VOL.txt", "vfat", "load:vfat", "/bin/mount -t vfat -o iocharset=utf8 D M", ""},
      {"fat32-FAT32VOL.txt", "vfat", "load:vfat", "/bin/mount -t vfat -o iocharset=utf8 D M", ""},
      {"exfat-exvol.txt", "exfat", "load:exfat", "/bin/mount -t exfat -o iocharset=utf8 D M", ""},
      {"ntfs-ntvol.txt", "ntfs", "load:ntfs", "/bin/mount -t ntfs3 -o nls=utf8,noatime D M", ""},
      {"swap-nolabel.txt", "swap", "swap", "", ""},
      // The filesystem of a whole disc's partitions stands past the first
      // five lines: the disc itself is not identified.
      {"disc-mbr.txt", "", "", "", ""},
      {"ext4-opt.txt", "ext4", "load:ext4",
       "/bin/mount -t ext4 -o init_itable=0,nobarrier,noatime,nobh,nodiratime,barrier=0 D M", "/opt"},
      // "Options" holds "Opt": the volume-name rule puts it on /opt.
      {"ext4-Options.txt", "ext4", "load:ext4",
       "/bin/mount -t ext4 -o init_itable=0,nobarrier,noatime,nobh,nodiratime,barrier=0 D M", "/opt"},
      // A label that holds a newline, "NTFS file system" and "Linux swap".
      {"btrfs-newline-label.txt", "btrfs", "load:btrfs", "/bin/mount -t btrfs D M", ""},
      // A label with a quote, " opt", markup and a command.
      {"btrfs-quote-label.txt", "btrfs", "load:btrfs", "/bin/mount -t btrfs D M", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.file);
    std::string text = capture(r.file);
    // Without this stop a missing capture could pass the disc-mbr.txt row, whose expected strings
    // are all empty.
    ASSERT_FALSE(text.empty());
    disk_decision d = decide_disktype(text, "", "");
    EXPECT_EQ(d.fs, r.fs);
    EXPECT_EQ(events(d), r.events);
    // Built from the word just decided, not from the row's, so this checks the two functions as
    // they work together.
    EXPECT_EQ(joined(fs_mount_argv(d.fs.c_str(), "D", "M")), r.mount);
    EXPECT_EQ(volumes(d), r.volumes);
  }
  // The label is kept whole although it holds a quote of its own, so the first inner quote doesn't
  // end it. The table above expects no volume for this same capture, in spite of the " opt" in it.
  EXPECT_EQ(decide_disktype(capture("btrfs-quote-label.txt"), "", "").labels,
            std::vector<std::string>{"x\" opt <script>$(reboot)"});
  // One label spanning three lines, not three labels. The table row for this capture expects btrfs
  // with a single load event, so neither the NTFS nor the swap text inside the label was taken for
  // a filesystem.
  EXPECT_EQ(decide_disktype(capture("btrfs-newline-label.txt"), "", "").labels,
            std::vector<std::string>{"h\nNTFS file system\nLinux swap"});
}

// Here the texts are written by hand, so a row can vary one line at a time and can also pass the
// two setting texts that the captures leave empty.
TEST(Disktype, LinesAndLabelsThatCountAndThoseThatDoNot) {
  // This is three lines, the first of them blank. Text added after it begins on line four, so only
  // two more lines fall among the first five: after "Partition map" and "Type 0x83" the Ext4 line
  // is the sixth and goes unseen.
  const std::string head = "\n--- /dev/sda1\nBlock device, size 64 MiB\n";
  struct row {
    std::string text;
    // Passed on as the second and third arguments of decide_disktype. The same 18-character label
    // leads to /jffs when it is given as the first of them and to /opt when it is given as the
    // second; the five-character "short" matches neither.
    const char *jffs, *opt;
    // The word and the event are separate results: Ext2 and Ext3 both become ext4, while a RAID
    // member or ZFS gives a raid event and no word.
    const char *fs, *events, *volumes;
  } rows[] = {
      {head + "HFS Plus file system\n", "", "", "hfsplus", "load:hfsplus", ""},
      {head + "HFS file system\n", "", "", "hfs", "load:hfs", ""},
      {head + "Ext2 file system\n", "", "", "ext4", "load:ext4", ""},
      {head + "Ext3 file system\n", "", "", "ext4", "load:ext4", ""},
      {head + "ISO9660 file system\n", "", "", "iso9660", "load:iso9660", ""},
      {head + "UDF file system\n", "", "", "udf", "load:udf", ""},
      {head + "F2FS file system\n", "", "", "f2fs", "load:f2fs", ""},
      {head + "APFS file system\n", "", "", "apfs", "load:apfs", ""},
      {head + "Linux MD Raid file system\n", "", "", "", "raid", ""},
      {head + "ZFS file system\n", "", "", "", "raid", ""},
      {head + "Something else\n", "", "", "", "", ""},
      // A word on the sixth line is not seen; a volume name is, anywhere.
      {head + "Partition map\nType 0x83\nExt4 file system\n", "", "", "", "", ""},
      {head + "Ext4 file system\nx\ny\nz\n  Volume name \"jffs\"\n", "", "", "ext4", "load:ext4", "/jffs"},
      {head + "Ext4 file system\n  Volume name \"MyJffs\"\n", "", "", "ext4", "load:ext4", "/jffs"},
      {head + "Ext4 file system\n  Volume name \"OPTDATA\"\n", "", "", "ext4", "load:ext4", "/opt"},
      // Both texts of /opt on one label: one mount, not two stacked.
      {head + "Ext4 file system\n  Volume name \"opt OPT\"\n", "", "", "ext4", "load:ext4", "/opt"},
      // Only in a label line, never in a path or another value.
      {head + "Ext4 file system\n  Last mounted at \"/opt\"\n", "", "", "ext4", "load:ext4", ""},
      {head + "Ext4 file system\n  Last mounted at \"/jffs\"\n  Volume name \"data\"\n", "", "", "ext4",
       "load:ext4", ""},
      {head + "Ext4 file system opt\n", "", "", "ext4", "load:ext4", ""},
      // A label (within the first five lines) with a newline: its further
      // lines are label text, not a filesystem.
      {"--- /dev/sda1\nVolume name \"a\nNTFS file system\nLinux swap\"\n", "", "", "", "", ""},
      // A label closed on its line, then a line after a quoted value.
      {"--- /dev/sda1\nVolume name \"a\"\nNTFS file system\n", "", "", "", "", ""},
      {head + "XFS file system \"Linux swap\"\n", "", "", "", "", ""},
      // The settings' texts: used from 16 to 47 characters, in labels only.
      {head + "Ext4 file system\n  Volume name \"backup-of-router-1\"\n", "backup-of-router-1", "", "ext4",
       "load:ext4", "/jffs"},
      {head + "Ext4 file system\n  Volume name \"backup-of-router-1\"\n", "", "backup-of-router-1", "ext4",
       "load:ext4", "/opt"},
      {head + "Ext4 file system\n  Volume name \"short\"\n", "short", "short", "ext4", "load:ext4", ""},
      {head + "Ext4 file system\n  UUID backup-of-router-1\n", "backup-of-router-1", "", "ext4", "load:ext4", ""},
      {head + "Linux swap, version 2\n", "", "", "swap", "swap", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    disk_decision d = decide_disktype(r.text, r.jffs, r.opt);
    EXPECT_EQ(d.fs, r.fs);
    EXPECT_EQ(events(d), r.events);
    // An exact comparison, so the label "opt OPT", which matches twice, has to yield a single
    // "/opt".
    EXPECT_EQ(volumes(d), r.volumes);
  }
}

TEST(Disktype, ModuleCellsPerWord) {
  // Copies the C strings into std::string so that the vectors compare by content and not by
  // pointer.
  auto cells = [](const char *fs) {
    std::vector<std::string> out;
    for (const char *c : fs_module_cells(fs)) out.emplace_back(c);
    return out;
  };
  using strings = std::vector<std::string>;
  EXPECT_EQ(cells("vfat"), (strings{NLS_MODULES, "fat", "vfat", "msdos"}));
  EXPECT_EQ(cells("ntfs"), (strings{"antfs", "ntfs3"}));
  EXPECT_EQ(cells("exfat"), (strings{NLS_MODULES, "exfat"}));
  EXPECT_EQ(cells("btrfs"), (strings{BTRFS_MODULES}));
  // One cell may name several modules: these nine names are a single string, with the helpers
  // ahead of the ext4 module that uses them. Splitting the string into separate cells would fail
  // here.
  EXPECT_EQ(cells("ext4"), (strings{"crc16 crc32c_generic crc32_generic mbcache ext2 jbd jbd2 ext3 ext4"}));
  EXPECT_TRUE(cells("swap").empty());
  EXPECT_TRUE(cells("nosuch").empty());
  // Swap is not mounted, so the list has not even a program name in it; code that runs the result
  // must test for empty first.
  EXPECT_TRUE(fs_mount_argv("swap", "D", "M").empty());
}

TEST(StorageNames, MountPointsStayOneComponentUnderTheirRoot) {
  struct row {
    // A usable label wins. Otherwise the name is the base, or disc<N>-<part> when a disc number
    // and a part are given: 0 and "part1" make disc0-part1. A disc of -1 means there is no disc
    // number.
    const char *label, *base;
    int disc;
    const char *part, *want;
    // Tells a label that was there but unusable from one that was null or empty; the latter falls
    // back to the device name without being reported as refused.
    bool refused;
  } rows[] = {
      {"music", "sda1", -1, nullptr, "/tmp/mnt/music", false},
      {"", "sda1", -1, nullptr, "/tmp/mnt/sda1", false},
      {nullptr, "part1", 0, "part1", "/tmp/mnt/disc0-part1", false},
      {"", "part2", 3, "part2", "/tmp/mnt/disc3-part2", false},
      {"My Music", "sda1", -1, nullptr, "/tmp/mnt/My Music", false},
      {"1234567890123456789012", "sda1", -1, nullptr, "/tmp/mnt/1234567890123456789012", false},
      {"12345678901234567890123", "sda1", -1, nullptr, "/tmp/mnt/sda1", true},
      {"../../etc", "sda1", -1, nullptr, "/tmp/mnt/sda1", true},
      {"..", "sda1", -1, nullptr, "/tmp/mnt/sda1", true},
      {".", "sda1", -1, nullptr, "/tmp/mnt/sda1", true},
      {"a/b", "sda1", -1, nullptr, "/tmp/mnt/sda1", true},
      {"x\ny", "sda1", -1, nullptr, "/tmp/mnt/sda1", true},
      {"-o", "sda1", -1, nullptr, "/tmp/mnt/sda1", true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.label ? r.label : "(null)");
    // Starts as the opposite of the expected answer, so the check below passes only if the
    // function really writes the flag, also when nothing was refused.
    bool refused = !r.refused;
    EXPECT_EQ(partition_mount_point(r.label, r.base, r.disc, r.part, &refused), r.want);
    EXPECT_EQ(refused, r.refused);
  }
  // The table fixes known cases; this loop asks only for properties that must hold whichever value
  // is used. It also passes null for the flag, which the function has to accept.
  for (const std::string &v : every_value()) {
    std::string mp = partition_mount_point(v.c_str(), "sda1", -1, nullptr, nullptr);
    EXPECT_EQ(mp.compare(0, 9, "/tmp/mnt/"), 0);
    // "/tmp/mnt/" is nine characters long, so a slash found from index 9 on would mean a second
    // path component.
    EXPECT_EQ(mp.find('/', 9), std::string::npos) << v;
    // 9 characters of root and at most 22 of name make 31. The table has both sides of that edge:
    // 22 digits are taken and 23 are refused.
    EXPECT_LE(mp.size(), 31u);
    EXPECT_EQ(mp.find('\n'), std::string::npos);
    // ".." has no slash and would pass the check above, yet it resolves to /tmp.
    EXPECT_NE(mp, "/tmp/mnt/..");
  }
}

TEST(StorageNames, EventPathsAndHtml) {
  EXPECT_TRUE(event_devpath_ok("/devices/platform/ehci/usb1/1-1"));
  EXPECT_TRUE(event_devpath_ok("/devices/virtual/block/loop0"));
  // These cover a path outside /devices/, ".." and "." as components, a missing leading slash, a
  // newline, and ".." as the last component, which has no slash after it to search for.
  for (const char *bad : {"/block/sda/sda1", "/devices/../../etc", "/devices/a/./b", "devices/x", "/devices/a\nb",
                          "/devices/a/.."})
    EXPECT_FALSE(event_devpath_ok(bad)) << bad;
  EXPECT_FALSE(event_devpath_ok(nullptr));
  // The & of an entity just written must not be escaped again: "<" becomes "&lt;" and not
  // "&amp;lt;".
  EXPECT_EQ(html_escape("<script>\"a\" & 'b'</script>"),
            "&lt;script&gt;&quot;a&quot; &amp; &#39;b&#39;&lt;/script&gt;");
}

// Plans are made from settings alone, so the tests fill an in-memory nvram, call survey_raids and
// compare the steps as text. No command is run and no disc is touched.
class RaidPlan : public ::testing::Test {
 protected:
  void SetUp() override { nvram_use_memory(); }
  // Writes all six settings of one index, so a second call for that index leaves none of these six
  // over from the row before. The compression and dedup settings are not among them; a test that
  // uses those sets them itself.
  void array(int i, const char *members, const char *type, const char *level, const char *name,
             const char *fs = "", const char *done = "0") {
    // The string returned lives until the end of the full expression, so its c_str() stays valid
    // for the nvram_set call it is passed to.
    auto k = [i](const char *f) { return std::string(f) + std::to_string(i); };
    nvram_set(k("raid").c_str(), members);
    nvram_set(k("raidtype").c_str(), type);
    nvram_set(k("raidlevel").c_str(), level);
    nvram_set(k("raidname").c_str(), name);
    nvram_set(k("raidfs").c_str(), fs);
    nvram_set(k("raiddone").c_str(), done);
  }
  // Renders one step per line in plan order, so a single string comparison covers order, arguments
  // and kind. A kind without a branch here prints nothing and would go unnoticed.
  static std::string runs(const std::vector<raid_step> &steps) {
    std::string s;
    for (const raid_step &st : steps) {
      // In the plans below the mark appears on the commands that create or format, and not on the
      // umount, stop and destroy commands ahead of them, which may well have nothing to act on.
      if (st.kind == raid_step::RUN) s += joined(st.argv) + (st.counts ? " [counts]" : "") + "\n";
      if (st.kind == raid_step::WRITE) s += "write " + st.path + " " + st.value + "\n";
      if (st.kind == raid_step::REREAD) s += "reread " + st.path + "\n";
      if (st.kind == raid_step::SETTING) s += "set " + st.path + "=" + st.value + "\n";
      if (st.kind == raid_step::RC_USB) s += "rc_usb\n";
      if (st.kind == raid_step::MKDIR) s += "mkdir " + st.path + "\n";
    }
    return s;
  }
};

TEST_F(RaidPlan, MdLevelOneExt4IsCreatedFormattedAndMounted) {
  array(0, "/dev/sda /dev/sdb", "md", "1", "data", "ext4");
  raid_survey s = survey_raids();
  ASSERT_EQ(s.arrays.size(), 1u);
  // Order matters: members are unmounted and an old array or pool of the same name is taken down
  // before mdadm claims the discs, and the filesystem goes onto /dev/md0 only once that exists.
  // The members are read again at the end.
  EXPECT_EQ(runs(raid_create_steps(s.arrays[0])),
            "umount /dev/sda\numount /dev/sdb\numount /dev/md0\nmdadm --stop /dev/md0\nzpool destroy data\n"
            "mdadm --create --assume-clean /dev/md0 --level=1 --raid-devices=2 --run /dev/sda /dev/sdb [counts]\n"
            "mkfs.ext4 -F -E lazy_itable_init=1 -L data /dev/md0 [counts]\n"
            "reread /dev/sda\nreread /dev/sdb\n");
  // The array is assembled before its md settings are written, the directory is made and the
  // filesystem checked before the mount, and the settings for rc_usb are in place before it runs.
  EXPECT_EQ(runs(raid_bringup_steps(s.arrays[0])),
            "write /sys/block/sda/device/queue_depth 1\nwrite /sys/block/sdb/device/queue_depth 1\n"
            "mdadm --assemble /dev/md0 /dev/sda /dev/sdb\nwrite /sys/block/md0/md/stripe_cache_size 32768\n"
            "mkdir /tmp/mnt/data\nfsck.ext4 -p /dev/md0\n"
            "mount -t ext4 /dev/md0 -o init_itable=0,nobarrier,noatime,nobh,nodiratime,barrier=0 /tmp/mnt/data\n"
            "set usb_reason=md_raid_add\nset usb_dev=data\nrc_usb\n");
  std::vector<raid_module_group> g = raid_module_groups(s, 2);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].log, "MD raid modules successfully loaded\n");
  EXPECT_EQ(g[1].log, "EXT4 modules successfully loaded\n");
}

// Level 5 and the name N stay fixed while the filesystem varies. N serves as label and as
// directory; for zfs it is the pool name as well, and the pool is mounted by name and not by
// device.
TEST_F(RaidPlan, MdFormatsAndMountsByFilesystem) {
  struct row {
    const char *fs, *mkfs, *mount;
  } rows[] = {
      {"ext2", "mkfs.ext2 -F -E lazy_itable_init=1 -L N /dev/md0",
       "mount -t ext2 /dev/md0 -o nobarrier,noatime,nobh,nodiratime,barrier=0 /tmp/mnt/N"},
      {"xfs", "mkfs.xfs -f -L N /dev/md0", "mount -t xfs /dev/md0 /tmp/mnt/N"},
      {"btrfs", "mkfs.btrfs -f -L N /dev/md0", "mount -t btrfs /dev/md0 /tmp/mnt/N"},
      {"exfat", "mkfs.exfat -n N /dev/md0", "mount -t exfat -o iocharset=utf8 /dev/md0 /tmp/mnt/N"},
      {"fat32", "mkfs.fat -F 32 -n N /dev/md0", "mount -t vfat -o iocharset=utf8 /dev/md0 /tmp/mnt/N"},
      {"ntfs", "mkfs.ntfs -Q -F -L N /dev/md0", "mount -t ntfs3 -o nls=utf8,noatime /dev/md0 /tmp/mnt/N"},
      {"zfs", "zpool create -f -m /tmp/mnt/N N /dev/md0", "zfs mount N"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.fs);
    array(0, "/dev/sda /dev/sdb", "md", "5", "N", r.fs);
    raid_survey s = survey_raids();
    ASSERT_EQ(s.arrays.size(), 1u);
    // Including the mark and the newline ties the match to the end of the line, so an extra
    // trailing argument would fail it.
    EXPECT_NE(runs(raid_create_steps(s.arrays[0])).find(std::string(r.mkfs) + " [counts]\n"), std::string::npos);
    EXPECT_NE(runs(raid_bringup_steps(s.arrays[0])).find(std::string(r.mount) + "\n"), std::string::npos);
  }
}

TEST_F(RaidPlan, ZfsPoolAndBtrfsArray) {
  array(0, "/dev/sda /dev/sdb /dev/sdc /dev/sdd", "zfs", "z3", "tank");
  nvram_set("raidlz0", "gzip");
  nvram_set("raidlzlevel0", "9");
  nvram_set("raiddedup0", "1");
  array(1, "/dev/sdc /dev/sdd", "btrfs", "1", "pool2");
  nvram_set("raidlz1", "gzip");
  nvram_set("raidlzlevel1", "3");
  raid_survey s = survey_raids();
  ASSERT_EQ(s.arrays.size(), 2u);
  std::string c = runs(raid_create_steps(s.arrays[0]));
  EXPECT_NE(c.find("zpool create -f -m /tmp/mnt/tank tank raidz3 /dev/sda /dev/sdb /dev/sdc /dev/sdd [counts]\n"),
            std::string::npos);
  std::string b = runs(raid_bringup_steps(s.arrays[0]));
  // The pool has to be imported before the commands that name it can work. Unlike the md plan,
  // usb_dev holds the member list here and not the array's name.
  EXPECT_EQ(b,
            "mkdir /tmp/mnt/tank\nzpool import -a -d /dev\nzpool upgrade tank\nzfs set checksum=blake3 tank\n"
            "zfs mount tank\nzfs set compression=gzip-9 tank\nzfs set dedup=on tank\nset usb_reason=zfs_pool_add\n"
            "set usb_dev=/dev/sda /dev/sdb /dev/sdc /dev/sdd\nrc_usb\n");
  EXPECT_EQ(runs(raid_create_steps(s.arrays[1])).find("mkfs.btrfs -f -d raid1 /dev/sdc /dev/sdd [counts]\n") !=
                std::string::npos,
            true);
  // A Btrfs array is mounted through its first member. The setting gzip with level 3 turns into
  // zlib:3, as Btrfs calls that method zlib.
  EXPECT_NE(runs(raid_bringup_steps(s.arrays[1])).find("mount -t btrfs -o compress=zlib:3 /dev/sdc /tmp/mnt/pool2\n"),
            std::string::npos);
  std::vector<raid_module_group> g = raid_module_groups(s, 2);
  ASSERT_EQ(g.size(), 2u);
  // The 2 passed to raid_module_groups comes back as the module's thread parameter and in the log
  // text.
  EXPECT_EQ(joined(g[0].direct), "insmod zfs zvol_threads=2");
  EXPECT_EQ(g[0].log, "ZFS modules successfully loaded (2 threads)\n");
  EXPECT_EQ(g[1].log, "BTRFS modules successfully loaded\n");
}

TEST_F(RaidPlan, CompressionWords) {
  struct row {
    // One pair of settings is tried on both kinds of array. A level out of range is dropped and
    // the method kept: gzip 10 gives plain gzip, and zstd 19 keeps its level for ZFS but loses it
    // for Btrfs. A word ZFS lacks gives off; an empty btrfs column means no -o option.
    const char *lz, *level, *zfs, *btrfs;
  } rows[] = {
      {"lz4", "0", "compression=lz4", ""},         {"zle", "0", "compression=zle", ""},
      {"lzjb", "0", "compression=lzjb", ""},       {"gzip", "0", "compression=gzip", "compress=zlib"},
      {"gzip", "10", "compression=gzip", "compress=zlib"},
      {"zstd", "19", "compression=zstd-19", "compress=zstd"},
      {"zstd", "20", "compression=zstd", "compress=zstd"},
      {"lzo", "0", "compression=off", "compress=lzo"}, {"x;y", "0", "compression=off", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.lz) + " " + r.level);
    array(0, "/dev/sda /dev/sdb", "zfs", "1", "tank");
    nvram_set("raidlz0", r.lz);
    nvram_set("raidlzlevel0", r.level);
    array(1, "/dev/sdc /dev/sdd", "btrfs", "0", "b");
    nvram_set("raidlz1", r.lz);
    nvram_set("raidlzlevel1", r.level);
    raid_survey s = survey_raids();
    ASSERT_EQ(s.arrays.size(), 2u);
    // The closing " tank" matters: without it an expected compression=gzip would also match
    // compression=gzip-9.
    EXPECT_NE(runs(raid_bringup_steps(s.arrays[0])).find(std::string("zfs set ") + r.zfs + " tank\n"),
              std::string::npos);
    std::string want = *r.btrfs ? std::string("mount -t btrfs -o ") + r.btrfs + " /dev/sdc /tmp/mnt/b\n"
                                : std::string("mount -t btrfs /dev/sdc /tmp/mnt/b\n");
    EXPECT_NE(runs(raid_bringup_steps(s.arrays[1])).find(want), std::string::npos);
  }
}

TEST_F(RaidPlan, DoneArraysAreOnlyBroughtUpAndArrayZeroDecidesThereAreAny) {
  // Index 0 has no members, and that alone makes the survey report nothing, although index 1 is
  // complete.
  array(0, "", "md", "1", "data", "ext4");
  array(1, "/dev/sda /dev/sdb", "md", "1", "data1", "ext4");
  raid_survey s = survey_raids();
  EXPECT_FALSE(s.any);
  EXPECT_TRUE(s.arrays.empty());
  array(0, "/dev/sda /dev/sdb", "md", "1", "data", "ext4", "1");
  s = survey_raids();
  ASSERT_EQ(s.arrays.size(), 2u);
  EXPECT_TRUE(s.arrays[0].done);
  EXPECT_FALSE(s.arrays[1].done);
  // fscheck: a scrub for a pool, "check" for an md array at its index.
  EXPECT_EQ(runs(raid_check_steps(s)),
            "write /sys/block/md0/md/sync_action check\nwrite /sys/block/md1/md/sync_action check\n");
}

TEST_F(RaidPlan, UnusableArraysAreLeftAloneWithTheirKey) {
  struct row {
    // The note is only the beginning of the expected message. An empty note marks a row that must
    // be accepted: zfs is a valid filesystem on an md array.
    const char *members, *type, *level, *name, *fs, *note;
  } rows[] = {
      {"/dev/sda -o", "md", "1", "d", "ext4", "raid0: a member is not a device path"},
      {"/dev/sda --run", "md", "1", "d", "ext4", "raid0: a member is not a device path"},
      {"/dev/sda /tmp/x", "md", "1", "d", "ext4", "raid0: a member is not a device path"},
      {"/dev/../etc/passwd", "md", "1", "d", "ext4", "raid0: a member is not a device path"},
      {"/dev/sda$(reboot)", "md", "1", "d", "ext4", "raid0: a member is not a device path"},
      {"/dev/sda /dev/sdb", "md", "1 --force", "d", "ext4", "raidlevel0: not an MD level"},
      {"/dev/sda /dev/sdb", "md", "1", "d", "ext4 -O x", "raidfs0: not a filesystem arrays are made with"},
      {"/dev/sda /dev/sdb", "lvm", "1", "d", "ext4", "raidtype0: not md, btrfs or zfs"},
      {"/dev/sda /dev/sdb", "btrfs", "2", "d", "", "raidlevel0: not a Btrfs level"},
      {"/dev/sda /dev/sdb", "zfs", "z2", "d", "", "raidlevel0: not a ZFS level"},
      {"/dev/sda /dev/sdb", "md", "1", "../etc", "ext4", "raidname0: not a name for a mount directory"},
      {"/dev/sda /dev/sdb", "md", "1", "", "ext4", "raidname0: not a name for a mount directory"},
      {"/dev/sda /dev/sdb", "md", "1", "-rf", "ext4", "raidname0: not a name for a mount directory"},
      {"/dev/sda /dev/sdb", "zfs", "1", "my pool", "", "raidname0: not a name for a mount directory and pool"},
      {"/dev/sda /dev/sdb", "md", "1", "d", "zfs", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.members) + "|" + r.level + "|" + r.name + "|" + r.fs);
    array(0, r.members, r.type, r.level, r.name, r.fs);
    raid_survey s = survey_raids();
    if (!*r.note) {
      EXPECT_EQ(s.arrays.size(), 1u);
      continue;
    }
    EXPECT_TRUE(s.arrays.empty());
    ASSERT_EQ(s.notes.size(), 1u);
    EXPECT_EQ(s.notes[0].compare(0, strlen(r.note), r.note), 0) << s.notes[0];
  }
  // Two arrays of one name: the second is left alone (its creation would
  // destroy the first one's pool).
  array(0, "/dev/sda /dev/sdb", "zfs", "1", "tank");
  array(1, "/dev/sdc /dev/sdd", "zfs", "1", "tank");
  raid_survey s = survey_raids();
  ASSERT_EQ(s.arrays.size(), 1u);
  EXPECT_EQ(s.notes.size(), 1u);
  // Every hostile value as a name or a member: never an argument that
  // starts with '-' or holds a newline, never a path out of /tmp/mnt.
  for (const std::string &v : every_value()) {
    // The same value is tried as second member and as name. Index 1 still holds the tank pool from
    // above, so its plans can pass through these checks too.
    array(0, ("/dev/sda " + v).c_str(), "md", "1", v.c_str(), "ext4");
    for (const raid_array &a : survey_raids().arrays) {
      for (std::vector<raid_step> plan : {raid_create_steps(a), raid_bringup_steps(a)})
        for (const raid_step &st : plan) {
          // Starts at 1 because argv[0] is the program. A value beginning with '-' must not turn
          // up as an argument of its own, where the program would read it as an option.
          for (size_t i = 1; i < st.argv.size(); ++i) {
            bool option_like = !v.empty() && v[0] == '-';
            EXPECT_FALSE(option_like && st.argv[i] == v) << v;
            EXPECT_EQ(st.argv[i].find('\n'), std::string::npos);
          }
          if (st.kind == raid_step::MKDIR) {
            EXPECT_EQ(st.path.find('/', 9), std::string::npos) << st.path;
          }
        }
    }
  }
}
}  // namespace

namespace {
// The number of optional fields before the lone "-" varies: none in the first line, two in the
// second. Type and source must therefore be found from the separator and not by column. The line
// without the fields and the one whose device number is "x" are skipped without losing the others.
TEST(MountTable, FieldsAfterTheSeparatorAndEscapesUndone) {
  std::vector<mount_entry> t = parse_mountinfo(
      "59 99 7:12 / /tmp/mnt/sdl0 rw,noatime - ext4 /dev/sdl0 rw\n"
      "60 99 0:47 / /tmp/mnt/My\\040Music rw shared:1 master:2 - btrfs /dev/sdc1 rw,subvol=/\n"
      "broken line\n"
      "61 99 x / /a rw - ext4 /dev/x rw\n");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].source, "/dev/sdl0");
  EXPECT_EQ(t[0].target, "/tmp/mnt/sdl0");
  EXPECT_EQ(t[0].fstype, "ext4");
  EXPECT_EQ(t[0].dev, makedev(7, 12));
  EXPECT_EQ(t[1].source, "/dev/sdc1");
  // The kernel writes a space in a path as the four characters \040, which must be turned back
  // before the path can be compared or used.
  EXPECT_EQ(t[1].target, "/tmp/mnt/My Music");
  EXPECT_EQ(t[1].fstype, "btrfs");
}
}  // namespace
