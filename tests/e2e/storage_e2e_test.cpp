// Storage with the real binary in the sandbox, on real filesystem images
// (setup.d/disks.sh, setup.d/flash.sh): the USB path with its disc and two
// partitions, the disk arrays (MD through the mdadm stand-in, Btrfs for
// real, ZFS recorded), and the flash partition. One sandbox run each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace {
bool has(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

int count(const std::string &hay, const std::string &needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

const char kCommon[] = R"SH(
set -u
sec() { echo "# $1"; }
svc() { command service "$@" >/dev/null 2>>/sandbox/service.err; }
mi() { awk '{for (i = 7; i <= NF; i++) if ($i == "-") { print $(i+2), $5, $(i+1); break }}' /proc/self/mountinfo; }
)SH";

const char kUsbScript[] = R"SH(
nvram set usb_automnt=1 >/dev/null
DP=/devices/platform/ehci-platform/usb1/1-1/1-1:1.0
disktool usb 0 $DP ext4 one ext2 two
usb() { TYPE=$1 INTERFACE=${2:-} ACTION=$3 DEVPATH=$DP svc hotplug_usb start; }
: >/sandbox/trace
usb 8/5/80 "" add
TYPE=8/6/80 ACTION=add DEVPATH=/devices/../../tmp svc hotplug_usb start
sec ignored; wc -l </sandbox/trace
t0=$(date +%s%N)
usb 0/0/0 8/6/80 add
t1=$(date +%s%N)
sec waited; [ $(( (t1 - t0) / 1000000 )) -ge 1000 ] && echo yes || echo no
sec mounts; mi | grep scsi | sort
sec links; for l in /tmp$DP/*; do echo "${l##*/} $(readlink "$l")"; done
sec dirs; ls /tmp/mnt
sec info; ls /tmp/disk
sec dump; cat /tmp/disktype.dump
sec remove
usb 8/6/80 "" remove
mi | grep scsi || true
sec end
)SH";

TEST(StorageUsb, DiscAndTwoPartitionsMountedLinkedAndRemoved) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string dir = e2e_tmpdir("storage-usb");
  cmd_result r = run_in_sandbox({"bash", "-c", std::string(kCommon) + kUsbScript},
                                {"--out", dir, "--setup", "disks", "--env", "SERVICE_SETTLE_SECONDS=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string &out = r.out;
  std::string trace = slurp(dir + "/trace"), messages = slurp(dir + "/messages");
  // Another class, and a path out of /devices: nothing runs.
  EXPECT_EQ(section_text(out, "ignored"), "0\n");
  EXPECT_TRUE(has(messages, "USB event with DEVPATH /devices/../../tmp ignored")) << messages;
  // TYPE 0/0/0 takes the interface's class; the add waits for the device.
  EXPECT_EQ(section_text(out, "waited"), "yes\n");
  const std::string lun = "/dev/scsi/host0/bus0/target0/lun0/";
  EXPECT_EQ(section_text(out, "mounts"),
            lun + "part1 /tmp/mnt/disc0-part1 ext4\n" + lun + "part2 /tmp/mnt/disc0-part2 ext4\n");
  EXPECT_EQ(section_text(out, "links"), "part1 /tmp/mnt/disc0-part1\npart2 /tmp/mnt/disc0-part2\n");
  EXPECT_EQ(section_text(out, "dirs"), "disc0-part1\ndisc0-part2\n");
  // Each partition's disktype file, and its status lines by base name.
  EXPECT_EQ(section_text(out, "info"), "disc0-part1\ndisc0-part2\npart1\npart2\n");
  // The disc feeds the dump only; the dump is not rebuilt from disc files.
  std::string dump = section_text(out, "dump");
  EXPECT_EQ(dump.compare(0, 16, "<b>Disk 0:</b>\n\n"), 0) << dump;
  EXPECT_TRUE(has(dump, "DOS/MBR partition map\n")) << dump;
  EXPECT_TRUE(has(dump, "<b>Mountpoints:</b>\n")) << dump;
  EXPECT_FALSE(has(trace, lun + "disc /tmp/mnt"));
  // Removal unmounts both partitions through the links.
  EXPECT_EQ(section_text(out, "remove"), "");
  EXPECT_TRUE(has(messages, lun + "part1 unmounted from /tmp/mnt/disc0-part1")) << messages;
  // The set-up's teardown left no loop device behind.
  cmd_result loops = run_cmd({"losetup", "-a"});
  EXPECT_FALSE(has(loops.out, dir)) << loops.out;
}

const char kRaidScript[] = R"SH(
for d in sdx sdy sdv sdw; do disktool raw $d 320; done
nvram set raid0="/dev/sdx /dev/sdy" set raidtype0=md set raidlevel0=1 set raidfs0=ext4 set raidname0=data \
  set raiddone0=0 >/dev/null
nvram set raid1="/dev/sdv /dev/sdw" set raidtype1=btrfs set raidlevel1=1 set raidname1=pool set raiddone1=0 \
  set raidlz1=zstd >/dev/null
nvram set raid2="/dev/sdt /dev/sdu /dev/sdp /dev/sdq" set raidtype2=zfs set raidlevel2=z3 set raidname2=tank \
  set raidlz2=gzip set raidlzlevel2=9 set raiddone2=0 >/dev/null
# No mkfs.apfs here: its creation fails and the array stays to be made.
nvram set raid3="/dev/sdx" set raidtype3=md set raidlevel3=0 set raidfs3=apfs set raidname3=mac set raiddone3=0 >/dev/null
# The same name as array 0: left alone.
nvram set raid4="/dev/sdv" set raidtype4=md set raidlevel4=0 set raidfs4=ext4 set raidname4=data >/dev/null
svc raid start
sec mounts; mi | grep /tmp/mnt | sort
sec done; for i in 0 1 2 3 4; do echo "$i=$(nvram get raiddone$i)"; done
sec queue; cat /sys/block/sdx/device/queue_depth; echo; cat /sys/block/md0/md/stripe_cache_size; echo
umount /tmp/mnt/data /tmp/mnt/pool
svc raid start
sec again; mi | grep /tmp/mnt | sort
svc fscheck main
sec check; cat /sys/block/md0/md/sync_action; echo
sec end
)SH";

TEST(StorageRaid, CreatedOnceThenAssembledMountedAndChecked) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string dir = e2e_tmpdir("storage-raid");
  cmd_result r = run_in_sandbox({"bash", "-c", std::string(kCommon) + kRaidScript}, {"--out", dir, "--setup", "disks"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string &out = r.out;
  std::string trace = slurp(dir + "/trace"), stubs = slurp(dir + "/stubs.log"), messages = slurp(dir + "/messages");
  // md level 1 with ext4 on /tmp/mnt/data, Btrfs raid1 through its first member.
  const std::string mounted = "/dev/md0 /tmp/mnt/data ext4\n/dev/sdv /tmp/mnt/pool btrfs\n";
  EXPECT_EQ(section_text(out, "mounts"), mounted);
  EXPECT_EQ(section_text(out, "again"), mounted);
  EXPECT_EQ(section_text(out, "done"), "0=1\n1=1\n2=1\n3=0\n4=\n");
  EXPECT_EQ(section_text(out, "queue"), "1\n32768\n");
  EXPECT_EQ(section_text(out, "check"), "check\n");
  // Created once, then only assembled.
  EXPECT_EQ(count(stubs, "mdadm --create --assume-clean /dev/md0 --level=1 --raid-devices=2 --run /dev/sdx /dev/sdy\n"),
            1);
  EXPECT_EQ(count(stubs, "mdadm --assemble /dev/md0 /dev/sdx /dev/sdy\n"), 2);
  EXPECT_EQ(count(trace, "mkfs.ext4 -F -E lazy_itable_init=1 -L data /dev/md0 => 0"), 1);
  EXPECT_EQ(count(trace, "fsck.ext4 -p /dev/md0 => 0"), 2);
  EXPECT_EQ(count(trace, "mkfs.btrfs -f -d raid1 /dev/sdv /dev/sdw => 0"), 1);
  EXPECT_EQ(count(trace, "mount -t btrfs -o compress=zstd /dev/sdv /tmp/mnt/pool => 0"), 2);
  // The pool's commands as the tables give them.
  for (const char *z : {"zpool destroy tank\n", "zpool create -f -m /tmp/mnt/tank tank raidz3 /dev/sdt /dev/sdu /dev/sdp /dev/sdq\n",
                        "zpool import -a -d /dev\n", "zpool upgrade tank\n", "zfs set checksum=blake3 tank\n",
                        "zfs mount tank\n", "zfs set compression=gzip-9 tank\n", "zfs set dedup=off tank\n"})
    EXPECT_TRUE(has(stubs, z)) << z;
  EXPECT_TRUE(has(stubs, "insmod zfs zvol_threads=")) << stubs;
  for (const char *m : {"MD raid modules successfully loaded", "ZFS modules successfully loaded (",
                        "BTRFS modules successfully loaded", "EXT4 modules successfully loaded",
                        "APFS modules successfully loaded"})
    EXPECT_TRUE(has(messages, m)) << m;
  // The failed creation: logged, not brought up; the duplicate name refused.
  EXPECT_TRUE(has(messages, "array 3 (mac) was not created, not brought up")) << messages;
  EXPECT_FALSE(has(stubs, "mdadm --assemble /dev/md3"));
  EXPECT_TRUE(has(messages, "raidname4: the same name as array 0")) << messages;
  EXPECT_FALSE(has(stubs, "/dev/md4"));
  // Only array 0's members get the standby time and the read-ahead.
  EXPECT_TRUE(has(stubs, "hdparm -S 242 /dev/sdx\n"));
  EXPECT_FALSE(has(stubs, "hdparm -S 242 /dev/sdv\n"));
  EXPECT_TRUE(has(trace, "restart_f transmission"));
  EXPECT_TRUE(has(messages, "start checking MD Raid")) << messages;
}

const char kFlashScript[] = R"SH(
flash() { mi | grep '^/dev/mtdblock' || true; }
nvram set enable_jffs2=0 >/dev/null; svc jffs2 start
sec off; nvram get jffs_mounted; flash
nvram set enable_jffs2=1 set clean_jffs2=1 >/dev/null; svc jffs2 start
sec clean; nvram get jffs_mounted; nvram get clean_jffs2; grep -c '^clean_jffs2=0$' /nvram/nvram.txt; flash
touch /jffs/keep
svc jffs2 stop
sec stop; nvram get jffs_mounted; flash
svc jffs2 start
sec again; nvram get jffs_mounted; ls /jffs/keep; flash
echo 1 >/run/sandbox/stub-status/mtd
svc jffs2 start
sec unlock_failed; nvram get jffs_mounted; flash
rm /run/sandbox/stub-status/mtd
SERVICE_BOARD=mt7621 svc jffs2 start
sec jffs2; nvram get jffs_mounted; flash
sec end
)SH";

TEST(StorageFlash, PartitionMountedErasedAndUnmounted) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string dir = e2e_tmpdir("storage-flash");
  cmd_result r = run_in_sandbox({"bash", "-c", std::string(kCommon) + kFlashScript},
                                {"--out", dir, "--setup", "flash", "--flash", e2e_tmpdir("storage-flash-nvram")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string &out = r.out;
  std::string stubs = slurp(dir + "/stubs.log"), messages = slurp(dir + "/messages");
  const std::string on = "/dev/mtdblock/3 /jffs ext2\n";
  EXPECT_EQ(section_text(out, "off"), "0\n");
  // The erase request is committed as consumed before the erase.
  EXPECT_EQ(section_text(out, "clean"), "1\n0\n1\n" + on);
  EXPECT_TRUE(has(stubs, "mtd erase orvan\nflash_erase /dev/mtd3 0 0\n")) << stubs;
  EXPECT_EQ(section_text(out, "stop"), "0\n");
  EXPECT_EQ(section_text(out, "again"), "1\n/jffs/keep\n" + on);
  EXPECT_TRUE(has(stubs, "mtd unlock orvan\n"));
  // The unlock failed: mounted, not counted as in use.
  EXPECT_EQ(section_text(out, "unlock_failed"), "0\n" + on);
  // A router board's jffs2 mount, which this kernel refuses for real.
  EXPECT_EQ(section_text(out, "jffs2"), "0\n" + on);
  EXPECT_TRUE(has(messages, "mount of /dev/mtdblock/6 on /jffs (jffs2) failed")) << messages;
}
}  // namespace
