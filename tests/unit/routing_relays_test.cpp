// The WAN-side relays and the routing daemons from the settings: the IGMP
// proxy's and the DHCP relay's files, the routing daemons' files and which
// of them start, and the virtual server's commands. The goldens are also
// read by the daemons' own parsers in the sandbox (routing_e2e_test).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "golden.h"
#include "network/ipvs.h"
#include "network/relays.h"
#include "network/routing.h"
#include "platform/defaults.h"
#include "platform/nvram.h"

namespace {
using strings = std::vector<std::string>;
using settings = std::vector<std::pair<const char *, const char *>>;

const std::string golden_dir = TEST_DATA_DIR "/golden/routing/";

// Loads the defaults first and the test's settings after them, so a test lists only what differs
// and its values win. The table ends at an entry without a name, and it is freed only after its
// values have been set.
void factory(const settings &extra) {
  nvram_use_memory();
  const nvram_default *t = load_defaults();
  for (const nvram_default *d = t; d->name; ++d) nvram_set(d->name, d->value);
  free_defaults(t);
  for (auto &kv : extra) nvram_set(kv.first, kv.second);
}

// Makes a command comparable as one line. An empty list gives an empty string, which the virtual
// server test uses for "no daemon".
std::string joined(const strings &w) {
  std::string s;
  for (auto &x : w) s += (s.empty() ? "" : " ") + x;
  return s;
}

// A fixed set of interfaces, so the result does not depend on the machine the test runs on. Only
// the WAN face differs between the cases.
igmp_facts igmp_lab(const std::string &face) {
  igmp_facts f;
  f.wan_face = face;
  f.ifaces = {"br0", "br1", "eth0", "eth1", "eth2", "vlan8"};
  f.bridges = {"br0", "br1"};
  return f;
}
}  // namespace

// The proxy's file in the three upstream cases and with further downstream
// interfaces; how many interfaces are downstream decides whether it starts.
TEST(Igmpproxy, Goldens) {
  struct row {
    const char *golden;
    const char *face;
    settings set;
    // How many interfaces must count as downstream. In the last row three have multicast switched
    // on, but eth1 is bridged, which leaves two.
    int downstream;
  } rows[] = {
      {"igmpproxy-no-downstream.conf", "eth0", {{"wan_proto", "dhcp"}}, 0},
      {"igmpproxy-iptv-pptp.conf",
       "ppp0",
       {{"wan_proto", "pptp"}, {"tvnicfrom", "vlan8"}, {"block_multicast", "0"}},
       1},
      {"igmpproxy-bng.conf",
       "ppp0",
       {{"wan_proto", "pppoe"}, {"dtag_bng", "1"}, {"wan_vdsl", "1"}, {"dtag_vlan8", "1"}, {"tvnicfrom", "vlan8"},
        {"block_multicast", "0"}},
       1},
      {"igmpproxy-unbridged.conf",
       "eth0",
       {{"wan_proto", "dhcp"}, {"eth2_bridged", "0"}, {"eth2_multicast", "1"}, {"br1_multicast", "1"},
        {"eth1_multicast", "1"}, {"eth1_bridged", "1"}},
       2},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.golden);
    factory(r.set);
    igmp_conf c = build_igmpproxy_conf(igmp_lab(r.face), "test");
    expect_golden_file(golden_dir + r.golden, c.text);
    EXPECT_EQ(c.downstream, r.downstream);
  }
}

// An IPTV case without a usable IPTV interface keeps the WAN face as the
// upstream instead of writing a line that names nothing.
TEST(Igmpproxy, IptvWithoutInterfaceKeepsTheWanUpstream) {
  // An empty name, one with a space and one that starts like an option: none of them may reach the
  // file.
  for (const char *tv : {"", "bad name", "-x"}) {
    factory({{"wan_proto", "dtag"}, {"dtag_vlan8", "1"}, {"wan_vdsl", "1"}, {"tvnicfrom", tv}, {"block_multicast", "0"}});
    igmp_conf c = build_igmpproxy_conf(igmp_lab("eth0"), "test");
    // rfind with position 0 looks only at the start of the text, so the WAN face has to be in the
    // very first phyint line, not just somewhere in the file.
    EXPECT_EQ(c.text.rfind("quickleave\nphyint eth0 upstream  ratelimit 0  threshold 1\n", 0), 0u) << tv << c.text;
  }
}

// The server-side line for every "wan_proto" branch.
TEST(Dhcpfwd, ServerSidePerProtocol) {
  struct row {
    settings set;
    // The wireless client interface, if there is one. In the row that sets it, it takes the place
    // of eth0.
    const char *sta;
    // The interface expected on the server side. A name in "dhcpfwd_ifname" wins over the one the
    // protocol would give, and for 3g the choice depends on "3gdata": wwan0 for qmi, ppp0 for hso.
    const char *server_if;
  } rows[] = {
      {{{"wan_proto", "dhcp"}}, "", "eth0"},
      {{{"wan_proto", "static"}}, "", "eth0"},
      {{{"wan_proto", "dhcp_auth"}}, "", "eth0"},
      {{{"wan_proto", "dhcp"}}, "wlan0", "wlan0"},
      {{{"wan_proto", "pppoe"}}, "", "ppp0"},
      {{{"wan_proto", "pppoe"}, {"dhcpfwd_ifname", "vlan7"}}, "", "vlan7"},
      {{{"wan_proto", "3g"}, {"3gdata", "qmi"}}, "", "wwan0"},
      {{{"wan_proto", "3g"}, {"3gdata", "hso"}}, "", "ppp0"},
      {{{"wan_proto", "pptp"}}, "", "ppp0"},
      {{{"wan_proto", "pppoe_dual"}}, "", "ppp0"},
      {{{"wan_proto", "l2tp"}}, "", "ppp0"},
      {{{"wan_proto", "heartbeat"}}, "", "ppp0"},
      {{{"wan_proto", "iphone"}}, "", "iph0"},
      {{{"wan_proto", "disabled"}}, "", "eth0"},
  };
  for (auto &r : rows) {
    factory({{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "10.64.0.1"}});
    // The row's settings go in after the relay's own, so a row could override those as well.
    for (auto &kv : r.set) nvram_set(kv.first, kv.second);
    dhcpfwd_facts f;
    f.sta = r.sta;
    dhcpfwd_conf c = build_dhcpfwd_conf(f, "test");
    SCOPED_TRACE(nvram_safe_get("wan_proto"));
    ASSERT_TRUE(c.relay);
    // The three flags of an "if" line say whether clients are there, whether servers are there and
    // whether broadcasts are allowed. The LAN and the server side therefore have the first two
    // swapped, and the agent name belongs to the client side.
    std::string want = std::string("if\tbr0\ttrue\tfalse\ttrue\nif\t") + r.server_if + "\tfalse\ttrue\ttrue\nname\tbr0\tws-c\n";
    EXPECT_NE(c.text.find(want), std::string::npos) << c.text;
  }
}

// The whole file with relayed pools, and the cases without a relay.
TEST(Dhcpfwd, FileAndNoRelay) {
  // A pool is written as interface, mode and further numbers, with a space between pools. The mode
  // "fwd" asks for the relay, and the middle pool has another mode.
  factory({{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "10.64.0.1"}, {"wan_proto", "dhcp"}, {"mdhcpd_count", "3"},
           {"mdhcpd", "br1>fwd>100>50>60 br2>On>100>50>60 br3>fwd>100>50>60"}});
  dhcpfwd_conf c = build_dhcpfwd_conf({}, "test");
  expect_golden_file(golden_dir + "dhcp-fwd-pools.conf", c.text);

  // Only a relayed pool: the LAN keeps its own server.
  factory({{"dhcpfwd_ip", "10.64.0.1"}, {"wan_proto", "pppoe"}, {"mdhcpd_count", "1"}, {"mdhcpd", "br1>fwd>100>50>60"}});
  c = build_dhcpfwd_conf({}, "test");
  // "dhcpfwd_enable" is not set here, so br0 must stay out of the file altogether, or its clients
  // would be relayed as well.
  EXPECT_EQ(c.text.find("br0"), std::string::npos) << c.text;
  EXPECT_NE(c.text.find("if\tbr1\ttrue\tfalse\ttrue\nif\tppp0\tfalse\ttrue\ttrue\nname\tbr1\tws-c\n"), std::string::npos);

  // Two kinds of empty result. Without a request, relay is false. With a request but an unusable
  // value, relay stays true, the text is empty and "why" gives the reason, so relay alone does not
  // tell a caller that there is a file to use.
  struct row {
    const char *what;
    settings set;
    bool relay;
  } none[] = {
      {"off", {{"dhcpfwd_ip", "10.64.0.1"}}, false},
      {"pool count 0", {{"dhcpfwd_ip", "10.64.0.1"}, {"mdhcpd_count", "0"}, {"mdhcpd", "br1>fwd>1>2>3"}}, false},
      {"server no address", {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "server.isp"}}, true},
      {"server empty", {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", ""}}, true},
      {"bad upstream name", {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "10.64.0.1"}, {"dhcpfwd_ifname", "eth0 x"}}, true},
      {"bad LAN name", {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "10.64.0.1"}, {"lan_ifname", "-br0"}}, true},
  };
  for (auto &r : none) {
    factory(r.set);
    c = build_dhcpfwd_conf({}, "test");
    EXPECT_EQ(c.relay, r.relay) << r.what;
    EXPECT_EQ(c.text, "") << r.what;
    if (r.relay) {
      EXPECT_NE(c.why, "") << r.what;
    }
  }

  // A client bridge: no relay at all.
  factory({{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "10.64.0.1"}});
  dhcpfwd_facts wet;
  // The relay is switched on and has a usable address, so only this field can turn it off.
  wet.wet = "wlan0";
  EXPECT_FALSE(build_dhcpfwd_conf(wet, "test").relay);
}

// A client bridge never relays, but its LAN becomes static.
TEST(Dhcpfwd, ClientBridgeSetsLanStatic) {
  factory({{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "10.64.0.1"}, {"lan_proto", "dhcp"}, {"wlan0_mode", "wet"},
           {"wlan0_net_mode", "mixed"}});
  // This goes through the starter itself, and the client bridge comes from the wlan0 settings
  // instead of a facts structure filled by the test. The change is made in the settings, so it can
  // be read back after the call.
  EXPECT_EQ(start_dhcpfwd(), 0);
  EXPECT_STREQ(nvram_safe_get("lan_proto"), "static");
}

namespace {
// Belongs together with routing_base: the interfaces named here are the ones whose addresses and
// bridge flags are set there, so a new interface needs an entry in both. The WAN address is the
// same in both places too.
routing_facts routing_lab() {
  routing_facts f;
  f.wan_face = "eth0";
  f.wan_ip = "10.64.0.150";
  f.ifaces = {"br0", "eth0", "eth1", "eth2"};
  f.ppp_tun = {"tun0"};
  f.bridges = {"br0"};
  f.radios = 2;
  return f;
}
// The three interfaces differ on purpose-relevant points: eth1 is routed and has an address, eth2
// has an address but is bridged, and tun0 is not bridged but has only 0.0.0.0. The four dr_ values
// hold RIP versions for sending and receiving on either side, with 0 for none.
const settings routing_base = {
    {"wan_proto", "dhcp"},        {"wan_ipaddr", "10.64.0.150"},  {"wan_netmask", "255.255.255.0"},
    {"eth1_bridged", "0"},        {"eth1_ipaddr", "10.1.0.1"},    {"eth1_netmask", "255.255.0.0"},
    {"eth2_bridged", "1"},        {"eth2_ipaddr", "10.2.0.1"},    {"eth2_netmask", "255.255.255.0"},
    {"tun0_bridged", "0"},        {"tun0_ipaddr", "0.0.0.0"},     {"router_name", "lab-router"},
    {"ospfd_default_route", "1"}, {"zebra_log", "1"},             {"routing_bgp_as", "65001"},
    {"routing_bgp_neighbor_ip", "10.64.0.1"}, {"routing_bgp_neighbor_as", "65000"},
    {"dr_lan_tx", "1 2"},         {"dr_lan_rx", "2"},             {"dr_wan_tx", "0"},
    {"dr_wan_rx", "1 2"},
};
}  // namespace

// Each generated routing file (and the custom zebra text); the FRR daemons
// read them in the sandbox.
TEST(Routing, Goldens) {
  factory(routing_base);
  routing_facts f = routing_lab();
  std::string ospfd = build_ospfd_conf(f, "test");
  expect_golden_file(golden_dir + "ospfd.conf", ospfd);
  EXPECT_NE(ospfd.find("interface eth1\n"), std::string::npos);
  EXPECT_NE(ospfd.find("\n network 10.1.0.1/16 area 0.0.0.0\n"), std::string::npos);
  EXPECT_EQ(ospfd.find("eth2"), std::string::npos) << "a bridged interface is no OSPF interface";
  expect_golden_file(golden_dir + "bgpd.conf", build_bgpd_conf(f, "test"));
  expect_golden_file(golden_dir + "ripd.conf", build_ripd_conf(f, "test"));

  // Set only after the three files above are built, so those goldens do not depend on the wireless
  // links. The settings stay for the rest of the test, and each later file is built on top of
  // them.
  for (auto kv : settings{{"wlan0_mode", "ap"}, {"wlan0_wds1_enable", "1"}, {"wlan0_wds1_if", "wds0.1"},
                          {"wlan0_wds1_desc", "roof link"}, {"wlan0_wds1_ospf", "20"}, {"wlan0_wds2_enable", "1"},
                          {"wlan0_wds2_if", "wds0.2"}, {"wlan0_wds2_desc", "shed"}, {"wlan0_wds2_ospf", "0"},
                          {"wlan1_br1_enable", "1"}, {"wlan1_mode", "sta"}, {"wlan1_wds1_enable", "1"},
                          {"wlan1_wds1_if", "wds1.1"}})
    nvram_set(kv.first, kv.second);
  expect_golden_file(golden_dir + "ospf6d.conf", build_ospf6d_conf(f, "test"));
  // Names wds0.2 a second time, now with -1. These two settings are all that separates the passive
  // golden's input from that of the one before.
  nvram_set("wl_wds3_if", "wds0.2");
  nvram_set("wl_wds3_ospf", "-1");
  expect_golden_file(golden_dir + "ospf6d-passive.conf", build_ospf6d_conf(f, "test"));

  // The switch selects the text in "zebra_conf" as the file, which is why this builder needs no
  // interface facts.
  nvram_set("zebra_copt", "1");
  nvram_set("zebra_conf", "hostname lab-zebra\ninterface br0\n");
  expect_golden_file(golden_dir + "zebra.conf", build_zebra_conf());
}

// Which daemons start_zebra names, and what it prints.
TEST(Routing, ZebraPlans) {
  struct row {
    const char *mode;
    settings set;
    // The daemons expected besides zebra, in order. The mode "router ospf6 bgp" must not bring in
    // ospfd, so a plain search for "ospf" in the mode would be wrong.
    strings daemons;
    // The rows with "routing_bgp_as" test the range of a 32-bit number: 0 and 4294967296 are
    // refused, 4294967295 is the last one accepted. With a custom text the number is not needed,
    // so even "x" starts bgpd.
    const char *err;
  } rows[] = {
      {"ospf bgp", {{"dr_lan_tx", "0"}, {"dr_lan_rx", "0"}, {"dr_wan_tx", "0"}, {"dr_wan_rx", "0"}, {"zebra_copt", "0"}},
       {"ospfd"}, ""},
      {"router", {{"dr_lan_tx", "0"}, {"dr_lan_rx", "0"}, {"dr_wan_tx", "0"}, {"dr_wan_rx", "0"}}, {}, "zebra disabled.\n"},
      {"gateway", {}, {}, ""},
      {"router ospf6 bgp", {}, {"ripd", "ospf6d", "bgpd"}, ""},
      {"bgp", {{"routing_bgp_as", "0"}}, {}, ""},
      {"bgp", {{"routing_bgp_as", "4294967296"}}, {}, ""},
      {"bgp", {{"routing_bgp_as", "4294967295"}}, {"bgpd"}, ""},
      {"bgp", {{"routing_bgp_as", "x"}, {"bgpd_copt", "1"}, {"bgpd_conf", "router bgp 7\n"}}, {"bgpd"}, ""},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.mode);
    factory(routing_base);
    nvram_set("wk_mode", r.mode);
    // Comes last, so that a row's values replace those of the base.
    for (auto &kv : r.set) nvram_set(kv.first, kv.second);
    zebra_plan p = plan_zebra(routing_lab(), "test");
    EXPECT_EQ(p.daemons, r.daemons);
    EXPECT_EQ(p.stderr_text, r.err);
    // A file for zebra and each daemon named, none for a daemon left out.
    strings files;
    for (auto &kv : p.files) files.push_back(kv.first);
    strings want;
    for (auto &d : r.daemons) want.push_back("/tmp/" + d + ".conf");
    if (!want.empty()) {
      // The comparison includes the order: zebra's file first, then one for each daemon in the
      // order they are named.
      want.insert(want.begin(), "/tmp/zebra.conf");
      EXPECT_EQ(files, want);
    } else {
      // With no daemon named the plan may hold zebra's file or nothing, but no file of another
      // daemon.
      for (auto &f : files) EXPECT_EQ(f, "/tmp/zebra.conf");
    }
    if (!r.daemons.empty()) {
      // The %s is literal text, not a format of this test: watchquagga itself puts the name of the
      // daemon to restart there. For ospfd alone the line ends in "-d zebra ospfd".
      EXPECT_EQ(joined(watchquagga_argv(p.daemons)), "watchquagga -dz -r %s -d zebra " + joined(r.daemons));
    }
  }
  // A custom text is the daemon's file as it stands.
  factory(routing_base);
  nvram_set("wk_mode", "router");
  nvram_set("ripd_copt", "1");
  nvram_set("ripd_conf", "router rip\n network br0\n");
  zebra_plan p = plan_zebra(routing_lab(), "test");
  ASSERT_EQ(p.files.size(), 2u);
  // Index 0 is zebra's file, so the custom text is looked for behind it.
  EXPECT_EQ(p.files[1].first, "/tmp/ripd.conf");
  EXPECT_EQ(p.files[1].second, "router rip\n network br0\n");
}

// Values that would break the routing files leave out their lines.
TEST(Routing, BadValuesLeaveOutTheirLines) {
  factory(routing_base);
  nvram_set("dr_lan_tx", "3");
  nvram_set("dr_wan_rx", "1 2 3");
  std::string rip = build_ripd_conf(routing_lab(), "test");
  // The LAN value is refused and the WAN value is 0 in the base, so no interface is left that
  // could have a send line.
  EXPECT_EQ(rip.find("send version"), std::string::npos) << rip;
  EXPECT_EQ(rip.find("distribute-list private out br0"), std::string::npos) << rip;
  // The LAN's receive value, 2, is still good, so only the refused list is searched for and not
  // every receive line.
  EXPECT_EQ(rip.find("receive version 1 2 3"), std::string::npos) << rip;
  // Written as it stands, the rest of this value would become further words of the neighbor line.
  nvram_set("routing_bgp_neighbor_ip", "10.64.0.1 password x");
  EXPECT_EQ(build_bgpd_conf(routing_lab(), "test").find("remote-as"), std::string::npos);
  // The good address is put back first, so that the next check depends on the AS number alone.
  nvram_set("routing_bgp_neighbor_ip", "10.64.0.1");
  nvram_set("routing_bgp_neighbor_as", "65000 x");
  EXPECT_EQ(build_bgpd_conf(routing_lab(), "test").find("remote-as"), std::string::npos);
  nvram_set("router_name", "lab router");
  // The ones in this mask are not in one run, so no prefix length can stand for it, and the
  // network line has to go.
  nvram_set("eth1_netmask", "255.0.255.0");
  std::string ospf = build_ospfd_conf(routing_lab(), "test");
  EXPECT_EQ(ospf.find("hostname"), std::string::npos) << ospf;
  EXPECT_EQ(ospf.find("10.1.0.1/"), std::string::npos) << ospf;
}

// olsrd with and without hysteresis, and a smart gateway.
TEST(Olsrd, Goldens) {
  // Interface entries are separated by spaces, and each is a name followed by nine numbers with
  // ">" between them. Whole numbers and decimals are mixed to cover both forms.
  settings olsr = {{"wk_mode", "olsr"},          {"olsrd_pollsize", "0.1"},   {"olsrd_redundancy", "2"},
                   {"olsrd_coverage", "7"},      {"olsrd_lqfisheye", "1"},    {"olsrd_lqaging", "0.1"},
                   {"olsrd_lqlevel", "2"},       {"olsrd_smartgw", "0"},      {"olsrd_hysteresis", "1"},
                   {"olsrd_interfaces", "wlan0>2.0>20.0>5.0>300.0>5.0>300.0>5.0>300.0>1.0 eth1>2>20>5>300>5>300>5>300>0.5"},
                   {"olsrd_hna", "10.8.0.0 255.255.255.0"}};
  factory(olsr);
  std::string on = build_olsrd_conf("test");
  expect_golden_file(golden_dir + "olsrd-hysteresis.conf", on);
  // The level is written as 0 although "olsrd_lqlevel" is 2, since olsrd can't use hysteresis
  // together with link quality. With hysteresis off, the check further down finds the 2 again.
  EXPECT_NE(on.find("UseHysteresis\tyes\nLinkQualityLevel\t0\n"), std::string::npos);
  nvram_set("olsrd_hysteresis", "0");
  nvram_set("olsrd_smartgw", "1");
  std::string off = build_olsrd_conf("test");
  expect_golden_file(golden_dir + "olsrd-smartgw.conf", off);
  EXPECT_NE(off.find("UseHysteresis\tno\nLinkQualityLevel\t2\n"), std::string::npos);
  // An interface entry with a field that is no number is left out whole.
  nvram_set("olsrd_interfaces", "wlan0>2.0>20.0>5.0>300.0>5.0>300.0>5.0>300.0>1.0\"x eth1>2>20>5>300>5>300>5>300>0.5");
  std::string bad = build_olsrd_conf("test");
  // The quote behind the last number spoils the whole entry, not just that field, yet the entry
  // after it is still read.
  EXPECT_EQ(bad.find("wlan0"), std::string::npos) << bad;
  EXPECT_NE(bad.find("Interface \"eth1\""), std::string::npos) << bad;
  // A text in "olsrd_conf" replaces the generated file completely, whatever the other settings
  // say.
  nvram_set("olsrd_conf", "DebugLevel 1\n");
  EXPECT_EQ(build_olsrd_conf("test"), "DebugLevel 1\n");
}

// The virtual server's commands and rules.
TEST(Ipvs, Plans) {
  struct row {
    const char *what;
    const char *services;
    const char *targets;
    const char *wan_ip;
    // Order matters: the services come before the servers, because ipvsadm can add a server only
    // to a service that exists.
    strings commands;
    // Only services on the WAN address need a rule to let their port in. For "phone" the protocol
    // sip becomes udp in the rule, as it does in the command.
    strings rules;
    bool daemon;
  } rows[] = {
      {"a missing protocol ends the services", "web>lan>80>rr>tcp dns>lan>53>rr mail>lan>25>rr>tcp", "web>10.0.0.2>80>>1",
       "10.64.0.150",
       {"ipvsadm -A -t 192.168.1.1:80 -s rr", "ipvsadm -a -t 192.168.1.1:80 -r 10.0.0.2:80 -m"}, {}, true},
      {"port 0 gives persistence", "all>10.9.9.9>0>wlc>tcp web>10.9.9.9>80>wlc>tcp", "all>10.0.0.3>0>5>0",
       "10.64.0.150",
       {"ipvsadm -A -t 10.9.9.9:0 -s wlc -p", "ipvsadm -A -t 10.9.9.9:80 -s wlc",
        "ipvsadm -a -t 10.9.9.9:0 -r 10.0.0.3:0 -g -w 5"},
       {}, true},
      {"an unknown service skips only its server", "web>lan>80>rr>udp", "nope>10.0.0.2>80>>1 web>10.0.0.4>8080>2>1",
       "10.64.0.150",
       {"ipvsadm -A -u 192.168.1.1:80 -s rr", "ipvsadm -a -u 192.168.1.1:80 -r 10.0.0.4:8080 -m -w 2"}, {}, true},
      {"no complete service, no daemon", "web>lan>80>rr", "web>10.0.0.2>80>>1", "10.64.0.150", {}, {}, false},
      {"a WAN service and its INPUT rule, SIP as UDP", "phone>WAN>5060>sh>sip web>wan>443>rr>tcp",
       "phone>10.0.0.5>5060>>0", "10.64.0.150",
       {"ipvsadm -A -u 10.64.0.150:5060 -p 60 -M 0.0.0.0 -o --pe sip -s sh", "ipvsadm -A -t 10.64.0.150:443 -s rr",
        "ipvsadm -a -u 10.64.0.150:5060 -r 10.0.0.5:5060 -g"},
       {"-p udp --dport 5060 -d 10.64.0.150/32 -j ACCEPT", "-p tcp --dport 443 -d 10.64.0.150/32 -j ACCEPT"}, true},
      {"a WAN without an address skips its service", "web>wan>443>rr>tcp", "web>10.0.0.2>443>>1", "0.0.0.0", {}, {},
       false},
      {"an unknown scheduler is skipped", "web>lan>80>evil>tcp", "web>10.0.0.2>80>>1", "10.64.0.150", {}, {}, false},
      {"an unknown protocol counts, defines nothing", "x>lan>80>rr>sctp", "x>10.0.0.2>80>>1", "10.64.0.150",
       {"ipvsadm -a -t 192.168.1.1:80 -r 10.0.0.2:80 -m"}, {}, true},
      {"a bad weight skips that server", "web>lan>80>rr>tcp", "web>10.0.0.2>80>-w>1 web>10.0.0.3>80>>1", "10.64.0.150",
       {"ipvsadm -A -t 192.168.1.1:80 -s rr", "ipvsadm -a -t 192.168.1.1:80 -r 10.0.0.3:80 -m"}, {}, true},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.what);
    factory({{"ipvs", r.services}, {"ipvstarget", r.targets}});
    ipvs_plan p = build_ipvs_plan(r.wan_ip, "test");
    strings cmds, rules;
    for (auto &c : p.commands) cmds.push_back(joined(c));
    for (auto &c : p.input_rules) rules.push_back(joined(c));
    EXPECT_EQ(cmds, r.commands);
    EXPECT_EQ(rules, r.rules);
    EXPECT_EQ(joined(p.daemon), r.daemon ? "ipvsadm --start-daemon master --mcast-interface br0" : "");
    // A plan that runs anything must load modules too, since ipvsadm needs ip_vs in the kernel.
    // The assertion also keeps the index below from reading an empty list.
    if (!p.commands.empty() || r.daemon) {
      ASSERT_FALSE(p.modules.empty());
      EXPECT_EQ(p.modules[0], "libcrc32c ipv6 ip_vs ip_ftp ip_pe_sip");
    }
  }
  // The same service and server as in a working setup, so only the role can take the daemon away.
  factory({{"ipvs", "web>lan>80>rr>tcp"}, {"ipvstarget", "web>10.0.0.2>80>>1"}, {"ipvs_role", "slave"}});
  EXPECT_TRUE(build_ipvs_plan("10.64.0.150", "test").daemon.empty());
  // A server without a service must leave the plan empty, down to the modules.
  factory({{"ipvs", ""}, {"ipvstarget", "web>10.0.0.2>80>>1"}});
  ipvs_plan none = build_ipvs_plan("10.64.0.150", "test");
  EXPECT_TRUE(none.commands.empty() && none.modules.empty() && none.daemon.empty());
}
