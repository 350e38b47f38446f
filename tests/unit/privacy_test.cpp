// Tor and privoxy: torrc and privoxy.conf over tables of settings as
// goldens, each checked by the daemon's own check mode (tor
// --verify-config, privoxy --config-test), the firewall rules they put in
// place, and hostile values that must not reach a file or a rule.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "daemons/privacy.h"
#include "golden.h"
#include "hostile_values.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"

namespace {
using settings = std::vector<std::pair<const char *, const char *>>;
const std::string golden_dir = TEST_DATA_DIR "/golden/privacy/";

// Empties the store first, so a test sees only these settings and what it adds after this call.
void load(const settings &s) {
  nvram_use_memory();
  nvram_clear();
  for (auto &kv : s) nvram_set(kv.first, kv.second);
}

// Without the daemon on the machine its own check is skipped, while the comparison with the
// goldens still runs. The name is pasted into a shell command, so pass fixed program names only.
bool have(const char *prog) {
  std::string cmd = std::string("command -v ") + prog + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Gives the same directory on every call within one process, so files written by one step can be
// found by the next. The results of make_dir are ignored because it usually exists already; a real
// failure shows when a file is written.
std::string tmpdir() {
  std::string dir = std::string(TEST_TMP_DIR) + "/privacy-" + std::to_string(getpid());
  (void)make_dir(TEST_TMP_DIR, 0755);
  (void)make_dir(dir.c_str(), 0700);
  return dir;
}

int run(std::initializer_list<const char *> words, std::string *out) {
  std::vector<const char *> argv(words);
  // The argument list has to end in a null pointer, which callers therefore leave out.
  argv.push_back(nullptr);
  std::string err;
  int rc = _evalpid_pipe(argv.data(), "", out, &err, 30);
  *out += err;
  return rc;
}

// One rule a line, marked -A or -I by its append flag, since the two put a rule at different ends
// of the chain. Each word is followed by a blank, and the last blank of the rule is turned into
// the line break.
std::string rules_text(const std::vector<ipt_rule> &rules) {
  std::string t;
  for (const auto &r : rules) {
    for (const auto &w : ipt_rule_argv(r, r.append ? "-A" : "-I")) t += w + " ";
    t.back() = '\n';
  }
  return t;
}

const settings lan = {{"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"lan_ifname", "br0"}};

// Each row builds a plan from settings and facts, compares torrc and rules with one golden, and
// then lets tor judge the torrc. The tor_jffs row has a nickname with a blank and a very large
// rate, so its golden records what the builder makes of them.
TEST(Tor, TorrcOverSettings) {
  struct tcase {
    const char *name;
    settings extra;
    tor_facts facts;
  };
  const std::string dd = tmpdir() + "/tordata";
  const std::vector<tcase> cases = {
      {"tor_relayonly", {{"tor_relayonly", "1"}, {"tor_relay", "1"}, {"tor_id", "router1"}, {"tor_bwrate", "100"},
                         {"tor_bwburst", "200"}},
       {"eth0", "203.0.113.7", "", "/tmp/tor"}},
      {"tor_relay_ipv6", {{"tor_relay", "1"}, {"tor_dir", "1"}, {"tor_address", "relay.example.net"},
                          {"tor_transparent", "1"}},
       {"eth0", "203.0.113.7", "2001:db8::7", "/tmp/tor"}},
      {"tor_bridge", {{"tor_bridge", "1"}, {"tor_relay", "1"}}, {"eth0", "0.0.0.0", "", "/tmp/tor"}},
      {"tor_jffs", {{"tor_id", "bad nick!"}, {"tor_bwrate", "9999999"}}, {"eth0", "203.0.113.7", "", "/jffs/tor"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the row before and puts the LAN settings back, as the builder reads both.
    load(lan);
    for (auto &kv : c.extra) nvram_set(kv.first, kv.second);
    tor_plan p = build_tor(c.facts);
    ASSERT_TRUE(p.ok) << p.why;
    expect_golden_file(golden_dir + c.name + ".txt", p.torrc + "== rules\n" + rules_text(p.rules));
    if (!have("tor")) continue;
    // The check with the data directory in the build tree (the jffs case
    // names one this machine lacks) and the SOCKS port on loopback, since
    // the LAN address is not this machine's.
    std::string text = p.torrc;
    size_t at = text.find("DataDirectory ");
    // Everything from DataDirectory to the end is replaced by this one line, so whatever follows
    // it in the torrc is covered by the golden only.
    text = text.substr(0, at) + "DataDirectory " + dd + "\n";
    (void)make_dir(dd.c_str(), 0700);
    std::string path = tmpdir() + "/torrc";
    ASSERT_EQ(write_file(path.c_str(), text), 0);
    std::string out;
    // The text goes in as the defaults file, and the main file is one that does not exist, which
    // tor is told to accept. That way a torrc installed on this machine plays no part in the
    // result.
    int rc = run({"tor", "--verify-config", "--defaults-torrc", path.c_str(), "--ignore-missing-torrc", "-f",
                  (dd + "/none").c_str()},
                 &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Configuration was valid"), std::string::npos) << out;
  }
}

TEST(Privoxy, ConfOverSettings) {
  struct pcase {
    const char *name;
    settings extra;
  };
  privoxy_facts f;
  f.wan_face = "eth0";
  f.wan_ip = "203.0.113.7";
  // The transparent row plays these against each other: wlan0.1 and wlan0.2 are isolated and have
  // addresses, wlan0.3 has isolation off, and eth0 has it on although it is the WAN side.
  f.interfaces = {"br0", "eth0", "wlan0.1", "wlan0.2", "wlan0.3", "lo"};
  f.user_action = "{ +block }\n.ads.example\n";
  const std::vector<pcase> cases = {
      {"privoxy_plain", {{"privoxy_maxclient", "32"}}},
      {"privoxy_whitelist_transparent",
       {{"privoxy_whitel", "example.com\n.example.org"}, {"privoxy_transp_enable", "1"},
        {"privoxy_transp_exclude", "192.168.1.50"}, {"http_lanport", "8080"}, {"wlan0.1_isolation", "1"},
        {"wlan0.1_ipaddr", "192.168.10.1"}, {"wlan0.2_isolation", "1"}, {"wlan0.2_ipaddr", "192.168.11.1"},
        {"wlan0.3_isolation", "0"}, {"eth0_isolation", "1"}}},
      {"privoxy_advanced", {{"privoxy_advanced", "1"},
                            {"privoxy_conf", "confdir /etc/privoxy\nlisten-address 127.0.0.1:8118\nbuffer-limit 2048"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    load(lan);
    for (auto &kv : c.extra) nvram_set(kv.first, kv.second);
    privoxy_plan p = build_privoxy(f);
    ASSERT_TRUE(p.ok) << p.why;
    // The three parts share one golden, so a setting that changes the configuration but forgets
    // the rules shows up in the same comparison.
    expect_golden_file(golden_dir + c.name + ".txt",
                       p.conf + "== user.action\n" + p.user_action + "== rules\n" + rules_text(p.rules));
    if (!have("privoxy")) continue;
    // The check reads the files the configuration names: the private
    // actions copy goes where the test can write it.
    std::string conf = p.conf;
    std::string ua = tmpdir() + "/user.action";
    ASSERT_EQ(write_file(ua.c_str(), p.user_action), 0);
    // 16 is the length of the path being replaced. The loop ends because the new path has the
    // process directory right before user.action and so never contains the old one.
    for (size_t at; (at = conf.find("/tmp/user.action")) != std::string::npos;) conf.replace(at, 16, ua);
    for (size_t at; (at = conf.find("logdir /var/log/privoxy")) != std::string::npos;)
      conf.replace(at, 23, "logdir " + tmpdir());
    std::string path = tmpdir() + "/privoxy.conf";
    ASSERT_EQ(write_file(path.c_str(), conf), 0);
    std::string out;
    EXPECT_EQ(run({"privoxy", "--config-test", path.c_str()}, &out), 0) << out;
  }
  // Files privoxy refuses: its check says so (status 1, "Fatal error" in
  // its log when the file names one).
  if (have("privoxy")) {
    std::string d = tmpdir();
    // The first file names a log in the test directory, so the reason can be read back afterwards;
    // the second names none and is judged by its status alone.
    for (std::string bad : {"confdir /etc/privoxy\nlogdir " + d + "\nlogfile bad.log\nactionsfile /nonexistent.action\n",
                            std::string("confdir /etc/privoxy\nlisten-address 127.0.0.1:notaport\n")}) {
      SCOPED_TRACE(bad);
      std::string path = d + "/bad.conf";
      ASSERT_EQ(write_file(path.c_str(), bad), 0);
      std::string out;
      EXPECT_EQ(run({"privoxy", "--config-test", path.c_str()}, &out), 1) << out;
    }
    std::string log;
    EXPECT_TRUE(read_file((d + "/bad.log").c_str(), log));
    EXPECT_NE(log.find("Fatal error"), std::string::npos) << log;
  }
}

TEST(PrivacyHostile, NoValueAddsALineOrAWord) {
  const char *keys[] = {"lan_ipaddr", "tor_address", "tor_id", "tor_bwrate", "tor_bwburst", "privoxy_transp_exclude",
                        "http_lanport", "privoxy_maxclient", "wlan0.1_ipaddr", "lan_netmask"};
  privoxy_facts pf;
  pf.wan_face = "eth0";
  pf.wan_ip = "203.0.113.7";
  pf.interfaces = {"br0", "eth0", "wlan0.1"};
  tor_facts tf{"eth0", "203.0.113.7", "", "/tmp/tor"};
  // Switches on the relay, the transparent modes and an isolated interface, so that the hostile
  // values meet the code that writes rules as well as files.
  auto base = [] {
    load(lan);
    for (auto &kv : settings{{"tor_relay", "1"}, {"tor_transparent", "1"}, {"tor_id", "n"}, {"tor_bwrate", "1"},
                             {"tor_bwburst", "1"}, {"privoxy_transp_enable", "1"}, {"privoxy_transp_exclude", "1.2.3.4"},
                             {"wlan0.1_isolation", "1"}, {"wlan0.1_ipaddr", "192.168.10.1"}})
      nvram_set(kv.first, kv.second);
  };
  auto lines = [](const std::string &t) { return std::count(t.begin(), t.end(), '\n'); };
  base();
  // Built from good values only; their line counts are the upper limit for every hostile round.
  tor_plan t0 = build_tor(tf);
  privoxy_plan p0 = build_privoxy(pf);
  expect_listed(keys, "the Tor and proxy builders");
  for (const char *key : keys) {
    for (const std::string &v : hostile_values()) {
      SCOPED_TRACE(std::string(key) + "=" + v.substr(0, 30));
      // Restores the good settings, so only one key is hostile at a time.
      base();
      nvram_set(key, v.c_str());
      std::vector<std::string> log;
      ov_log_record(&log);
      tor_plan t = build_tor(tf);
      privoxy_plan p = build_privoxy(pf);
      // Recording must stop before this round ends, because the list it writes to is a local
      // variable.
      ov_log_record(nullptr);
      // Fewer lines are fine, since a refused value may take its line with it; one more means that
      // a value broke out of its own.
      EXPECT_LE(lines(t.torrc), lines(t0.torrc));
      EXPECT_LE(lines(p.conf), lines(p0.conf));
      // Here the marker may not appear at all, not even inside a single word, which is stricter
      // than the check for pppd's quoted texts.
      std::string all = t.torrc + p.conf + rules_text(t.rules) + rules_text(p.rules);
      EXPECT_EQ(all.find("INJECTED"), std::string::npos);
      for (const auto &r : t.rules)
        for (const auto &w : r.match) EXPECT_EQ(w.find_first_of(" \n"), std::string::npos) << w;
      for (const auto &r : p.rules)
        for (const auto &w : r.match) EXPECT_EQ(w.find_first_of(" \n"), std::string::npos) << w;
      // What the builders log about a bad value must not repeat it either.
      for (const auto &l : log) EXPECT_EQ(l.find("INJECTED"), std::string::npos) << l;
    }
  }
}
}  // namespace
