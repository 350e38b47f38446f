// The dry run (service --dry-run, SERVICE_DRY_RUN=1): every built operation
// of the registry, dry-run in one sandbox after the factory defaults,
// changes nothing; for dnsmasq, the firewall and the LAN, what a dry run
// lists is what the real run then does (the programs, in order, against the
// trace; the files, byte for byte).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

using strings = std::vector<std::string>;

class DryRunE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};

strings lines_of(const std::string &text) {
  strings out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

bool starts_with(const std::string &s, const std::string &p) { return s.compare(0, p.size(), p) == 0; }

// The state a dry run must leave as it found it, printed by snap(): the
// trees (path, type, mode, owner, size, modification time, link target), the
// live store, the kernel's links, addresses, routes, rules and queueing
// disciplines, and the processes that are not this script's own.
const char kSnapshot[] =
    "snap() {\n"
    "  find /tmp /jffs /etc /nvram -xdev -printf '%p %y %m %U %s %T@ %l\\n' 2>/dev/null | LC_ALL=C sort\n"
    "  echo '## store'; nvram show 2>/dev/null | LC_ALL=C sort\n"
    "  echo '## link'; ip -d link | sed 's/[a-z_]*timer *[0-9.]*//g'\n"
    "  echo '## addr'; ip -d addr | sed 's/ tentative//; s/[a-z_]*timer *[0-9.]*//g'\n"
    "  echo '## route'; ip -d route; ip -6 -d route\n"
    "  echo '## rules'; iptables-save | grep -v '^#' | sed 's/\\[[0-9]*:[0-9]*\\]//'\n"
    "  echo '## qdisc'; tc qdisc show\n"
    "  echo '## processes'\n"
    // Not this shell nor anything below it (the snapshot's own tools).
    "  ps -eo pid=,ppid=,args= | awk -v me=$$ '{ pid[NR] = $1; par[$1] = $2; line[NR] = $0 }\n"
    "    END { for (i = 1; i <= NR; i++) { p = pid[i]; mine = 0; for (k = 0; k < 64 && p > 1; k++) {\n"
    "      if (p == me) { mine = 1; break } p = par[p] } if (!mine) print line[i] } }' | LC_ALL=C sort -n\n"
    "}\n";

// The start of the router from the factory defaults: the LAN, the DNS and
// DHCP server and the firewall run, so that stops have something to stop.
const char kBoot[] =
    "service defaults start >/dev/null 2>&1\n"
    "service lan start >/dev/null 2>&1\n"
    "service dnsmasq start >/dev/null 2>&1\n"
    "service firewall start >/dev/null 2>&1\n"
    "sleep 1\n";

TEST_F(DryRunE2E, EveryBuiltOperationOfTheRegistryChangesNothing) {
  std::string out = e2e_tmpdir("dryrun-registry");
  // One sandbox loops over the registry's built operations (read from the
  // program itself) and snapshots between them; a change is written out
  // with its diff and becomes the next baseline.
  std::string script = std::string(kSnapshot) + kBoot +
                       "service --list-ops > /sandbox/ops\n"
                       ": > /sandbox/trace\n"
                       "snap > /sandbox/base\n"
                       "while read -r name method; do\n"
                       "  timeout 20 service --dry-run \"$name\" \"$method\" </dev/null >/sandbox/one 2>&1\n"
                       "  rc=$?\n"
                       "  echo \"$name $method $rc\" >> /sandbox/statuses\n"
                       "  { echo \"### $name $method\"; cat /sandbox/one; } >> /sandbox/dry.log\n"
                       "  snap > /sandbox/now\n"
                       "  if ! cmp -s /sandbox/base /sandbox/now; then\n"
                       "    { echo \"### $name $method\"; diff /sandbox/base /sandbox/now; } >> /sandbox/changes\n"
                       "    mv /sandbox/now /sandbox/base\n"
                       "  fi\n"
                       "done < /sandbox/ops\n"
                       "wc -l < /sandbox/ops\n";
  cmd_result r = run_in_sandbox({"bash", "-c", script}, {"--out", out, "--setup", "dnslan"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  strings ops = lines_of(slurp(out + "/ops"));
  // The registry's rows as the program lists them: far more than a hand list.
  EXPECT_GT(ops.size(), 100u);
  EXPECT_NE(std::find(ops.begin(), ops.end(), "dnsmasq restart"), ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), "firewall start"), ops.end());
  strings statuses = lines_of(slurp(out + "/statuses"));
  EXPECT_EQ(statuses.size(), ops.size());
  for (const std::string &s : statuses) EXPECT_FALSE(s.size() > 4 && s.substr(s.size() - 4) == " 124") << s << " hung";
  std::string changes = slurp(out + "/changes");
  strings changed;
  for (const std::string &l : lines_of(changes))
    if (starts_with(l, "### ")) changed.push_back(l.substr(4));
  EXPECT_EQ(changed, strings{}) << "dry runs changed the system: " << changes.substr(0, 4000) << "\n(see " << out
                                << "/changes and dry.log)";
  // Every dry run says it is one, and nothing reached the trace.
  std::string log = slurp(out + "/dry.log");
  EXPECT_NE(log.find("dry run: service dnsmasq restart (nothing below is done)"), std::string::npos);
  for (const std::string &l : lines_of(slurp(out + "/trace")))
    EXPECT_TRUE(false) << "a dry run wrote the trace: " << l;
}

// A dry run's lines, split into what the comparison needs.
struct dry_listing {
  strings programs;                     // the quoted argv of each "run" line, in order
  std::map<std::string, std::string> diff;  // path -> its diff lines (changed files)
  std::map<std::string, std::string> state;  // path -> "changed", "unchanged" or "new"
  std::map<std::string, unsigned> mode;
};

// Strips the indentation of nested operations.
std::string unindent(const std::string &l, size_t *depth) {
  size_t i = 0;
  while (i < l.size() && l[i] == ' ') ++i;
  *depth = i;
  return l.substr(i);
}

dry_listing parse_dry(const std::string &text) {
  dry_listing d;
  std::string current;  // the file whose diff lines follow
  size_t file_depth = 0;
  for (const std::string &raw : lines_of(text)) {
    size_t depth;
    std::string l = unindent(raw, &depth);
    if (!current.empty() && depth > file_depth && raw.size() > file_depth + 4) {
      d.diff[current] += raw.substr(file_depth + 4) + "\n";
      continue;
    }
    current.clear();
    if (starts_with(l, "run ")) {
      std::string p = l.substr(4);
      for (const char *suffix : {" (it only reads: run)", " (this program: its dry run follows)", " (daemon)", " &"})
        if (p.size() > strlen(suffix) && p.compare(p.size() - strlen(suffix), std::string::npos, suffix) == 0)
          p.resize(p.size() - strlen(suffix));
      size_t in = p.find(" <<");
      if (in != std::string::npos) p.resize(in);
      d.programs.push_back(p);
    } else if (starts_with(l, "file ")) {
      size_t sp = l.find(' ', 5);
      size_t colon = l.find(": ", sp);
      if (sp == std::string::npos || colon == std::string::npos) continue;
      std::string path = l.substr(5, sp - 5);
      std::string what = l.substr(colon + 2);
      d.mode[path] = static_cast<unsigned>(std::stoul(l.substr(sp + 1, colon - sp - 1), nullptr, 8));
      if (starts_with(what, "changed")) {
        d.state[path] = "changed";
        current = path;
        file_depth = depth;
      } else if (starts_with(what, "unchanged")) {
        d.state[path] = "unchanged";
      } else if (starts_with(what, "new")) {
        d.state[path] = "new";
      }
    }
  }
  return d;
}

// Applies a unified diff (as the dry run writes it) to text; false when a
// hunk does not fit.
bool apply_diff(const std::string &text, const std::string &diff, std::string *out) {
  strings old = lines_of(text);
  bool old_nl = text.empty() || text.back() == '\n';
  strings result;
  size_t at = 0;  // next old line to copy
  bool new_nl = old_nl;
  strings d = lines_of(diff);
  char last_op = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    const std::string &l = d[i];
    if (starts_with(l, "--- ") || starts_with(l, "+++ ")) continue;
    if (starts_with(l, "@@ -")) {
      size_t start = std::stoul(l.substr(4));
      size_t comma = l.find(',', 4), space = l.find(' ', 4);
      size_t count = comma != std::string::npos && comma < space ? std::stoul(l.substr(comma + 1)) : 1;
      size_t first = count == 0 ? start : start - 1;
      while (at < first && at < old.size()) result.push_back(old[at++]);
      continue;
    }
    if (l == "\\ No newline at end of file") {
      if (last_op == '+' ) new_nl = false;
      if (last_op == ' ') new_nl = false;
      continue;
    }
    if (l.empty()) return false;
    last_op = l[0];
    std::string body = l.substr(1);
    if (l[0] == ' ' || l[0] == '-') {
      if (at >= old.size() || old[at] != body) return false;
      if (l[0] == ' ') result.push_back(body);
      ++at;
      if (at == old.size()) new_nl = old_nl;
    } else if (l[0] == '+') {
      result.push_back(body);
      new_nl = true;
    }
  }
  while (at < old.size()) result.push_back(old[at++]), new_nl = old_nl;
  out->clear();
  for (size_t i = 0; i < result.size(); ++i) {
    *out += result[i];
    if (i + 1 < result.size() || new_nl) *out += '\n';
  }
  return true;
}

TEST(DryRunDiff, ApplyReadsBackWhatTheWriterWrote) {
  // The applier above is checked on a known diff, so that the comparison
  // below stands on it.
  std::string a = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n";
  std::string diff =
      "--- f\n+++ f\n@@ -1,4 +1,4 @@\n one\n-two\n+TWO\n three\n four\n@@ -9,2 +9,3 @@\n nine\n ten\n+eleven\n";
  std::string b;
  ASSERT_TRUE(apply_diff(a, diff, &b));
  EXPECT_EQ(b, "one\nTWO\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\neleven\n");
}

TEST_F(DryRunE2E, DnsmasqFirewallAndLanDoWhatTheirDryRunsShow) {
  std::string out = e2e_tmpdir("dryrun-compare");
  // After a settings change each, the dry run, then the files it shows as
  // they are, then the real run with a fresh trace, then the files again.
  // The firewall lab with a static WAN, so that the firewall's change shows
  // in its rules (remote management on a WAN port).
  std::string script = std::string(
                           "printf 'local=/local/\\n' > /etc/rfc6761.conf\n"
                           "service defaults start >/dev/null 2>&1\n"
                           "nvram set wan_proto=static; nvram set wan_ifname=eth0; nvram set wan_ipaddr=10.99.0.1\n"
                           "nvram set wan_netmask=255.255.255.0; nvram set wan_gateway=10.99.0.2\n") +
                       "service lan start >/dev/null 2>&1\n"
                       "service dnsmasq start >/dev/null 2>&1\n"
                       "service firewall start >/dev/null 2>&1\n"
                       "nvram set dhcp_lease=120\n"
                       "nvram set dhcp_num=60\n"
                       "nvram set remote_management=1; nvram set http_wanport=8443\n"
                       "nvram set lan_ipaddr=192.168.1.2\n"
                       "for s in dnsmasq firewall lan; do\n"
                       "  service --dry-run $s restart > /sandbox/dry.$s 2>/sandbox/dry.$s.err\n"
                       "  mkdir -p /sandbox/before.$s /sandbox/after.$s\n"
                       "  files=$(sed -n 's/^ *file \\([^ ]*\\) [0-7]*: .*/\\1/p' /sandbox/dry.$s | sort -u)\n"
                       "  for f in $files; do [ -e $f ] && cp -p $f /sandbox/before.$s/$(echo $f | tr / _); done\n"
                       "  : > /sandbox/trace\n"
                       "  service $s restart >/dev/null 2>&1\n"
                       "  cp /sandbox/trace /sandbox/trace.$s\n"
                       "  for f in $files; do [ -e $f ] && { cp $f /sandbox/after.$s/$(echo $f | tr / _);\n"
                       "    stat -c '%a' $f > /sandbox/after.$s/$(echo $f | tr / _).mode; }; done\n"
                       "done\n";
  cmd_result r = run_in_sandbox({"bash", "-c", script}, {"--out", out, "--setup", "fwlab"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  for (const char *svc : {"dnsmasq", "firewall", "lan"}) {
    SCOPED_TRACE(svc);
    std::string dry_text = slurp(out + "/dry." + svc);
    dry_listing d = parse_dry(dry_text);
    // The programs: the trace's lines without the in-process operations.
    strings traced;
    for (const std::string &l : lines_of(slurp(out + "/trace." + svc))) {
      if (starts_with(l, "op ")) continue;
      size_t arrow = l.rfind(" => ");
      traced.push_back(arrow == std::string::npos ? l : l.substr(0, arrow));
    }
    // A checked configuration goes through a temporary file of a random name
    // beside its target ("PATH.XXXXXX" in a dry run, which makes none).
    for (std::string &t : traced)
      for (auto &[path, state] : d.state) {
        std::string stem = path + ".";
        for (size_t at = t.find(stem); at != std::string::npos; at = t.find(stem, at + 1)) {
          size_t end = at + stem.size(), n = 0;
          while (end + n < t.size() && isalnum(static_cast<unsigned char>(t[end + n]))) ++n;
          if (n == 6 && (end + n == t.size() || t[end + n] == ' ')) t.replace(end, 6, "XXXXXX");
        }
      }
    EXPECT_EQ(d.programs, traced) << dry_text;
    EXPECT_FALSE(d.state.empty()) << dry_text;
    for (auto &[path, state] : d.state) {
      SCOPED_TRACE(path);
      std::string flat = path;
      for (char &c : flat)
        if (c == '/') c = '_';
      std::string before = slurp(out + "/before." + svc + "/" + flat);
      std::string after = slurp(out + "/after." + svc + "/" + flat);
      std::string mode = slurp(out + "/after." + svc + "/" + flat + ".mode");
      ASSERT_FALSE(mode.empty()) << "the real run left no " << path;
      EXPECT_EQ(std::stoul(mode, nullptr, 8), d.mode[path]);
      if (state == "unchanged") {
        EXPECT_EQ(after, before);
      } else if (state == "changed") {
        std::string built;
        ASSERT_TRUE(apply_diff(before, d.diff[path], &built)) << d.diff[path];
        EXPECT_EQ(built, after) << d.diff[path];
        EXPECT_NE(built, before);
      }
    }
  }
  // The changes asked for show in the diffs.
  EXPECT_NE(slurp(out + "/dry.dnsmasq").find("+dhcp-range=br0,192.168.1.100,192.168.1.159,255.255.255.0,120m"),
            std::string::npos)
      << slurp(out + "/dry.dnsmasq");
  EXPECT_NE(slurp(out + "/dry.firewall").find("+-A PREROUTING -p tcp -d 10.99.0.1 --dport 8443 -j DNAT"),
            std::string::npos)
      << slurp(out + "/dry.firewall");
  EXPECT_NE(slurp(out + "/dry.lan").find("interface br0 up address 192.168.1.2 netmask 255.255.255.0"),
            std::string::npos);
}

TEST_F(DryRunE2E, TheStartDecisionIsShownAndNothingIsRecorded) {
  std::string out = e2e_tmpdir("dryrun-decision");
  // wol's row lists wol_enable and the process "wol": a stand-in of that
  // name runs after the real start has recorded the settings.
  std::string script = std::string(kBoot) +
                       "echo '# first'; service --dry-run wol start\n"
                       "service wol start >/dev/null 2>&1\n"
                       "cp /bin/sleep /tmp/wol; /tmp/wol 300 & sleep 0.2\n"
                       "echo '# same'; service --dry-run wol start\n"
                       "nvram set wol_enable=1\n"
                       "echo '# changed'; SERVICE_DRY_RUN=1 service wol start\n"
                       "echo '# again'; service --dry-run wol start\n"
                       "echo '# forced'; nvram set wol_enable=0; service --dry-run wol start -f\n"
                       "echo '# alive'; pidof wol >/dev/null && echo wol-alive\n";
  cmd_result r = run_in_sandbox({"bash", "-c", script}, {"--out", out, "--setup", "dnslan"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const std::string &o = r.out;
  auto section = [&](const std::string &name) {
    size_t a = o.find("# " + name + "\n");
    size_t b = o.find("\n# ", a + 1);
    return a == std::string::npos ? std::string() : o.substr(a, b == std::string::npos ? std::string::npos : b - a);
  };
  EXPECT_NE(section("first").find("start runs: its settings were never recorded"), std::string::npos) << o;
  EXPECT_NE(section("same").find("start skipped: no listed setting changed and wol is running"), std::string::npos)
      << o;
  EXPECT_EQ(section("same").find("run wol"), std::string::npos) << o;
  EXPECT_NE(section("changed").find("start runs: setting wol_enable changed"), std::string::npos) << o;
  EXPECT_NE(section("changed").find("signal TERM wol (pid "), std::string::npos) << o;
  EXPECT_NE(section("changed").find("\nrun wol"), std::string::npos) << o;
  // The dry run recorded nothing: the next one still sees the change.
  EXPECT_NE(section("again").find("start runs: setting wol_enable changed"), std::string::npos) << o;
  EXPECT_NE(section("forced").find("start runs: forced (-f)"), std::string::npos) << o;
  EXPECT_NE(section("alive").find("wol-alive"), std::string::npos) << o;
}

}  // namespace
