// The router-in-a-box demo, one run of `scripts/demo --json` with the built
// program: its standard output is one JSON object, and each section holds
// the facts the lab measured: the ISP's records of the leases and IPv6
// traffic, the client's lease and names, a forward reached from the ISP and
// an access restriction dropping the client, the shaped upload, a VPN client
// at the ISP reaching the LAN, an SSH login and an FTP share listed from the
// client, the wireless files through the daemons' parsers, a dry run that
// leaves the ruleset alone, the summary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "e2e_util.h"
#include "platform/json.h"

namespace {
using facts = std::map<std::string, std::string>;

// The sections of the report, each as key -> value; false when the text is
// not exactly one JSON object of the report's shape (strings only).
bool parse_report(const std::string &text, std::map<std::string, facts> *out, std::string *result) {
  json_value root;
  if (!json_parse(text, &root) || root.kind != json_value::OBJECT) return false;
  const json_value *sections = root.get("sections"), *res = root.get("result");
  if (!sections || sections->kind != json_value::OBJECT || !res || res->kind != json_value::STRING) return false;
  *result = res->text;
  for (const json_member &sect : sections->members) {
    if (sect.second.kind != json_value::OBJECT) return false;
    for (const json_member &kv : sect.second.members) {
      if (kv.second.kind != json_value::STRING) return false;
      (*out)[sect.first][kv.first] = kv.second.text;
    }
  }
  return true;
}

bool starts(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }
bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }
}  // namespace

TEST(DemoE2E, EverySectionFromRealStateAndTraffic) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string out = e2e_tmpdir("demo");
  cmd_result r = run_cmd({PROJECT_DIR "/scripts/demo", "--json"},
                         {std::string("DEMO_BIN=") + SERVICE_BIN, "DEMO_OUT=" + out + "/run"});
  std::map<std::string, facts> s;
  std::string result;
  ASSERT_TRUE(parse_report(r.out, &s, &result)) << "not one JSON object:\n" << r.out << r.err;
  std::string all = r.out + "\n" + slurp(out + "/run/demo.log");
  SCOPED_TRACE(all);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(result, "pass");
  for (const char *name : {"wan", "lan", "firewall", "qos", "vpn", "services", "wireless", "dryrun", "summary"})
    EXPECT_EQ(s[name]["status"], "pass") << name;

  facts &wan = s["wan"];
  ASSERT_TRUE(starts(wan["ipv4_address"], "10.64.0.")) << wan["ipv4_address"];
  // The ISP's server holds the lease of the address the router's WAN has.
  EXPECT_TRUE(starts(wan["ipv4_lease_at_isp"], wan["ipv4_address"] + " ")) << wan["ipv4_lease_at_isp"];
  EXPECT_EQ(wan["default_route"], "default via 10.64.0.1 dev eth0");
  EXPECT_EQ(wan["ipv6_prefix_delegated_by_isp"], "2001:db8:1ff::/56");
  // SLAAC from the client's fixed MAC in the first /64 of that prefix.
  EXPECT_EQ(wan["client_ipv6"], "2001:db8:1ff::ff:fe00:51/64");
  EXPECT_EQ(wan["client_ping6_isp"], "2001:db8:0:1::1 ok");

  facts &lan = s["lan"];
  EXPECT_EQ(lan["client_lease"], "192.168.1.51 24 192.168.1.1 192.168.1.1");
  EXPECT_EQ(lan["dns_static_lease"], "labpc -> 192.168.1.51");
  EXPECT_TRUE(has(lan["dns_router_name"], "-> 192.168.1.1")) << lan["dns_router_name"];
  EXPECT_EQ(lan["client_ping_isp_gateway"], "10.64.0.1 ok");
  EXPECT_EQ(lan["isp_sees_client_as"], wan["ipv4_address"]);

  facts &fw = s["firewall"];
  EXPECT_TRUE(has(fw["chains"], "filter ")) << fw["chains"];
  EXPECT_EQ(fw["port_forward"], "isp -> " + wan["ipv4_address"] + ":8081 -> 192.168.1.51:80: lan-web-server");
  EXPECT_EQ(fw["unforwarded_port"], "isp -> " + wan["ipv4_address"] + ":8082: closed");
  EXPECT_EQ(fw["access_restriction"],
            "client -> isp:8000 before: isp-web-server; with the client's MAC denied: closed (1 rule); lifted: "
            "isp-web-server");

  // The bound is wide (the machine is shared); above it the shaping failed.
  facts &qos = s["qos"];
  EXPECT_EQ(qos["uplink_limit_kbit"], "2000");
  EXPECT_EQ(qos["shaping"], "htb root on eth0");
  long rate = atol(qos["measured_upload_kbit"].c_str());
  EXPECT_GT(rate, 0);
  EXPECT_LE(rate, 2600);

  facts &vpn = s["vpn"];
  EXPECT_TRUE(starts(vpn["client_address"], "10.8.0.")) << vpn["client_address"];
  EXPECT_EQ(vpn["isp_ping_lan_client"], "192.168.1.51 ok");
  EXPECT_TRUE(starts(vpn["isp_route_to_lan"], "192.168.1.0/24 via 10.8.0.1 dev tun9")) << vpn["isp_route_to_lan"];

  facts &svc = s["services"];
  EXPECT_TRUE(starts(svc["ssh_login"], "root@192.168.1.1 by key from the client: host name ")) << svc["ssh_login"];
  EXPECT_EQ(svc["share"], "ftp://192.168.1.1/media/ as user demo lists: readme.txt; readme.txt reads: hello from the disk");
  EXPECT_TRUE(has(svc["router_time"], " UTC, read over the SSH login (time_zone UTC)")) << svc["router_time"];

  facts &wl = s["wireless"];
  EXPECT_EQ(wl["access_point_files"], "/tmp/wlan0_hostap.conf good;/tmp/wlan1_hostap.conf good;");
  EXPECT_EQ(wl["station_file"], "/tmp/wlan0_wpa_supplicant.conf good");
  EXPECT_EQ(wl["file_modes"], "600 /tmp/wlan0_hostap.conf;600 /tmp/wlan1_hostap.conf;600 /tmp/wlan0_wpa_supplicant.conf;");
  EXPECT_TRUE(has(wl["note"], "no radio here")) << wl["note"];

  facts &dry = s["dryrun"];
  EXPECT_TRUE(starts(dry["first_line"], "dry run: service firewall start")) << dry["first_line"];
  EXPECT_TRUE(has(dry["new_rules"], "--dport 2222 -j DNAT --to-destination 192.168.1.51:22")) << dry["new_rules"];
  EXPECT_EQ(dry["loaded_ruleset_after"], "unchanged");

  facts &sum = s["summary"];
  EXPECT_GT(atol(sum["boot_wall_ms"].c_str()), 0);
  EXPECT_GT(atol(sum["services_started_by_boot"].c_str()), 10);
  // The daemons the sections used, found in the process table.
  for (const char *d : {"dnsmasq", "dropbear", "openvpnserver", "radvd", "udhcpc", "dhcp6c"})
    EXPECT_TRUE(has(" " + sum["daemons_running"] + " ", std::string(" ") + d + " ")) << d << ": " << sum["daemons_running"];
  // The count is of the listed operations that each answered "not built".
  long listed = 0;
  for (size_t at = 0; (at = sum["not_built_list"].find(':', at)) != std::string::npos; ++at) ++listed;
  EXPECT_EQ(atol(sum["not_built_operations"].c_str()), listed);

  // The passphrases of the profile reach neither the report, the log, the
  // trace nor anything the program printed.
  for (const std::string &text : {r.out, slurp(out + "/run/messages"), slurp(out + "/run/trace"), slurp(out + "/run/demo.log")})
    EXPECT_FALSE(has(text, "demo-passphrase"));
}
