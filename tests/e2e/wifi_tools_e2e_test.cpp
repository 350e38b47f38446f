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

namespace {
bool has(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

std::string section(const std::string &out, const std::string &name) {
  std::string mark = "# " + name + "\n";
  size_t at = out.find(mark);
  if (at == std::string::npos) return "<no section " + name + ">";
  at += mark.size();
  size_t end = out.find("\n# ", at - 1);
  return out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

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
  cmd_result r = run_in_sandbox({"bash", "-c", kScript}, {"--out", dir, "--setup", "ports", "--setup", "radios"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string &o = r.out;
  std::string err = slurp(dir + "/service.err");
  EXPECT_FALSE(has(err, "Sanitizer") || has(err, "runtime error")) << err;

  // The station's file: owner-only, accepted by wpa_supplicant, flag stored.
  EXPECT_EQ(section(o, "sta"), "600\n1\n1\n");
  // TLS: the certificate directory and key owner-only, the file accepted.
  EXPECT_EQ(section(o, "eap"), "700 root\n600 root\n600 root\nPRIVATE\n2\n");
  // A name that does not fit: no file (the old one removed), the key logged.
  EXPECT_EQ(section(o, "refused"), "missing\n1\n");
  EXPECT_EQ(section(o, "secrets"), "0\n");
  // One 3 s pause, 28 commands in order, the defaults stored.
  EXPECT_EQ(section(o, "mesh"),
            "paused=1\n28\niw dev wlan0 set mesh_param mesh_fwding 1\n"
            "iw dev wlan0 set mesh_param mesh_connected_to_as 0\n28\nactive\n");
  // SNR 25: the beeper on and off in turn.
  EXPECT_EQ(section(o, "beep"), "snr is 25, beep interval 396\n");
  EXPECT_EQ(section(o, "gpio"),
            "no GPIO 3, not set to 1\nno GPIO 3, not set to 0\nno GPIO 3, not set to 1\nno GPIO 3, not set to 0\n");
  // A test SNR above the maximum: the LED held at the polarity.
  EXPECT_EQ(section(o, "ledtracking"), "use testsnr 70\nsnr >= snr_max - snr_min\n4,1\n");

  const std::string routes =
      "\"dst\":\"default\" \"gateway\":\"10.1.0.1\" \"dev\":\"wlan0\" \"dst\":\"10.1.0.0/24\" \"dev\":\"wlan0\" \n"
      "\"dst\":\"default\" \"gateway\":\"10.2.0.1\" \"dev\":\"wlan1\" \"dst\":\"10.2.0.0/16\" \"dev\":\"wlan1\" \n";
  const std::string mangle =
      "-A PREROUTING -i eth1 -j MARK --set-xmark 0x40/0xffffffff\n"
      "-A PREROUTING -i br0 -j MARK --set-xmark 0x1/0xffffffff\n";
  EXPECT_EQ(section(o, "master"), "\"fwmark\":\"0x1\",\"table\":\"200\"\n" + routes + mangle);
  EXPECT_EQ(section(o, "slave"), "\"fwmark\":\"0x1\",\"table\":\"100\"\n" + routes + mangle);
  EXPECT_EQ(section(o, "again"), "\"fwmark\":\"0x1\",\"table\":\"100\"\n" + routes + mangle);
}

}  // namespace
