// The file servers, the BitTorrent daemon and the print server with the real
// binary and the real daemons in one sandbox run (dnslan set-up: the LAN
// bridge br0 and a LAN client namespace). The disk is a file system mounted
// at /tmp/mnt/sda1. FTP: logins, downloads and uploads by curl from the
// client; DLNA: the device description over HTTP; BitTorrent: the remote
// control's answers with and without credentials, and the daemon's own
// rewrite of its settings read back by the next start; printing: a job on
// TCP 9100 lands byte for byte in the printer device. SMB: this kernel has
// no SMB server, so the start runs the real ksmbd.adduser and wsdd2 while
// ksmbd.mountd, smbpasswd and the module tools only record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace {
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Cuts out what the script printed under one heading, up to and with the newline before the next
// line starting with "# ". The newline after the name keeps smb from matching smb-advanced. For
// smb the text starts 6 characters on: 3 for the name, 3 for "# " and the newline. An unknown name
// gives an empty string.
std::string section(const std::string &out, const std::string &name) {
  size_t at = out.find("# " + name + "\n");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  size_t end = out.find("\n# ", at);
  return out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// Overlapping matches count too, as the search moves on by one character: aa is found twice in
// aaa.
size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// Prints headings and results to one stream, stderr included, which the test takes apart with
// section(), so a command's output must not hold a line starting with "# ". set +e keeps a failing
// step from stopping the rest; exit statuses are printed and judged by the test instead. Daemons
// may need a moment before they answer, hence the loops that ask up to ten times, 0.3 seconds
// apart.
const char script[] = R"SH(
set +e
exec 2>&1
service defaults start >/dev/null 2>&1
ip -n lanclient addr add 192.168.1.2/24 dev eth0
ln -sf /tmp/etc/passwd /etc/passwd
# The disk: a file system of its own at its mount point, with a link that
# leads out of it.
mkdir -p /tmp/mnt/sda1 && mount -t tmpfs -o size=64m disk /tmp/mnt/sda1
mkdir -p /tmp/mnt/sda1/music /tmp/mnt/sda1/films /tmp/mnt/sda1/dl
echo "hello from the disk" > /tmp/mnt/sda1/music/f.txt
echo film > /tmp/mnt/sda1/films/g.txt
ln -s /etc /tmp/mnt/sda1/escape
ln -s / /tmp/mnt/sdz1
# Debian's names and places for what the router's builds call otherwise:
# the daemons' program names, proftpd's configuration path, minidlna's log
# folder.
ln -sf /usr/sbin/minidlnad /usr/sbin/minidlna
ln -sf /usr/bin/transmission-daemon /usr/bin/transmissiond
mkdir -p /etc/proftpd && ln -sf /tmp/proftpd/etc/proftpd.conf /etc/proftpd/proftpd.conf
mkdir -p /var/log/minidlna
# The router's proftpd has no PAM; Debian's asks PAM first, which waits
# about two seconds on every refusal before the user file is read.
printf 'auth requisite pam_deny.so\naccount requisite pam_deny.so\nsession optional pam_permit.so\n' > /etc/pam.d/proftpd
nvram set lan_ipaddr=192.168.1.1 set router_name=TestRouter set OV_BOARD=TestBoard set os_version=1.2 \
  set samba3_users='[{"name":"alice","password":"Alice-Pw1","access":3},{"name":"bob","password":"Bob-Pw2","access":2},{"name":"carol","password":"Carol-Pw3","access":1}]' \
  set samba3_shares='[{"mountpoint":"/tmp/mnt/sda1","subdir":"/music","label":"media","access":"rw","public":0,"users":["alice","bob"]},{"mountpoint":"/tmp/mnt/sda1","subdir":"films","label":"films","access":"ro","public":0,"users":["bob","carol"]},{"mountpoint":"/tmp/mnt/sda1","subdir":"escape","label":"out","access":"rw","public":1,"users":["alice"]},{"mountpoint":"/tmp/mnt/sdz1","subdir":"etc","label":"root","access":"rw","public":1,"users":["alice"]}]' >/dev/null
echo '# smb'
nvram set samba3_enable=1 set samba3_max_proto=SMB3 set samba3_min_proto=SMB2 set samba3_workgrp=HOME set samba3_guestpw=Guest-Pw0
service samba3 start >/dev/null 2>&1; echo status=$?
service samba3 restart >/dev/null 2>&1; echo status=$?
stat -c 'db=%a' /tmp/smb.db; echo "users=$(cut -d: -f1 /tmp/smb.db | sort | tr '\n' ' ')"
ksmbd.adduser -a probe -p x -i /tmp/probe.db -c /tmp/smb.conf >/dev/null 2>&1 && echo parsed
grep '^\[' /tmp/smb.conf | tr '\n' ' '; echo
grep -E ':/var:/bin/false$' /etc/passwd
pidof wsdd2 >/dev/null && echo wsdd2-up
grep -E '^(ksmbd.mountd|insmod ksmbd)' /sandbox/stubs.log
nvram get txworkq
echo '# smb-advanced'
nvram set samba3_advanced=1 set samba3_conf="$(printf '[global]\nnetbios name = adv\n')"
service samba3 start >/dev/null 2>&1; echo status=$?
cat /tmp/smb.conf; echo
echo "accounts=$(grep -c -E '^(alice|carol):' /etc/passwd)"
grep -c '^nobody:' /etc/passwd
nvram set samba3_advanced=0
echo '# ftp'
nvram set proftpd_enable=1 set proftpd_port=21 set proftpd_rad=0 set proftpd_anon=0
service ftpsrv start; echo status=$?
stat -c '%a %n' /tmp/proftpd/etc/passwd /tmp/proftpd/etc/proftpd.conf
pidof proftpd >/dev/null && echo proftpd-up
C="ip netns exec lanclient curl -s -S --max-time 5"
$C -u alice:Alice-Pw1 ftp://192.168.1.1/media/f.txt; echo get=$?
echo upload > /tmp/up.txt
$C -u alice:Alice-Pw1 -T /tmp/up.txt ftp://192.168.1.1/media/up.txt; echo put-rw=$?
cat /tmp/mnt/sda1/music/up.txt
$C -u alice:Alice-Pw1 -T /tmp/up.txt ftp://192.168.1.1/home.txt; echo put-home=$?
$C -u bob:Bob-Pw2 -T /tmp/up.txt ftp://192.168.1.1/films/up.txt; echo put-ro=$?
$C -u bob:Bob-Pw2 ftp://192.168.1.1/films/g.txt; echo get-bob=$?
$C -u carol:Carol-Pw3 ftp://192.168.1.1/films/g.txt; echo get-carol=$?
$C -u alice:wrong ftp://192.168.1.1/media/f.txt; echo wrong=$?
service ftpsrv restart >/dev/null; echo restart=$?
$C -u alice:Alice-Pw1 ftp://192.168.1.1/media/f.txt; echo get2=$?
echo '# ftp-unpinned'
service ftpsrv stop >/dev/null
grep -c ' /tmp/proftpd/users/' /proc/mounts
printf '#!/bin/sh\nexit 1\n' > /usr/bin/taskset
service ftpsrv start; echo status=$?
pidof proftpd >/dev/null && echo proftpd-up
$C -u alice:Alice-Pw1 ftp://192.168.1.1/media/f.txt; echo get=$?
grep -E '^(/usr/bin/taskset|proftpd) ' /sandbox/trace | tail -2
service ftpsrv stop >/dev/null
echo '# dlna'
nvram set dlna_enable=1 set dlna_metadata=1 set dlna_shares='[{"mountpoint":"/tmp/mnt/sda1","subdir":"music","types":5}]'
service dlna start; echo status=$?
for i in 1 2 3 4 5 6 7 8 9 10; do $C -o /dev/null http://192.168.1.1:8200/rootDesc.xml 2>/dev/null && break; sleep 0.3; done
$C http://192.168.1.1:8200/rootDesc.xml | grep -o '<friendlyName>[^<]*</friendlyName>'
grep '^media_dir=' /tmp/minidlna.conf
echo '# dlna-parse'
timeout 1 minidlnad -f /tmp/minidlna.conf -d -P /tmp/check.pid 2>&1 | grep 'parsing error'
service dlna stop >/dev/null
echo '# transmission'
nvram set transmission_enable=1 set transmission_dir=/tmp/mnt/sda1/.tm set transmission_download=/tmp/mnt/sda1/dl set transmission_rpc=9091 set transmission_username=admin set transmission_password=Tm-Pw4 set transmission_whitelist=10.1.*
service transmission start; echo status=$?
stat -c 'mode=%a' /tmp/mnt/sda1/.tm/settings.json
jq -e 'length == 76' /tmp/mnt/sda1/.tm/settings.json >/dev/null && echo jq-ok
R=http://192.168.1.1:9091/transmission/rpc
for i in 1 2 3 4 5 6 7 8 9 10; do $C -o /dev/null $R 2>/dev/null && break; sleep 0.3; done
$C -o /dev/null -w 'none=%{http_code}\n' $R
$C -o /dev/null -w 'wrong=%{http_code}\n' -u admin:nope $R
$C -o /dev/null -w 'right=%{http_code}\n' -u admin:Tm-Pw4 $R
service transmission stop >/dev/null; echo stop=$?
grep -E '"(umask|rpc-password)"' /tmp/mnt/sda1/.tm/settings.json | grep -c -E '"umask": 18|"rpc-password": "\{'
echo '# transmission-again'
service transmission start; echo status=$?
grep -E '"(umask|rpc-password)"' /tmp/mnt/sda1/.tm/settings.json
for i in 1 2 3 4 5 6 7 8 9 10; do $C -o /dev/null $R 2>/dev/null && break; sleep 0.3; done
$C -o /dev/null -w 'right=%{http_code}\n' -u admin:Tm-Pw4 $R
service transmission stop >/dev/null
echo '# printer'
nvram set usb_enable=1 set usb_printer=1
mkdir -p /dev/usb && : > /dev/usb/lp0
service printer start; echo status=$?
for i in 1 2 3 4 5 6 7 8 9 10; do ip netns exec lanclient bash -c 'printf "JOB\001\002\377end\n" > /dev/tcp/192.168.1.1/9100' 2>/dev/null && break; sleep 0.3; done
for i in 1 2 3 4 5 6 7 8 9 10; do [ -s /dev/usb/lp0 ] && break; sleep 0.2; done
sleep 0.3
od -An -c /dev/usb/lp0
service printer stop >/dev/null; rm -f /dev/usb/lp0
echo '# printer-nodes'
service printer start; echo status=$?
stat -c '%n %F %t %T' /dev/lp0 /dev/lp1 /dev/lp2
grep '^p910nd ' /sandbox/trace | tail -1
service printer stop >/dev/null
echo '# end'
)SH";

TEST(FileSharingE2E, RealDaemonsServeTheLan) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string out = e2e_tmpdir("filesharing");
  cmd_result r = run_in_sandbox({"bash", "-c", script},
                                {"--out", out, "--setup", "dnslan", "--stub", "ksmbd.mountd", "--stub", "smbpasswd"});
  // The script's last command is an echo, so a failing service does not show here, only a run that
  // broke as a whole.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string &o = r.out;
  std::string messages = slurp(out + "/messages"), trace = slurp(out + "/trace");
  // Adds the script's whole output to each failure below.
  SCOPED_TRACE(o);

  std::string smb = section(o, "smb");
  EXPECT_TRUE(contains(smb, "status=0\nstatus=0\n"));
  EXPECT_TRUE(contains(smb, "db=600\n")) << "the user database is owner-only";
  // The numbers in access work like bits, 1 for SMB and 2 for FTP: alice with 3 has both, carol
  // with 1 is here but fails the FTP login below, and bob with 2 is missing here.
  EXPECT_TRUE(contains(smb, "users=alice carol nobody \n")) << "the SMB users and the guest";
  EXPECT_TRUE(contains(smb, "parsed\n")) << "ksmbd-tools reads the file";
  // The share labelled out goes through the link escape to /etc, and root lies under sdz1, itself
  // a link to /; neither gets a heading.
  EXPECT_TRUE(contains(smb, "[global] [media] [films] \n")) << "the share leading out of its disk is left out";
  EXPECT_TRUE(contains(messages, "samba3_shares: record 3 leads out of its disk, skipped"));
  EXPECT_TRUE(contains(messages, "samba3_shares: record 4 leads out of its disk, skipped")) << "a linked mount point";
  // Two starts: one line each, no duplicates, carol the second SMB user.
  EXPECT_TRUE(contains(smb, "alice:*:1000:1000:alice:/var:/bin/false\ncarol:*:1001:1000:carol:/var:/bin/false\n"));
  // The check above could pass with repeated lines; this one would not.
  EXPECT_EQ(count(smb, "alice:*:"), 1u);
  EXPECT_TRUE(contains(smb, "wsdd2-up"));
  EXPECT_TRUE(contains(smb, "insmod ksmbd connlimit=16\n"));
  EXPECT_TRUE(contains(smb, "ksmbd.mountd -c /tmp/smb.conf -u /tmp/smb.db\n"));
  // The newlines on both sides keep the 1 from matching inside another number. It is the section's
  // last line, so this relies on section() keeping the final newline.
  EXPECT_TRUE(contains(smb, "\n1\n")) << "txworkq set";
  // HOME, TestBoard and 1.2 come from samba3_workgrp, OV_BOARD and os_version. The trace puts the
  // exit status after the arrow; stopping at the arrow accepts any status.
  EXPECT_TRUE(contains(trace, "wsdd2 -d -N router -G HOME -b vendor:orvane,model:TestBoard,sku:1.2 => "));

  std::string adv = section(o, "smb-advanced");
  // Compared as a whole, so an extra line written by the service would show. The shell strips the
  // last newline from the setting, and the script's echo after cat puts one back.
  EXPECT_EQ(adv, "status=0\n[global]\nnetbios name = adv\naccounts=0\n1\n")
      << "the whole file is the setting's text; no account lines but the guest's";

  std::string ftp = section(o, "ftp");
  EXPECT_TRUE(contains(ftp, "status=0\n"));
  EXPECT_TRUE(contains(ftp, "660 /tmp/proftpd/etc/passwd\n600 /tmp/proftpd/etc/proftpd.conf\n"));
  EXPECT_TRUE(contains(ftp, "proftpd-up"));
  EXPECT_TRUE(contains(ftp, "hello from the disk\nget=0\n"));
  EXPECT_TRUE(contains(ftp, "put-rw=0\nupload\n")) << "the upload landed on the disk";
  // curl exits with 25 when the server refuses an upload and with 67 when it refuses the login,
  // which tells the read-only cases from the account ones below.
  EXPECT_TRUE(contains(ftp, "put-home=25\n")) << "the home is read-only";
  EXPECT_TRUE(contains(ftp, "put-ro=25\n")) << "an ro share is read-only";
  EXPECT_TRUE(contains(ftp, "film\nget-bob=0\n"));
  EXPECT_TRUE(contains(ftp, "get-carol=67\n")) << "carol has no FTP access";
  EXPECT_TRUE(contains(ftp, "wrong=67\n"));
  EXPECT_TRUE(contains(ftp, "restart=0\nhello from the disk\nget2=0\n"));
  std::string unpinned = section(o, "ftp-unpinned");
  // The leading 0 is the number of mounts left under /tmp/proftpd/users/ after the stop.
  EXPECT_TRUE(contains(unpinned, "0\nstatus=0\nproftpd-up\nhello from the disk\nget=0\n"))
      << "the stop removed the bind mounts; without pinning proftpd still starts";
  // The mask 0x2 stands for CPU 1. The script replaced taskset with one that exits 1, and the next
  // trace line shows proftpd started directly.
  EXPECT_TRUE(contains(unpinned, "/usr/bin/taskset 0x2 proftpd => 1\nproftpd => 0\n"));

  std::string dlna = section(o, "dlna");
  EXPECT_TRUE(contains(dlna, "status=0\n"));
  EXPECT_TRUE(contains(dlna, "<friendlyName>TestRouter</friendlyName>"));
  // types 5 is 4 + 1, two bits for two letters: A for audio and P for pictures, with no V for
  // video.
  EXPECT_TRUE(contains(dlna, "media_dir=AP,/tmp/mnt/sda1/music\n"));
  // minidlna knows every line but the two metadata options of the router's
  // own build.
  std::string parse = section(o, "dlna-parse");
  // A second minidlnad reads the file for one second, with its own pid file as the service is
  // still running. The exact count makes a third unknown option fail the test.
  EXPECT_EQ(count(parse, "parsing error"), 2u) << parse;
  EXPECT_TRUE(contains(parse, ": keep_metadata=yes\n"));
  EXPECT_TRUE(contains(parse, ": keep_metadata_with_media=yes\n"));

  std::string tm = section(o, "transmission");
  // jq-ok appears only when the file is valid JSON with 76 top-level keys; adding or dropping a
  // setting means changing that number in the script.
  EXPECT_TRUE(contains(tm, "status=0\nmode=600\njq-ok\n"));
  // 409 is the success case: Transmission answers so to a request whose login it accepts but which
  // lacks its session id header. 401 means the login was refused.
  EXPECT_TRUE(contains(tm, "none=401\nwrong=401\nright=409\n"));
  // 18 is octal 022, written as a JSON number. The 2 counts matching lines, so both the umask and
  // a password starting with a brace have to be there.
  EXPECT_TRUE(contains(tm, "stop=0\n2\n")) << "the daemon wrote back the number 18 and a hashed password";
  std::string again = section(o, "transmission-again");
  EXPECT_TRUE(contains(again, "status=0\n"));
  // The start puts the plain password back over the daemon's hash. The second form accepts the two
  // values whatever their order or indentation.
  EXPECT_TRUE(contains(again, "\t\"rpc-password\": \"Tm-Pw4\",\n\t\"umask\": 18,\n") ||
              (contains(again, "\"rpc-password\": \"Tm-Pw4\"") && contains(again, "\"umask\": 18")));
  EXPECT_TRUE(contains(again, "right=409\n")) << "started again on the file it read back";

  std::string pr = section(o, "printer");
  EXPECT_TRUE(contains(pr, "status=0\n"));
  // od -c shows printable bytes as characters and others in octal. The bytes 001, 002 and 377,
  // which is 255, show that control and high bytes pass unchanged.
  EXPECT_TRUE(contains(pr, "J   O   B 001 002 377   e   n   d  \\n")) << "the job reached the device byte for byte";
  // The script deleted /dev/usb/lp0 before this start, and p910nd is now given /dev/lp0. stat
  // prints the device numbers in hexadecimal: b4 is major 180.
  std::string nodes = section(o, "printer-nodes");
  EXPECT_TRUE(contains(nodes, "/dev/lp0 character special file b4 0\n/dev/lp1 character special file b4 1\n"
                              "/dev/lp2 character special file b4 2\n"));
  EXPECT_TRUE(contains(nodes, "p910nd -f /dev/lp0 0 => "));

  // trace and messages cover the whole run, so every service above is included. The script's own
  // output is not searched: it prints Tm-Pw4 from settings.json.
  for (const char *pw : {"Alice-Pw1", "Bob-Pw2", "Carol-Pw3", "Guest-Pw0", "Tm-Pw4"}) {
    EXPECT_FALSE(contains(trace, pw)) << pw << " in the trace";
    EXPECT_FALSE(contains(messages, pw)) << pw << " in the log";
  }
  // The call is traced with asterisks in the password's place and ended with 0, so Alice-Pw1 is
  // absent above through masking, not because the call never ran.
  EXPECT_TRUE(contains(trace, "ksmbd.adduser -a alice -p '********' -i /tmp/smb.db => 0"));
}
}  // namespace
