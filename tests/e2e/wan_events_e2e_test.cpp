// Lease events as udhcpc delivers them, good and hostile, run through the
// real script link "/tmp/dhcpc" in the lab's router namespace; each case is
// judged by the kernel's state (eth0's addresses, the default route), the
// resolver file and the settings afterwards. Also: the static protocol, the
// pid-file check of the client stop, test mode and the PPP up/down hooks.
#include <gtest/gtest.h>

#include "text_util.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {
// No state is shared through the fixture. Each test, or each case of a table-driven test, gets its
// own output directory and its own sandbox run, so settings or leases of one run can't leak into
// the next.
class WanEventsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // GTEST_SKIP in SetUp keeps the test body from running at all, so a machine that cannot build
    // the sandbox reports a skip with the reason instead of a row of failures.
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};

// bash's $'...' form of any text: every byte that is not a letter or digit
// as \xHH, so a case's value reaches the hook exactly, newlines included.
std::string ansi_quote(const std::string &v) {
  // Letters and digits pass through and the rest is escaped: "a b" becomes $'a\x20b' and a newline
  // becomes \x0a. The result is one shell word whatever the value holds, so a ';' or '$(' in a
  // case is data for the hook and not syntax for the script.
  std::string out = "$'";
  // The byte is taken as unsigned because a negative char would be widened to int, and %02x would
  // then print ffffffc3 for 0xc3 instead of c3.
  for (unsigned char c : v) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      // Two digits are written even for small bytes, and bash reads at most two after \x. A
      // newline followed by "6" thus becomes \x0a6 and is read back as those two characters. Four
      // characters and the terminator fit in buf.
      snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    }
  }
  return out + "'";
}

// Put in front of a test's script, this defines snap and at once loads the default settings and
// brings eth0 up, so a test's own nvram set lines must follow it. snap NAME writes NAME.state with
// tagged lines ("addr ", "route ", "resolv ") that with_prefix picks out, and "key=value" lines
// for value_of. A setting must be in snap's list to be checked. The last sed strips trailing
// blanks, so lines can be compared exactly, and it gives snap its exit status in place of the [ -e
// ] tests before it.
const std::string snap_fn = R"SH(
snap() {
  f=/sandbox/$1.state
  : > $f
  ip -4 -o addr show dev eth0 | awk '{print "addr " $4}' >> $f
  ip -4 route show default | sed 's/^/route /' >> $f
  for k in wanup wan_ipaddr wan_netmask wan_gateway wan_get_dns wan_get_domain wan_lease dhcpc_done tvnicaddr \
           wan_iface pppd_pppifname pppoe_ifname wan_ipaddr_buf ppp_get_ac wan_run_mtu ppp_byte_in ppp_byte_out; do
    echo "$k=$(nvram get $k)" >> $f
  done
  sed 's/^/resolv /' /tmp/resolv.conf >> $f 2>/dev/null
  [ -e /tmp/udhcpc.expires ] && echo "expires $(cat /tmp/udhcpc.expires)" >> $f
  [ -e /tmp/.wanuptime ] && echo "wanuptime" >> $f
  sed -i 's/ *$//' $f
}
service defaults start >/dev/null
ip link set eth0 up
)SH";

std::string value_of(const std::string &text, const std::string &key) {
  for (const std::string &l : lines_of(text))
    if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
  return "<none>";
}

using env_list = std::vector<std::pair<std::string, std::string>>;

// One hook invocation: word is the argument and env the variables set for that call. The PPP test
// uses word differently, as the interface name for ip-up or as "down" for ip-down.
struct event {
  std::string word;
  env_list env;
};

// One run of a command with variables set for this call only; its exit
// status is appended to /sandbox/status.
std::string env_call(const env_list &env, const std::string &cmd) {
  // Only the values are quoted; the names and cmd go into the line as they are, so cmd may hold
  // several words. The trailing echo records the hook's status and lets the script go on after a
  // failing hook, so a case with two events leaves two lines in /sandbox/status.
  std::string line = "env";
  for (auto &kv : env) line += " " + kv.first + "=" + ansi_quote(kv.second);
  return line + " " + cmd + "; echo $? >> /sandbox/status\n";
}

// An empty word leaves only a trailing blank after the link, which the shell drops. The hook is
// then run with no argument at all, which is how the "no event" case is made.
std::string hook_call(const char *link, const event &e) { return env_call(e.env, std::string(link) + " " + e.word); }

// The well-formed lease that the cases start from. They derive variants through with() and
// without(), which work on copies, so a case changes one value and the others stay valid.
const env_list lease_a = {{"interface", "eth0"}, {"ip", "10.64.0.150"},  {"subnet", "255.255.255.0"},
                          {"router", "10.64.0.1"}, {"dns", "10.64.0.53 10.64.0.54"}, {"domain", "isp-a.test"},
                          {"lease", "300"}};

// A key already present is replaced where it stands, otherwise the pair is appended, so the call
// never sets the same variable twice on account of with(). Calls can be nested to change several
// values.
env_list with(env_list base, const std::string &key, const std::string &value) {
  bool found = false;
  for (auto &kv : base)
    if (kv.first == key) {
      kv.second = value;
      found = true;
    }
  if (!found) base.emplace_back(key, value);
  return base;
}

// The variable is not set by the call at all, which differs from with(base, key, ""), where the
// hook would see it set but empty.
env_list without(env_list base, const std::string &key) {
  env_list out;
  for (auto &kv : base)
    if (kv.first != key) out.push_back(kv);
  return out;
}

// The fields are filled by position, so a new one has to go where the existing rows still line up.
// addrs, routes and resolv are compared as whole lists, so {} demands that there are none;
// settings is checked only for the keys it names.
struct lease_case {
  const char *name;
  std::vector<event> events;
  std::vector<std::string> addrs;
  std::vector<std::string> routes;
  std::map<std::string, std::string> settings;
  std::vector<std::string> resolv;  // lines of /tmp/resolv.conf (all of them)
  std::string statuses;             // exit status of each event, one a line
  // Being last and having a default, this can be left out of a row. It runs after the default
  // settings are loaded and before the first event.
  std::string extra_setup = "";
};
}  // namespace

TEST_F(WanEventsE2E, LeaseEventsGoodAndHostile) {
  // The lines carry the "resolv " tag that snap adds, and their order counts: the search line
  // comes before the name servers, and those keep the order of the lease's dns value.
  const std::vector<std::string> resolv_a = {"resolv search isp-a.test", "resolv nameserver 10.64.0.53",
                                             "resolv nameserver 10.64.0.54"};
  const std::vector<std::string> route_a = {"route default via 10.64.0.1 dev eth0"};
  // dhcpc_done is "1" after a lease that was applied and completed. The "same lease twice" row
  // expects it to be "" after the second event, which is how it tells a repeated lease from a new
  // one.
  const std::map<std::string, std::string> applied_a = {
      {"wan_ipaddr", "10.64.0.150"}, {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "10.64.0.1"},
      {"wan_get_dns", "10.64.0.53 10.64.0.54"}, {"wan_get_domain", "isp-a.test"}, {"wan_lease", "300"},
      {"dhcpc_done", "1"}, {"wanup", "1"}};
  // Nothing of the lease reached the kernel or the completion.
  const std::map<std::string, std::string> untouched = {
      {"wan_ipaddr", "0.0.0.0"}, {"wan_gateway", "0.0.0.0"}, {"dhcpc_done", ""}, {"wanup", ""}};
  // ansi_quote keeps the blank and the semicolon inside the one value, so the hook itself receives
  // the whole text and has to refuse it; the test script's shell does not split it.
  const std::string hostile_cmd = "10.64.0.150; reboot";

  std::vector<lease_case> cases = {
      {"bound applies the lease", {{"bound", lease_a}}, {"addr 10.64.0.150/24"}, route_a, applied_a, resolv_a, "0\n"},
      {"a value after a newline",
       {{"bound", with(lease_a, "ip", "10.64.0.150\nreboot")}}, {}, {}, untouched, {}, "0\n"},
      {"an address with a command", {{"bound", with(lease_a, "ip", hostile_cmd)}}, {}, {}, untouched, {}, "0\n"},
      {"a loopback address", {{"bound", with(lease_a, "ip", "127.0.0.9")}}, {}, {}, untouched, {}, "0\n"},
      {"a netmask with holes", {{"bound", with(lease_a, "subnet", "255.0.255.0")}}, {}, {}, untouched, {}, "0\n"},
      {"no address at all", {{"bound", without(lease_a, "ip")}}, {}, {}, untouched, {}, "0\n"},
      {"an interface list", {{"bound", with(lease_a, "interface", "eth0 lo")}}, {}, {}, untouched, {}, "0\n"},
      {"a router that adds a resolver line",
       {{"bound", with(lease_a, "router", "10.64.0.1\nnameserver 6.6.6.6")}},
       {"addr 10.64.0.150/24"},
       {},
       {{"wan_ipaddr", "10.64.0.150"}, {"wan_gateway", "0.0.0.0"}, {"wanup", "1"}},
       resolv_a,
       "0\n"},
      {"a DNS list with a command",
       {{"bound", with(lease_a, "dns", "10.64.0.53 $(reboot)")}},
       {"addr 10.64.0.150/24"},
       route_a,
       {{"wan_get_dns", ""}, {"wanup", "1"}},
       {"resolv search isp-a.test"},
       "0\n"},
      {"a domain that adds a resolver line",
       {{"bound", with(lease_a, "domain", "isp-a.test\nnameserver 6.6.6.6")}},
       {"addr 10.64.0.150/24"},
       route_a,
       {{"wan_get_domain", ""}, {"wanup", "1"}},
       {"resolv nameserver 10.64.0.53", "resolv nameserver 10.64.0.54"},
       "0\n"},
      {"a negative lease",
       {{"bound", with(lease_a, "lease", "-1")}},
       {"addr 10.64.0.150/24"},
       route_a,
       {{"wan_lease", "0"}, {"wanup", "1"}},
       resolv_a,
       "0\n"},
      // The same lease again changes nothing and does not complete again.
      {"the same lease twice",
       {{"bound", lease_a}, {"bound", lease_a}},
       {"addr 10.64.0.150/24"},
       route_a,
       {{"dhcpc_done", ""}, {"wanup", "1"}},
       resolv_a,
       "0\n0\n"},
      {"renew to another subnet moves address and route",
       {{"bound", lease_a},
        {"renew",
         {{"interface", "eth0"}, {"ip", "10.65.0.160"}, {"subnet", "255.255.255.0"}, {"router", "10.65.0.1"},
          {"dns", "10.65.0.53"}, {"domain", "isp-b.test"}, {"lease", "600"}}}},
       {"addr 10.65.0.160/24"},
       {"route default via 10.65.0.1 dev eth0"},
       {{"wan_ipaddr", "10.65.0.160"}, {"wan_gateway", "10.65.0.1"}, {"wan_lease", "600"}, {"dhcpc_done", "1"}},
       {"resolv search isp-b.test", "resolv nameserver 10.65.0.53"},
       "0\n0\n"},
      // A new router on the same address replaces the old default route.
      {"renew with another router",
       {{"bound", lease_a}, {"renew", with(lease_a, "router", "10.64.0.2")}},
       {"addr 10.64.0.150/24"},
       {"route default via 10.64.0.2 dev eth0"},
       {{"wan_gateway", "10.64.0.2"}},
       resolv_a,
       "0\n0\n"},
      {"deconfig removes the lease",
       {{"bound", lease_a}, {"deconfig", {{"interface", "eth0"}}}},
       {},
       {},
       {{"wan_ipaddr", "0.0.0.0"}, {"wan_netmask", "0.0.0.0"}, {"wan_gateway", "0.0.0.0"}, {"wan_get_dns", ""},
        {"wan_lease", "0"}},
       resolv_a,
       "0\n0\n"},
      // An update stores what changed and leaves the interface alone.
      {"update stores without reconfiguring",
       {{"bound", lease_a}, {"update", with(with(lease_a, "dns", "10.64.0.99"), "ip", "10.64.0.151")}},
       {"addr 10.64.0.150/24"},
       route_a,
       {{"wan_get_dns", "10.64.0.99"}, {"wan_ipaddr", "10.64.0.151"}},
       resolv_a,
       "0\n0\n"},
      {"hostile update values are not stored",
       {{"bound", lease_a}, {"update", with(with(lease_a, "dns", "6.6.6.6\nx"), "lease", "1e9")}},
       {"addr 10.64.0.150/24"},
       route_a,
       {{"wan_get_dns", "10.64.0.53 10.64.0.54"}, {"wan_lease", "300"}},
       resolv_a,
       "0\n0\n"},
      {"unknown event and no event", {{"nak", lease_a}, {"", {}}}, {}, {}, untouched, {}, "22\n22\n"},
      {"an action in progress",
       {{"bound", lease_a}},
       {},
       {},
       untouched,
       {},
       "255\n",
       "echo upgrade > /tmp/.action\n"},
  };

  for (const lease_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = e2e_tmpdir("wan-events");
    // The extra setup must precede the events: the "action in progress" row needs /tmp/.action in
    // place when bound is delivered, or the lease would be applied as in the first row.
    std::string script = snap_fn + c.extra_setup;
    for (const event &e : c.events) script += hook_call("/tmp/dhcpc", e);
    // The snapshot is taken once, after the last event, so a row with two events checks only the
    // combined result. As the last command it also sets the script's exit status; a hook ending
    // with 22 or 255 shows in the status file and not in r.status.
    script += "snap end\n";
    cmd_result r = run_in_sandbox({"/bin/bash", "-c", script},
                                  {"--out", out, "--setup", "lab", "--link", "/tmp/dhcpc", "--stub", "ledtool"});
    // ASSERT leaves the whole test function, so a script that fails ends the remaining rows too.
    // The EXPECT checks below report and go on to the next row.
    ASSERT_EQ(r.status, 0) << r.err;
    // What the script writes under /sandbox is read back here under the output directory, so
    // /sandbox/end.state is out + "/end.state".
    std::string st = slurp(out + "/end.state");
    EXPECT_EQ(slurp(out + "/status"), c.statuses);
    EXPECT_EQ(with_prefix(st, "addr "), c.addrs) << st;
    EXPECT_EQ(with_prefix(st, "route "), c.routes) << st;
    for (auto &kv : c.settings) EXPECT_EQ(value_of(st, kv.first), kv.second) << kv.first << "\n" << st;
    EXPECT_EQ(with_prefix(st, "resolv "), c.resolv) << st;
    // No value ever ran as a command or reached a file as a line.
    EXPECT_EQ(slurp(out + "/stubs.log").find("reboot"), std::string::npos);
    // The whole snapshot is searched, so the injected name server must appear neither in the
    // resolver lines nor in any of the listed settings.
    EXPECT_EQ(st.find("6.6.6.6"), std::string::npos) << st;
    EXPECT_EQ(slurp(out + "/trace").find("reboot"), std::string::npos);
  }
}

TEST_F(WanEventsE2E, StaticProtocolTakesEverythingFromSettings) {
  // An unknown protocol value is a static WAN too.
  for (const char *proto : {"static", "bogus"}) {
    SCOPED_TRACE(proto);
    std::string out = e2e_tmpdir("wan-static");
    // The raw string starts with a newline, which ends the nvram set line after the protocol
    // value. Without it the next command would be joined to that line.
    std::string script = snap_fn + "nvram set wan_proto=" + proto + R"SH(
nvram set wan_ipaddr=198.51.100.10
nvram set wan_netmask=255.255.255.0
nvram set wan_gateway=198.51.100.1
nvram set wan_dns='198.51.100.53 198.51.100.54'
nvram set wan_domain=example.net
nvram set mtu_enable=1
nvram set wan_mtu=9000
service wan_boot start
snap end
cat /sys/class/net/eth0/mtu > /sandbox/mtu
echo "client=$(pidof udhcpc)" > /sandbox/client
)SH";
    cmd_result r = run_in_sandbox({"/bin/bash", "-c", script},
                                  {"--out", out, "--setup", "lab", "--stub", "gratarp", "--stub", "ledtool"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string st = slurp(out + "/end.state");
    EXPECT_EQ(with_prefix(st, "addr "), std::vector<std::string>{"addr 198.51.100.10/24"}) << st;
    EXPECT_EQ(with_prefix(st, "route "), std::vector<std::string>{"route default via 198.51.100.1 dev eth0"}) << st;
    // The vector is in parentheses because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(with_prefix(st, "resolv "),
              (std::vector<std::string>{"resolv search example.net", "resolv nameserver 198.51.100.53",
                                        "resolv nameserver 198.51.100.54"}))
        << st;
    // A static WAN has no lease event to wait for, so the completion has to be reached within
    // wan_boot itself: wanup is set and the uptime marker exists as soon as the service call
    // returns.
    EXPECT_EQ(value_of(st, "wanup"), "1");
    EXPECT_FALSE(with_prefix(st, "wanuptime").empty()) << st;
    // With mtu_enable=1 the configured value must reach the device itself, so it is read from
    // sysfs and not from the settings.
    EXPECT_EQ(slurp(out + "/mtu"), "9000\n");
    // pidof printed nothing after "client=", so no client is running at the end. The trace check
    // that follows also rules out one that was started and had already ended.
    EXPECT_EQ(slurp(out + "/client"), "client=\n");
    EXPECT_EQ(slurp(out + "/trace").find("udhcpc"), std::string::npos);
    EXPECT_NE(slurp(out + "/stubs.log").find("gratarp eth0\n"), std::string::npos) << slurp(out + "/stubs.log");
  }
}

// In test mode the interface gets its address but nothing that follows from the completion: no
// default route although wan_gateway is set, no wanup and no uptime marker.
TEST_F(WanEventsE2E, TestModeSkipsTheCompletion) {
  std::string out = e2e_tmpdir("wan-testmode");
  std::string script = snap_fn + R"SH(
nvram set wan_proto=static
nvram set wan_testmode=1
nvram set wan_ipaddr=198.51.100.10
nvram set wan_netmask=255.255.255.0
nvram set wan_gateway=198.51.100.1
service wan_redial start 2> /sandbox/stderr
snap end
)SH";
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script}, {"--out", out, "--setup", "lab", "--stub", "gratarp"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string st = slurp(out + "/end.state");
  // The text is compared whole, so the two notices must appear in this order and any further error
  // output fails the test.
  EXPECT_EQ(slurp(out + "/stderr"), "[SERVICE WAN] testmode\n[WAN IF] testmode: skipping wan_done\n");
  EXPECT_EQ(with_prefix(st, "addr "), std::vector<std::string>{"addr 198.51.100.10/24"}) << st;
  EXPECT_TRUE(with_prefix(st, "route ").empty()) << st;
  EXPECT_EQ(value_of(st, "wanup"), "");
  EXPECT_TRUE(with_prefix(st, "wanuptime").empty()) << st;
}

// A background sleep plays the unrelated process whose number ends up in the client's pid file.
// kill -0 sends no signal and only asks whether the process exists. The real client's number is
// read before the stop, because pidof could not supply it afterwards. Both waits give up after 100
// rounds of 0.05 s, about 5 s.
TEST_F(WanEventsE2E, ClientStopSignalsOnlyTheClient) {
  std::string out = e2e_tmpdir("wan-dhcpc-stop");
  std::string script = snap_fn + R"SH(
sleep 300 & other=$!
# A pid file that names another process, and one that names nothing.
echo $other > /var/run/udhcpc.pid
service dhcpc stop
kill -0 $other && echo "other alive" >> /sandbox/result
echo "$other junk" > /var/run/udhcpc.pid
service dhcpc stop
kill -0 $other && echo "other alive" >> /sandbox/result
# The real client is stopped.
service wan_boot start
for _ in $(seq 100); do [ -n "$(pidof udhcpc)" ] && break; sleep 0.05; done
client=$(pidof udhcpc)
service dhcpc stop
for _ in $(seq 100); do kill -0 $client 2>/dev/null || break; sleep 0.05; done
kill -0 $client 2>/dev/null || echo "client gone" >> /sandbox/result
kill $other
)SH";
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script},
                                {"--out", out, "--setup", "lab", "--link", "/tmp/dhcpc", "--stub", "ledtool"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first two lines stand for the two pid files, one with the bare number and one with "junk"
  // after it; the sleep has to survive both stops. The third is written once the client's process
  // number no longer exists.
  EXPECT_EQ(slurp(out + "/result"), "other alive\nother alive\nclient gone\n");
  // The log line shows that the number was looked up and refused because the process has another
  // name, not merely that no signal arrived.
  EXPECT_NE(slurp(out + "/messages").find("which is not udhcpc: not signalled"), std::string::npos)
      << slurp(out + "/messages");
}

// The ip-up rows name eth0 as the PPP interface, which is the one whose addresses snap reads, so
// the /32 set by the hook can be seen. In the ip-down row 3000000000 + 1000 gives 3000001000,
// beyond a signed 32-bit integer, and the count "x5" is no number, so ppp_byte_out stays 7.
TEST_F(WanEventsE2E, PppHooksStoreThePeersValuesAndCount) {
  struct {
    const char *name;
    std::string setup;
    std::vector<event> events;
    // The expected content of /tmp/ppp/link, without a newline. Null stands for a file that is
    // absent or empty, since the script's redirection leaves an empty copy in both cases.
    const char *link;
    std::map<std::string, std::string> settings;
    std::vector<std::string> addrs;
    std::string statuses;
  } cases[] = {
      {"ip-up with DNS2 only and spaces in the address",
       "nvram set wan_proto=pppoe\nmkdir -p /tmp/ppp\n",
       {{"eth0",
         {{"IFNAME", "eth0"}, {"IPLOCAL", " 100.64.1.2 "}, {"IPREMOTE", "100.64.0.1"}, {"DNS2", "100.64.0.54"},
          {"AC_NAME", "isp-ac"}, {"MTU", "1492"}}}},
       "eth0",
       {{"wan_ipaddr", "100.64.1.2"}, {"wan_netmask", "255.255.255.255"}, {"wan_ipaddr_buf", "0.0.0.0"},
        {"wan_gateway", "100.64.0.1"}, {"wan_get_dns", "100.64.0.54"}, {"ppp_get_ac", "isp-ac"},
        {"wan_run_mtu", "1492"}, {"pppd_pppifname", "eth0"}, {"pppoe_ifname", "eth0"}, {"wan_iface", "eth0"},
        {"wanup", "1"}},
       {"addr 100.64.1.2/32"},
       "0\n"},
      {"ip-up with hostile values",
       "nvram set wan_proto=pppoe\nmkdir -p /tmp/ppp\n",
       {{"eth0",
         {{"IFNAME", "eth0"}, {"IPLOCAL", "100.64.1.2\nreboot"}, {"IPREMOTE", "$(reboot)"},
          {"DNS1", "100.64.0.53\nnameserver 6.6.6.6"}, {"AC_NAME", "a\nb"}, {"MTU", "1e3"}}}},
       "eth0",
       {{"wan_ipaddr", "0.0.0.0"}, {"wan_gateway", "0.0.0.0"}, {"wan_get_dns", ""}, {"ppp_get_ac", ""},
        {"wan_run_mtu", ""}},
       {},
       "0\n"},
      // No link directory: the hook ends with the open error before any
      // setting but "wan_iface" changes.
      {"ip-up without /tmp/ppp",
       "nvram set wan_proto=pppoe\n",
       {{"eth0", {{"IFNAME", "eth0"}, {"IPLOCAL", "100.64.1.2"}}}},
       nullptr,
       {{"wan_ipaddr", "0.0.0.0"}, {"pppd_pppifname", ""}, {"wan_iface", "eth0"}},
       {},
       "2\n"},
      {"ip-down counts 64-bit traffic",
       "nvram set wan_proto=pppoe\nnvram set ppp_traffic=1\nnvram set ppp_byte_in=3000000000\n"
       "nvram set ppp_byte_out=7\nnvram set pppd_pppifname=ppp0\n"
       "mkdir -p /tmp/ppp; echo ppp0 > /tmp/ppp/link\n",
       {{"down", {{"BYTES_RCVD", "1000"}, {"BYTES_SENT", "x5"}}}},
       nullptr,
       {{"ppp_byte_in", "3000001000"}, {"ppp_byte_out", "7"}, {"pppd_pppifname", ""}, {"pppoe_ifname", ""}},
       {},
       "1\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = e2e_tmpdir("wan-ppp");
    std::string script = snap_fn + c.setup;
    // "down" selects ipdown with the fixed name ppp0; any other word is handed to ipup as the
    // interface name. The peer's values reach both through the environment, as the lease's values
    // do for the DHCP hook.
    for (const event &e : c.events)
      script += env_call(e.env, e.word == "down" ? "service ipdown main ppp0" : "service ipup main " + e.word);
    // The || true is needed because cat is the last command and fails when there is no link file,
    // which is the expected result in two of the rows; r.status would then not be 0.
    script += "snap end\ncat /tmp/ppp/link > /sandbox/link 2>/dev/null || true\n";
    cmd_result r = run_in_sandbox({"/bin/bash", "-c", script}, {"--out", out, "--setup", "lab", "--stub", "ledtool"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string st = slurp(out + "/end.state");
    EXPECT_EQ(slurp(out + "/status"), c.statuses);
    for (auto &kv : c.settings) EXPECT_EQ(value_of(st, kv.first), kv.second) << kv.first << "\n" << st;
    EXPECT_EQ(with_prefix(st, "addr "), c.addrs) << st;
    // In the row with hostile values the link is still recorded as eth0: IFNAME is good there, and
    // only the bad values are dropped.
    EXPECT_EQ(slurp(out + "/link"), c.link ? c.link : "");
    EXPECT_EQ(slurp(out + "/stubs.log").find("reboot"), std::string::npos);
    EXPECT_EQ(st.find("6.6.6.6"), std::string::npos) << st;
  }
}

// Follows one session through its stages: the lease starts the login client, hb_connect completes
// the WAN, hb_disconnect with 1 and then with 0 takes it down in two steps. bpalogin is a stub, so
// the script calls the connect and disconnect hooks itself. The state is saved between the steps
// because each one overwrites what the last left.
TEST_F(WanEventsE2E, HeartbeatLoginAndItsHooks) {
  std::string out = e2e_tmpdir("wan-heartbeat");
  // The lease's domain is replaced because it is what the login uses as its authdomain; the
  // configuration file checked below must contain vic.hb-login.net.
  std::string script = snap_fn + R"SH(
nvram set wan_proto=heartbeat
nvram set ppp_username=user1
nvram set ppp_passwd=secret
)SH" + hook_call("/tmp/dhcpc", {"bound", with(lease_a, "domain", "vic.hb-login.net")}) +
                       R"SH(
snap bound
stat -c %a /tmp/bpalogin.conf > /sandbox/mode
cp /tmp/bpalogin.conf /sandbox/bpalogin.conf
mkdir -p /tmp/ppp
service hb_connect main 5050 hblink 10.64.0.1; echo $? >> /sandbox/status
snap connected
iptables -S INPUT | grep -- '--dport 5050' > /sandbox/rule
cp /tmp/ppp/link /sandbox/link
service hb_disconnect main 1; echo $? >> /sandbox/status
echo "link=$([ -e /tmp/ppp/link ] && echo yes || echo no) wanup=$(nvram get wanup)" > /sandbox/kept
service hb_disconnect main 0; echo $? >> /sandbox/status
echo "wanup=$(nvram get wanup) addr=$(ip -4 -o addr show dev eth0 | wc -l)" > /sandbox/down
)SH";
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script}, {"--out", out, "--setup", "lab", "--link", "/tmp/dhcpc",
                                                              "--stub", "bpalogin", "--stub", "ledtool"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One line for each of bound, hb_connect, hb_disconnect 1 and hb_disconnect 0. The 1 belongs to
  // hb_connect and is expected even though the WAN is up after it, so it must not be read as a
  // failed login.
  EXPECT_EQ(slurp(out + "/status"), "0\n1\n0\n0\n");
  std::string st = slurp(out + "/bound.state");
  // The lease is applied and the login starts; the WAN completes only once
  // the login succeeds.
  EXPECT_EQ(with_prefix(st, "addr "), std::vector<std::string>{"addr 10.64.0.150/24"}) << st;
  EXPECT_EQ(with_prefix(st, "route "), std::vector<std::string>{"route default via 10.64.0.1 dev eth0"}) << st;
  EXPECT_EQ(value_of(st, "wanup"), "");
  // The file holds the password in plain text, so only its owner may read it.
  EXPECT_EQ(slurp(out + "/mode"), "600\n");
  // The whole file is compared, so an extra or reordered line fails. With no hb_server_ip set the
  // server is sm-server. localport 5050 is the port that hb_connect is given and that the firewall
  // rule must open.
  EXPECT_EQ(slurp(out + "/bpalogin.conf"),
            "username user1\npassword secret\nauthserver sm-server\nauthdomain vic.hb-login.net\nlocalport 5050\n"
            "logging syslog\ndebuglevel 2\nminheartbeatinterval 60\nmaxheartbeatinterval 420\n"
            "connectedprog hb_connect\ndisconnectedprog hb_disconnect\n");
  EXPECT_NE(slurp(out + "/stubs.log").find("bpalogin -c /tmp/bpalogin.conf\n"), std::string::npos)
      << slurp(out + "/stubs.log");
  EXPECT_EQ(value_of(slurp(out + "/connected.state"), "wanup"), "1");
  EXPECT_EQ(slurp(out + "/link"), "hblink");
  // The rule is put together from both sources: the source address and port are hb_connect's
  // arguments, the destination is the address from the lease. It admits only the login server to
  // the heartbeat port.
  EXPECT_EQ(slurp(out + "/rule"), "-A INPUT -s 10.64.0.1/32 -d 10.64.0.150/32 -i eth0 -p udp -m udp --dport 5050 -j ACCEPT\n");
  // With argument 1 the link file goes but the WAN stays marked up. Only the call with 0, checked
  // next, clears wanup and removes the address from eth0.
  EXPECT_EQ(slurp(out + "/kept"), "link=no wanup=1\n");
  EXPECT_EQ(slurp(out + "/down"), "wanup=0 addr=0\n");
}

// A login server name longer than its field would be cut to some other
// host's name: it is refused and no login starts; one that fits is used.
TEST_F(WanEventsE2E, HeartbeatServerNameTooLongIsRefused) {
  // The two names sit on either side of the limit: 15 + 4 = 19 characters must be used unchanged
  // and 16 + 4 = 20 must be refused.
  struct {
    std::string server;
    bool login;
  } cases[] = {
      {std::string(15, 'h') + ".net", true},   // 19 characters: the field's whole width
      {std::string(16, 'h') + ".net", false},  // one past it
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.server);
    std::string out = e2e_tmpdir("wan-heartbeat-server");
    // snap_fn is not used, since only the configuration file and the server name matter here. The
    // closing true keeps the script's status at 0 whatever the commands before it return.
    std::string script = "nvram set wan_proto=heartbeat\nnvram set ppp_username=user1\nnvram set ppp_passwd=secret\n"
                         "nvram set hb_server_ip=" + c.server + "\n"
                         "service heartbeat_boot start\n"
                         "grep '^authserver' /tmp/bpalogin.conf > /sandbox/conf 2>/dev/null\n"
                         "nvram get hb_server_name > /sandbox/name\n"
                         "true\n";
    cmd_result r = run_in_sandbox({"/bin/bash", "-c", script},
                                  {"--out", out, "--stub", "bpalogin", "--stub", "ledtool"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string stubs = slurp(out + "/stubs.log");
    if (c.login) {
      EXPECT_EQ(slurp(out + "/conf"), "authserver " + c.server + "\n");
      EXPECT_NE(stubs.find("bpalogin -c /tmp/bpalogin.conf"), std::string::npos) << stubs;
    } else {
      // Empty means that grep found no authserver line, whether the configuration file is absent
      // or was left without one.
      EXPECT_EQ(slurp(out + "/conf"), "");
      EXPECT_EQ(slurp(out + "/name"), "");  // never set to a cut name
      EXPECT_EQ(stubs.find("bpalogin"), std::string::npos) << stubs;
      EXPECT_NE(slurp(out + "/messages").find("hb_server_ip: longer than 19 characters, no login"), std::string::npos)
          << slurp(out + "/messages");
    }
  }
}

TEST_F(WanEventsE2E, IptvClientEvents) {
  std::string out = e2e_tmpdir("wan-iptv");
  // The IPTV lease carries only an interface, an address and a mask. It comes in on eth1 through a
  // link of its own, so the WAN's address and route are not involved.
  env_list tv = {{"interface", "eth1"}, {"ip", "10.70.0.5"}, {"subnet", "255.255.0.0"}};
  // eth1 has to be brought up here because snap_fn does that only for eth0. The hostile event goes
  // first and the addresses are counted right after it; later, the good lease would hide an
  // address set by mistake.
  std::string script = snap_fn + "ip link set eth1 up\n" +
                       hook_call("/tmp/dhcpc_tv", {"bound", with(tv, "ip", "10.70.0.5\nreboot")}) +
                       "ip -4 -o addr show dev eth1 | wc -l > /sandbox/hostile\n" +
                       hook_call("/tmp/dhcpc_tv", {"bound", tv}) + hook_call("/tmp/dhcpc_tv", {"deconfig", tv}) +
                       hook_call("/tmp/dhcpc_tv", {"leasefail", tv}) +
                       "ip -4 -o addr show dev eth1 | awk '{print $4, $6}' > /sandbox/addr\n"
                       "nvram get tvnicaddr > /sandbox/tvnicaddr\n";
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script},
                                {"--out", out, "--setup", "lab", "--link", "/tmp/dhcpc_tv", "--stub", "ledtool"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The calls in order are the hostile bound, the good bound, deconfig and leasefail. A refused
  // value still ends with 0, while leasefail is answered with 22 like an unknown event on the
  // WAN's link.
  EXPECT_EQ(slurp(out + "/status"), "0\n0\n0\n22\n");
  EXPECT_EQ(slurp(out + "/hostile"), "0\n");
  // Deconfig leaves the IPTV address alone; the broadcast follows the mask.
  EXPECT_EQ(slurp(out + "/addr"), "10.70.0.5/16 10.70.255.255\n");
  // The stored address outlives deconfig and leasefail just as the one on the interface does.
  EXPECT_EQ(slurp(out + "/tvnicaddr"), "10.70.0.5\n");
}

TEST_F(WanEventsE2E, DisabledWanAndAddressConflict) {
  struct {
    const char *name;
    std::string settings;
    // This also says whether eth0 must be up at the end. That check looks for ",UP" with the
    // comma, which neither LOWER_UP nor "state UP" in the output of ip matches.
    bool default_route;
    bool up_logged;
    bool conflict;
  } cases[] = {
      // Disabled: the device is left down, no IPv4 default route and no
      // "WAN is up", but the completion still restarts the services.
      {"disabled", "nvram set wan_proto=disabled\nnvram set wan_gateway=198.51.100.1\n", false, false, false},
      // A WAN address inside the LAN's subnet (the factory LAN is 192.168.1.1/24).
      {"conflict",
       "nvram set wan_proto=static\nnvram set wan_ipaddr=192.168.1.20\nnvram set wan_netmask=255.255.255.0\n"
       "nvram set wan_gateway=192.168.1.254\n",
       true, true, true},
      {"no conflict",
       "nvram set wan_proto=static\nnvram set wan_ipaddr=198.51.100.10\nnvram set wan_netmask=255.255.255.0\n"
       "nvram set wan_gateway=198.51.100.1\n",
       true, true, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = e2e_tmpdir("wan-disabled");
    // snap_fn has already brought eth0 up, so finding it down in the disabled row shows that
    // wan_boot took it down and not that it was never raised.
    std::string script = snap_fn + c.settings +
                         "service wan_boot start\nsnap end\nip -o link show eth0 > /sandbox/link\n"
                         "nvram get wan_hwaddr > /sandbox/hwaddr\n";
    cmd_result r = run_in_sandbox({"/bin/bash", "-c", script},
                                  {"--out", out, "--setup", "lab", "--stub", "ledtool", "--stub", "gratarp"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string st = slurp(out + "/end.state");
    // wanup is "1" for a disabled WAN too, because it marks the completion and not a usable link.
    // The "WAN is up" message is what tells the two apart.
    EXPECT_EQ(value_of(st, "wanup"), "1");
    EXPECT_EQ(with_prefix(st, "route ").size(), c.default_route ? 1u : 0u) << st;
    EXPECT_EQ(slurp(out + "/messages").find("WAN is up. IP: ") != std::string::npos, c.up_logged);
    EXPECT_EQ(slurp(out + "/stubs.log").find("ledtool 5\n") != std::string::npos, c.conflict)
        << slurp(out + "/stubs.log");
    EXPECT_NE(slurp(out + "/trace").find("op restart_dnsmasq"), std::string::npos);
    // A disabled WAN's device stays down; a static one is up.
    EXPECT_EQ(slurp(out + "/link").find(",UP") != std::string::npos, c.default_route) << slurp(out + "/link");
    // A MAC address is six pairs of digits with five colons, 17 characters, and nvram get adds the
    // newline.
    EXPECT_EQ(slurp(out + "/hwaddr").size(), 18u) << slurp(out + "/hwaddr");
  }
}

// Each row boots one PPP protocol and checks three things together: the MTU settings as corrected,
// the files written for pppd, and whether the stubbed pppd was started with them. When the
// credentials are refused, neither the secrets nor the start may appear.
TEST_F(WanEventsE2E, PppProtocolsStartPppdOnlyWithTheirOwnFiles) {
  struct {
    const char *name;
    std::string settings;
    // For pppoe a disabled MTU of 1500 becomes 1492 and is switched on. For pptp a manual 1000 is
    // raised to 1200, and without a manual value the result is 1460 with the switch off.
    std::string mtu;      // "wan_mtu mtu_enable" afterwards
    const char *options;  // the option file pppd starts with, or null: no pppd
    // The mode, a blank and then the file's text, so the permissions and the content are checked
    // in one comparison. The limit for the password lies between the last two rows: 79 characters
    // are written whole, 80 write nothing.
    std::string secrets;  // pap-secrets and its mode, "" when none may exist
  } cases[] = {
      {"pppoe", "nvram set wan_proto=pppoe\nnvram set mtu_enable=0\nnvram set wan_mtu=1500\n", "1492 1",
       "/tmp/ppp/options.pppoe", ""},
      // A file left from before is replaced, never handed to pppd.
      {"pppoe with an option file from before",
       "nvram set wan_proto=pppoe\nmkdir -p /tmp/ppp; echo 'plugin x.so' > /tmp/ppp/options.pppoe\n", "1492 1",
       "/tmp/ppp/options.pppoe", ""},
      {"pptp",
       "nvram set wan_proto=pptp\nnvram set pptp_use_dhcp=0\nnvram set mtu_enable=1\nnvram set wan_mtu=1000\n"
       "nvram set ppp_username=user1\nnvram set ppp_passwd=pw1\nnvram set wan_ipaddr=198.51.100.10\n"
       "nvram set wan_netmask=255.255.255.0\nnvram set pptp_wan_gateway=198.51.100.1\n"
       "nvram set pptp_server_name=198.51.100.7\n",
       "1200 1", "/tmp/ppp/options.pptp", "600 \"user1\" * \"pw1\" *\n"},
      // A password that could end the quotes writes no secrets and starts no link.
      {"pptp with a quote in the password",
       "nvram set wan_proto=pptp\nnvram set pptp_use_dhcp=0\nnvram set ppp_username=user1\n"
       "nvram set wan_ipaddr=198.51.100.10\nnvram set pptp_server_name=vpn.example\nnvram set ppp_passwd='pw\" * \"x'\n",
       "1460 0", nullptr, ""},
      // A password as long as its field is written whole; one past it is
      // refused, not cut to a shorter one.
      {"pptp with a password as long as its field",
       "nvram set wan_proto=pptp\nnvram set pptp_use_dhcp=0\nnvram set ppp_username=user1\n"
       "nvram set wan_ipaddr=198.51.100.10\nnvram set pptp_server_name=vpn.example\nnvram set ppp_passwd=" + std::string(79, 'p') + "\n",
       "1460 0", "/tmp/ppp/options.pptp", "600 \"user1\" * \"" + std::string(79, 'p') + "\" *\n"},
      {"pptp with a password one past its field",
       "nvram set wan_proto=pptp\nnvram set pptp_use_dhcp=0\nnvram set ppp_username=user1\n"
       "nvram set wan_ipaddr=198.51.100.10\nnvram set pptp_server_name=vpn.example\nnvram set ppp_passwd=" + std::string(80, 'p') + "\n",
       "1460 0", nullptr, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = e2e_tmpdir("wan-ppp-start");
    // snap itself is not called; snap_fn is here for the default settings and for bringing eth0
    // up. The files are copied out only if they exist, so an absent pap-secrets reads as "" below,
    // and the final true hides the status of the tests and copies.
    std::string script = snap_fn + c.settings +
                         "service wan_boot start\n"
                         "echo \"$(nvram get wan_mtu) $(nvram get mtu_enable)\" > /sandbox/mtu\n"
                         "readlink /tmp/ppp/ip-up > /sandbox/hook 2>/dev/null\n"
                         "[ -e /tmp/ppp/pap-secrets ] && echo \"$(stat -c %a /tmp/ppp/pap-secrets) "
                         "$(cat /tmp/ppp/pap-secrets)\" > /sandbox/secrets\n"
                         "for f in /tmp/ppp/options.*; do [ -e $f ] && echo \"$f $(stat -c '%a %U' $f)\"; done "
                         "> /sandbox/options\n"
                         "cat /tmp/ppp/options.pppoe > /sandbox/pppoe 2>/dev/null\n"
                         "nvram get pptp_server_ip > /sandbox/server\n"
                         "true\n";
    cmd_result r = run_in_sandbox({"/bin/bash", "-c", script},
                                  {"--out", out, "--setup", "lab", "--stub", "pppd", "--stub", "ledtool"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(out + "/mtu"), c.mtu + "\n");
    std::string trace = slurp(out + "/trace"), stubs = slurp(out + "/stubs.log");
    if (c.options) {
      // The newline after the path makes sure that the option file is the last argument, so
      // nothing was added behind it.
      EXPECT_NE(stubs.find(std::string("pppd file ") + c.options + "\n"), std::string::npos) << stubs;
      EXPECT_NE(slurp(out + "/options").find(std::string(c.options) + " 600 root\n"), std::string::npos)
          << slurp(out + "/options");
      // Not on demand: the redial daemon keeps the link.
      EXPECT_NE(trace.find("op start_redial => "), std::string::npos) << trace;
    } else {
      EXPECT_EQ(stubs.find("pppd"), std::string::npos) << stubs;
    }
    EXPECT_EQ(slurp(out + "/secrets"), c.secrets);
    // A match at position 0 takes in both pppoe rows, with and without the old option file.
    if (std::string(c.name).rfind("pppoe", 0) == 0) {
      EXPECT_EQ(slurp(out + "/hook"), "/sbin/rc\n");
      std::string pppoe = slurp(out + "/pppoe");
      EXPECT_EQ(pppoe.find("x.so"), std::string::npos) << pppoe;
      // The newlines on both sides require nic-eth0 to be a line of its own, not part of a longer
      // interface name or option.
      EXPECT_NE(pppoe.find("\nnic-eth0\n"), std::string::npos) << pppoe;
    }
    // Only this row gives the server as an address, so the stored pptp_server_ip can be compared
    // without depending on a name lookup; the other pptp rows use vpn.example.
    if (std::string(c.name) == "pptp") {
      EXPECT_EQ(slurp(out + "/server"), "198.51.100.7\n");
    }
  }
}

namespace {
// The firewall lab's steps (input_state, saved) for the scripts below.
const std::string fw_steps = ". " TEST_DATA_DIR "/firewall/lab_steps.sh\n";
}  // namespace

// A PPTP tunnel over a DHCP underlay: a renew with a changed value rebuilds
// the firewall for the new lease, and nothing leaves it stopped (open)
// until the tunnel's own completion, which may never come.
TEST_F(WanEventsE2E, TunnelUnderlayRenewKeepsTheRulesetBuilt) {
  std::string out = e2e_tmpdir("wan-pptp-renew");
  // The firewall is started after the first lease and its rules are saved before the renew. sed
  // keeps only the part from "*filter" to its COMMIT, so a change in another table does not
  // disturb the comparison. The renew changes just the router, which is enough to count as a
  // changed lease.
  std::string script = snap_fn + fw_steps + R"SH(
nvram set wan_proto=pptp
nvram set pptp_use_dhcp=1
nvram set wan_ifname=eth0
# The tunnel's address, as its ip-up stores it.
nvram set pptp_get_ip=100.64.1.2
)SH" + hook_call("/tmp/dhcpc", {"bound", lease_a}) +
                       "service firewall start\nsaved | sed -n '/^\\*filter/,/^COMMIT/p' > /sandbox/before\n" +
                       hook_call("/tmp/dhcpc", {"renew", with(lease_a, "router", "10.64.0.2")}) +
                       "saved | sed -n '/^\\*filter/,/^COMMIT/p' > /sandbox/after\ninput_state > /sandbox/state\n"
                       "snap end\n";
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script},
                                {"--out", out, "--setup", "lab", "--link", "/tmp/dhcpc", "--stub", "ledtool"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(out + "/status"), "0\n0\n");
  // The renew was applied...
  EXPECT_EQ(value_of(slurp(out + "/end.state"), "wan_gateway"), "10.64.0.2") << slurp(out + "/end.state");
  // ...and the filter table is the built ruleset, not flushed and open.
  std::string before = slurp(out + "/before"), after = slurp(out + "/after");
  // This guards the comparison that follows: two empty or open tables would also be equal, so the
  // first one must be shown to end unwanted input with a DROP.
  EXPECT_TRUE(has_line(before, "-A INPUT -j DROP")) << before;
  EXPECT_EQ(after, before);
  EXPECT_EQ(slurp(out + "/state"), "closed\n") << after;
}

// While leases change, the WAN side never gets in: one poller reads the
// INPUT chain over and over and three probers try, from the ISP's
// namespace, to connect to the router's web server, which the ruleset
// closes to the WAN, while renews with changed values follow each other.
// Bounded by counts, never by time.
TEST_F(WanEventsE2E, LeaseChangesNeverOpenTheFirewall) {
  // First the probes are shown to tell open from closed, by stopping and restarting the firewall.
  // Then the poller and the probers run in the background during 20 renews. /run/done ends their
  // loops early, and the counts of 3000 and 100 end them in any case. The script waits for them
  // before it joins their output, so no result is lost. Last, the WAN is stopped and the chain is
  // read once more.
  std::string out = e2e_tmpdir("wan-lease-window");
  std::string script = snap_fn + fw_steps + R"SH(
mkdir -p /run/www; echo router > /run/www/index.html
busybox httpd -f -p 80 -h /run/www & httpd=$!
for _ in $(seq 200); do ss -Hltn 'sport = :80' | grep -q . && break; sleep 0.01; done
# One connection attempt from the ISP's side, at most $1 seconds (0.1 in
# the loops: only a connection that gets through counts there).
wan_try() {
  ip netns exec isp timeout "${1:-0.1}" bash -c 'exec 3<>/dev/tcp/10.64.0.150/80' 2>/dev/null && echo open || echo closed
}
)SH" + hook_call("/tmp/dhcpc", {"bound", lease_a}) + R"SH(
echo "bound $(input_state) $(wan_try 1)" > /sandbox/checks
# The probe sees an open port when there is one.
service firewall stop
echo "stopped $(input_state) $(wan_try 1)" >> /sandbox/checks
service firewall start
echo "started $(input_state) $(wan_try 1)" >> /sandbox/checks
rm -f /run/done
( n=0; while [ ! -e /run/done ] && [ $n -lt 3000 ]; do INPUT_OPEN_LOG=/sandbox/open-chains input_state; n=$((n+1)); done > /sandbox/states ) & poller=$!
probers=
for p in 1 2 3; do
  ( n=0; while [ ! -e /run/done ] && [ $n -lt 100 ]; do wan_try; n=$((n+1)); done > /sandbox/probes.$p ) &
  probers="$probers $!"
done
for i in $(seq 10); do
)SH" + env_call(with(with(lease_a, "router", "10.64.0.2"), "domain", "b.test"), "/tmp/dhcpc renew") +
                       env_call(lease_a, "/tmp/dhcpc renew") + R"SH(
done
touch /run/done
wait $poller $probers
cat /sandbox/probes.* > /sandbox/probes
# A stop of the WAN leaves the ruleset in force too.
service wan stop
echo "wan-stopped $(input_state)" >> /sandbox/checks
kill $httpd
)SH";
  // The stubs keep the lease hooks from needing the real ledtool and gratarp. The firewall and the
  // web server are not stubbed, so the connection attempts meet the real rules.
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script}, {"--out", out, "--setup", "lab", "--link", "/tmp/dhcpc",
                                                              "--stub", "ledtool", "--stub", "gratarp"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each line gives the chain as read and then the result of a real connection attempt, the latter
  // missing for wan-stopped. "stopped open open" matters as much as the closed lines: it proves
  // that the server answers and that a probe can get through.
  EXPECT_EQ(slurp(out + "/checks"), "bound closed closed\nstopped open open\nstarted closed closed\nwan-stopped closed\n");
  std::string statuses;
  // One bound and ten rounds of two renews give 1 + 10 * 2 = 21 calls. Each round switches router
  // and domain and then returns to lease_a, so every renew carries changed values and none is
  // passed over as a repeat.
  for (int i = 0; i < 21; ++i) statuses += "0\n";
  EXPECT_EQ(slurp(out + "/status"), statuses);
  std::string states = slurp(out + "/states"), probes = slurp(out + "/probes");
  // Without this an empty file would pass the next check, since no reads at all also means no
  // "open" reads. The probes get the same guard below.
  EXPECT_GT(count_of(states, "closed\n"), 0) << "the chain was read during the renews";
  EXPECT_EQ(count_of(states, "open"), 0) << count_of(states, "closed") << " reads closed; open:\n"
                                          << slurp(out + "/open-chains");
  EXPECT_GT(count_of(probes, "closed\n"), 0) << "the probes ran during the renews";
  EXPECT_EQ(count_of(probes, "open"), 0) << count_of(probes, "closed") << " probes closed";
}
