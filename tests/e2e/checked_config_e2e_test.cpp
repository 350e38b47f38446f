// Daemon configurations checked by the daemon's own check mode before they
// replace the running one's, with the real dnsmasq and unbound in the
// sandbox: a refused file (through the verbatim options setting, or a
// stand-in check that refuses or hangs) leaves the running daemon with its
// pid and its file byte for byte, and the operation exits 1 with one line.
#include <gtest/gtest.h>

#include "text_util.h"

#include <string>
#include <vector>

#include "e2e_util.h"

namespace {
using strings = std::vector<std::string>;
}  // namespace

TEST(CheckedConfigE2E, RefusedConfigurationsKeepTheRunningDaemon) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  // try NAME DAEMON CONF OP...: runs OP and prints its section: the status,
  // the standard error, whether the daemon kept its pid and CONF its bytes,
  // any file left beside CONF, and how long OP took.
  std::string script =
      "try() {\n"
      "  name=$1 daemon=$2 conf=$3; shift 3\n"
      "  before=$(pidof $daemon); cp $conf /tmp/before.conf\n"
      "  t0=$(date +%s%N); \"$@\" >/dev/null 2>/tmp/err; st=$?; t1=$(date +%s%N)\n"
      "  echo \"# $name\"; echo status=$st; cat /tmp/err\n"
      "  [ -n \"$before\" ] && [ \"$(pidof $daemon)\" = \"$before\" ] && echo same-pid || echo new-pid\n"
      "  cmp -s $conf /tmp/before.conf && echo same-file || echo new-file\n"
      "  for f in $conf.*; do [ -e \"$f\" ] && echo \"left $f\"; done\n"
      "  echo took=$(( (t1 - t0) / 1000000 ))\n"
      "}\n"
      "real=$(command -v dnsmasq)\n"
      "mkdir -p /tmp/standin\n"
      "printf '#!/bin/sh\\n[ \"$1\" = --test ] && exec sleep 30\\nexec %s \"$@\"\\n' \"$real\" >/tmp/standin/dnsmasq\n"
      "printf '#!/bin/sh\\necho \"$1:3: error: syntax error\" >&2\\necho \"read $1 failed\" >&2\\nexit 1\\n'"
      " >/tmp/standin/unbound-checkconf\n"
      "chmod 700 /tmp/standin/*\n"
      "standin=\"env PATH=/tmp/standin:$PATH\"\n"
      "service defaults start >/dev/null 2>&1\n"
      "service dnsmasq start >/dev/null 2>&1 || exit 3\n"
      "nvram set dnsmasq_options=no-such-option\n"
      "try dnsmasq-restart-refused dnsmasq /tmp/dnsmasq.conf service dnsmasq restart\n"
      "try dnsmasq-start-refused dnsmasq /tmp/dnsmasq.conf service dnsmasq start\n"
      "nvram set dnsmasq_options=domain-needed\n"
      "try dnsmasq-check-hangs dnsmasq /tmp/dnsmasq.conf $standin service dnsmasq restart\n"
      "try dnsmasq-restart-accepted dnsmasq /tmp/dnsmasq.conf service dnsmasq restart\n"
      "nvram set recursive_dns=1\n"
      "service unbound start >/dev/null 2>&1 || exit 4\n"
      "try unbound-restart-refused unbound /tmp/unbound.conf $standin service unbound restart\n"
      "echo \"# reloads-after-refusal\"; grep -c 'unbound: config reloaded' /sandbox/messages\n"
      "try unbound-restart-accepted unbound /tmp/unbound.conf service unbound restart\n";
  std::string out = e2e_tmpdir("checked-config");
  cmd_result r = run_in_sandbox({"bash", "-c", script}, {"--out", out, "--setup", "dnslan"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string &o = r.out;
  std::string messages = slurp(out + "/messages");

  const char refused[] = "configuration refused, keeping the running one: ";
  struct {
    const char *name;
    std::string err;  // the one line's start, or "" for none
    bool same_pid, same_file;
  } cases[] = {
      {"dnsmasq-restart-refused", std::string("dnsmasq: ") + refused + "dnsmasq: bad option at line ", true, true},
      {"dnsmasq-start-refused", std::string("dnsmasq: ") + refused + "dnsmasq: bad option at line ", true, true},
      {"dnsmasq-check-hangs", std::string("dnsmasq: ") + refused + "dnsmasq check timed out after 5 s", true, true},
      {"dnsmasq-restart-accepted", "", false, false},
      {"unbound-restart-refused", std::string("unbound: ") + refused + "/tmp/unbound.conf.", true, true},
      // Accepted: reloaded in place.
      {"unbound-restart-accepted", "", true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    strings s = section(o, c.name);
    ASSERT_GE(s.size(), 4u) << o;
    size_t at = 0;
    EXPECT_EQ(s[at++], c.err.empty() ? "status=0" : "status=1") << o;
    if (!c.err.empty()) {
      // One line on standard error, and the same line in the log.
      EXPECT_EQ(s[at].rfind(c.err, 0), 0u) << o;
      EXPECT_NE(messages.find(s[at]), std::string::npos) << s[at];
      ++at;
    }
    ASSERT_EQ(s.size(), at + 3) << o;  // nothing else on stderr, no file left
    EXPECT_EQ(s[at++], c.same_pid ? "same-pid" : "new-pid") << o;
    EXPECT_EQ(s[at++], c.same_file ? "same-file" : "new-file") << o;
    int took = std::stoi(s[at].substr(s[at].find('=') + 1));
    if (std::string(c.name) == "dnsmasq-check-hangs") {
      // Cut off at the check's timeout, not at the stand-in's 30 s.
      EXPECT_GE(took, 4500) << o;
      EXPECT_LT(took, 9000) << o;
    }
  }
  EXPECT_NE(section(o, "unbound-restart-refused")[1].find(":3: error: syntax error"), std::string::npos) << o;
  // The refused restart did not reload unbound either.
  EXPECT_EQ(section(o, "reloads-after-refusal"), strings{"0"}) << o;
  EXPECT_EQ(count_of(messages, "unbound: config reloaded"), 1) << messages;
  // The check ran on the temporary file beside the target.
  EXPECT_NE(slurp(out + "/trace").find("dnsmasq --test -C /tmp/dnsmasq.conf."), std::string::npos);
}
