// The station supplicant's file and the radio tools with the real binary in
// the sandbox, on the fake radios of setup.d/radios.sh: the supplicant
// files checked by the real wpa_supplicant (through the stand-in) with
// their modes, the mesh parameter commands and stored defaults, the beeper
// and LED on a link from the radio description, and the dual-link
// routing read back from the kernel after a master start, a slave start and
// a repeated one. One sandbox run for all of it.
#include <gtest/gtest.h>

#include <string>

#include "e2e_util.h"
#include "golden.h"
#include "nl_fixture.h"
#include "platform/file.h"

namespace {
bool has(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

const char kScript[] = R"SH(
set -u
sec() { echo "# $1"; }
service() { command service "$@" 2>>/sandbox/service.err; }
nv() { for kv; do nvram set "$kv" >/dev/null; done; }
service defaults start >/dev/null
nv lan_ifnames=eth1 wlan1_net_mode=disabled
sec sta
nv wlan0_mode=sta wlan0_ssid=home wlan0_akm=psk2 wlan0_ccmp=1 wlan0_wpa_psk=secret-passphrase-1
service lan start >/dev/null 2>&1
stat -c '%a' /tmp/wlan0_wpa_supplicant.conf
grep -c '^wpa_supplicant /tmp/wlan0_wpa_supplicant.conf good$' /sandbox/daemon-check.log
nvram get wlan0_psk2
sec eap
nv wlan0_akm=tls wlan0_tls8021xuser=bob wlan0_tls8021xpasswd=keypass-7 wlan0_tls8021xca=CA wlan0_tls8021xprv=PRIVATE
service configurewifi start >/dev/null 2>&1
stat -c '%a %U' /tmp/wlan0 /tmp/wlan0/user.prv /tmp/wlan0_wpa_supplicant.conf
cat /tmp/wlan0/user.prv; echo
grep -c '^wpa_supplicant /tmp/wlan0_wpa_supplicant.conf good$' /sandbox/daemon-check.log
sec refused
nv wlan0_akm=psk2 'wlan0_ssid=a name longer than thirty-two bytes'
service configurewifi start >/dev/null 2>&1
[ -e /tmp/wlan0_wpa_supplicant.conf ] && echo present || echo missing
grep -c 'wlan0_ssid: not 1 to 32 bytes, no file' /sandbox/messages
sec legacy
nv wlan0_ssid=home
n=$(wc -l </sandbox/stubs.log)
service supplicant main wlan0 >/dev/null 2>&1; echo "rc=$?"
tail -n +$((n + 1)) /sandbox/stubs.log | grep '^wpa_supplicant'
tail -1 /sandbox/daemon-check.log
service supplicant main >/dev/null 2>&1; echo "rc=$?"
sec secrets
grep -rlE 'secret-passphrase-1|keypass-7' /sandbox/messages /sandbox/trace /sandbox/service.err 2>/dev/null | wc -l
sec mesh
nv wlan0_mode=mesh wlan0_ssid=home
n=$(wc -l </sandbox/stubs.log)
t0=$(date +%s%N); service mesh_params main; t1=$(date +%s%N)
echo "paused=$(( (t1 - t0) / 1000000 >= 2900 ))"
tail -n +$((n + 1)) /sandbox/stubs.log | grep -c '^iw dev wlan0 set mesh_param '
tail -n +$((n + 1)) /sandbox/stubs.log | sed -n '1p;$p'
nvram show 2>/dev/null | grep -c '^wlan0_mesh_'
nvram get wlan0_mesh_power_mode
sec beep
echo "wlan0 02:aa:00:00:00:01 -50 -75" >/run/sandbox/ieee80211/phy1/stations
timeout 1.5 service beep main wlan0 3 0 2>/sandbox/beep.err
sort -u /sandbox/beep.err
sec ledtracking
timeout 0.5 service ledtracking main wlan0 4 1 60 70 2>/sandbox/led.err
head -3 /sandbox/led.err
sec survey
nv wifi_display=wlan0
n=$(wc -l </sandbox/stubs.log)
command service site_survey main wlan0 2>/sandbox/survey.err; echo "rc=$?"
tail -n +$((n + 1)) /sandbox/stubs.log | grep '^iw '
stat -c '%s %a' /tmp/site_survey
cp /tmp/site_survey /sandbox/site_survey
[ "$(cat /sandbox/nl/sent)" = "cmd=50 flags=768 attr=3:$(printf '%02x' "$(cat /sys/class/net/wlan0/ifindex)")000000
cmd=32 flags=768 attr=3:$(printf '%02x' "$(cat /sys/class/net/wlan0/ifindex)")000000" ] && echo "sent ifindex"
service site_survey main -x 2>/dev/null; echo "rc=$?"
[ -e /tmp/site_survey ] && echo present || echo removed
sec duallink
ip link del wlan0 2>/dev/null; ip link del wlan1 2>/dev/null
ip link add wlan0 type veth peer name rpa; ip link add wlan1 type veth peer name rpb
ip addr add 10.1.0.7/24 dev wlan0; ip addr add 10.2.0.9/16 dev wlan1
ip link set wlan0 up; ip link set wlan1 up; ip link set rpa up; ip link set rpb up
iptables -t mangle -A PREROUTING -i eth1 -j MARK --set-mark 0x40
nv wlan0_ipaddr=10.1.0.7 wlan0_netmask=255.255.255.0 wlan0_duallink_parent=10.1.0.1
nv wlan1_ipaddr=10.2.0.9 wlan1_netmask=255.255.0.0 wlan1_duallink_parent=10.2.0.1
show() {
  ip -j rule | grep -o '"fwmark":"0x1","table":"[0-9]*"'
  ip -j route show table 100 | grep -oE '"dst":"[^"]*"|"gateway":"[^"]*"|"dev":"[^"]*"' | tr '\n' ' '; echo
  ip -j route show table 200 | grep -oE '"dst":"[^"]*"|"gateway":"[^"]*"|"dev":"[^"]*"' | tr '\n' ' '; echo
  iptables-save -t mangle | grep -- '-A PREROUTING'
}
nv duallink=master
service duallink start >/dev/null 2>&1
sec master; show
nv duallink=slave
service duallink start >/dev/null 2>&1
sec slave; show
service duallink start >/dev/null 2>&1
sec again; show
sec gpio
grep -oE 'no GPIO 3, not set to [01]' /sandbox/messages | head -4
sec end
)SH";

TEST(WifiToolsE2E, SupplicantFilesMeshParamsBeeperAndDualLink) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string dir = e2e_tmpdir("wifi-tools");
  // Recorded nl80211 replies: the channel survey and two networks.
  using namespace nlfix;
  ASSERT_EQ(make_dir((dir + "/nl").c_str(), 0755), 0);
  ASSERT_EQ(write_file((dir + "/nl/50.nl").c_str(), survey(2437, -94, 4000, 1000) + done()), 0);
  bss a;
  a.freq = 2437, a.mbm = -4100;
  a.ies = ie(0, "cafe") + ie(1, std::string(8, '\x82')) + ie(50, std::string(4, '\x30')) + ie(3, "\x06") +
          ie(5, std::string("\x00\x03\x00\x00", 4)) +
          ie(48, std::string("\x01\x00" "\x00\x0f\xac\x04" "\x01\x00\x00\x0f\xac\x04" "\x01\x00\x00\x0f\xac\x02"
                             "\x00\x00", 20));
  bss b;
  b.mac[5] = 0x2b, b.freq = 2437, b.ies = ie(0, "");
  ASSERT_EQ(write_file((dir + "/nl/32.nl").c_str(), scan(a) + scan(b) + done()), 0);
  cmd_result r = run_in_sandbox({"bash", "-c", kScript}, {"--out", dir, "--setup", "ports", "--setup", "radios", "--env", "SERVICE_NL_REPLAY=/sandbox/nl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string &o = r.out;
  std::string err = slurp(dir + "/service.err");
  EXPECT_FALSE(has(err, "Sanitizer") || has(err, "runtime error")) << err;

  // The station's file: owner-only, accepted by wpa_supplicant, flag stored.
  EXPECT_EQ(section_text(o, "sta"), "600\n1\n1\n");
  // TLS: the certificate directory and key owner-only, the file accepted.
  EXPECT_EQ(section_text(o, "eap"), "700 root\n600 root\n600 root\nPRIVATE\n2\n");
  // A name that does not fit: no file (the old one removed), the key logged.
  EXPECT_EQ(section_text(o, "refused"), "missing\n1\n");
  // The legacy radios' supplicant: its file checked, started on wext.
  EXPECT_EQ(section_text(o, "legacy"),
            "rc=0\nwpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dwext -iwlan0 -c "
            "/tmp/wlan0_wpa_supplicant.conf\nwpa_supplicant /tmp/wlan0_wpa_supplicant.conf good\nrc=1\n");
  EXPECT_EQ(section_text(o, "secrets"), "0\n");
  // One 3 s pause, 28 commands in order, the defaults stored.
  EXPECT_EQ(section_text(o, "mesh"),
            "paused=1\n28\niw dev wlan0 set mesh_param mesh_fwding 1\n"
            "iw dev wlan0 set mesh_param mesh_connected_to_as 0\n28\nactive\n");
  // SNR 25: the beeper on and off in turn.
  EXPECT_EQ(section_text(o, "beep"), "snr is 25, beep interval 396\n");
  EXPECT_EQ(section_text(o, "gpio"),
            "no GPIO 3, not set to 1\nno GPIO 3, not set to 0\nno GPIO 3, not set to 1\nno GPIO 3, not set to 0\n");
  // A test SNR above the maximum: the LED held at the polarity.
  EXPECT_EQ(section_text(o, "ledtracking"), "use testsnr 70\nsnr >= snr_max - snr_min\n4,1\n");

  // The survey: iw's scan, the file whole (63488 bytes) and as the web
  // interface reads it, the requests with wlan0's index, the listing.
  EXPECT_EQ(section_text(o, "survey"), "rc=0\niw dev wlan0 scan\n63488 644\nsent ifindex\nrc=1\nremoved\n");
  std::string f = slurp(dir + "/site_survey");
  expect_golden_file(TEST_DATA_DIR "/golden/site_survey/two_networks.bin", f);
  ASSERT_EQ(f.size(), 63488u);
  auto u16 = [&](size_t off) { return static_cast<unsigned>(static_cast<unsigned char>(f[off]) |
                                                            static_cast<unsigned char>(f[off + 1]) << 8); };
  EXPECT_EQ(f.substr(0, 5), std::string("cafe\0", 5));
  EXPECT_EQ(f.substr(33, 18), std::string("02:00:00:00:00:01\0", 18));
  EXPECT_EQ(u16(52), 6u);
  EXPECT_EQ(u16(54), 2437u);
  EXPECT_EQ(static_cast<int16_t>(u16(56)), -41);
  EXPECT_EQ(static_cast<int16_t>(u16(58)), -94);
  EXPECT_EQ(f.substr(66, 10), std::string("CCMP PSK2\0", 10));
  EXPECT_EQ(u16(196), 12u);
  EXPECT_EQ(static_cast<unsigned char>(f[200]), 3);
  EXPECT_EQ(u16(208), 4000u);
  EXPECT_EQ(u16(216), 1000u);
  EXPECT_EQ(f[248], '\0');  // the second network is hidden
  EXPECT_EQ(f.substr(248 + 33, 17), "02:00:00:00:00:2b");
  EXPECT_EQ(static_cast<int16_t>(u16(2 * 248 + 224)), -1);
  EXPECT_EQ(slurp(dir + "/survey.err"),
            "[ 0] SSID[                cafe] BSSID[02:00:00:00:00:01] channel[ 6/   6] frequency[2437] numsta[-1] "
            "rssi[-41] noise[-94] active[4000] busy[1000] quality[75] beacon[100] cap[431] dtim[3] rate[12] "
            "enc[CCMP PSK2]\n"
            "[ 1] SSID[              hidden] BSSID[02:00:00:00:00:2b] channel[ 6/   6] frequency[2437] numsta[-1] "
            "rssi[-55] noise[-94] active[4000] busy[1000] quality[75] beacon[100] cap[431] dtim[0] rate[0] enc[]\n");

  const std::string routes =
      "\"dst\":\"default\" \"gateway\":\"10.1.0.1\" \"dev\":\"wlan0\" \"dst\":\"10.1.0.0/24\" \"dev\":\"wlan0\" \n"
      "\"dst\":\"default\" \"gateway\":\"10.2.0.1\" \"dev\":\"wlan1\" \"dst\":\"10.2.0.0/16\" \"dev\":\"wlan1\" \n";
  const std::string mangle =
      "-A PREROUTING -i eth1 -j MARK --set-xmark 0x40/0xffffffff\n"
      "-A PREROUTING -i br0 -j MARK --set-xmark 0x1/0xffffffff\n";
  EXPECT_EQ(section_text(o, "master"), "\"fwmark\":\"0x1\",\"table\":\"200\"\n" + routes + mangle);
  EXPECT_EQ(section_text(o, "slave"), "\"fwmark\":\"0x1\",\"table\":\"100\"\n" + routes + mangle);
  EXPECT_EQ(section_text(o, "again"), "\"fwmark\":\"0x1\",\"table\":\"100\"\n" + routes + mangle);
}

}  // namespace
