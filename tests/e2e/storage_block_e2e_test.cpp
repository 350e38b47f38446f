// Storage hotplug with the real binary in the sandbox, on real filesystem
// images (setup.d/disks.sh): block events for each kind of filesystem, the
// mount commands and their retries as the kernel answers them, the HTML
// information files, the run-on-mount script, the settings backup, removal,
// and hostile labels and event paths. One sandbox run for the block path.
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

const char kBlockScript[] = R"SH(
set -u
sec() { echo "# $1"; }
svc() { command service "$@" >/dev/null 2>>/sandbox/service.err; }
dp() { echo "/devices/pci0000:00/0000:00:1d.0/usb2/2-1/host4/target4:0:0/4:0:0:0/block/${1:0:3}/$1"; }
block() { DEVPATH=$(dp "$2") ACTION=$1 svc hotplug_block start; }
# The mount table as "source target type" (the optional fields skipped).
mi() { awk '{for (i = 7; i <= NF; i++) if ($i == "-") { print $(i+2), $5, $(i+1); break }}' /proc/self/mountinfo; }
# Files put on an image before its event (a temporary mount of our own).
put() {
  local dev=$1 path=$2 mode=$3 src=$4
  mkdir -p /run/put; mount "$dev" /run/put
  mkdir -p "/run/put/$(dirname "$path")"; cp "$src" "/run/put/$path"; chmod "$mode" "/run/put/$path"
  umount /run/put
}
nvram set usb_automnt=1 set sda1_label=music set drive_ra=512 >/dev/null
disktool part sda1 ext4 music
disktool part sdb1 xfs xfsvol
disktool part sdc1 btrfs bvol
disktool part sdd1 fat16 FAT16VOL
disktool part sde1 fat32 FAT32VOL
disktool part sdf1 exfat exvol
disktool part sdg1 ntfs ntvol
disktool part sdh1 swap
disktool part sdi1 ext4 opt
disktool disc sdk ext4 root swap ""
printf '#!/bin/sh\necho "started $1" >>/sandbox/opt-ran\n' >/run/S50mark
put /dev/sdi1 etc/init.d/S50mark 0755 /run/S50mark
printf '#!/bin/sh\necho "$1 $PATH $LD_LIBRARY_PATH" >>/sandbox/onmount.log\n' >/jffs/onmount.sh
chmod 0700 /jffs/onmount.sh
nvram set usb_runonmount=/jffs/onmount.sh >/dev/null
nvram set rc_usb='#!/bin/sh
echo "$1 $2" >>/sandbox/rc_usb.log' >/dev/null
# A settings backup on sdc1 (whole, as a commit writes it) and a damaged one on sdb1.
nvram set restored_from=backup >/dev/null; nvram commit >/dev/null
cp /nvram/nvram.txt /run/good.bin
head -c 40 /run/good.bin >/run/bad.bin; echo 'zz=1' >>/run/bad.bin
nvram unset restored_from >/dev/null
put /dev/sdb1 nvrambak.bin 0644 /run/bad.bin
put /dev/sdc1 nvrambak.bin 0644 /run/good.bin
: >/sandbox/trace
for n in sda1 sdb1 sdc1 sdd1 sde1 sdf1 sdg1 sdh1 sdi1 sdk sdk1; do
  block add $n
  echo "$n" >>/run/order
done
sec mounts; mi | grep '^/dev/sd' | sort
sec dirs; ls /tmp/mnt
sec sda1; cat /tmp/disk/sda1
sec sdk; cat /tmp/disk/sdk
sec dump; cat /tmp/disktype.dump
sec opt; cat /sandbox/opt-ran 2>/dev/null
sec onmount; cat /sandbox/onmount.log
sec restore; echo "restored_from=$(nvram get restored_from) hash=$(nvram get backup_hash) md5=$(md5sum </run/good.bin | cut -c1-32)"
sec readahead; cat /sys/block/sda/queue/read_ahead_kb; echo
sec replug
block remove sdc1; block add sdc1
grep -c 'settings restored' /sandbox/messages
sec remove
block remove sda1; block remove sdi1
mi | grep -E '^/dev/sd[ai]1 ' || true
sec hostile
i=0
for label in '../../etc' 'a/b' $'x\ny' '<script>' '$(reboot)' '-o' '..' 'a-name-that-is-too-long-for-it'; do
  n=sdl$i; i=$((i+1))
  disktool part "$n" ext4
  nvram set "${n}_label=$label" >/dev/null
  block add "$n"
done
disktool part sdr1 btrfs 'x" opt <script>$(reboot)'
block add sdr1
DEVPATH=/devices/../../tmp/sdm1 ACTION=add svc hotplug_block start
DEVPATH=/block/sdm/sdm1 ACTION=add svc hotplug_block start
nvram set drive_ra='1;reboot' >/dev/null
disktool part sds1 ext4; block add sds1
mi | grep -E '^/dev/sd[lrs]' | cut -d' ' -f1,2 | sort
sec hostile_files
cat /tmp/disk/sdr1 /tmp/disktype.dump | grep -c '<script>' || true
grep -c '&lt;script&gt;' /tmp/disk/sdr1
sec concurrent
disktool part sdt1 ext4; disktool part sdu1 ext4
block add sdt1 & block add sdu1 & wait
mi | grep -E '^/dev/sd[tu]1 ' | cut -d' ' -f1,2 | sort
grep -c '/dev/sd[tu]1</b> mounted to' /tmp/disktype.dump
sec end
)SH";

TEST(StorageBlock, EachFilesystemItsMountAndTheRecords) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string dir = e2e_tmpdir("storage-block");
  cmd_result r = run_in_sandbox({"bash", "-c", kBlockScript},
                                {"--out", dir, "--setup", "disks", "--env", "SERVICE_SETTLE_SECONDS=0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string &out = r.out;
  std::string trace = slurp(dir + "/trace"), stubs = slurp(dir + "/stubs.log"), messages = slurp(dir + "/messages");

  // What the kernel mounted, where: ext4 by its label setting, xfs and btrfs
  // by name, the whole disc's partition; "opt" on /opt. FAT, exFAT and NTFS
  // are refused by this kernel, so their retries ran and nothing is there.
  EXPECT_EQ(section_text(out, "mounts"),
            "/dev/sda1 /tmp/mnt/music ext4\n/dev/sdb1 /tmp/mnt/sdb1 xfs\n/dev/sdc1 /tmp/mnt/sdc1 btrfs\n"
            "/dev/sdi1 /opt ext4\n/dev/sdk1 /tmp/mnt/sdk1 ext4\n");
  // The swap partition gets no directory; the disc itself none either.
  EXPECT_EQ(section_text(out, "dirs"), "music\nsdb1\nsdc1\nsdd1\nsde1\nsdf1\nsdg1\nsdi1\nsdk1\n");
  struct mount_row {
    const char *line;
    int times;
  } rows[] = {
      {"/bin/mount -t ext4 -o init_itable=0,nobarrier,noatime,nobh,nodiratime,barrier=0 /dev/sda1 /tmp/mnt/music => 0", 1},
      {"/bin/mount -t xfs /dev/sdb1 /tmp/mnt/sdb1 => 0", 1},
      {"/bin/mount -t vfat -o iocharset=utf8 /dev/sdd1 /tmp/mnt/sdd1 => 32", 1},
      {"/bin/mount /dev/sdd1 /tmp/mnt/sdd1 => 32", 1},
      {"/bin/mount -t vfat -o iocharset=utf8 /dev/sde1 /tmp/mnt/sde1 => 32", 1},
      {"/bin/mount -t exfat -o iocharset=utf8 /dev/sdf1 /tmp/mnt/sdf1 => 32", 1},
      {"/bin/mount /dev/sdf1 /tmp/mnt/sdf1 => 32", 1},
      {"/bin/mount -t ntfs3 -o nls=utf8,noatime /dev/sdg1 /tmp/mnt/sdg1 => 32", 4},
      {"ntfsfix -d /dev/sdg1 => ", 2},
      {"/bin/mount -t ext4 -o init_itable=0,nobarrier,noatime,nobh,nodiratime,barrier=0 /dev/sdi1 /opt => 0", 1},
      {"/bin/mount -t ext4 -o init_itable=0,nobarrier,noatime,nobh,nodiratime,barrier=0 /dev/sdi1 /tmp/mnt/sdi1", 0},
      {"/sbin/swapon /dev/sdh1 => 0", 1},
      {"/bin/mount -t btrfs /dev/sdc1 /tmp/mnt/sdc1 => 0", 2},
  };
  for (const mount_row &m : rows) EXPECT_EQ(count(trace, m.line), m.times) << m.line << "\n" << trace;
  // Modules per word, each cell one insmod run (the stubs' log).
  for (const char *m : {"insmod ext4", "insmod xfs", "insmod btrfs", "insmod vfat", "insmod msdos", "insmod exfat",
                        "insmod ntfs3", "insmod antfs", "insmod nls_utf8"})
    EXPECT_TRUE(has(stubs, std::string(m) + "\n")) << m;
  EXPECT_TRUE(has(stubs, "hdparm -S 242 /dev/sda1\n"));
  EXPECT_TRUE(has(trace, "blockdev --setra 512 /dev/sda1 => 0"));
  // The storage services stop before the mount and start after it; the
  // user's USB script is called with the new mount.
  size_t stop = trace.find("stopservice transmission"), mnt = trace.find("/dev/sda1 /tmp/mnt/music"),
         start = trace.find("startservice transmission -f");
  EXPECT_TRUE(stop < mnt && mnt < start) << trace;
  EXPECT_TRUE(has(trace, "startservice run_rc_usb -f => 0"));
  std::string rc_usb = slurp(dir + "/rc_usb.log");
  EXPECT_TRUE(has(rc_usb, "blockdev_add /tmp/mnt/music\n")) << rc_usb;
  EXPECT_TRUE(has(rc_usb, "blockdev_add /opt\n")) << rc_usb;
  // No value reaches a shell: no program run is one.
  for (const char *sh : {"\nsh ", "\n/bin/sh ", "\nbash "}) EXPECT_FALSE(has("\n" + trace, sh)) << sh;

  // Information files as HTML: the label's quotes escaped, the status lines.
  std::string sda1 = section_text(out, "sda1");
  EXPECT_TRUE(has(sda1, "Ext4 file system\n  Volume name &quot;music&quot;\n")) << sda1;
  EXPECT_TRUE(has(sda1, "<b>/dev/sda1</b> mounted to <b>/tmp/mnt/music</b><hr>\n")) << sda1;
  EXPECT_FALSE(has(sda1, "<b>Partition"));  // four characters: no partition section
  std::string sdk = section_text(out, "sdk");
  // The identification rewrites the file its partition section went to.
  EXPECT_EQ(sdk.compare(0, 14, "\n--- /dev/sdk\n"), 0) << sdk;
  EXPECT_TRUE(has(sdk, "<b>/dev/sdk</b> not mounted <b>Unsupported Filesystem</b><hr>\n")) << sdk;
  std::string dump = section_text(out, "dump");
  EXPECT_TRUE(has(dump, "<b>/dev/sdh1</b> mounted to <b>swap</b><hr>")) << dump;
  EXPECT_TRUE(has(dump, "<b>/dev/sdk1</b> mounted to <b>/tmp/mnt/sdk1</b><hr>")) << dump;

  // /opt's start scripts ran from the stick; the run-on-mount script got
  // the mount point as its one argument, with its own PATH.
  // run_dir_scripts runs each with no argument.
  EXPECT_EQ(section_text(out, "opt"), "started \n");
  std::string onmount = section_text(out, "onmount");
  EXPECT_TRUE(has(onmount, "/tmp/mnt/music /sbin:/bin:/usr/sbin:/usr/bin:/jffs/sbin:")) << onmount;
  EXPECT_TRUE(has(onmount, " /lib:/usr/lib:/jffs/lib:")) << onmount;
  EXPECT_FALSE(has(onmount, "/tmp/mnt/sdd1"));  // a failed mount runs no hook

  // The damaged backup restored nothing; the good one everything, once.
  EXPECT_TRUE(has(messages, "/tmp/mnt/sdb1/nvrambak.bin is damaged, settings not restored")) << messages;
  std::string restore = section_text(out, "restore");
  EXPECT_TRUE(has(restore, "restored_from=backup hash=")) << restore;
  std::string hash = restore.substr(restore.find("hash=") + 5, 32);
  EXPECT_TRUE(has(restore, "md5=" + hash)) << restore;
  EXPECT_TRUE(has(trace, "event 3 1 15 => 0"));
  EXPECT_EQ(section_text(out, "replug"), "1\n");
  EXPECT_EQ(section_text(out, "readahead"), "1024\n");
  // Removal unmounts every mount of the device, /opt included.
  EXPECT_EQ(section_text(out, "remove"), "");

  // Hostile labels fall back to the default name; a volume label is data.
  EXPECT_EQ(section_text(out, "hostile"),
            "/dev/sdl0 /tmp/mnt/sdl0\n/dev/sdl1 /tmp/mnt/sdl1\n/dev/sdl2 /tmp/mnt/sdl2\n/dev/sdl3 /tmp/mnt/<script>\n"
            "/dev/sdl4 /tmp/mnt/$(reboot)\n/dev/sdl5 /tmp/mnt/sdl5\n/dev/sdl6 /tmp/mnt/sdl6\n/dev/sdl7 /tmp/mnt/sdl7\n"
            "/dev/sdr1 /tmp/mnt/sdr1\n/dev/sds1 /tmp/mnt/sds1\n");
  EXPECT_EQ(section_text(out, "hostile_files"), "0\n1\n");
  EXPECT_TRUE(has(messages, "sdl0_label cannot name a mount directory, /tmp/mnt/sdl0 used")) << messages;
  EXPECT_TRUE(has(messages, "DEVPATH /devices/../../tmp/sdm1 ignored")) << messages;
  EXPECT_TRUE(has(messages, "DEVPATH /block/sdm/sdm1 ignored")) << messages;
  EXPECT_FALSE(has(trace, "/dev/sdm1"));
  EXPECT_FALSE(has(trace, "--setra '1;reboot'"));
  EXPECT_TRUE(has(messages, "drive_ra is not a number, read-ahead left alone")) << messages;
  // Two events at once, one after the other under the lock: both mounted,
  // both in the rebuilt dump.
  std::string conc = section_text(out, "concurrent");
  EXPECT_EQ(conc, "/dev/sdt1 /tmp/mnt/sdt1\n/dev/sdu1 /tmp/mnt/sdu1\n2\n");
}
}  // namespace
