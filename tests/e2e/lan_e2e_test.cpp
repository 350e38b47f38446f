// The LAN side with the real binary in the sandbox, on the sandbox board's
// two veth ports (setup.d/ports.sh): the LAN bridge from the factory
// defaults, its address, MAC, members and kernel settings, restarts and the
// stop; further bridges, tagged VLANs and bonds on stand-in interfaces; the
// hotplug of a station sub-interface. State is read back with ip -j,
// bridge -j and /proc and /sys reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"
#include "platform/file.h"

namespace {
using strings = std::vector<std::string>;

struct lan_run {
  cmd_result r;
  std::string out, trace, messages, stubs;
  // The output between "# name" and the next "# " line.
  std::string section(const std::string &name) const {
    std::string mark = "# " + name + "\n";
    size_t at = out.find(mark);
    // A missing section gives a text that names it, so a failed comparison shows which "sec" line
    // was never reached.
    if (at == std::string::npos) return "<no section " + name + ">";
    at += mark.size();
    // The search begins at the newline that ends the mark itself, so that a section with no output
    // ends at once and does not run on into the next one.
    size_t end = out.find("\n# ", at - 1);
    // The last newline stays in the result. For "# nf\n0\n# x\n" the text starts at 5 and the end
    // is found at 6, so 6 + 1 - 5 = 2 characters come back: "0\n".
    return out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
};

std::string slurp(const std::string &path) {
  std::string s;
  // A file that cannot be read counts as empty. run_lan relies on this for service.fail, which
  // exists only once a run has failed.
  if (!read_file(path.c_str(), s)) s.clear();
  return s;
}

bool has(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

// Runs one script in a fresh sandbox, after a prelude that defines its helpers and writes the
// factory defaults, and collects the logs. The checks in here use EXPECT because ASSERT needs a
// function returning void; the caller still has to assert the status.
lan_run run_lan(const std::string &name, const std::string &script) {
  std::string dir = e2e_tmpdir("lan-" + name);
  lan_run l;
  // The shell function named service hides the real program, and "command service" reaches it
  // without calling the function again. The function notes a non-zero status in service.fail and
  // still returns it, so a script may look at $? as usual.
  std::string prelude =
      "set -u\n"
      "sec() { echo \"# $1\"; }\n"
      "nv() { for kv; do nvram set \"$kv\"; done; }\n"
      // Every run of the program must succeed; what it writes on standard
      // error is kept (a sanitizer report would be there).
      "service() { command service \"$@\" 2>>/sandbox/service.err; local s=$?;\n"
      "  [ $s -eq 0 ] || echo \"service $* => $s\" >> /sandbox/service.fail; return $s; }\n"
      "service defaults start >/dev/null\n";
  l.r = run_in_sandbox({"bash", "-c", prelude + script}, {"--out", dir, "--setup", "ports"});
  l.out = l.r.out;
  l.trace = slurp(dir + "/trace");
  l.messages = slurp(dir + "/messages");
  l.stubs = slurp(dir + "/stubs.log");
  // This makes a non-zero status from any wrapped service call fail the test, so a script that
  // feeds in refused settings also expects the program to end with 0.
  EXPECT_EQ(slurp(dir + "/service.fail"), "") << name;
  std::string err = slurp(dir + "/service.err");
  EXPECT_FALSE(has(err, "Sanitizer") || has(err, "runtime error")) << err;
  return l;
}

size_t count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  // The search goes on one character after the last match, so overlapping matches are counted as
  // well.
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}


class LanE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A skip in SetUp keeps the test body from running, so the tests themselves need no check for
    // the sandbox.
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};
}  // namespace

TEST_F(LanE2E, FactoryDefaultsStartRestartStop) {
  lan_run l = run_lan("defaults", R"SH(
# Values the start must overwrite, so that a check can fail.
for k in arptables ip6tables iptables; do echo 1 > /proc/sys/net/bridge/bridge-nf-call-$k; done
service lan start
sec link; ip -j link show br0
sec addr; ip -j -4 addr show br0
sec members; bridge -j link
sec nf; cat /proc/sys/net/bridge/bridge-nf-call-arptables /proc/sys/net/bridge/bridge-nf-call-ip6tables /proc/sys/net/bridge/bridge-nf-call-iptables
sec nvram; for k in lan_ifname lan_ifnames wan_ifname wan_ifnames lan_hwaddr et0macaddr; do echo "$k=$(nvram get $k)"; done
sec hosts; cat /tmp/hosts
sec lo; ip -j -4 addr show lo
service lan start
service lan start
sec bridges2; ip -j link show type bridge
sec addr2; ip -j -4 addr show br0
service lan stop
sec bridges3; ip -j link show type bridge
sec eth1; ip -j link show eth1
)SH");
  ASSERT_EQ(l.r.status, 0) << l.r.err;
  // The bridge has the MAC that the nvram section shows as lan_hwaddr, not the one in et0macaddr,
  // which ends in 01.
  EXPECT_TRUE(has(l.section("link"), "\"address\":\"02:5e:00:00:00:02\"")) << l.section("link");
  EXPECT_TRUE(has(l.section("link"), "\"operstate\":\"UP\"")) << l.section("link");
  EXPECT_TRUE(has(l.section("addr"), "\"local\":\"192.168.1.1\",\"prefixlen\":24")) << l.section("addr");
  // eth1 is the only member; eth0 stays the WAN.
  std::string members = l.section("members");
  // One long piece of the JSON is matched so that the flags, the MTU and the master are known to
  // belong to eth1; separate searches could be satisfied by different ports.
  EXPECT_TRUE(has(members, "\"ifname\":\"eth1\",\"flags\":[\"BROADCAST\",\"MULTICAST\",\"UP\",\"LOWER_UP\"],\"mtu\":1500,\"master\":\"br0\""))
      << members;
  EXPECT_FALSE(has(members, "\"ifname\":\"eth0\"")) << members;
  EXPECT_EQ(l.section("nf"), "0\n0\n0\n");
  EXPECT_EQ(l.section("nvram"),
            "lan_ifname=br0\nlan_ifnames=eth1\nwan_ifname=eth0\nwan_ifnames=eth0\n"
            "lan_hwaddr=02:5e:00:00:00:02\net0macaddr=02:5e:00:00:00:01\n");
  EXPECT_EQ(l.section("hosts"), "127.0.0.1\tlocalhost\n192.168.1.1\torvane\n");
  EXPECT_TRUE(has(l.section("lo"), "\"local\":\"127.0.0.1\",\"prefixlen\":8")) << l.section("lo");
  // Three starts: one bridge, one address.
  EXPECT_EQ(count(l.section("bridges2"), "\"ifname\":"), 1u) << l.section("bridges2");
  EXPECT_EQ(count(l.section("addr2"), "\"local\":"), 1u) << l.section("addr2");
  // The stop takes the bridge away and the member down.
  EXPECT_EQ(l.section("bridges3"), "[]\n");
  EXPECT_FALSE(has(l.section("eth1"), "\"master\"")) << l.section("eth1");
  EXPECT_TRUE(has(l.section("eth1"), "\"operstate\":\"DOWN\"")) << l.section("eth1");
  // The helpers outside ran with argument vectors.
  EXPECT_TRUE(has(l.stubs, "ead -d eth1 -B\n")) << l.stubs;
  EXPECT_TRUE(has(l.stubs, "gratarp br0\n")) << l.stubs;
  // No switch on this board: the switch tools were never called.
  EXPECT_FALSE(has(l.stubs, "swconfig")) << l.stubs;
  EXPECT_FALSE(has(l.stubs, "vconfig")) << l.stubs;
}

TEST_F(LanE2E, SettingsShapeTheBridge) {
  // The sections are taken between the starts on purpose: the first four show the custom settings,
  // addr2 only the changed address, and the last two the state with the WAN disabled.
  lan_run l = run_lan("settings", R"SH(
nv lan_hwaddr=02:aa:bb:cc:dd:ee lan_ipaddr=10.1.2.3 lan_netmask=255.255.0.0 eth1_mtu=1400 eth1_txq=250 \
  lan_stp=1 lan_domain=home.lan wan_hostname=gate
service lan start
sec link; ip -j -d link show br0
sec addr; ip -j -4 addr show br0
sec eth1; ip -j link show eth1
sec hosts; cat /tmp/hosts
# A new address replaces the old one.
nvram set lan_ipaddr=10.1.2.4
service lan start
sec addr2; ip -j -4 addr show br0
# The WAN switched off: its port joins the LAN.
nvram set wan_proto=disabled
service lan start
sec members; bridge -j link
sec wan; echo "wan_ifname=$(nvram get wan_ifname) wan_ifnames=$(nvram get wan_ifnames)"
)SH");
  ASSERT_EQ(l.r.status, 0) << l.r.err;
  std::string link = l.section("link");
  EXPECT_TRUE(has(link, "\"address\":\"02:aa:bb:cc:dd:ee\"")) << link;
  // The STP state is part of the details that ip prints only with -d, which is why this section
  // asks for them.
  EXPECT_TRUE(has(link, "\"stp_state\":1")) << link;
  EXPECT_TRUE(has(l.section("addr"), "\"local\":\"10.1.2.3\",\"prefixlen\":16")) << l.section("addr");
  EXPECT_TRUE(has(l.section("eth1"), "\"mtu\":1400")) << l.section("eth1");
  EXPECT_TRUE(has(l.section("eth1"), "\"txqlen\":250")) << l.section("eth1");
  // The name comes from wan_hostname, and lan_domain adds a second line with the full name for the
  // same address.
  EXPECT_EQ(l.section("hosts"), "127.0.0.1\tlocalhost\n10.1.2.3\tgate\n10.1.2.3\tgate.home.lan\n");
  // A single address shows that the old one was removed; the next check shows that the one left is
  // the new one. Either alone would miss a case.
  EXPECT_EQ(count(l.section("addr2"), "\"local\":"), 1u) << l.section("addr2");
  EXPECT_TRUE(has(l.section("addr2"), "\"local\":\"10.1.2.4\"")) << l.section("addr2");
  EXPECT_TRUE(has(l.section("members"), "\"ifname\":\"eth0\",")) << l.section("members");
  // The two members are eth1 and the former WAN port eth0.
  EXPECT_EQ(count(l.section("members"), "\"master\":\"br0\""), 2u) << l.section("members");
  EXPECT_EQ(l.section("wan"), "wan_ifname= wan_ifnames=\n");
}

TEST_F(LanE2E, HostileSettings) {
  // Most of these values start out valid and carry something extra after it, which a loose parser
  // or a shell would take along. The second start gives a valid address with a name that contains
  // a newline, so that the name is tested by itself.
  lan_run l = run_lan("hostile", R"SH(
nv "router_name=evil 1.2.3.4" "lan_ipaddr=192.168.9.1; reboot" "wan_ifname2=eth1;x" \
  "eth1_hwaddr=02:00:00:00:00:09 evil" "lan_gateway=1.2.3.4 dev lo" "eth1_mtu=9000000"
service lan start
sec hosts; cat /tmp/hosts
sec addr; ip -j -4 addr show br0
sec eth1; ip -j link show eth1
sec wan; nvram get wan_ifname
sec routes; ip -j route show default
nv "router_name=$(printf 'evil\n1.2.3.4 injected')" lan_ipaddr=192.168.9.1
service lan start
sec hosts2; cat /tmp/hosts
)SH");
  ASSERT_EQ(l.r.status, 0) << l.r.err;
  EXPECT_EQ(l.section("hosts"), "127.0.0.1\tlocalhost\n");
  // The address is valid this time, so the absence of a line for it is due to the name alone,
  // whereas in the first start the address was refused too.
  EXPECT_EQ(l.section("hosts2"), "127.0.0.1\tlocalhost\n");
  EXPECT_EQ(l.section("addr"), "[]\n");
  EXPECT_TRUE(has(l.section("eth1"), "\"address\":\"02:5e:00:00:00:02\"")) << l.section("eth1");
  // The MTU of 9000000 has no effect, and the port keeps 1500.
  EXPECT_TRUE(has(l.section("eth1"), "\"mtu\":1500")) << l.section("eth1");
  // The bad wan_ifname2 is dropped by itself and does not disturb the ordinary WAN port.
  EXPECT_EQ(l.section("wan"), "eth0\n");
  EXPECT_EQ(l.section("routes"), "[]\n");
  EXPECT_FALSE(has(l.trace, "reboot")) << l.trace;
  EXPECT_TRUE(has(l.messages, "lan_ipaddr/lan_netmask: not an IPv4 address")) << l.messages;
  EXPECT_TRUE(has(l.messages, "wan_ifname2: not an interface name")) << l.messages;
  EXPECT_TRUE(has(l.messages, "eth1_hwaddr: not a MAC address")) << l.messages;
}

// A netmask wider than /8 would make the whole address space (or most of
// it) the LAN's, with a route through the bridge: the bridge comes up
// without an address instead.
TEST_F(LanE2E, WideNetmaskLeavesTheBridgeWithoutAddress) {
  // The three masks are /0, /7 and /8: the widest possible, the first one past the limit, and the
  // limit itself, which must still be accepted.
  lan_run l = run_lan("widemask", R"SH(
nv lan_ipaddr=192.168.9.1 lan_netmask=0.0.0.0
service lan start
sec addr; ip -j -4 addr show br0
sec routes; ip -j -4 route show dev br0
nv lan_netmask=254.0.0.0
service lan start
sec addr2; ip -j -4 addr show br0
nv lan_netmask=255.0.0.0
service lan start
sec addr3; ip -j -4 addr show br0
)SH");
  ASSERT_EQ(l.r.status, 0) << l.r.err;
  EXPECT_EQ(l.section("addr"), "[]\n");
  EXPECT_EQ(l.section("routes"), "[]\n");
  EXPECT_EQ(l.section("addr2"), "[]\n");
  // The same address is accepted as soon as the mask is /8, so the refusals above came from the
  // mask.
  EXPECT_TRUE(has(l.section("addr3"), "\"local\":\"192.168.9.1\",\"prefixlen\":8")) << l.section("addr3");
  EXPECT_TRUE(has(l.messages, "lan_ipaddr/lan_netmask: not an IPv4 address and netmask, br0 has no address"))
      << l.messages;
}

TEST_F(LanE2E, BridgesTagsAndBonds) {
  // The starts build on one another: VLAN interfaces and bridges must exist before bridgesif can
  // join them. The stops run in the opposite direction, with a section after each one, so that
  // every step can be seen undoing its own part. The LAN is never stopped.
  lan_run l = run_lan("bridges", R"SH(
ip link add eth2 type veth peer name eth2-peer; ip link set eth2-peer up
nv "bridges=br1>On br2>STP>4096>1400>10>12" "vlan_tags=eth1>10 eth1>20>3" \
  "bridgesif=br1>eth1.10>5>1 br2>eth1.20>7>0>1>100 br1>bond0 EOP1>eth0" \
  "bondings=bond0>eth2" bonding_type=active-backup lan_hwaddr=02:5e:00:00:00:aa
service bridging start
service lan start
service vlantagging start
service bridgesif start
service bonding start
sec bridges; ip -j -d link show type bridge
sec ports; bridge -j -d link
sec getbridge; service getbridge main eth1.10; service getbridge main eth9
sec mtu; nvram get br2_mtu
# The module tool only records: the kernel's list gets the module by hand.
echo 'bonding 163840 0 - Live 0x0000000000000000' >"$PROC_MODULES"
service bonding stop
sec bond; ip -j link show bond0 2>&1 | head -c 40; echo
service bridgesif stop
sec after_bridgesif; bridge -j link
service vlantagging stop
sec after_tags; ip -br link | cut -d' ' -f1 | sort | tr '\n' ' '; echo
service bridging stop
sec after_bridging; ip -j link show type bridge
)SH");
  ASSERT_EQ(l.r.status, 0) << l.r.err;
  std::string br = l.section("bridges");
  // br2: STP on, times and priority from its entry; both take lan_hwaddr.
  EXPECT_TRUE(has(br, "\"ifname\":\"br1\"")) << br;
  // The kernel reports these times in hundredths of a second: the 10 and 12 at the end of the br2
  // entry become 1000 and 1200.
  EXPECT_TRUE(has(br, "\"forward_delay\":1000,\"hello_time\":200,\"max_age\":1200")) << br;
  EXPECT_TRUE(has(br, "\"stp_state\":1,\"priority\":4096")) << br;
  // These are 15, 2 and 20 seconds, the values of a bridge whose entry gives no times.
  EXPECT_TRUE(has(br, "\"forward_delay\":1500,\"hello_time\":200,\"max_age\":2000")) << br;
  EXPECT_EQ(count(br, "\"address\":\"02:5e:00:00:00:aa\""), 3u) << br;  // br0 too
  std::string ports = l.section("ports");
  EXPECT_TRUE(has(ports, "\"ifname\":\"eth1.10\"")) << ports;
  EXPECT_TRUE(has(ports, "\"master\":\"br1\"")) << ports;
  // The 5 and the 1 of "br1>eth1.10>5>1" are the port priority and the hairpin mode. The entry
  // gives no path cost.
  EXPECT_TRUE(has(ports, "\"priority\":5,\"cost\":2,\"hairpin\":true")) << ports;
  EXPECT_TRUE(has(ports, "\"hairpin\":true")) << ports;
  EXPECT_TRUE(has(ports, "\"master\":\"br2\"")) << ports;
  // The 7 and the 100 of "br2>eth1.20>7>0>1>100" arrive as the priority and the path cost.
  EXPECT_TRUE(has(ports, "\"priority\":7,\"cost\":100")) << ports;
  EXPECT_TRUE(has(ports, "\"ifname\":\"bond0\"")) << ports;
  EXPECT_EQ(count(ports, "\"master\":\"br0\""), 1u) << ports;  // eth1 only
  EXPECT_FALSE(has(ports, "\"ifname\":\"eth0\"")) << ports;     // its entry names an EOP bridge
  // eth9 is in no bridge, and the answer for it is br0.
  EXPECT_EQ(l.section("getbridge"), "br1\nbr0\n");
  // The MTU in the br2 entry is also stored under the bridge's own nvram name.
  EXPECT_EQ(l.section("mtu"), "1400\n");
  // The tools that stand in or only record: their argument vectors.
  EXPECT_TRUE(has(l.stubs, "mstpctl addbridge br1\n")) << l.stubs;
  EXPECT_TRUE(has(l.stubs, "mstpctl setforcevers br2 stp\n")) << l.stubs;
  EXPECT_TRUE(has(l.stubs, "mstpctl delbridge br0\n")) << l.stubs;
  EXPECT_TRUE(has(l.stubs, "vconfig add eth1 20\n")) << l.stubs;
  // The third field of "eth1>20>3" is the VLAN priority: packets of internal priority 7 leave with
  // 3 in their tag.
  EXPECT_TRUE(has(l.stubs, "vconfig set_egress_map eth1.20 7 3\n")) << l.stubs;
  EXPECT_EQ(count(l.stubs, "insmod bonding miimon=100 downdelay=200 updelay=200 mode=active-backup max_bonds=1\n"), 1u)
      << l.stubs;
  EXPECT_TRUE(has(l.stubs, "ifenslave bond0 eth2\n")) << l.stubs;
  EXPECT_TRUE(has(l.stubs, "rmmod bonding\n")) << l.stubs;
  // The stops, one by one.
  EXPECT_TRUE(has(l.section("bond"), "does not exist")) << l.section("bond");
  std::string after = l.section("after_bridgesif");
  // Only the membership is gone at this point; the VLAN interfaces themselves are removed by the
  // vlantagging stop, which the after_tags section shows.
  EXPECT_FALSE(has(after, "\"ifname\":\"eth1.10\"")) << after;
  EXPECT_FALSE(has(after, "br1")) << after;
  EXPECT_FALSE(has(after, "br2")) << after;
  EXPECT_FALSE(has(l.section("after_tags"), "eth1.10")) << l.section("after_tags");
  EXPECT_FALSE(has(l.section("after_tags"), "eth1.20")) << l.section("after_tags");
  // br0 is not in "bridges": only br1 and br2 go.
  EXPECT_EQ(count(l.section("after_bridging"), "\"ifname\":"), 1u) << l.section("after_bridging");
  EXPECT_TRUE(has(l.section("after_bridging"), "\"ifname\":\"br0\"")) << l.section("after_bridging");
}

TEST_F(LanE2E, HotplugStationSubInterface) {
  // The same add event is sent twice, before and after wlan1_bridged and a bridgesif entry are
  // set, so the difference in the bridge comes from the settings alone.
  lan_run l = run_lan("hotplug", R"SH(
service lan start
ip link add wlan1.sta2 type veth peer name sta2-peer; ip link set sta2-peer up
INTERFACE=wlan1.sta2 ACTION=add service hotplug_net start
sec unbridged; echo "sfe=$(nvram get sfe)"; bridge -j link | grep -c wlan1.sta2
sec rps; cat /sys/class/net/wlan1.sta2/queues/rx-0/rps_cpus; getconf _NPROCESSORS_ONLN
nv wlan1_bridged=1 "bridgesif=br0>wlan1>9"
INTERFACE=wlan1.sta2 ACTION=add service hotplug_net start
sec bridged; bridge -j link
INTERFACE=wlan1.sta2 ACTION=remove service hotplug_net start
sec removed; bridge -j link | grep -c wlan1.sta2
INTERFACE='../eth1' ACTION=add service hotplug_net start; echo "status=$?"
)SH");
  ASSERT_EQ(l.r.status, 0) << l.r.err;
  // The second line is the count from grep -c: the interface is not in any bridge yet.
  EXPECT_EQ(l.section("unbridged"), "sfe=0\n0\n");
  std::string rps = l.section("rps");
  size_t nl = rps.find('\n');
  ASSERT_NE(nl, std::string::npos);
  // The section has two lines, the hexadecimal CPU mask of the receive queue and then the number
  // of CPUs online, from which the expected mask is worked out.
  int cpus = std::stoi(rps.substr(nl + 1));
  unsigned long mask = std::stoul(rps.substr(0, nl), nullptr, 16);
  // One bit for each CPU: with 4 CPUs (1 << 4) - 1 = 15, read from the file as "f". With a single
  // CPU the mask stays 0, which leaves receive packet steering off.
  EXPECT_EQ(mask, cpus > 1 ? (1ul << cpus) - 1 : 0ul) << rps;
  EXPECT_TRUE(has(l.section("bridged"), "\"ifname\":\"wlan1.sta2\"")) << l.section("bridged");
  // The bridgesif entry names wlan1, and its station interface wlan1.sta2 takes the priority 9
  // from it.
  EXPECT_TRUE(has(l.section("bridged"), "\"master\":\"br0\",\"state\":\"forwarding\",\"priority\":9")) << l.section("bridged");
  // Only the count is compared, because the "status=" line printed last falls into this section
  // too.
  EXPECT_EQ(l.section("removed").substr(0, 2), "0\n");
  // A name with a slash would point to another place when it is put into a /sys path. The event is
  // logged and dropped, and the program still ends with 0, as run_lan requires.
  EXPECT_TRUE(has(l.messages, "INTERFACE is not an interface name")) << l.messages;
}

// The per-port VLAN table through the switch tool (recorded) with the VLAN
// interfaces made by the stand-in: vlan1 joins the LAN bridge, vlan2 is
// addressed on its own.
TEST_F(LanE2E, SwitchVlanTable) {
  lan_run l = run_lan("setup-vlans", R"SH(
service lan start
nv vlans=1 sw_cpuport=6 sw_wan=4 sw_lan1=3 portvlan_count=2 "portvlanlist=1 2" port0vlans=1 port1vlans=0 \
  "port2vlans=0 1 16000" vlan2_bridged=0 vlan2_ipaddr=10.2.0.1 vlan2_netmask=255.255.255.0
service setup_vlans start
sec ports; bridge -j link
sec vlan2; ip -j -4 addr show vlan2
)SH");
  ASSERT_EQ(l.r.status, 0) << l.r.err;
  EXPECT_TRUE(has(l.section("ports"), "\"ifname\":\"vlan1\"")) << l.section("ports");
  // The members are eth1, from the LAN start, and vlan1.
  EXPECT_EQ(count(l.section("ports"), "\"master\":\"br0\""), 2u) << l.section("ports");
  EXPECT_FALSE(has(l.section("ports"), "\"ifname\":\"vlan2\"")) << l.section("ports");
  EXPECT_TRUE(has(l.section("vlan2"), "\"local\":\"10.2.0.1\",\"prefixlen\":24")) << l.section("vlan2");
  const char *want[] = {
      "swconfig dev switch0 set reset 1\n",
      "swconfig dev switch0 port 4 set link autoneg\\ on\n",
      "vconfig add eth0 1\n",
      "vconfig add eth0 2\n",
      "swconfig dev switch0 vlan 1 set ports 3\\ 6t\n",
      "swconfig dev switch0 vlan 2 set ports 4\\ 6t\n",
      "swconfig dev switch0 set enable_vlan 1\n",
      "swconfig dev switch0 set apply\n",
  };
  size_t at = 0;
  for (const char *w : want) {
    // Each search starts at the last match, so the calls must appear in this order, while other
    // calls may lie between them. After a miss the position stays where it was, so one absent call
    // does not make the later ones fail too.
    size_t next = l.stubs.find(w, at);
    EXPECT_NE(next, std::string::npos) << w << "in order in\n" << l.stubs;
    if (next != std::string::npos) at = next;
  }
}

// The VDSL port mapping: the second start finds it in force and sends
// nothing; the unmapping moves the WAN ports back once.
TEST_F(LanE2E, VdslMappingOnce) {
  // The log is not divided between the two starts; the counts of 1 below are what show that the
  // second one sent nothing more.
  lan_run l = run_lan("vdsl", R"SH(
nv "lan_ifnames=vlan1 eth1" wan_ifname=vlan2 "vlan1ports=3 2 1 0 6*" "vlan2ports=4 6u"
service dtag start
service dtag start
sec state; echo "vdsl_state=$(nvram get vdsl_state) fromvdsl=$(nvram get fromvdsl)"
)SH");
  ASSERT_EQ(l.r.status, 0) << l.r.err;
  EXPECT_EQ(l.section("state"), "vdsl_state=1 fromvdsl=0\n");
  EXPECT_EQ(count(l.stubs, "swconfig dev switch0 vlan 7 set ports 4t\\ 5\n"), 1u) << l.stubs;
  // The two quotes are how the log writes an empty argument: VLAN 2 loses all its ports, and port
  // 4 appears tagged in VLAN 7 instead.
  EXPECT_EQ(count(l.stubs, "swconfig dev switch0 vlan 2 set ports ''\n"), 1u) << l.stubs;
  // The CPU port marked "6*" in vlan1ports is sent to the switch as the tagged port "6t".
  EXPECT_EQ(count(l.stubs, "swconfig dev switch0 vlan 1 set ports 3\\ 2\\ 1\\ 0\\ 6t\n"), 1u) << l.stubs;
}

// A member kept out of the bridge gets its own address; a LAN gateway
// becomes the default route over the bridge.
TEST_F(LanE2E, UnbridgedMemberAndGateway) {
  // eth1 is the only LAN port by default, so taking it out leaves a bridge without members, which
  // must still come up and carry the gateway route.
  lan_run l = run_lan("unbridged", R"SH(
nv eth1_bridged=0 eth1_ipaddr=10.9.0.1 eth1_netmask=255.255.255.252 lan_gateway=192.168.1.254
service lan start
sec members; bridge -j link
sec eth1; ip -j -4 addr show eth1
sec sfe; nvram get sfe
sec route; ip -j route show default
)SH");
  ASSERT_EQ(l.r.status, 0) << l.r.err;
  EXPECT_EQ(l.section("members"), "[]\n");
  EXPECT_TRUE(has(l.section("eth1"), "\"local\":\"10.9.0.1\",\"prefixlen\":30")) << l.section("eth1");
  EXPECT_EQ(l.section("sfe"), "0\n");
  EXPECT_TRUE(has(l.section("route"), "\"dst\":\"default\",\"gateway\":\"192.168.1.254\",\"dev\":\"br0\""))
      << l.section("route");
  // The address on eth1 is announced on that port itself, as it does not belong to the bridge.
  EXPECT_TRUE(has(l.stubs, "gratarp eth1\n")) << l.stubs;
}

// The client-bridge relay: nothing without a client-bridge radio; with one,
// relayd between it and its bridge.
TEST_F(LanE2E, StationBridgeRelay) {
  // The mark line divides the log between the two starts. The wait at the end allows relayd about
  // 5 seconds; without it the sandbox could end before the background call is recorded.
  lan_run l = run_lan("stabridge", R"SH(
service stabridge start
echo mark >> /sandbox/stubs.log
nv wlan0_mode=wet wlan0_relayd_gw_auto=0 wlan0_relayd_gw_ipaddr=192.168.1.254
service stabridge start
# relayd was started in the background.
for i in $(seq 50); do grep -q relayd /sandbox/stubs.log && break; sleep 0.1; done
)SH");
  ASSERT_EQ(l.r.status, 0) << l.r.err;
  // The whole log is compared: the mark in first place shows that the first start called none of
  // the recorded tools. The -G address is the configured gateway, used with
  // wlan0_relayd_gw_auto=0, and -L is the default LAN address, although this script never starts
  // the LAN.
  EXPECT_EQ(l.stubs, "mark\nrelayd -I br0 -I wlan0 -G 192.168.1.254 -L 192.168.1.1 -D -B\n");
}
