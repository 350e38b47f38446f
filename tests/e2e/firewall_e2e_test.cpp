// The firewall with the real binary in the sandbox's two-namespace lab
// (setup.d/fwlab.sh): rulesets loaded by the real iptables-restore and read
// back with iptables-save against golden files, real connections from the
// ISP and client sides, a load the kernel refuses, and the stop.
#include <gtest/gtest.h>

#include "text_util.h"

#include "golden.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "platform/file.h"

namespace {
using strings = std::vector<std::string>;

const std::string data_dir = TEST_DATA_DIR "/firewall/";
const std::string golden_dir = TEST_DATA_DIR "/golden/firewall/";

void expect_golden(const std::string &text, const std::string &file) {
  expect_golden_file(golden_dir + file, text);
}

class FirewallLab : public ::testing::Test {
 protected:
  std::string out_dir;
  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
    out_dir = e2e_tmpdir("firewall-lab");
  }
  // Runs the bash script in the lab; the steps of lab_steps.sh are loaded
  // and the fixtures directory is $D.
  cmd_result lab(const std::string &script) {
    std::string full = "set -u; D=" + data_dir + "; . $D/lab_steps.sh; " + script;
    return run_in_sandbox({"bash", "-c", full}, {"--setup", "fwlab", "--out", out_dir});
  }
  std::string messages() { return slurp(out_dir + "/messages"); }
};

TEST_F(FirewallLab, LoadedRulesetsMatchGolden) {
  struct {
    const char *settings, *golden;
  } cases[] = {
      {"basic.nvram", "loaded_basic.save"},
      {"rich.nvram", "loaded_rich.save"},
      {"wandown.nvram", "loaded_wandown.save"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.settings);
    out_dir = e2e_tmpdir(std::string("firewall-lab-") + c.golden);
    cmd_result r = lab(std::string("load_settings $D/") + c.settings +
                       "; service firewall start; echo '=== save'; saved;"
                        " echo '=== save6'; ip6tables-save -t mangle | grep -v '^#' | zero_counts;"
                       " echo '=== filter6'; ip6tables-save -t filter | grep -v '^#' | zero_counts;"
                       " echo '=== mode'; stat -c %a /tmp/.ipt; echo '=== lock'; flock -n /tmp/.fw_lock echo free");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_golden(part(r.out, "save"), c.golden);
    EXPECT_EQ(part(r.out, "mode"), "600\n");
    EXPECT_EQ(part(r.out, "lock"), "free\n") << "the lock is released";
    std::string log = messages();
    EXPECT_EQ(count_of(log, "firewall: firewall successfully started"), 1) << log;
    EXPECT_EQ(count_of(log, "failed to load"), 0) << log;
    if (std::string(c.settings) == "rich.nvram") {
      expect_golden(part(r.out, "save6"), "loaded_rich.save6");
      // The kernel lacks these: each probed once, each rule left out named.
      for (const char *f : {"TRIGGER", "IMQ", "webstr"})
        EXPECT_EQ(count_of(log, std::string("the kernel has no ") + f + ":"), 1) << f << "\n" << log;
      // The trigger redirection and the two trigger jumps of the FORWARD chain.
      EXPECT_EQ(count_of(log, "TRIGGER is not available in this kernel: rule left out"), 3) << log;
      // The IPv6 filter table, loaded in the same start.
      expect_golden(part(r.out, "filter6"), "loaded_rich.filter6");
      EXPECT_EQ(count_of(log, "ip6tables-restore failed"), 0) << log;
    }
  }
}

TEST_F(FirewallLab, WanSideClosedLanServedForwardedTrafficTranslated) {
  cmd_result r = lab(
      "load_settings $D/basic.nvram; service firewall start;"
      "echo lan-router $(probe fwclient 192.168.1.1 80);"
      "echo isp-router $(probe fwisp 10.99.0.1 80);"
      "echo isp-remote $(probe fwisp 10.99.0.1 8080);"
      "echo isp-ping $(ping_from fwisp 10.99.0.1);"
      "echo lan-isp $(probe fwclient 10.99.0.2 8000);"
      "echo lan-ping $(ping_from fwclient 10.99.0.2);"
      "echo forward $(cat /proc/sys/net/ipv4/ip_forward);"
      // Without the source translation the ISP cannot answer the LAN.
      "iptables -t nat -F POSTROUTING; echo untranslated $(probe fwclient 10.99.0.2 8000);"
      "nvram set remote_management=1 >/dev/null; service firewall start;"
      "echo remote-isp-remote $(probe fwisp 10.99.0.1 8080);"
      "echo remote-isp-router $(probe fwisp 10.99.0.1 80);"
      "echo remote-lan-isp $(probe fwclient 10.99.0.2 8000);");
  ASSERT_EQ(r.status, 0) << r.err;
  const char *want[] = {
      "lan-router open",       "isp-router closed",       "isp-remote closed", "isp-ping closed",
      "lan-isp open",          "lan-ping open",           "forward 1",         "untranslated closed",
      "remote-isp-remote open", "remote-isp-router closed", "remote-lan-isp open",
  };
  for (const char *w : want) EXPECT_NE(r.out.find(std::string(w) + "\n"), std::string::npos) << w << "\n" << r.out;
}

TEST_F(FirewallLab, RefusedLoadKeepsThePreviousRuleset) {
  cmd_result r = lab(
      "load_settings $D/basic.nvram; service firewall start; echo '=== before'; saved;"
      "break_next_load; nvram set remote_management=1 >/dev/null; service firewall start; mend_next_load;"
      "echo '=== after'; saved; echo '=== probes';"
      "echo isp-remote $(probe fwisp 10.99.0.1 8080); echo lan-router $(probe fwclient 192.168.1.1 80);"
      "echo '=== next'; service firewall start; saved | grep -c -- '--dport 8080'");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string before = part(r.out, "before");
  ASSERT_NE(before.find("-A INPUT -j DROP"), std::string::npos) << before;
  EXPECT_EQ(part(r.out, "after"), before);
  EXPECT_NE(part(r.out, "probes").find("isp-remote closed"), std::string::npos) << r.out;
  EXPECT_NE(part(r.out, "probes").find("lan-router open"), std::string::npos) << r.out;
  // Once the load works again the new settings are in force.
  EXPECT_EQ(part(r.out, "next"), "1\n");
  std::string log = messages();
  // The line iptables-restore names, as the program sent it, and its own
  // message, which names what it refused.
  EXPECT_NE(log.find("at line 5: COMMIT (iptables-restore"), std::string::npos) << log;
  EXPECT_NE(log.find("Couldn't load match `nosuchmatch'"), std::string::npos) << log;
  EXPECT_NE(log.find("the previous ruleset stays in place"), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "the firewall failed to load"), 1) << log;
  EXPECT_EQ(count_of(log, "firewall successfully started"), 2) << log;
}

TEST_F(FirewallLab, RefusedFirstLoadClosesTheWanSide) {
  cmd_result r = lab(
      "load_settings $D/basic.nvram; break_next_load; service firewall start; mend_next_load;"
      "echo '=== save'; saved; echo '=== probes';"
      "echo isp-router $(probe fwisp 10.99.0.1 80); echo lan-router $(probe fwclient 192.168.1.1 80)");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_golden(part(r.out, "save"), "loaded_safe.save");
  EXPECT_NE(part(r.out, "probes").find("isp-router closed"), std::string::npos) << r.out;
  EXPECT_NE(part(r.out, "probes").find("lan-router open"), std::string::npos) << r.out;
  std::string log = messages();
  EXPECT_NE(log.find("no working ruleset to keep: the WAN side is closed"), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "firewall successfully started"), 0) << log;
}

// Files another user plants in /tmp under the names the firewall's load
// used to write or read, each with a load that works, a refused load with
// no ruleset to go back to (so the fixed closed one is loaded), a refused
// load whose fallback to the previous ruleset is refused too, and a kernel
// that refuses every load, with a good ruleset loaded (it is kept) and with
// empty tables (single commands close the policies). The
// plants are made as uid 65534; the firewall runs as root. Whatever was
// planted, no file of root's is written through a link and the router ends
// closed on the WAN side and reachable from the LAN.
enum class load_mode { works, first_refused, previous_refused, all_refused, all_refused_empty };

class FirewallPlanted : public FirewallLab {
 protected:
  void run_rows(load_mode mode) {
    struct {
      const char *name, *plant;
    } rows[] = {
        {"directories at the error files", "mkdir /tmp/.ipt.err /tmp/.ipt.prev.err"},
        {"a link at the error file", "ln -s /run/fwplant/victim /tmp/.ipt.err"},
        {"a link at the rules file", "ln -s /run/fwplant/victim /tmp/.ipt"},
        {"a link at the fallback file",
         "ln -s /run/fwplant/victim /tmp/.ipt.prev; ln -s /run/fwplant/victim /tmp/.ipt.prev.err"},
        // (A directory at the marker only takes the previous ruleset away
        // as a fallback: the fixed one is loaded then, as with no marker.)
        {"directories at every name",
         "for n in .ipt .ipt.err .ipt.prev .ipt.prev.err .ipt.probe .ipt6 .ipt6.err; do mkdir /tmp/$n; done"},
        // A marker that says a working ruleset is loaded while the tables
        // are empty and open: going back to them would leave the router open.
        {"a forged marker of a loaded ruleset", "echo forged >/tmp/.ipt.good"},
    };
    const char *setup = "", *brk = "";
    switch (mode) {
      case load_mode::works: break;
      case load_mode::first_refused: brk = "break_next_load 1;"; break;
      case load_mode::previous_refused: setup = "service firewall start;"; brk = "break_next_load 2;"; break;
      case load_mode::all_refused: setup = "service firewall start;"; brk = "break_next_load 1000;"; break;
      case load_mode::all_refused_empty: brk = "break_next_load 1000;"; break;
    }
    for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      out_dir = e2e_tmpdir("firewall-planted");
      cmd_result r = lab(std::string("load_settings $D/basic.nvram; mkdir -p /run/fwplant; echo precious >/run/fwplant/victim;"
                                     "setpriv --reuid=65534 --regid=65534 --clear-groups bash -c '") +
                         row.plant + "'; echo \"=== planted\"; ls -d /tmp/.ipt* | wc -l;" + setup + brk +
                         "service firewall start; mend_next_load;"
                         "echo '=== victim'; cat /run/fwplant/victim; echo '=== state'; input_state;"
                         "echo '=== policy'; iptables -S INPUT | head -n 1; echo '=== save'; saved;"
                         "echo '=== probes'; echo isp-router $(probe fwisp 10.99.0.1 80);"
                         "echo lan-router $(probe fwclient 192.168.1.1 80)");
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_NE(part(r.out, "planted"), "0\n") << "the plant was made";
      EXPECT_EQ(part(r.out, "victim"), "precious\n");
      EXPECT_EQ(part(r.out, "state"), "closed\n") << part(r.out, "save");
      EXPECT_NE(part(r.out, "probes").find("isp-router closed"), std::string::npos) << r.out;
      EXPECT_NE(part(r.out, "probes").find("lan-router open"), std::string::npos) << r.out;
      std::string log = messages();
      std::string save = part(r.out, "save");
      switch (mode) {
        case load_mode::works:
          EXPECT_TRUE(has_line(save, "-A INPUT -i br0 -m state --state NEW -j ACCEPT")) << save;
          EXPECT_EQ(count_of(log, "firewall successfully started"), 1) << log;
          EXPECT_EQ(count_of(log, "failed"), 0) << log;
          break;
        case load_mode::first_refused:
        case load_mode::previous_refused:
          expect_golden(save, "loaded_safe.save");
          EXPECT_EQ(part(r.out, "policy"), "-P INPUT DROP\n");
          EXPECT_NE(log.find("no working ruleset to keep: the WAN side is closed"), std::string::npos) << log;
          EXPECT_EQ(log.find("the previous ruleset stays in place"), std::string::npos) << log;
          if (mode == load_mode::previous_refused) {
            EXPECT_NE(log.find("the previous ruleset did not load again"), std::string::npos) << log;
          }
          break;
        case load_mode::all_refused:
          // The good ruleset the kernel still holds stays as it was.
          EXPECT_TRUE(has_line(save, "-A INPUT -i br0 -m state --state NEW -j ACCEPT")) << save;
          EXPECT_TRUE(has_line(save, "-A INPUT -j DROP")) << save;
          EXPECT_NE(log.find("the good ruleset loaded before is kept: the kernel still holds it"), std::string::npos)
              << log;
          EXPECT_EQ(log.find("the firewall is closed"), std::string::npos) << log;
          break;
        case load_mode::all_refused_empty:
          EXPECT_EQ(part(r.out, "policy"), "-P INPUT DROP\n");
          EXPECT_TRUE(has_line(save, ":FORWARD DROP [0:0]")) << save;
          EXPECT_NE(log.find("the minimal ruleset did not load"), std::string::npos) << log;
          EXPECT_NE(log.find("no ruleset is loaded: the firewall is closed by DROP policies on INPUT and FORWARD"),
                    std::string::npos)
              << log;
          EXPECT_EQ(log.find("is kept"), std::string::npos) << log;
          break;
      }
    }
  }
};

TEST_F(FirewallPlanted, LoadThatWorks) { run_rows(load_mode::works); }
TEST_F(FirewallPlanted, RefusedFirstLoad) { run_rows(load_mode::first_refused); }
TEST_F(FirewallPlanted, RefusedLoadAndRefusedPrevious) { run_rows(load_mode::previous_refused); }
TEST_F(FirewallPlanted, EveryLoadRefusedGoodRulesetKept) { run_rows(load_mode::all_refused); }
TEST_F(FirewallPlanted, EveryLoadRefusedEmptyTablesClosed) { run_rows(load_mode::all_refused_empty); }

// Firewall starts that overlap while one of them hangs inside the lock, with
// the settings changed in between: process A starts with remote management
// off and hangs (in its load, which its own time limit ends, or in a hook,
// where the next start takes the lock over and kills it); then remote
// management is turned on and more starts follow. At the end the kernel
// holds exactly the ruleset a fresh start builds from the final settings,
// and the last load is not A's. Each start is named in FWTAG; the stand-in
// iptables-restore (slow_next_load) records each whole load that succeeds.
struct race_case {
  const char *name;
  const char *hang;    // makes A hang: a slow load, or a hook that hangs once
  const char *others;  // the starts after A, with the settings changes
  const char *final_port;  // the remote management port the final settings open
  bool a_killed;       // A is taken over and killed
};

const race_case kRaces[] = {
    {"slow load", "slow_next_load 12;",
     "nvram set remote_management=1 >/dev/null; FWTAG=B service firewall start;", "8080", false},
    {"hung hook",
     "slow_next_load 0 0; mkdir -p /tmp/etc/config;"
     "printf '#!/bin/sh\\n[ -e /run/hang ] || exit 0\\nrm /run/hang\\necho $$ >/run/hang.pid\\nexec sleep 40\\n'"
     " >/tmp/etc/config/a.prewall; touch /run/hang;",
     // B does not share A's lock of the firewall service (as a caller whose
     // bounded wait for it has run out): the firewall lock's take-over is
     // what ends A.
     "nvram set remote_management=1 >/dev/null; SERVICE_LOCK_DIR=/run/b-locks FWTAG=B service firewall start;",
     "8080", true},
    {"four starts, one slow", "slow_next_load 12;",
     "nvram set remote_management=1 >/dev/null; FWTAG=B service firewall start & FWTAG=C service firewall start &"
     "nvram set http_wanport=8081 >/dev/null; FWTAG=D service firewall start & wait $!; wait %1 %2;",
     "8081", false},
};

class FirewallRace : public FirewallLab {
 protected:
  void run_race(const race_case &c) {
    SCOPED_TRACE(c.name);
    cmd_result r = lab(std::string("load_settings $D/basic.nvram; service firewall start;") + c.hang +
                       // A, and the moment it hangs: its load waits, or its hook runs.
                       "FWTAG=A service firewall start & a=$!;"
                       "for i in $(seq 100); do [ \"$(cat /run/fwslow/count)\" = 0 ] && [ ! -e /run/hang ] && break;"
                       " sleep 0.1; done;" +
                       c.others +
                       "wait $a; st=$?; echo \"=== a\"; echo $st;"
                       "[ ! -e /run/hang.pid ] || kill $(cat /run/hang.pid);"
                       "echo '=== loads'; cat /run/fwslow/loads; echo '=== final'; saved;"
                       "service firewall start; echo '=== fresh'; saved");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string final_save = part(r.out, "final"), loads = part(r.out, "loads");
    EXPECT_EQ(final_save, part(r.out, "fresh")) << "the final settings' ruleset is in force";
    EXPECT_TRUE(has_line(final_save, std::string("-A PREROUTING -d 10.99.0.1/32 -p tcp -m tcp --dport ") +
                                         c.final_port + " -j DNAT --to-destination 192.168.1.1:80"))
        << final_save;
    ASSERT_FALSE(loads.empty());
    std::string last = loads.substr(loads.rfind('\n', loads.size() - 2) + 1);
    EXPECT_NE(last, "A loaded\n") << "A loaded after the later starts:\n" << loads;
    std::string log = messages();
    if (c.a_killed) {
      EXPECT_EQ(part(r.out, "a"), "137\n") << log;
      EXPECT_EQ(count_of(loads, "A loaded"), 0) << loads;
      EXPECT_NE(log.find(": ending it"), std::string::npos) << log;
    } else {
      // A's load ran out of its time inside the lock and was killed.
      EXPECT_NE(log.find("iptables-restore failed (124)"), std::string::npos) << log;
    }
  }
};

TEST_F(FirewallRace, SlowLoad) { run_race(kRaces[0]); }
TEST_F(FirewallRace, HungHookTakenOver) { run_race(kRaces[1]); }
TEST_F(FirewallRace, FourStartsOneSlow) { run_race(kRaces[2]); }

// After the closed fallback (DROP policies) a stop still opens the router,
// as an administrator's stop always did: the LAN is not locked out either.
TEST_F(FirewallLab, StopOpensAfterTheClosedFallback) {
  cmd_result r = lab(
      "load_settings $D/basic.nvram; break_next_load; service firewall start; mend_next_load;"
      "echo \"=== fallback\"; iptables -S INPUT | head -n 1; service firewall stop;"
      "echo '=== stopped'; iptables -S INPUT; iptables -S FORWARD;"
      "echo '=== probes'; echo isp-router $(probe fwisp 10.99.0.1 80); echo lan-router $(probe fwclient 192.168.1.1 80)");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(part(r.out, "fallback"), "-P INPUT DROP\n");
  EXPECT_EQ(part(r.out, "stopped"), "-P INPUT ACCEPT\n-P FORWARD ACCEPT\n");
  EXPECT_NE(part(r.out, "probes").find("isp-router open"), std::string::npos) << r.out;
  EXPECT_NE(part(r.out, "probes").find("lan-router open"), std::string::npos) << r.out;
}

TEST_F(FirewallLab, StopFlushesTheTables) {
  cmd_result r = lab(
      "load_settings $D/basic.nvram; service firewall start; service firewall stop;"
      "echo '=== rules'; saved | grep -c '^-A'; echo '=== isp'; probe fwisp 10.99.0.1 80");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(part(r.out, "rules"), "0\n") << r.out;
  EXPECT_EQ(part(r.out, "isp"), "open\n");
  EXPECT_NE(messages().find("firewall successfully stopped"), std::string::npos);
}
TEST_F(FirewallLab, HooksModulesAndKernelSettings) {
  cmd_result r = lab(
      "load_settings $D/basic.nvram; mkdir -p /tmp/etc/config;"
      "printf '#!/bin/sh\\niptables-save -t filter | grep -c -- \"-A INPUT\" >/tmp/prewall.seen\\n' >/tmp/etc/config/a.prewall;"
      "printf '#!/bin/sh\\niptables-save -t filter | grep -c -- \"-A INPUT -j DROP\" >/tmp/firewall.seen\\n' >/tmp/etc/config/a.firewall;"
      "nvram set 'rc_firewall=echo $PATH >/tmp/rc_firewall.seen' >/dev/null;"
      "nvram set net.ipv4.tcp_fin_timeout='30;reboot' >/dev/null;"
      "service firewall start;"
      "echo \"prewall $(cat /tmp/prewall.seen)\"; echo \"firewall $(cat /tmp/firewall.seen)\";"
      "echo \"rc $(cat /tmp/rc_firewall.seen)\";"
      "echo \"keepalive $(cat /proc/sys/net/ipv4/tcp_keepalive_time) $(nvram get net.ipv4.tcp_keepalive_time)\";"
      "echo \"fin $(cat /proc/sys/net/ipv4/tcp_fin_timeout)\";"
      "echo \"arp_ignore $(cat /proc/sys/net/ipv4/conf/all/arp_ignore)\"");
  ASSERT_EQ(r.status, 0) << r.err;
  const char *want[] = {
      "prewall 0\n",  // before the load
      "firewall 1\n",  // after it
      "rc /sbin:/bin:/usr/sbin:/usr/bin\n",
      "keepalive 120 120\n",  // the default, stored
      "arp_ignore 1\n",
  };
  for (const char *w : want) EXPECT_NE(r.out.find(w), std::string::npos) << w << r.out;
  // A kernel setting that is no number is left alone.
  EXPECT_EQ(r.out.find("fin 30"), std::string::npos) << r.out;
  EXPECT_NE(messages().find("net.ipv4.tcp_fin_timeout is no number list"), std::string::npos);
  std::string stubs = slurp(out_dir + "/stubs.log");
  EXPECT_NE(stubs.find("insmod iptable_raw\n"), std::string::npos) << stubs;
  EXPECT_NE(stubs.find("insmod ipt_ah\n"), std::string::npos) << stubs;
}

// The module tools run only for what the kernel's list says is missing
// (insmod) or there (rmmod). One lab run: the list of --modules (the fast
// path's modules loaded), then every module of the first start loaded,
// then all but two.
TEST_F(FirewallLab, ModuleToolsOnlyForModulesNotInThatState) {
  std::string list = out_dir + "/fastpath.modules";
  ASSERT_EQ(write_file(list.c_str(),
                       "shortcut_fe 65536 1 fast_classifier, Live 0x0000000000000000\n"
                       "fast_classifier 16384 0 - Live 0x0000000000000000\n",
                       0644),
            0);
  std::string script =
      "set -u; D=" + data_dir + "; . $D/lab_steps.sh; load_settings $D/basic.nvram;"
      "tools() { grep -E '^(insmod|rmmod) ' /sandbox/trace | sed 's/ => .*//'; : >/sandbox/trace; };"
      "listed() { for m in \"$@\"; do echo \"$m 16384 0 - Live 0x0000000000000000\"; done; };"
      ": >/sandbox/trace; service firewall start; echo '=== fastpath'; tools >/tmp/first; cat /tmp/first;"
      "loads=$(sed -n 's/^insmod //p' /tmp/first | tr - _);"
      "listed $loads >/tmp/all; PROC_MODULES=/tmp/all service firewall start; echo '=== all'; tools;"
      "listed $loads | grep -v -e '^xt_limit ' -e '^ipt_ah ' >/tmp/most;"
      "PROC_MODULES=/tmp/most service firewall start; echo '=== most'; tools";
  cmd_result r = run_in_sandbox({"bash", "-c", script}, {"--setup", "fwlab", "--out", out_dir, "--modules", list});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.out.find("=== most\n"), std::string::npos) << r.out;
  std::string first = part(r.out, "fastpath");
  EXPECT_NE(first.find("insmod iptable_raw\n"), std::string::npos) << first;
  EXPECT_NE(first.find("insmod ipt_ah\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("insmod fast"), std::string::npos) << first;
  // The fast path goes: its two loaded modules are unloaded, the one not
  // loaded is left alone.
  EXPECT_NE(first.find("rmmod fast-classifier\nrmmod shortcut-fe\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("rmmod shortcut-fe-ipv6"), std::string::npos) << first;
  EXPECT_EQ(part(r.out, "all"), "");
  EXPECT_EQ(part(r.out, "most"), "insmod xt_limit\ninsmod ipt_ah\n");
}

// What the kernel can do is asked once per set of loaded modules: the
// answers are kept with a digest of the module list, believed only from
// root's own file, asked again when a module comes or goes, and always
// asked when there is no module list.
TEST_F(FirewallLab, FeatureProbesKeptWhileTheModulesStayTheSame) {
  std::string script =
      "set -u; D=" + data_dir + "; . $D/lab_steps.sh; load_settings $D/large.nvram;"
      "echo 'xt_a 1 0 - Live 0x0' >/tmp/m;"
      "probes() { grep -c '^iptables-restore --noflush' /sandbox/trace; : >/sandbox/trace; };"
      "start() { PROC_MODULES=/tmp/m service firewall start; echo \"=== $1\"; probes; };"
      ": >/sandbox/trace; start first; stat -c '=== mode\n%a' /var/run/fw_features; start second;"
      "echo 'xt_b 1 0 - Live 0x0' >>/tmp/m; start newmodule; start again;"
      "chmod 0666 /var/run/fw_features; start writable;"
      "service firewall start; echo '=== nolist'; probes";
  cmd_result r = run_in_sandbox({"bash", "-c", script}, {"--setup", "fwlab", "--out", out_dir});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string first = part(r.out, "first");
  ASSERT_NE(first, "0\n") << "the large fixture needs probes";
  EXPECT_EQ(part(r.out, "mode"), "600\n");
  EXPECT_EQ(part(r.out, "second"), "0\n");
  EXPECT_EQ(part(r.out, "newmodule"), first);
  EXPECT_EQ(part(r.out, "again"), "0\n");
  EXPECT_EQ(part(r.out, "writable"), first);
  EXPECT_EQ(part(r.out, "nolist"), first);
}

TEST_F(FirewallLab, NdpiCheckNamesEachRefusedProtocol) {
  cmd_result r = lab("service test_ndpi start; echo \"=== chains\"; iptables-save -t filter | grep -c testchain || true");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *p : {"http", "dns", "bittorrent"}) EXPECT_NE(r.err.find(std::string("error in ") + p + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(part(r.out, "chains"), "0\n") << "the test chain is removed";
}
}  // namespace
