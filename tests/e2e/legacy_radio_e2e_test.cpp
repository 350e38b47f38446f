// A radio on the older wireless-extensions driver with the real binary in
// the sandbox (setup.d/legacyradio.sh: radio 0 marked legacy, its driver
// files under /proc/sys/dev/wifi0, wlanconfig making veths, iwpriv,
// iwconfig and wrt-radauth recording): the access point with a RADIUS vif
// and its driver values read back, the helper's argument vector with the
// secret kept out of trace and log, the teardown, and a station radio with
// an access-point vif. One sandbox run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"
#include "platform/file.h"

namespace {
bool has(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

const char kScript[] = R"SH(
set -u
sec() { echo "# $1"; }
service() { command service "$@" 2>>/sandbox/service.err; }
service defaults start >/dev/null
nvram set lan_ifnames=eth1
nvram set wlan0_vifs=wlan0.1
nvram set wlan0_chanshift=10
nvram set wlan0_distance=0
nvram set wlan0_macmode=deny
nvram set "wlan0_maclist=02:00:00:00:00:01 -x"
nvram set wlan0_akm=wep
nvram set wlan0_key1=0123456789
nvram set wlan0_key=1
nvram set wlan0.1_akm=radius
nvram set wlan0.1_radmactype=1
nvram set wlan0.1_radius_ipaddr=10.0.0.2
nvram set wlan0.1_radius_port=1812
nvram set wlan0.1_radius_key=TopSecret1
service lan start >/dev/null
sleep 0.2
sec links; ip -br link | awk '{print $1}' | sed 's/@.*//' | grep -E '^wlan' | sort
sec bridge; for i in wlan0 wlan0.1; do echo "$i $(basename "$(readlink /sys/class/net/$i/master)")"; done
sec proc; for f in pollingmode maxvaps distance dynack_count noise_immunity; do echo "$f=$(cat /proc/sys/dev/wifi0/$f)"; done
sec macs; [ "$(nvram get wlan0_hwaddr)" = "$(tr a-f A-F </sys/class/net/wlan0/address)" ] && echo wlan0 same
[ "$(nvram get wlan0.1_hwaddr)" = "$(tr a-f A-F </sys/class/net/wlan0.1/address)" ] && echo wlan0.1 same
sec stubs; grep -E '^(wlanconfig|iwpriv|iwconfig|wrt-radauth|hostapd) ' /sandbox/stubs.log
sec hostap; stat -c %a /tmp/wlan0_hostap.conf; grep -E '^(interface|driver|wep_key0)=' /tmp/wlan0_hostap.conf
sec secret; grep -c TopSecret1 /sandbox/trace; grep -c TopSecret1 /sandbox/messages; grep -c 'wrt-radauth -n2 wlan0.1 10.0.0.2 1812' /sandbox/trace
sec survey; nvram set wifi_display=wlan0; command service site_survey main 2>/sandbox/survey.err; echo "status=$?"
cp /tmp/site_survey /sandbox/site_survey; grep -c '^iwlist wlan0 scan$' /sandbox/stubs.log
sec teardown; service deconfigurewifi start >/dev/null; ip -br link | grep -c '^wlan'
: >/sandbox/stubs.log
nvram set wlan0_mode=sta
nvram set wlan0_akm=disabled
nvram set wlan0.1_akm=disabled
nvram set wlan0_ssid=uplink
service configurewifi start >/dev/null
sec sta; grep -E '^(wlanconfig|wpa_supplicant) ' /sandbox/stubs.log; ip -br link | grep -c '^wlan'
stat -c %a /tmp/wlan0_wpa_supplicant.conf; grep '^.ssid=' /tmp/wlan0_wpa_supplicant.conf
sec end
)SH";

TEST(LegacyRadioE2E, AccessPointRadiusTeardownStation) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string dir = e2e_tmpdir("legacyradio");
  cmd_result r = run_in_sandbox({"bash", "-c", kScript}, {"--out", dir, "--setup", "ports", "--setup", "legacyradio"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string err = slurp(dir + "/service.err");
  EXPECT_FALSE(has(err, "Sanitizer") || has(err, "runtime error")) << err;
  const std::string &out = r.out;

  EXPECT_EQ(section_text(out, "links"), "wlan0\nwlan0.1\n");
  EXPECT_EQ(section_text(out, "bridge"), "wlan0 br0\nwlan0.1 br0\n");
  EXPECT_EQ(section_text(out, "proc"), "pollingmode=0\nmaxvaps=4\ndistance=100000\ndynack_count=20\nnoise_immunity=4\n");
  EXPECT_EQ(section_text(out, "macs"), "wlan0 same\nwlan0.1 same\n");
  std::string s = section_text(out, "stubs");
  EXPECT_TRUE(lines_in_order(s, {"wlanconfig wlan0 create wlandev wifi0 wlanmode ap",
                           "wlanconfig wlan0.1 create wlandev wifi0 wlanmode ap", "iwpriv wlan0 channelshift -2",
                           "iwpriv wlan0.1 channelshift -2", "iwconfig wlan0.1 essid -- orvane_vap",
                           "iwconfig wlan0 essid -- orvane", "iwpriv wlan0 maccmd 3", "iwpriv wlan0 maccmd 2",
                           "iwpriv wlan0 addmac 02:00:00:00:00:01", "iwpriv wlan0.1 maccmd 3",
                           "iwconfig wlan0 channel 0",
                           "hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf",
                           "wrt-radauth -n2 wlan0.1 10.0.0.2 1812 TopSecret1 1 1 0"}))
      << s;
  EXPECT_FALSE(has(s, "addmac -x")) << s;
  EXPECT_EQ(section_text(out, "hostap"), "600\ninterface=wlan0\ndriver=madwifi\nwep_key0=0123456789\n");
  // The helper started with its secret as an argument; trace and log show
  // the command without it.
  EXPECT_EQ(section_text(out, "secret"), "0\n0\n1\n");
  // The survey through the driver's recorded scan results: the file read
  // by the web interface's offsets, and the listing.
  EXPECT_EQ(section_text(out, "survey"), "status=0\n1\n");
  std::string f = slurp(dir + "/site_survey");
  ASSERT_EQ(f.size(), 256u * 248u);
  auto u16 = [&](size_t at) { return static_cast<unsigned char>(f[at]) | static_cast<unsigned char>(f[at + 1]) << 8; };
  EXPECT_EQ(std::string(f.c_str()), "cafe");
  EXPECT_EQ(std::string(f.c_str() + 33), "02:aa:bb:cc:dd:01");
  EXPECT_EQ(u16(52), 6);
  EXPECT_EQ(u16(54), 2437);
  EXPECT_EQ(std::string(f.c_str() + 66), "WPA2 WPA MTIK");
  EXPECT_EQ(u16(248 + 54), 5180);
  EXPECT_EQ(u16(2 * 248 + 54), 0);
  std::string listing = slurp(dir + "/survey.err");
  EXPECT_TRUE(has(listing, "[ 0] SSID[                cafe] BSSID[02:aa:bb:cc:dd:01] channel[ 6] frequency[2437] rssi[-55] "
                           "noise[-95] active[1000] busy[250] quality[75] beacon[0] cap[411] dtim[0] rate[54] "
                           "enc[WPA2 WPA MTIK]\n"))
      << listing;
  EXPECT_TRUE(has(listing, "[ 1] SSID[                    ] BSSID[02:aa:bb:cc:dd:01] channel[36]")) << listing;
  EXPECT_EQ(section_text(out, "teardown"), "0\n");
  // A station with an access-point vif: the vif first, then the radio's own
  // interface without beacons of its own; its supplicant on the
  // wireless-extensions driver.
  EXPECT_EQ(section_text(out, "sta"),
            "wlanconfig wlan0.1 create wlandev wifi0 wlanmode ap\n"
            "wlanconfig wlan0 create wlandev wifi0 wlanmode sta nosbeacon\n"
            "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dwext -iwlan0 -c /tmp/wlan0_wpa_supplicant.conf\n"
            "2\n600\n\tssid=\"uplink\"\n");
}
}  // namespace
