// The WAN side's pure parts: lease values as udhcpc hands them over, the
// client's argument vector from the settings, the MTU rule, the WAN face and
// address per protocol, the DNS list and resolver text, the heartbeat login
// configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dispatch/platform_cmds.h"
#include "network/dhcpc.h"
#include "network/heartbeat.h"
#include "network/lease.h"
#include "network/wan.h"
#include "network/wan_done.h"
#include "network/wanface.h"
#include "platform/file.h"
#include "platform/nvram.h"

namespace {
// The tests hand fixed strings and settings to the WAN side's functions and compare what comes
// back with a table or a literal, so no client, link or daemon has to run. What they share is the
// in-memory settings store, which SetUp selects before each test; functions such as udhcpc_argv
// and get_wan_ipaddr read their input from it. A test therefore writes its settings first and
// calls second. Tables with several groups of settings select the store again for each row,
// because their expectations count on nothing being left from the row before.
class WanValues : public ::testing::Test {
 protected:
  void SetUp() override { nvram_use_memory(); }
};

// Reads an expected text from the test data directory. EXPECT_TRUE is used because gtest's ASSERT
// macros need a function that returns void; a missing file is thus recorded as a failure under its
// name, and the caller still goes on to compare.
std::string golden(const char *name) {
  std::string text;
  EXPECT_TRUE(read_file((std::string(TEST_DATA_DIR) + "/golden/wan/" + name).c_str(), text)) << name;
  return text;
}
}  // namespace

TEST_F(WanValues, LeaseValuesGoodAndHostile) {
  struct {
    lease_kind kind;
    const char *value;
    bool ok;
    // Compared just for accepted values; the empty string in the refused rows is a filler and
    // promises nothing about the output after a refusal.
    const char *out;
  } cases[] = {
      {LEASE_IFNAME, "eth0", true, "eth0"},
      {LEASE_IFNAME, "eth0\n", true, "eth0"},
      {LEASE_IFNAME, "eth0 lo", false, ""},
      {LEASE_IFNAME, "../etc", false, ""},
      {LEASE_IFNAME, "", false, ""},
      {LEASE_IFNAME, "averyveryverylongname", false, ""},
      {LEASE_HOST, "10.64.0.150", true, "10.64.0.150"},
      {LEASE_HOST, "10.64.0.150\n", true, "10.64.0.150"},
      {LEASE_HOST, "10.64.0.150\n\n", false, ""},
      {LEASE_HOST, "10.64.0.150; reboot", false, ""},
      {LEASE_HOST, "$(reboot)", false, ""},
      {LEASE_HOST, "0.0.0.0", false, ""},
      {LEASE_HOST, "127.0.0.1", false, ""},
      {LEASE_HOST, "224.0.0.1", false, ""},
      {LEASE_HOST, "255.255.255.255", false, ""},
      {LEASE_HOST, "010.1.1.1", false, ""},
      {LEASE_HOST, "10.1.1", false, ""},
      {LEASE_HOST, " 10.1.1.1", false, ""},
      {LEASE_MASK, "255.255.255.0", true, "255.255.255.0"},
      {LEASE_MASK, "255.255.255.255", true, "255.255.255.255"},
      {LEASE_MASK, "255.0.255.0", false, ""},
      {LEASE_MASK, "0.0.0.0", false, ""},
      {LEASE_MASK, "24", false, ""},
      {LEASE_ROUTERS, "10.64.0.1", true, "10.64.0.1"},
      {LEASE_ROUTERS, "10.64.0.1 10.64.0.2", true, "10.64.0.1"},
      {LEASE_ROUTERS, "10.64.0.1\nnameserver 6.6.6.6", false, ""},
      {LEASE_ROUTERS, "10.64.0.1 -j", false, ""},
      {LEASE_ROUTERS, "", false, ""},
      {LEASE_DNS, "10.64.0.53 10.64.0.54", true, "10.64.0.53 10.64.0.54"},
      {LEASE_DNS, " 10.64.0.53  10.64.0.54 ", true, "10.64.0.53 10.64.0.54"},
      {LEASE_DNS, "10.64.0.53\nnameserver 6.6.6.6", false, ""},
      {LEASE_DNS, "10.64.0.53 1.2.3.4444", false, ""},
      {LEASE_DNS, "10.64.0.53 evil.test", false, ""},
      {LEASE_DOMAIN, "isp-a.test", true, "isp-a.test"},
      {LEASE_DOMAIN, "isp-a.test\n", true, "isp-a.test"},
      {LEASE_DOMAIN, "isp-a.test\nnameserver 6.6.6.6", false, ""},
      {LEASE_DOMAIN, "a b", false, ""},
      {LEASE_DOMAIN, "-bad.test", false, ""},
      {LEASE_DOMAIN, "x..test", false, ""},
      {LEASE_SECONDS, "300", true, "300"},
      {LEASE_SECONDS, "0", true, "0"},
      {LEASE_SECONDS, "2147483647", true, "2147483647"},
      {LEASE_SECONDS, "2147483648", false, ""},
      {LEASE_SECONDS, "-1", false, ""},
      {LEASE_SECONDS, "300s", false, ""},
      {LEASE_SECONDS, "99999999999", false, ""},
      {LEASE_SECONDS, "", false, ""},
  };
  for (auto &c : cases) {
    // A new string for each row, so that a result from the row before cannot satisfy this one.
    std::string out;
    EXPECT_EQ(lease_value(c.kind, c.value, out), c.ok) << c.kind << " " << c.value;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.value;
    }
  }
  std::string out;
  // A null value, as an unset environment variable gives, is refused like a malformed one.
  EXPECT_FALSE(lease_value(LEASE_HOST, nullptr, out));
}

// The expected command line is a fixed base followed by the options the settings add. Whole
// vectors are compared, so the order of options counts, as does an option that should not be
// there. A hostile value drops its own option and leaves the rest of the command usable. The user
// class is passed as hex digits of its bytes: "AB" becomes 4142.
TEST_F(WanValues, ClientArgumentsFromSettings) {
  // Positions 2, 4 and 6 hold the interface, pid file and script; the IPTV row overwrites them by
  // index, so a word inserted before them means changing those indexes too.
  const std::vector<std::string> base = {"udhcpc", "-i", "eth0", "-p", "/var/run/udhcpc.pid", "-s", "/tmp/dhcpc",
                                         "-O", "routes", "-O", "msstaticroutes", "-O", "staticroutes"};
  struct setting {
    const char *key, *value;
  };
  struct {
    const char *name;
    std::vector<setting> settings;
    bool iptv;
    // Options expected after the base, in exactly this order.
    std::vector<std::string> extra;
  } cases[] = {
      {"plain dhcp", {{"wan_proto", "dhcp"}}, false, {}},
      {"vendor, request, host name",
       {{"wan_proto", "dhcp"}, {"dhcpc_vendorclass", "abc"}, {"dhcpc_requestip", "10.64.0.9"}, {"wan_hostname", "gw1"}},
       false,
       {"-V", "abc", "-r", "10.64.0.9", "-x", "hostname:gw1"}},
      // With authentication the vendor class goes inside the group, once.
      {"dhcp_auth",
       {{"wan_proto", "dhcp_auth"},
        {"dhcp_authentication", "s3cr"},
        {"dhcp_clientid", "01aa"},
        {"dhcpc_vendorclass", "abc"},
        {"dhcp_userclass", "AB"}},
       false,
       {"-x", "0x5a:s3cr", "-x", "0x3d:01aa", "-V", "abc", "-x", "0x4d:4142"}},
      {"hostile values left out",
       {{"wan_proto", "dhcp"},
        {"dhcpc_vendorclass", "a\nb"},
        {"dhcpc_requestip", "10.0.0.1 -f"},
        {"wan_hostname", "gw;reboot"}},
       false,
       {}},
      // The IPTV client: no vendor class, requested address or host name,
      // but its own pid file and script.
      {"iptv",
       {{"wan_proto", "dhcp"}, {"dhcpc_vendorclass", "abc"}, {"dhcpc_requestip", "10.64.0.9"}, {"wan_hostname", "gw1"}},
       true,
       {}},
  };
  for (auto &c : cases) {
    nvram_use_memory();
    for (auto &s : c.settings) nvram_set(s.key, s.value);
    std::vector<std::string> want = base;
    if (c.iptv) {
      want[2] = "vlan8";
      want[4] = "/var/run/udhcpc_tv.pid";
      want[6] = "/tmp/dhcpc_tv";
    }
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    // With null for the pid file and the script the ordinary client gets the two default paths in
    // the base vector; the IPTV client names its own, so that the two can run side by side.
    std::vector<std::string> got = c.iptv ? udhcpc_argv("vlan8", "/var/run/udhcpc_tv.pid", "/tmp/dhcpc_tv")
                                          : udhcpc_argv("eth0", nullptr, nullptr);
    EXPECT_EQ(got, want) << c.name;
  }
}

// The rule bounds the MTU per protocol and may also change the enable flag. PPPoE is capped at
// 1492, which is 1500 less its 8 bytes of header, and 1500 with the flag at 0 comes back as 1492
// with the flag at 1. PPTP lifts 1000 to 1200 but keeps the flag as it was. A static WAN keeps
// 9000 when the flag is set and falls back to 1500 when it is not. A protocol name the rule does
// not know keeps a 1400 that is within bounds.
TEST_F(WanValues, MtuRulePerProtocol) {
  struct {
    const char *proto;
    int mtu, enable;
    int want_mtu, want_enable;
  } cases[] = {
      {"pppoe", 1500, 0, 1492, 1},     {"pppoe", 1600, 1, 1492, 1},   {"pppoe", 500, 1, 576, 1},
      {"pppoe_dual", 1400, 1, 1400, 1}, {"pptp", 1000, 0, 1200, 0},   {"pptp", 1000, 1, 1200, 1},
      {"l2tp", 1500, 1, 1460, 1},      {"static", 9000, 1, 9000, 1},  {"static", 9000, 0, 1500, 0},
      {"dhcp", 100, 1, 576, 1},        {"whatever", 1400, 1, 1400, 1},
  };
  for (auto &c : cases) {
    wan_mtu_rule r = wan_mtu_normalise(c.proto, c.mtu, c.enable);
    EXPECT_EQ(r.mtu, c.want_mtu) << c.proto << " " << c.mtu;
    EXPECT_EQ(r.mtu_enable, c.want_enable) << c.proto << " " << c.mtu;
  }
}

TEST_F(WanValues, WanFaceAndAddressPerProtocol) {
  struct {
    std::vector<std::pair<const char *, const char *>> settings;
    const char *face;
    const char *addr;
  } cases[] = {
      {{{"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"wan_ipaddr", "10.64.0.150"}}, "eth0", "10.64.0.150"},
      {{{"wan_proto", "static"}, {"wan_ifname", "vlan2"}, {"wan_ipaddr", "bad"}}, "vlan2", "0.0.0.0"},
      {{{"wan_proto", "pppoe"}, {"wan_ifname", "eth0"}, {"wan_ipaddr", "100.64.1.2"}}, "ppp0", "100.64.1.2"},
      {{{"wan_proto", "pppoe"}, {"pppd_pppifname", "ppp1"}}, "ppp1", "0.0.0.0"},
      {{{"wan_proto", "pptp"}, {"pptp_get_ip", "10.9.9.9"}, {"wan_ipaddr", "10.1.1.1"}}, "ppp0", "10.9.9.9"},
      {{{"wan_proto", "l2tp"}, {"l2tp_get_ip", "10.8.8.8"}}, "ppp0", "10.8.8.8"},
      {{{"wan_proto", "3g"}, {"3gdata", "qmi"}}, "wwan0", "0.0.0.0"},
      {{{"wan_proto", "3g"}, {"3gdata", ""}}, "ppp0", "0.0.0.0"},
      {{{"wan_proto", "iphone"}}, "iph0", "0.0.0.0"},
      {{{"wan_proto", "disabled"}, {"wan_ifname", "eth0"}, {"wan_ipaddr", "10.1.1.1"}}, "eth0", "0.0.0.0"},
      {{{"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"wlan0_mode", "sta"}}, "wlan0", "0.0.0.0"},
      {{{"wan_proto", "dhcp"}, {"wan_ifname", "eth0"}, {"wlan0_mode", "sta"}, {"wlan0_net_mode", "disabled"}},
       "eth0",
       "0.0.0.0"},
      // A setting that is no interface name never becomes the face.
      {{{"wan_proto", "dhcp"}, {"wan_ifname", "eth0;reboot"}}, "", "0.0.0.0"},
      {{{"wan_proto", "pppoe"}, {"pppd_pppifname", "../x"}}, "", "0.0.0.0"},
  };
  for (auto &c : cases) {
    nvram_use_memory();
    for (auto &s : c.settings) nvram_set(s.first, s.second);
    // The caller provides the storage for the name, and WAN_FACE_SIZE is the size it must have.
    char buf[WAN_FACE_SIZE];
    EXPECT_STREQ(safe_get_wan_face(buf), c.face) << c.settings[0].second;
    EXPECT_STREQ(get_wan_ipaddr(), c.addr) << c.settings[0].second;
  }
}

// Null means that no radio is in the mode asked for. The first two checks rely on an empty store,
// and the later settings add up: at the end wlan1 is still a client bridge while wlan0 is a
// station.
TEST_F(WanValues, StationAndClientBridge) {
  EXPECT_EQ(getSTA(), nullptr);
  EXPECT_EQ(getWET(), nullptr);
  nvram_set("wlan1_mode", "wet");
  EXPECT_EQ(getSTA(), nullptr);
  ASSERT_NE(getWET(), nullptr);
  EXPECT_STREQ(getWET(), "wlan1");
  // The combined access point and station mode counts as a station as well, not just plain "sta".
  nvram_set("wlan0_mode", "apsta");
  ASSERT_NE(getSTA(), nullptr);
  EXPECT_STREQ(getSTA(), "wlan0");
}

TEST_F(WanValues, DnsListAndResolverText) {
  nvram_set("wan_dns", "192.0.2.53 bad\nnameserver 0.0.0.0");
  nvram_set("wan_get_dns", "10.64.0.53 192.0.2.53 0.0.0.0 10.64.0.54");
  std::vector<std::string> want = {"192.0.2.53", "10.64.0.53", "10.64.0.54"};
  EXPECT_EQ(get_dns_list(), want);
  EXPECT_EQ(build_resolv_text(want, "isp-a.test"),
            "search isp-a.test\nnameserver 192.0.2.53\nnameserver 10.64.0.53\nnameserver 10.64.0.54\n");
  // A domain that could add a line is left out; so is a server that is no address.
  EXPECT_EQ(build_resolv_text({"10.64.0.53", "6.6.6.6\nsearch x"}, "a.test\nnameserver 6.6.6.6"),
            "nameserver 10.64.0.53\n");
  // With no domain and no servers the text is empty, without a bare search line.
  EXPECT_EQ(build_resolv_text({}, ""), "");
}

// The configuration has one setting per line, which decides what a value may hold: a space in the
// password is accepted, while a newline or carriage return in any of the tested fields makes the
// build fail, since it could start a setting of its own.
TEST_F(WanValues, HeartbeatLoginConfiguration) {
  std::string conf;
  ASSERT_TRUE(build_bpalogin_conf("sm-server", "vic.hb-login.net", "user1", "pa ss", conf));
  EXPECT_EQ(conf, golden("bpalogin.conf"));
  // An empty domain leaves out the authdomain line altogether instead of writing it without a
  // value.
  ASSERT_TRUE(build_bpalogin_conf("10.64.0.1", "", "user1", "pw", conf));
  EXPECT_EQ(conf.find("authdomain"), std::string::npos);
  EXPECT_NE(conf.find("authserver 10.64.0.1\n"), std::string::npos);
  EXPECT_FALSE(build_bpalogin_conf("sm-server", "", "user1", "pw\nauthserver evil", conf));
  EXPECT_FALSE(build_bpalogin_conf("sm-server", "", "user\r1", "pw", conf));
}

// Spaces are removed inside the value as well as at its ends, and an overlong value is cut to 127
// characters but still reported as found. Callers can tell an unset variable by the false result.
TEST_F(WanValues, EnvironmentWithoutSpaces) {
  std::string out;
  // The variable could be inherited from the shell that started the tests, so it is removed before
  // the unset case is checked.
  unsetenv("WAN_TEST_VAR");
  EXPECT_FALSE(getenv_nospace(out, "WAN_TEST_VAR"));
  setenv("WAN_TEST_VAR", " 10.0.0. 1 ", 1);
  ASSERT_TRUE(getenv_nospace(out, "WAN_TEST_VAR"));
  EXPECT_EQ(out, "10.0.0.1");
  // The last argument, 1, lets setenv replace the earlier value; with 0 the short address would
  // remain and the length check would fail.
  setenv("WAN_TEST_VAR", std::string(200, 'a').c_str(), 1);
  ASSERT_TRUE(getenv_nospace(out, "WAN_TEST_VAR"));
  EXPECT_EQ(out.size(), 127u);
  // The environment belongs to the whole process, so the variable is removed again for the tests
  // that follow.
  unsetenv("WAN_TEST_VAR");
}

// Maps the name a hook is called by to its service name. The two PPP names lose their dash and the
// others stay as they are. Ordinary program names and null give null, so a caller has to check the
// result before using it as a string.
TEST_F(WanValues, EventHookNames) {
  EXPECT_STREQ(wan_hook_service("dhcpc"), "dhcpc");
  EXPECT_STREQ(wan_hook_service("dhcpc_tv"), "dhcpc_tv");
  EXPECT_STREQ(wan_hook_service("ip-up"), "ipup");
  EXPECT_STREQ(wan_hook_service("ip-down"), "ipdown");
  EXPECT_STREQ(wan_hook_service("hb_connect"), "hb_connect");
  EXPECT_EQ(wan_hook_service("service"), nullptr);
  EXPECT_EQ(wan_hook_service("rc"), nullptr);
  EXPECT_EQ(wan_hook_service(nullptr), nullptr);
}
