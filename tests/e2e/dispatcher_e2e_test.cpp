// The real binary in the sandbox: the listing, misses, exit statuses, the
// address tools and the platform command names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace {
// Runs commands through run_in_sandbox and compares exit status, stdout and stderr with exact
// expected values. Most tests are tables: a row holds the words to run and the results they must
// give, and a loop makes one sandbox call per row, so a new case is a new row. The fixture's setup
// comes before each test body and decides whether it runs at all. The listing test compares
// positions in the output instead, and the last test reads a log from an output directory.
class DispatcherE2E : public ::testing::Test {
 protected:
  // A skip raised here keeps the test body from running, so a machine without a usable sandbox
  // reports the reason instead of failures.
  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};

bool contains(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }
}  // namespace

TEST_F(DispatcherE2E, UsageListing) {
  // No arguments and a service without a method must give the same full listing, on stdout even
  // though the status is 255.
  for (auto argv : {std::vector<std::string>{"service"}, std::vector<std::string>{"service", "dnsmasq"}}) {
    cmd_result r = run_in_sandbox(argv);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
    const std::string &o = r.out;
    // A backward search from position 0 can only match at 0, so this is a prefix test.
    EXPECT_EQ(o.rfind("service servicename start|stop|restart|main args... [-f]\noptions:\n"
                      "-f : force start of service, no matter if neccessary\nList of services:\n",
                      0),
              0u);
    // This heading splits the two lists. It has to be found before going on, because with npos as
    // the bound the checks below would accept a row anywhere.
    size_t mains = o.find("\nList of main routines:\n");
    ASSERT_NE(mains, std::string::npos);
    // Names are padded with tabs to column 32 at 8-wide stops: dnsmasq ends at 15 and takes three
    // tabs, bridging ends at 16 and takes two, openvpnserverwan ends at 24 and takes one.
    for (const char *line : {"\tdnsmasq\t\t\t[start] [stop] [restart] (native) \n",
                             "\tlan\t\t\t[start] [stop] [restart] (emulated) \n", "\t3g\t\t\t[stop] \n",
                             "\tbonding\t\t\t[start] [stop] [restart] (emulated) \n",
                             "\tbridging\t\t[start] [stop] [restart] (emulated) \n",
                             "\tcheck_sierrappp\t\t[start] \n",
                             "\topenvpnserverwan\t[start] [stop] [restart] (emulated) \n",
                             "\tsshd\t\t\t[start] [stop] [restart] (emulated) \n", "\tpptpd\t\t\t[start] [stop] [restart] (emulated) \n"}) {
      // A missing row gives npos, which is not below mains, so absence fails as well as a wrong
      // position.
      size_t at = o.find(line);
      EXPECT_LT(at, mains) << line;
    }
    EXPECT_GT(o.find("\tipfmt\t\t\t[main]\n"), mains);
    EXPECT_GT(o.find("\tdhcpc\t\t\t[main]\n"), mains);
    EXPECT_FALSE(contains(o.substr(0, mains), "\tipfmt"));
    EXPECT_TRUE(contains(o, "\tdhcpc\t\t\t[stop] \n"));
  }
}

// An unknown service is named on stderr, while a known one lacking the method exits 255 silently.
// Method names are case-sensitive, as "Start" shows.
TEST_F(DispatcherE2E, MissesAndStatuses) {
  struct {
    std::vector<std::string> argv;
    int status;
    const char *err;
  } cases[] = {
      {{"service", "foo", "start"}, 255, "method foo not found\n"},
      {{"service", "ipfmt", "start"}, 255, ""},
      {{"service", "wan", "restart"}, 255, ""},
      {{"service", "3g", "start"}, 255, ""},
      {{"service", "lan", "Start"}, 255, ""},
      {{"service", "pppoerelay", "start"}, 38, "pppoerelay: start_pppoerelay is not built yet\n"},
      // A row whose start is not built yet.
      {{"service", "upnp", "start"}, 38, "upnp: start_upnp is not built yet\n"},
      // A built main routine gets its words: one argument is too few for beep.
      {{"service", "beep", "main", "x"}, 1, "beep <interface> <gpio> <polarity>\n"},
      {{"service", "modules", "stop"}, 0, ""},
  };
  // The failure labels read argv[1] and argv[2], so a row needs at least three words.
  for (auto &c : cases) {
    cmd_result r = run_in_sandbox(c.argv);
    EXPECT_EQ(r.status, c.status) << c.argv[1] << " " << c.argv[2];
    EXPECT_EQ(r.err, c.err) << c.argv[1] << " " << c.argv[2];
    EXPECT_EQ(r.out, "") << c.argv[1] << " " << c.argv[2];
  }
}

TEST_F(DispatcherE2E, AddressTools) {
  // Expected on stderr with status 0 after an unknown print option, but on stdout with status 1
  // when the address is left out.
  const std::string ipfmt_usage =
      "ipfmt <print option> <addr> <netmask>\nipfmt <print option> <addr/cidr>\n\nprint options:\n"
      "        b  : broadcast\n        n  : network\n        c  : cidr\n        N  : netmask\n\n\n";
  struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"getmask", "main", "255.255.255.0"}, 0, "24", ""},
      {{"getmask", "main", "0.0.0.0"}, 0, "0", ""},
      {{"getmask", "main", "255.0.255.0"}, 1, "", "invalid netmask\n"},
      {{"getmask", "main"}, 1, "", "getmask <netmask>\n"},
      {{"getmask", "main", "-f"}, 1, "", "invalid netmask\n"},
      {{"getipmask", "main", "lo"}, 0, "127.0.0.1/8", ""},
      {{"getipmask", "main"}, 1, "", "getipmask <ifname>\n"},
      {{"ipfmt", "main", "c", "192.168.1.7/24"}, 0, "192.168.1.7/24\n", ""},
      {{"ipfmt", "main", "n", "192.168.1.7/24"}, 0, "192.168.1.0\n", ""},
      {{"ipfmt", "main", "b", "192.168.1.7/24"}, 0, "192.168.1.255\n", ""},
      {{"ipfmt", "main", "N", "10.1.2.3", "255.255.0.0"}, 0, "255.255.0.0\n", ""},
      {{"ipfmt", "main", "b", "10.1.2.3", "255.255.0.0"}, 0, "10.1.255.255\n", ""},
      {{"ipfmt", "main", "c", "10.1.2.3", "255.255.0.0"}, 0, "10.1.2.3/16\n", ""},
      {{"ipfmt", "main", "c", "1.2.3.4/33"}, 1, "", "invalid cidr string\n"},
      {{"ipfmt", "main", "c", "1.2.3.4"}, 1, "", "invalid cidr string\n"},
      {{"ipfmt", "main", "c", "1.2.3.999", "255.0.0.0"}, 1, "", "invalid address\n"},
      {{"ipfmt", "main", "c", "1.2.3.4", "255.0.0.0.0"}, 1, "", "invalid netmask\n"},
      {{"ipfmt", "main", "x", "1.2.3.4/8"}, 0, "", "invalid option\n" + ipfmt_usage},
      {{"ipfmt", "main", "c"}, 1, ipfmt_usage, ""},
  };
  for (auto &c : cases) {
    std::vector<std::string> argv{"service"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    cmd_result r = run_in_sandbox(argv);
    // Some rows have only two words, so the third is read only when it exists.
    std::string what = c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : "");
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

// Here the command name itself is the first word, without "service" in front. A wrong word count
// or an unknown flag gives that command's own usage line and status 22.
TEST_F(DispatcherE2E, PlatformCommandNames) {
  struct {
    std::vector<std::string> argv;
    int status;
    const char *err;
  } cases[] = {
      {{"startservice"}, 22, "usage: startservice SERVICE [-f]\n"},
      {{"startservice", "sshd", "-x"}, 22, "usage: startservice SERVICE [-f]\n"},
      {{"stopservice"}, 22, "usage: stopservice SERVICE [-f]\n"},
      {{"startservice_f"}, 22, "usage: startservice_f SERVICE\n"},
      {{"restart_f", "a", "b"}, 22, "usage: restart_f SERVICE\n"},
      {{"startservices", "x"}, 22, "usage: startservices\n"},
      {{"event"}, 22, "usage: event WORDS...\n"},
      {{"event", "boot", "done"}, 0, ""},
      {{"startservice", "pppoerelay"}, 38, "pppoerelay: start_pppoerelay is not built yet\n"},
      {{"startservice_f", "nosuch"}, 255, "method nosuch not found\n"},
      {{"stopservice", "modules", "-f"}, 0, ""},
  };
  for (auto &c : cases) {
    cmd_result r = run_in_sandbox(c.argv);
    // Rows may be a single word, so the label uses the word count rather than a second argument.
    EXPECT_EQ(r.status, c.status) << c.argv[0] << " " << c.argv.size();
    EXPECT_EQ(r.err, c.err) << c.argv[0] << " " << c.argv.size();
  }
}

// With pppoe the interface is ppp0 whatever wan_ifname says; disabled keeps the interface but
// zeroes the address. A malformed name prints as empty and a three-part address as 0.0.0.0.
TEST_F(DispatcherE2E, WanFaceTools) {
  struct {
    // Pasted into a shell command line, so a value containing a semicolon needs its own quotes or
    // it would end the nvram command.
    const char *settings;
    const char *out;
  } cases[] = {
      {"set wan_proto=dhcp set wan_ifname=eth0 set wan_ipaddr=10.1.2.3", "eth0|10.1.2.3"},
      {"set wan_proto=pppoe set wan_ifname=eth0 set wan_ipaddr=10.1.2.3", "ppp0|10.1.2.3"},
      {"set wan_proto=disabled set wan_ifname=eth0 set wan_ipaddr=10.1.2.3", "eth0|0.0.0.0"},
      {"set wan_proto=dhcp set 'wan_ifname=eth0;x' set wan_ipaddr=1.2.3", "|0.0.0.0"},
  };
  for (auto &c : cases) {
    // The && chain makes a failure of any step show in the status, and the printed bar keeps an
    // empty interface name visible.
    cmd_result r = run_in_sandbox(
        {"/bin/sh", "-c", std::string("nvram ") + c.settings +
                              " && service get_wanface main && printf '|' && service get_wanip main"});
    EXPECT_EQ(r.status, 0) << c.settings << r.err;
    EXPECT_EQ(r.out, c.out) << c.settings;
  }
}

TEST_F(DispatcherE2E, EventIsLogged) {
  std::string out = e2e_tmpdir("event");
  cmd_result r = run_in_sandbox({"event", "3", "1", "15"}, {"--out", out});
  EXPECT_EQ(r.status, 0) << r.err;
  // The event's words must be logged in order, joined by single spaces; other text may surround
  // them.
  EXPECT_NE(slurp(out + "/messages").find("event: 3 1 15"), std::string::npos) << slurp(out + "/messages");
}
