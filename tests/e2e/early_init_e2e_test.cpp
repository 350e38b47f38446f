// The early system set-up in one sandbox: devinit on a system whose file
// systems are all mounted already (and, in a nested mount namespace, with
// no /tmp), sysinit's device nodes, owner-only store listings and the clock
// it may not set, post_sysinit's banner and forwarding, the kernel
// parameters kept in the settings, and the driver probe with a module
// stand-in that makes an "eth" for the driver that finds an adapter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace {
const char *script = R"SH(
set -u
S=/sandbox
# The restart requests' "/bin/umount -a -r" only records here; the nested
# case below unmounts with busybox.
cp $SANDBOX_STUBS/mtd /usr/bin/umount.stub && mv /usr/bin/umount.stub /usr/bin/umount
cat /proc/self/mountinfo >$S/mi-before
service devinit start 2>$S/devinit.err; echo "devinit=$?" >>$S/status
cat /proc/self/mountinfo >$S/mi-after
nodes() { for n in "$@"; do stat -c '%n %F %t %T %a' "$n"; done; }
nodes /dev/console /dev/null /dev/nvram /dev/watchdog >$S/nodes
stat -c '%n %a' /dev/pts /tmp/www /tmp/nvram /tmp/var /var/lock/subsys /var/tmp >$S/dirs
# /tmp as a fresh system has it: not a mount point yet.
unshare -m sh -c 'busybox umount -l /tmp && service devinit start >/dev/null 2>&1; awk "\$5 == \"/tmp\"" /proc/self/mountinfo | sed "s/.* - //"' >$S/nested

# sysinit past the fast-path probe, with a flash image to measure.
printf 'boot\0countrycode=FR\0lanmac=00:11:22:33:44:55\0' >/dev/mtdblock0
# (ctf_fa_cap set: the probe, which would restart the device, is done.)
nvram set ctf_fa_cap=0 set nvram_ver=10 set http_passwd=s3cret set 0:macaddr=00:11:22:33:44:40 \
  set 1:macaddr=00:11:22:33:44:42 set 2:macaddr=00:11:22:33:44:47 || exit 1
service sysinit start 2>$S/sysinit.err; echo "sysinit=$?" >>$S/status
nodes /dev/gpio/in /dev/gpio/out /dev/gpio/outen /dev/gpio/control /dev/gpio/hc595 >>$S/nodes
stat -c '%n %a' /tmp/b1.txt /tmp/b2.txt /tmp/b3.txt /dev/gpio >>$S/dirs
grep -c 's3cret' /tmp/b1.txt >$S/b1-has-secret
for k in 1:macaddr 2:macaddr boot_wait wait_time bootpartition; do echo "$k=$(nvram get $k)"; done >$S/sysinit-settings

# A board whose adjustments read the boot loader's environment (a bad MAC
# is skipped) and write its calibration set, once.
printf 'boot\0countrycode=FR\0lanmac=00:90:4c:12:34:56\0wlan5mac=00:90:4C:12:34:58\0wlan24mac=zz:90:4C:12:34:57\0' >/dev/mtdblock0
nvram set wl0_country_rev=1 set wl1_country_rev=1 set wl2_country_rev=1 || exit 1
SERVICE_BRAND=59675 service sysinit start 2>$S/sysinit59675.err
for k in et0macaddr 0:macaddr 1:macaddr wl0_country_code wl0_country_rev wl1_country_code wl1_country_rev 2:ccode \
  nocountrysel devpath0 vlan1ports 0:maxp2ga0; do echo "$k=$(nvram get $k)"; done >$S/board59675
# The boot loader update: the flash write fails (mtd exits 1), no restart.
mkdir -p /etc/cfe && head -c 8192 /dev/urandom >/etc/cfe/cfe_600.bin
head -c 6000 /dev/urandom >/dev/mtdblock0
: >$S/trace
SERVICE_BRAND=50203 service sysinit start 2>$S/sysinit50203.err
{ cmp -n 1024 /tmp/cfe.bin /etc/cfe/cfe_600.bin && cmp -n 4096 -i 1024:1024 /tmp/cfe.bin /dev/mtdblock0 &&
  cmp -i 5120:5120 /tmp/cfe.bin /etc/cfe/cfe_600.bin && stat -c %s /tmp/cfe.bin; } >$S/cfe 2>&1
grep -c '^event 3 1 15' $S/trace >>$S/cfe
# Vendor settings on a board that may come with them: erased, restart.
nvram set productid=VENDOR >/dev/null
: >/dev/mtdblock1  # the flash devices are there: no wait
: >$S/trace
SERVICE_BRAND=48667 service sysinit start 2>/dev/null
grep -E '^(/sbin/erase|event) ' $S/trace | sed 's/ => .*//' >$S/vendor
echo "flash_active=$(nvram get flash_active)" >>$S/vendor

echo 0 >/proc/sys/net/ipv4/ip_forward
service post_sysinit start >/dev/null 2>&1; echo "post_sysinit=$?" >>$S/status
cat /proc/sys/net/ipv4/ip_forward >$S/ip_forward
cp /tmp/loginprompt $S/loginprompt
cat /proc/sys/vm/dirty_writeback_centisecs >$S/dirty

orig_panic=$(cat /proc/sys/kernel/panic)
nvram set vm.swappiness=17 set net.ipv4.tcp_syn_retries=4 set net.core.somaxconn=-x || exit 1
nvram set "kernel.panic=$(printf '5\n6')" || exit 1
service sysctl_config start; echo "sysctl_config=$?" >>$S/status
echo "swappiness=$(cat /proc/sys/vm/swappiness) syn=$(cat /proc/sys/net/ipv4/tcp_syn_retries)" >$S/sysctl
[ "$(cat /proc/sys/kernel/panic)" = "$orig_panic" ] && echo "panic unchanged" >>$S/sysctl
service sysctl_cleanup start; echo "sysctl_cleanup=$?" >>$S/status
echo "after cleanup: [$(nvram get vm.swappiness)] [$(nvram get net.ipv4.tcp_syn_retries)]" >>$S/sysctl

# Driver probe: e1000e drives an adapter, r8169 does not load.
for t in insmod rmmod modprobe; do install -m 0755 $SRC/tests/sandbox/stubs/module-standin $SANDBOX_STUBS/$t; done
echo e1000e >/run/sandbox/module-eth
echo r8169 >/run/sandbox/module-fail
: >$S/stubs.log
service detectdrivers start; echo "pci=[$(nvram get pcidrivers)] eths=$(ip -o link | grep -c ': eth')" >$S/drivers
grep -c '^modprobe -r e1000e' $S/stubs.log >>$S/drivers
grep -c '^modprobe -r r8169' $S/stubs.log >>$S/drivers
# A new boot: the adapter's driver is not loaded yet; the same result.
$SANDBOX_STUBS/rmmod e1000e
service detectdrivers start; echo "pci=[$(nvram get pcidrivers)] eths=$(ip -o link | grep -c ': eth')" >>$S/drivers
# The same boot again, the kernel listing e1000e: it stays loaded and found.
echo 'e1000e 16384 0 - Live 0x0' >/run/sandbox/modules
: >$S/stubs.log
service detectdrivers start; echo "pci=[$(nvram get pcidrivers)] eths=$(ip -o link | grep -c ': eth')" >>$S/drivers
grep -c 'e1000e' $S/stubs.log >>$S/drivers

# USB off: at boot the LEDs only; on demand the storage goes down, only
# what the kernel lists is unloaded, the mount point is one name.
printf '%s 1 0 - Live 0x0\n' usb_storage sd_mod usbcore >/run/sandbox/modules
nvram set usb_enable=0 set usb_mntpoint=disk1 >/dev/null
: >$S/stubs.log; : >$S/trace
service drivers start 2>>$S/usb.err
cp $S/stubs.log $S/usb-boot
service drivers_net start 2>>$S/usb.err
grep -E '^(rmmod|umount|stopservice|startservice_f) ' $S/trace | sed 's/ => .*//' >$S/usb-off
nvram set usb_mntpoint=../etc >/dev/null
service drivers_net start 2>>$S/usb.err
grep -c '^umount ' $S/trace >>$S/usb-off
exit 0
)SH";
}  // namespace

TEST(EarlyInitE2E, DevinitSysinitPostSysinitSysctlsAndDriverProbe) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string out = e2e_tmpdir("early-init");
  cmd_result r = run_in_sandbox({"bash", "-c", script},
                                {"--out", out, "--env", std::string("SRC=") + PROJECT_DIR, "--stub-status", "mtd=1"});
  // The script ends in exit 0, so another status means it stopped early; stderr may tell where.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(out + "/status"),
            "devinit=0\nsysinit=0\npost_sysinit=0\nsysctl_config=0\nsysctl_cleanup=0\n");
  // Every file system was there already: devinit mounts nothing over it.
  EXPECT_EQ(slurp(out + "/mi-after"), slurp(out + "/mi-before"));
  std::string messages = slurp(out + "/messages");
  for (const char *m : {"/proc is mounted already", "/tmp is mounted already", "/dev is mounted already",
                        "/dev/pts is mounted already", "/sys/kernel/debug is mounted already",
                        "cannot mount usbfs on /proc/bus/usb", "the clock could not be set: Operation not permitted"})
    EXPECT_NE(messages.find(m), std::string::npos) << m << "\n" << messages;
  // The nodes it makes (hex numbers), the host's bound /dev/null as it was.
  EXPECT_EQ(slurp(out + "/nodes"),
            "/dev/console character special file 5 1 644\n"
            "/dev/null character special file 1 3 666\n"
            "/dev/nvram character special file e5 0 644\n"
            "/dev/watchdog character special file a 82 644\n"
            "/dev/gpio/in character special file 7f 0 644\n"
            "/dev/gpio/out character special file 7f 1 644\n"
            "/dev/gpio/outen character special file 7f 2 644\n"
            "/dev/gpio/control character special file 7f 3 644\n"
            "/dev/gpio/hc595 character special file 7f 4 644\n");
  std::string dirs = slurp(out + "/dirs");
  // stat prints the mode in octal with special bits in front: a sticky directory would read 1777
  // and not match 777.
  for (const char *d : {"/tmp/www 700", "/tmp/nvram 700", "/tmp/var 777", "/var/lock/subsys 777",
                        "/tmp/b1.txt 600", "/tmp/b2.txt 600", "/tmp/b3.txt 600", "/dev/gpio 700"})
    EXPECT_TRUE(has_line(dirs, d)) << d << "\n" << dirs;
  // In the nested namespace /tmp was unmounted first, so devinit has to mount it. awk keeps the
  // mountinfo lines whose fifth field, the mount point, is /tmp; sed cuts up to the dash and
  // leaves type, source and options. A single line means a single mount.
  EXPECT_EQ(slurp(out + "/nested"), "ramfs ramfs rw\n");
  std::string serr = slurp(out + "/sysinit.err");
  // The image the script wrote is 45 bytes, 2D in hexadecimal: 5 for boot, 15 for countrycode=FR
  // and 25 for the lanmac entry, each with its closing zero byte.
  EXPECT_NE(serr.find("length = 2D\n"), std::string::npos) << serr;
  // The listing holds the http_passwd value in clear, the reason its mode of 600 above matters.
  EXPECT_EQ(slurp(out + "/b1-has-secret"), "1\n");
  // Only the last byte of the addresses moves: 1:macaddr goes from 42 to 52 and 2:macaddr from 47
  // to 67, hexadecimal steps of 10 and 20. The script itself never sets boot_wait, wait_time or
  // bootpartition.
  EXPECT_EQ(slurp(out + "/sysinit-settings"),
            "1:macaddr=00:11:22:33:44:52\n2:macaddr=00:11:22:33:44:67\nboot_wait=on\nwait_time=3\nbootpartition=0\n");
  // The addresses come from the second flash image. lanmac, written there with a lower-case c,
  // comes out in upper case as et0macaddr, and wlan5mac becomes 1:macaddr. wlan24mac starts with
  // zz, so 0:macaddr keeps what the script set earlier. The country FR ends up as EU, and the
  // revisions, preset to 1, have to turn to 0.
  EXPECT_EQ(slurp(out + "/board59675"),
            "et0macaddr=00:90:4C:12:34:56\n0:macaddr=00:11:22:33:44:40\n1:macaddr=00:90:4C:12:34:58\n"
            "wl0_country_code=EU\nwl0_country_rev=0\nwl1_country_code=EU\nwl1_country_rev=0\n2:ccode=EU\n"
            "nocountrysel=1\ndevpath0=1\nvlan1ports=0 1 2 3 5 7 8*\n0:maxp2ga0=0x66\n");
  std::string b = slurp(out + "/sysinit59675.err");
  EXPECT_NE(b.find("set main mac 00:90:4C:12:34:56\n"), std::string::npos) << b;
  EXPECT_NE(messages.find("the boot loader holds no usable 2.4 GHz radio address"), std::string::npos);
  // The new image is pieced together: bytes 0 to 1023 from the update file, 1024 to 5119 from
  // flash, and from 5120 on from the update file again. The comparisons are chained with &&, so
  // the size 8192 is printed only when all three match. The 0 counts restart events.
  EXPECT_EQ(slurp(out + "/cfe"), "8192\n0\n");
  EXPECT_NE(slurp(out + "/sysinit50203.err").find("update bootloader\n"), std::string::npos);
  EXPECT_NE(messages.find("the boot loader could not be written: no restart"), std::string::npos);
  // The trace was emptied just before, and sed drops the exit status after the arrow, leaving the
  // calls in order: the erase first, then the restart event.
  EXPECT_EQ(slurp(out + "/vendor"), "/sbin/erase nvram\nevent 3 1 15\nflash_active=1\n");
  // The script wrote 0 first, so the 1 is post_sysinit's work.
  EXPECT_EQ(slurp(out + "/ip_forward"), "1\n");
  // The kernel counts in hundredths of a second: 1500 is 15 seconds.
  EXPECT_EQ(lines_of(slurp(out + "/dirty")), std::vector<std::string>{"1500"});
  std::vector<std::string> banner = lines_of(slurp(out + "/loginprompt"));
  // Ends the test here on another length, since the lines below index into the banner.
  ASSERT_EQ(banner.size(), 3u);
  EXPECT_EQ(banner[1].rfind("Release: ", 0), 0u);
  EXPECT_EQ(banner[2], "Board: ");
  // The script compares the kernel's panic value with the one it read before setting the two-line
  // value. The brackets make empty settings visible: both read empty after sysctl_cleanup.
  EXPECT_EQ(slurp(out + "/sysctl"), "swappiness=17 syn=4\npanic unchanged\nafter cleanup: [] []\n");
  EXPECT_NE(messages.find("kernel.panic: the value holds a line break, skipped"), std::string::npos) << messages;
  // e1000e is never unloaded; r8169, which failed to load, is not loaded,
  // so there is nothing to unload.
  EXPECT_EQ(slurp(out + "/usb-boot"), "");
  // The kernel lists usb_storage with an underscore while rmmod is given usb-storage, so both
  // spellings have to count as the same module. The closing 1 counts umount calls after a further
  // run with ../etc: still only the one for /disk1, so the bad name unmounted nothing.
  EXPECT_EQ(slurp(out + "/usb-off"),
            "stopservice cron\nstopservice samba3\nstopservice nfs\nstopservice rsync\nstopservice dlna\n"
            "stopservice ftpsrv\nstopservice lighttpd\nstopservice transmission\numount /disk1\n"
            "rmmod usb-storage\nrmmod sd_mod\nrmmod usbcore\n"
            "startservice_f cron\nstartservice_f samba3\nstartservice_f nfs\nstartservice_f rsync\n"
            "startservice_f dlna\nstartservice_f ftpsrv\nstartservice_f lighttpd\nstartservice_f transmission\n"
            "1\n");
  EXPECT_NE(messages.find("usb_mntpoint is not one directory name"), std::string::npos);
  // One line from drivers and one from each of the two drivers_net runs, all appended to the same
  // file.
  EXPECT_EQ(count_of(slurp(out + "/usb.err"), "[USB] checking...\n"), 3);
  // Three probes with the same answer. After the first come the counts of modprobe -r for e1000e
  // and for r8169, both 0. Before the third the kernel's list names e1000e, and the last 0 says
  // that no stub was called with that name.
  EXPECT_EQ(slurp(out + "/drivers"),
            "pci=[e1000e] eths=1\n0\n0\n"
            "pci=[e1000e] eths=1\n"
            "pci=[e1000e] eths=1\n0\n");
}
