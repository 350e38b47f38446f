// The radios with the real binary in the sandbox, on the two fake radios of
// setup.d/radios.sh (radio 0 on phy1, ath9k; radio 1 on phy0, ath10k): the
// LAN start with both radios, the edge cases of the radio settings checked
// through the tools' calls, kernel state and the driver tuning files, the
// teardown, and the daemon check against live, foreign and dead pids. One
// sandbox run for all of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <linux/nl80211.h>

#include "e2e_util.h"
#include "nl_fixture.h"
#include "platform/file.h"

namespace {
bool has(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

struct radio_run {
  cmd_result r;
  std::string out, stubs, messages;
  std::string section(const std::string &name) const { return section_text(out, name); }
};

const char kScript[] = R"SH(
set -u
sec() { echo "# $1"; }
service() { command service "$@" 2>>/sandbox/service.err; }
service defaults start >/dev/null
nvram set lan_ifnames=eth1
nvram set wlan0_vifs=wlan0.1
service lan start >/dev/null
sec links; ip -br link | grep -E '^(wlan|br0)' | awk '{print $1}' | sed 's/@.*//' | sort
sec bridge; for i in wlan0 wlan1; do echo "$i $(basename "$(readlink /sys/class/net/$i/master)")"; done
sec markers; ls /tmp/wlan0_configured /tmp/wlan1_configured
sec stubs; cat /sandbox/stubs.log
sec hostapd
stat -c '%a' /tmp/wlan0_hostap.conf /tmp/wlan1_hostap.conf
cp /tmp/wlan0_hostap.conf /sandbox/first.conf
service configurewifi start >/dev/null 2>&1
cmp -s /tmp/wlan0_hostap.conf /sandbox/first.conf && echo same
grep -c '^bss=wlan0.1$' /tmp/wlan0_hostap.conf
grep -E '^(channel|frequency)=' /tmp/wlan1_hostap.conf
sort -u /sandbox/daemon-check.log | grep '^hostapd'
sec teardown
sl=/run/sandbox/sleepers
(exec -a hostapd $sl/hostapd 1000) & (exec -a wpa_supplicant $sl/wpa_supplicant 1000) &
touch /tmp/wlan0_hostap.conf /tmp/wlan0_wpa_supplicant.conf /tmp/wlan0.1_deny /tmp/wlan1_accept /var/run/ath_x
sleep 0.1
# Live (not zombie) processes the kernel names n.
live() { ps -eo stat=,comm= | awk -v n="$1" '$1 !~ /Z/ && $2 == n' | wc -l; }
live hostapd; live wpa_supplicant
service deconfigurewifi start
ip -br link | grep -c '^wlan'
ls /tmp | grep -E '^wlan' | wc -l
ls /var/run | grep -c '^ath'
live hostapd; live wpa_supplicant
sec lock
# A second caller waits for the holder of the configuration lock.
flock /tmp/.wifi_lock sleep 1 &
sleep 0.1
t0=$(date +%s%N); service deconfigurewifi start; t1=$(date +%s%N)
[ $(( (t1 - t0) / 1000000 )) -ge 800 ] && echo waited
sec dryrun
service --dry-run configurewifi start 2>/dev/null | grep -c 'interface add' || true
ip -br link | grep -c '^wlan' || true
sec end

# Edge cases: each case sets its settings on the factory ones, configures,
# and shows the tools' calls it made and what it left.
declare -a last=()
case_() {
  local name=$1; shift
  for k in "${last[@]}"; do nvram unset "$k"; done
  last=()
  for kv; do nvram set "$kv"; last+=("${kv%%=*}"); done
  local n; n=$(wc -l </sandbox/stubs.log)
  service configurewifi start >/dev/null 2>&1
  sec "case $name"
  tail -n +$((n + 1)) /sandbox/stubs.log
  echo "chanbw=$(cat /sys/kernel/debug/ieee80211/phy1/ath9k/chanbw)"
  echo "ani=$(cat /sys/kernel/debug/ieee80211/phy1/ath9k/ani)"
  echo "txant=$(nvram get wlan0_txantenna) rxant=$(nvram get wlan0_rxantenna)"
  echo "qam1=$(cat /sys/kernel/debug/ieee80211/phy0/ath10k/turboqam) atf1=$(cat /sys/kernel/debug/ieee80211/phy0/airtime_flags)"
  [ -e /tmp/wlan0_hostap.conf ] && echo "wlan0 file: present" || echo "wlan0 file: missing"
}
nvram set wlan0_vifs=
case_ sta_ap wlan0_mode=sta wlan0_vifs=wlan0.1
case_ sta_ap2 wlan0_mode=sta "wlan0_vifs=wlan0.1 wlan0.2" wlan0.1_mode=disabled
case_ distance0 wlan0_distance=0
case_ qam wlan1_turbo_qam=1 wlan1_atf=0
case_ lz4 wlan0_fc=3
case_ bw40 wlan0_channelbw=40
case_ antennas wlan0_rxantenna=7 wlan0_txantenna=7
case_ mesh wlan0_mode=mesh wlan0_akm=psk3 wlan0_channel=2412
case_ odd wlan0_mode=odd wlan0_ssid=adhoc wlan0_channel=2437
case_ hostile "wlan0_intmit=1; reboot" "wlan0_txpwrdbm=x" "wlan0_vifs=-x wlan0.2"
case_ first8021x wlan0_akm=8021X
case_ unbridged wlan1_bridged=0 wlan1_ipaddr=10.5.0.1 wlan1_netmask=255.255.255.0 wlan1_mtu=1400 wlan1_txq=200
sec unbridged_state
ip -j addr show dev wlan1 | grep -o '"local":"10.5.0.1","prefixlen":24'
cat /sys/class/net/wlan1/mtu /sys/class/net/wlan1/tx_queue_len
bridge link | grep -c 'wlan1' || true
nvram get sfe
sec verdicts
grep '^hostapd' /sandbox/daemon-check.log | grep -v ' good$' || true
sec end

# The daemon check: ways 0/1/2 against wlan0's pid file missing, naming a
# live hostapd, a process named udhcpc, or a dead pid.
for k in "${last[@]}"; do nvram unset "$k"; done
nvram set wlan1_net_mode=disabled
service configurewifi start >/dev/null 2>&1
pf=/var/run/wlan0_hostapd.pid
for way in checkhostapd restarthostapd restarthostapd_ifneeded; do
  for what in missing live foreign dead; do
    rm -f $pf
    pid=0
    case $what in
      live) (exec -a hostapd $sl/hostapd 1000) & pid=$!; echo $pid >$pf ;;
      foreign) (exec -a udhcpc $sl/udhcpc 1000) & pid=$!; echo $pid >$pf ;;
      dead) sleep 0 & pid=$!; wait $pid; echo $pid >$pf ;;
    esac
    n=$(wc -l </sandbox/messages)
    h=$(grep -c '^hostapd ' /sandbox/stubs.log)
    service $way start >/dev/null 2>&1
    sleep 0.2
    sec "check $way $what"
    echo "starts=$(( $(grep -c '^hostapd ' /sandbox/stubs.log) - h ))"
    tail -n +$((n + 1)) /sandbox/messages | grep -oE '(died, restarting|forced to be restarted)' | head -1
    if [ $pid -gt 0 ] && kill -0 $pid 2>/dev/null && [ "$(tr '\0' ' ' </proc/$pid/cmdline | cut -d' ' -f1)" != "" ]; then echo alive; else echo gone; fi
    [ $pid -gt 0 ] && kill $pid 2>/dev/null
  done
done
sec end
)SH";

TEST(RadiosE2E, TwoRadiosEdgeCasesTeardownAndDaemonCheck) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string dir = e2e_tmpdir("radios");
  radio_run run;
  run.r = run_in_sandbox({"bash", "-c", kScript}, {"--out", dir, "--setup", "ports", "--setup", "radios"});
  run.out = run.r.out;
  run.stubs = slurp(dir + "/stubs.log");
  run.messages = slurp(dir + "/messages");
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  std::string err = slurp(dir + "/service.err");
  EXPECT_FALSE(has(err, "Sanitizer") || has(err, "runtime error")) << err;

  // Two radios: wlan1 first, between the two regulatory sets; both in br0.
  EXPECT_EQ(run.section("links"), "br0\nwlan0\nwlan1\n");
  EXPECT_EQ(run.section("bridge"), "wlan0 br0\nwlan1 br0\n");
  EXPECT_EQ(run.section("markers"), "/tmp/wlan0_configured\n/tmp/wlan1_configured\n");
  std::string s = run.section("stubs");
  EXPECT_TRUE(lines_in_order(s, {"iw reg set 00", "iw reg set US", "iw phy0 interface add wlan1 type managed",
                           "iw phy1 interface add wlan0 type managed", "iw reg set 00", "iw reg set US",
                           "iw phy phy1 set txpower fixed 1600", "iw phy phy0 set txpower fixed 1600"}))
      << s;
  // Each radio's access-point file: owner-only, parsed cleanly by the real
  // hostapd, the same after a second configuration (rebuilt, not grown);
  // wlan1 on the channel of the description's automatic answer.
  EXPECT_EQ(run.section("hostapd"),
            "600\n600\nsame\n1\nchannel=36\nfrequency=5180\nhostapd /tmp/wlan0_hostap.conf good\nhostapd /tmp/wlan1_hostap.conf good\n");
  // Teardown: no radio interface, file or daemon is left (the two radios'
  // hostapd stand-ins and the planted one before it).
  EXPECT_EQ(run.section("teardown"), "3\n1\n0\n0\n0\n0\n0\n");
  EXPECT_EQ(run.section("lock"), "waited\n");
  // A dry run shows the interfaces it would make and makes none.
  EXPECT_EQ(run.section("dryrun"), "2\n0\n");

  struct edge {
    const char *name;
    std::vector<std::string> present, absent;
  } edges[] = {
      {"sta_ap",
       {"iw phy1 interface add wlan0.1 type managed", "hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf",
        "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dnl80211 -iwlan0 -H /var/run/hostapd/wlan0.1 -c "
        "/tmp/wlan0_wpa_supplicant.conf"},
       {}},
      {"sta_ap2",
       {"iw phy1 interface add wlan0.2 type managed",
        "wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dnl80211 -iwlan0 -H /var/run/hostapd/wlan0.2 -c "
        "/tmp/wlan0_wpa_supplicant.conf"},
       {"iw phy1 interface add wlan0.1 type managed"}},
      {"distance0", {"iw phy phy1 set distance auto", "qam1=0 atf1=3"}, {}},
      {"qam", {"qam1=1 atf1=0"}, {}},
      {"lz4", {"iw dev wlan0 set compr lz4 512", "iw dev wlan1 set compr off", "chanbw=2"}, {}},
      {"bw40", {"chanbw=20"}, {}},
      {"antennas", {"iw phy phy1 set antenna 3 3", "txant=3 rxant=3"}, {}},
      {"mesh", {"iw phy1 interface add wlan0 type mp", "iw dev wlan0 set freq 2412 HT20"}, {"mesh_id"}},
      {"odd",
       {"iw phy1 interface add wlan0 type ibss", "iw dev wlan0 ibss join adhoc 2437 HT20",
        "hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf"},
       {}},
      {"hostile", {"ani=1"}, {"fixed 0", "-x", "reboot"}},
      // A first access point that writes no block: no file and no hostapd
      // for that radio, the other radio's as before.
      {"first8021x",
       {"hostapd -B -P /var/run/wlan1_hostapd.pid /tmp/wlan1_hostap.conf", "wlan0 file: missing"},
       {"hostapd -B -P /var/run/wlan0_hostapd.pid"}},
  };
  for (const edge &e : edges) {
    std::string c = run.section(std::string("case ") + e.name);
    for (const std::string &p : e.present) EXPECT_TRUE(has(c, p + "\n")) << e.name << " lacks " << p << "\n" << c;
    for (const std::string &a : e.absent) EXPECT_FALSE(has(c, a)) << e.name << " has " << a << "\n" << c;
  }
  // An unbridged radio: its own address, MTU and queue length, out of the
  // bridge, shortcut forwarding off.
  EXPECT_EQ(run.section("unbridged_state"), "\"local\":\"10.5.0.1\",\"prefixlen\":24\n1400\n200\n0\n0\n");

  // Every access-point file the edge cases handed to hostapd parsed cleanly.
  EXPECT_EQ(run.section("verdicts"), "");

  // The daemon check: what restarts (the log text) and what survives.
  struct check {
    const char *way, *what, *want;
  } checks[] = {
      {"checkhostapd", "missing", "starts=0\ngone\n"},
      {"checkhostapd", "live", "starts=0\nalive\n"},
      {"checkhostapd", "foreign", "starts=1\ndied, restarting\nalive\n"},
      {"checkhostapd", "dead", "starts=1\ndied, restarting\ngone\n"},
      {"restarthostapd", "missing", "starts=1\nforced to be restarted\ngone\n"},
      {"restarthostapd", "live", "starts=1\nforced to be restarted\ngone\n"},
      {"restarthostapd", "foreign", "starts=1\nforced to be restarted\nalive\n"},
      {"restarthostapd", "dead", "starts=1\nforced to be restarted\ngone\n"},
      {"restarthostapd_ifneeded", "missing", "starts=1\nforced to be restarted\ngone\n"},
      {"restarthostapd_ifneeded", "live", "starts=0\nalive\n"},
      {"restarthostapd_ifneeded", "foreign", "starts=1\ndied, restarting\nalive\n"},
      {"restarthostapd_ifneeded", "dead", "starts=1\ndied, restarting\ngone\n"},
  };
  for (const check &c : checks)
    EXPECT_EQ(run.section(std::string("check ") + c.way + " " + c.what), c.want) << c.way << " " << c.what;
}

// A radio the description does not describe (no "bands" file, as in the
// kernel's own class directory): nl80211 answers for it. The wiphy answer
// and the channel survey are recorded replies; the automatic channel is
// the quiet 80 MHz block, the capability words those the wiphy has, and
// the file still parses in the real hostapd.
const char kNlScript[] = R"SH(
set -u
service defaults start >/dev/null
nvram set lan_ifnames=eth1
nvram set wlan1_channel=0
nvram set wlan1_channelbw=80
nvram set wlan1_net_mode=ac-only
rm -f /run/sandbox/ieee80211/phy0/bands /run/sandbox/ieee80211/phy0/channels /run/sandbox/ieee80211/phy0/autochannel
service lan start >/dev/null 2>/sandbox/lan.err
echo "# conf"
grep -E '^(channel|frequency|ht_capab|vht_capab|vht_oper_chwidth|vht_oper_centr_freq_seg0_idx_freq)=' /tmp/wlan1_hostap.conf
echo "# seen"
grep -c '^iw dev wlan1 scan$' /sandbox/stubs.log
grep -o 'mac80211autochannel interface: wlan1 frequency: [0-9]*' /sandbox/lan.err
sort -u /sandbox/daemon-check.log | grep '^hostapd /tmp/wlan1'
echo "# end"
)SH";

TEST(RadiosE2E, ARadioNl80211DescribesGetsTheSurveyedChannelAndItsOwnCaps) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string dir = e2e_tmpdir("radios-nl");
  ASSERT_EQ(make_dir((dir + "/nl").c_str(), 0755), 0);
  // phy0's wiphy: the 5 GHz band with 36-48 and 149-161, HT and VHT words
  // of an 80 MHz radio (no 160, 7991-byte MPDUs, no MU beamformee).
  nl_msg *m = nlfix::reply(NL80211_CMD_NEW_WIPHY);
  nla_put_u32(m, NL80211_ATTR_WIPHY, 0);
  nla_put_flag(m, NL80211_ATTR_SUPPORT_AP_UAPSD);
  nlattr *bands = nla_nest_start(m, NL80211_ATTR_WIPHY_BANDS);
  nlattr *b = nla_nest_start(m, NL80211_BAND_5GHZ);
  nla_put_u16(m, NL80211_BAND_ATTR_HT_CAPA, 0x01ee);
  nla_put_u32(m, NL80211_BAND_ATTR_VHT_CAPA, 0x038011b1);
  nlattr *fs = nla_nest_start(m, NL80211_BAND_ATTR_FREQS);
  int i = 0;
  for (int ch : {36, 40, 44, 48, 149, 153, 157, 161}) {
    nlattr *e = nla_nest_start(m, i++);
    nla_put_u32(m, NL80211_FREQUENCY_ATTR_FREQ, static_cast<uint32_t>(5000 + 5 * ch));
    nla_nest_end(m, e);
  }
  nla_nest_end(m, fs);
  nla_nest_end(m, b);
  nla_nest_end(m, bands);
  ASSERT_EQ(write_file((dir + "/nl/1.nl").c_str(), nlfix::bytes_of(m) + nlfix::done()), 0);
  std::string survey;
  for (int ch : {36, 40, 44, 48}) survey += nlfix::survey(static_cast<uint32_t>(5000 + 5 * ch), -95, 1000, 600);
  for (int ch : {149, 153, 157, 161}) survey += nlfix::survey(static_cast<uint32_t>(5000 + 5 * ch), -95, 1000, 100);
  ASSERT_EQ(write_file((dir + "/nl/50.nl").c_str(), survey + nlfix::done()), 0);

  cmd_result r = run_in_sandbox({"bash", "-c", kNlScript}, {"--out", dir, "--setup", "ports", "--setup", "radios",
                                                           "--env", "SERVICE_NL_REPLAY=/sandbox/nl"});
  ASSERT_EQ(r.status, 0) << r.err;
  radio_run run;
  run.out = r.out;
  EXPECT_EQ(run.section("conf"),
            "ht_capab=[HT40+][SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1]\n"
            "vht_capab=[MAX-MPDU-7991][RXLDPC][SHORT-GI-80][TX-STBC-2BY1][RX-STBC-1][MAX-A-MPDU-LEN-EXP7]\n"
            "vht_oper_chwidth=1\nvht_oper_centr_freq_seg0_idx_freq=5775\nchannel=149\nfrequency=5745\n")
      << slurp(dir + "/lan.err");
  EXPECT_EQ(run.section("seen"),
            "1\nmac80211autochannel interface: wlan1 frequency: 5745\nhostapd /tmp/wlan1_hostap.conf good\n");
}
}  // namespace
