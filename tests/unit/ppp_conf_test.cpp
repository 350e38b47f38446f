// The PPP connections' files as text: pppd's option files checked by
// Debian's pppd parser, xl2tpd's configuration, the VDSL VLAN steps, the
// pppoecd vector, the mobile modem's comgt calls and QMI script, and the
// hostile values fed into every setting they read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "golden.h"
#include "network/mobile.h"
#include "network/ppp_conf.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "hostile_values.h"

namespace {

using settings = std::vector<std::pair<const char *, std::string>>;

// The table loops also call SetUp by hand at the top of a row, because gtest runs it only once per
// test; without that a setting of one row would still be stored when the next one builds its file.
class PppConf : public ::testing::Test {
 protected:
  void SetUp() override {
    nvram_use_memory();
    nvram_clear();
  }
  // Pairs are written in order, so a later value for the same key wins; tests lay kPppoeBase first
  // and their own settings over it. ASSERT_EQ leaves only this function: a failed write is
  // reported and the rest of the list skipped, but the calling test runs on.
  static void set(const settings &s) {
    for (const auto &kv : s) ASSERT_EQ(nvram_set(kv.first, kv.second.c_str()), 0) << kv.first;
  }
};

std::string golden_path(const char *name) { return std::string(TEST_DATA_DIR) + "/golden/wan/" + name; }

// pppd's words as its option parser reads them: blanks separate, '#' at a
// word's start comments to the line's end, quotes group, a backslash takes
// the next character as it is.
std::vector<std::string> pppd_words(const std::string &text) {
  std::vector<std::string> words;
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i >= n) break;
    // Tested only where a word begins, so the '#' in a#b stays part of the word. The line break is
    // left for the blank skipping of the next round.
    if (text[i] == '#') {
      while (i < n && text[i] != '\n') ++i;
      continue;
    }
    std::string w;
    // Holds the quote character that is open, or 0. While one is open, blanks and the other kind
    // of quote are plain text: 'a "b' reads as the one word a "b.
    char quote = 0;
    while (i < n) {
      char c = text[i];
      // This comes before the quote test, so a backslash also works inside quotes: 'x\' y' reads
      // as x' y. A backslash that is the very last character has nothing to take and is kept as
      // itself.
      if (c == '\\' && i + 1 < n) {
        w += text[i + 1];
        i += 2;
        continue;
      }
      if (quote) {
        if (c == quote)
          quote = 0;
        else
          w += c;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        // Leaves i on the blank; the outer loop skips it before the next word.
        break;
      } else {
        w += c;
      }
      ++i;
    }
    // Pushed even when empty, so a quoted empty value ('') counts as a word. A quote that is never
    // closed takes in the rest of the text, which shows up as a wrong word count in the tests.
    words.push_back(w);
  }
  return words;
}

// Debian's pppd parses the file ("" when it did, else what it said). The
// PPPoE plugin cannot load here (no PPPoE in this kernel): its line is
// checked and dropped, its service word is parsed as remotename (also one
// string), host-uniq must be hexadecimal, and the nic-X line goes. The
// router's pppd knows three words the stock one does not: those lines go.
// A modem's data port (none here) is checked as /dev/null.
std::string pppd_check(const std::string &text) {
  // Collects the text as the stock pppd is to see it: lines are dropped, replaced or copied one at
  // a time.
  std::string kept;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // A last line without a line break is still read; pos then lands one past the end, which ends
    // the loop.
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    // The whole line is compared, so a value that managed to start a plugin line of its own with
    // another path is reported here instead of being dropped.
    if (line.rfind("plugin ", 0) == 0) {
      if (line != "plugin /usr/lib/rp-pppoe.so") return "unexpected plugin line: " + line;
      continue;
    }
    if (line.rfind("nic-", 0) == 0) continue;
    // The modem's data port: pppd takes a device word only for a character
    // device that is there, and no modem is. /dev/null stands in.
    if (line.rfind("/dev/ttyUSB", 0) == 0 && line.find(' ') == std::string::npos) {
      kept += "/dev/null\n";
      continue;
    }
    // Only exact lines are dropped. With anything more on the line it goes to pppd, which then has
    // to accept it.
    if (line == "mppc" || line == "nomppc" || line == "mppe required,stateless") continue;
    // These lines start with a blank and hold name and value pairs, hence the step of two. A line
    // with the service svc and host-uniq 0a0b becomes remotename 'svc'; the host-uniq is only
    // checked for hexadecimal digits and adds nothing.
    if (line.rfind(" rp_pppoe_service ", 0) == 0 || line.rfind(" host-uniq ", 0) == 0) {
      std::vector<std::string> w = pppd_words(line);
      std::string out;
      for (size_t i = 0; i < w.size(); i += 2) {
        // An odd number of words means that a value was lost or fell apart into several.
        if (i + 1 >= w.size()) return "plugin option without value: " + line;
        if (w[i] == "rp_pppoe_service") {
          out += "remotename '";
          // Quotes the value again for pppd: a single quote or a backslash gets a backslash before
          // it, so x'y is written 'x\'y' and stays one word.
          for (char c : w[i + 1]) out += (c == '\'' || c == '\\') ? std::string("\\") + c : std::string(1, c);
          out += "' ";
        } else if (w[i] == "host-uniq") {
          if (w[i + 1].find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return "host-uniq not hex";
        } else {
          // A value that broke out of its quotes puts its own words where a name is expected, and
          // ends here.
          return "unexpected plugin word " + w[i];
        }
      }
      kept += out + "\n";
      continue;
    }
    kept += line + "\n";
  }
  // The process number keeps test programs running side by side apart, and the counter keeps the
  // calls within one program apart.
  static int seq = 0;
  // The result is ignored since the directory may be there already; if it could not be made,
  // write_file fails next and says so.
  mkdir(TEST_TMP_DIR, 0700);
  std::string path = std::string(TEST_TMP_DIR) + "/pppd-check-" + std::to_string(getpid()) + "-" +
                     std::to_string(seq++);
  if (write_file(path.c_str(), kept, 0600) != 0) return "cannot write " + path;
  // With dryrun pppd stops after it has read and checked its options, so no link is started.
  const char *argv[] = {"pppd", "file", path.c_str(), "pty", "/bin/true", "dryrun", nullptr};
  std::string out;
  // The same string is given for normal and error output, so the message looked for below is found
  // whichever way pppd prints it.
  int rc = _evalpid_pipe(argv, "", &out, &out, 10);
  unlink(path.c_str());
  // Getting as far as the missing /dev/ppp means that every option was accepted, so this one
  // outcome is the pass. Every other one, status 0 included, is returned as text and fails the
  // caller's comparison with "".
  if (rc == 4 && out.find("Couldn't open the /dev/ppp device") != std::string::npos) return "";
  return "pppd " + std::to_string(rc) + ": " + out;
}

// The common ground of the PPP option tests. The idle time is in minutes: 5 here becomes "idle
// 300" in the file, as EdgeCaseLines checks.
const settings kPppoeBase = {{"wan_ifname", "eth0"}, {"ppp_username", "user1"}, {"ppp_passwd", "pw1"},
                             {"ppp_idletime", "5"},  {"mtu_enable", "1"},       {"wan_mtu", "1492"}};

// Each row lays its extra settings over kPppoeBase, so "wan_mtu" 0 in the service row replaces
// 1492. The built text must equal its golden and also pass pppd_check: the golden shows a change
// of wording, the parser shows whether pppd would take the file at all.
TEST_F(PppConf, OptionFilesMatchTheirGoldensAndParse) {
  struct {
    const char *golden;
    settings extra;
    int kind;  // 0 PPPoE, 1 dual, 2 PPTP, 3 L2TP, 4 xl2tpd.conf, 5 mobile dial-up
  } cases[] = {
      // No service and no host-uniq: a line of its own stays, empty.
      {"options.pppoe", {}, 0},
      {"options.pppoe-demand", {{"ppp_demand", "1"}, {"ipv6_enable", "1"}, {"ppp_debug", "1"}}, 0},
      {"options.pppoe-service",
       {{"pppoe_service", "internet"}, {"pppoe_host_uniq", "0a1b"}, {"ppp_compression", "1"},
        {"ppp_mppe", "require-mppe-128"}, {"ppp_mlppp", "1"}, {"ppp_asyncmap", "1"}, {"wan_mtu", "0"},
        {"pppoe_ppp_mtu", "1480"}, {"pppoe_ppp_mru", "1472"}},
       0},
      {"options.pppoe-dual", {{"ppp_demand", "1"}, {"ipv6_enable", "1"}}, 1},
      {"options.pptp",
       {{"pptp_reorder", "0"}, {"pptp_synchronous", "1"}, {"wan_ipaddr", "198.51.100.10"},
        {"pptp_extraoptions", "nodetach\n"}},
       2},
      {"options.pptp-demand", {{"ppp_demand", "1"}, {"pptp_encrypt", "0"}, {"wan_ipaddr", "198.51.100.10"}}, 2},
      {"options.l2tp", {{"ipv6_enable", "1"}}, 3},
      {"options.l2tp-demand", {{"ppp_demand", "1"}, {"l2tp_encrypt", "0"}}, 3},
      {"xl2tpd.conf", {{"l2tp_server_name", "lns.example"}, {"l2tp_server_ip", "10.64.0.1"}, {"l2tp_req_chap", "0"}},
       4},
      {"options.3g", {{"mtu_enable", "1"}, {"wan_mtu", "1400"}}, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.golden);
    // Clears what the row before stored; otherwise ppp_demand from one row would turn the next
    // file into a demand file.
    SetUp();
    set(kPppoeBase);
    set(c.extra);
    ppp_text t;
    switch (c.kind) {
      case 0: t = build_pppoe_options("eth0", false); break;
      case 1: t = build_pppoe_options("eth0", true); break;
      case 2: t = build_pptp_options("vpn.example", "user1"); break;
      case 3: t = build_l2tp_options("user1"); break;
      case 4: t = build_xl2tpd_conf("user1"); break;
      default: t = build_mobile_ppp_options("ATD*99***1#", "/dev/ttyUSB0", "user1", "pw1"); break;
    }
    // Stops the whole test, not just this row, since a refused build has no text worth comparing.
    ASSERT_TRUE(t.ok) << t.why;
    expect_golden_file(golden_path(c.golden), t.text);
    // xl2tpd.conf is not written in pppd's option language, so its golden is the only check.
    if (c.kind != 4) {
      EXPECT_EQ(pppd_check(t.text), "");
    }
  }
}

// The lines the edge cases name, each in its file.
TEST_F(PppConf, EdgeCaseLines) {
  set(kPppoeBase);
  std::string plain = build_pppoe_options("eth0", false).text;
  EXPECT_NE(plain.find("plugin /usr/lib/rp-pppoe.so\n\nnic-eth0\n"), std::string::npos) << plain;
  set({{"ppp_demand", "1"}});
  std::string demand = build_pppoe_options("eth0", false).text;
  // 5 minutes of ppp_idletime times 60.
  EXPECT_NE(demand.find("\nidle 300\n"), std::string::npos);
  EXPECT_NE(demand.find("\nlcp-echo-interval 600\n"), std::string::npos);
  // rfind with position 0 can match only at the start, so this asks that the file begins with the
  // connect line.
  EXPECT_EQ(demand.rfind("connect true\n", 0), 0u);
  // The dual session never dials on demand.
  std::string dual = build_pppoe_options("eth0", true).text;
  // ppp_demand is still 1 from the step above, so its absence here comes from the dual argument
  // alone.
  EXPECT_EQ(dual.find("demand"), std::string::npos);
  EXPECT_NE(dual.find("\npersist\n"), std::string::npos);
  set({{"pptp_reorder", "0"}, {"pptp_synchronous", "1"}, {"wan_ipaddr", "10.0.0.2"}});
  // The settings pile up in this test, as SetUp is not called between steps. wan_ipaddr ends up as
  // the --localbind address, and synchronous mode has to appear twice: as --sync for the pptp
  // program and as a sync line for pppd itself.
  std::string pptp = build_pptp_options("10.0.0.1", "u").text;
  EXPECT_NE(pptp.find("pty 'pptp 10.0.0.1 --localbind 10.0.0.2 --nolaunchpppd --nobuffer --sync'\nsync\n"),
            std::string::npos)
      << pptp;
  set({{"l2tp_server_name", "lns"}, {"l2tp_server_ip", "10.64.0.1"}, {"l2tp_req_chap", "0"}});
  std::string conf = build_xl2tpd_conf("u").text;
  for (const char *line : {"\nrequire chap = no\n", "\nrefuse pap = yes\n", "\nrequire authentication = yes\n"})
    EXPECT_NE(conf.find(line), std::string::npos) << line;
}

TEST_F(PppConf, PppdWordsReadBackAsTheValue) {
  // The values hold what pppd_words treats specially: a blank, both quotes, a backslash in the
  // middle and at the end, a leading '#' and nothing at all. The shell characters must come
  // through unchanged.
  for (const std::string v : {"plain", "a b", "x' plugin /nonexistent.so 'y", "back\\slash", "trail\\", "\"dq\"",
                              "#hash", "$(x)`y`", "'", ""}) {
    SCOPED_TRACE(v);
    std::string w;
    ASSERT_TRUE(pppd_word(v, &w));
    // The word stands between two known ones, so both kinds of mistake change the count of 3: an
    // unquoted "a b" would give 4 words, and a trailing backslash left bare would escape the
    // closing quote and swallow noauth.
    std::vector<std::string> words = pppd_words("user " + w + "\nnoauth\n");
    ASSERT_EQ(words.size(), 3u) << w;
    EXPECT_EQ(words[1], v);
  }
  std::string w;
  // Line breaks are refused outright, not quoted, so a value cannot reach over into another line
  // of the file.
  EXPECT_FALSE(pppd_word("a\nb", &w));
  EXPECT_FALSE(pppd_word("a\rb", &w));
  // The quote that made pppd load a plugin is one word of the password.
  set(kPppoeBase);
  set({{"ppp_passwd", "x' plugin /nonexistent.so 'y"}});
  ppp_text t = build_pppoe_options("eth0", false);
  ASSERT_TRUE(t.ok);
  // The loop above relied on this test's own reader; here the real pppd has to agree.
  EXPECT_EQ(pppd_check(t.text), "");
}

// A secrets line has four fields: user, server, password and addresses, with * for any. A password
// with a double quote or a line break is refused, because p" * "x would close its field and add
// fields of its own.
TEST_F(PppConf, SecretsLine) {
  struct {
    const char *user, *pass;
    bool ok;
    const char *line;
  } cases[] = {
      {"u", "p", true, "\"u\" * \"p\" *\n"},
      {"u", "p w", true, "\"u\" * \"p w\" *\n"},
      // A final backslash would escape the closing quote.
      {"u", "pw\\", true, "\"u\" * \"pw\\\\\" *\n"},
      {"u", "p\" * \"x", false, ""},
      {"u", "p\nx", false, ""},
  };
  for (const auto &c : cases) {
    std::string line;
    EXPECT_EQ(ppp_secrets_line(c.user, c.pass, &line), c.ok) << c.pass;
    if (c.ok) {
      EXPECT_EQ(line, c.line);
      std::vector<std::string> w = pppd_words(line);
      ASSERT_EQ(w.size(), 4u);
      EXPECT_EQ(w[2], c.pass);
    }
  }
}

// These two answer in place of a real lookup of interfaces, so the plan's commands can be seen for
// both extremes on any machine. With none there, only the adding commands come out; with all
// there, only the removing ones.
bool none_exist(const char *) { return false; }
bool all_exist(const char *) { return true; }

// One command a line, its words joined by blanks, so a row can state the expected commands as
// plain text.
std::string commands_text(const std::vector<std::vector<std::string>> &cmds) {
  std::string out;
  for (const auto &c : cmds) {
    for (size_t i = 0; i < c.size(); ++i) out += (i ? " " : "") + c[i];
    out += "\n";
  }
  return out;
}

// Each row makes one plan and turns it into commands twice, once with no interface present and
// once with all present. A VLAN that exists is not added again and one that is missing is not
// removed, so one of the two texts is empty in every row.
TEST_F(PppConf, VdslVlanSteps) {
  struct {
    const char *name, *w;
    bool vdsl, vlan8, bng, dual;
    // -1 for the plain port eth1. For the switch VLAN vlan2 it is 1 with VDSL, and 0 without VDSL
    // or with dual access.
    int mapping;
    // The interface the plan settles on. DEV_PLUS_VID names pad the VLAN number to four digits, so
    // VLAN 7 on eth1 is eth1.0007. For vlan2 the tagged interface is made on eth0, the last
    // argument of the plan call, and not on vlan2 itself.
    const char *nic;
    const char *made;     // commands when no VLAN interface exists yet
    const char *removed;  // commands when all exist
    bool iptv;
  } cases[] = {
      {"port with VDSL and IPTV", "eth1", true, true, false, false, -1, "eth1.0007",
       "vconfig set_name_type DEV_PLUS_VID\nvconfig add eth1 8\nifconfig eth1.0008 up\n"
       "vconfig set_name_type DEV_PLUS_VID\nvconfig add eth1 7\nifconfig eth1.0007 up\n",
       "", true},
      {"port with VDSL, BNG: no IPTV VLAN", "eth1", true, true, true, false, -1, "eth1.0007",
       "vconfig set_name_type DEV_PLUS_VID\nvconfig add eth1 7\nifconfig eth1.0007 up\n", "", false},
      {"port without VDSL", "eth1", false, true, false, false, -1, "eth1", "",
       "vconfig rem eth1.0008\nvconfig rem eth1.0007\n", false},
      {"switch VLAN with VDSL", "vlan2", true, false, false, false, 1, "eth0.0007",
       "vconfig set_name_type DEV_PLUS_VID\nvconfig add eth0 7\nifconfig eth0.0007 up\n", "", false},
      {"switch VLAN without VDSL", "vlan2", false, false, false, false, 0, "vlan2", "",
       "vconfig rem eth0.0007\nvconfig rem eth0.0008\n", false},
      {"dual access on a switch VLAN only removes", "vlan2", true, true, false, true, 0, "vlan2", "",
       "vconfig rem eth0.0007\nvconfig rem eth0.0008\n", false},
      {"dual access on a port only removes", "eth1", true, true, false, true, -1, "eth1", "",
       "vconfig rem eth1.0008\nvconfig rem eth1.0007\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pppoe_vlan_mapping(c.w, c.vdsl, c.dual), c.mapping);
    pppoe_vlan_plan p = plan_pppoe_vlan(c.w, c.vdsl, c.vlan8, c.bng, c.dual, "eth0");
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.nic, c.nic);
    EXPECT_EQ(commands_text(pppoe_vlan_commands(p, none_exist)), c.made);
    EXPECT_EQ(commands_text(pppoe_vlan_commands(p, all_exist)), c.removed);
    bool iptv = false;
    // Only a step of the IPTV kind with the name of VLAN 8 on this very interface counts, so a
    // removal of the same name does not.
    for (const auto &s : p.steps) iptv = iptv || (s.what == pppoe_vlan_step::IPTV && s.name == std::string(c.w) + ".0008");
    EXPECT_EQ(iptv, c.iptv);
  }
  // A VLAN name that would not fit an interface name is refused, not cut.
  EXPECT_FALSE(plan_pppoe_vlan("abcdefghijk", true, false, false, false, "eth0").ok);
  // Ten letters and ".0007" make 15 characters, the longest interface name Linux takes; the eleven
  // letters above would make 16.
  EXPECT_TRUE(plan_pppoe_vlan("abcdefghij", true, false, false, false, "eth0").ok);
  // Refused even where no VLAN is wanted, since a name with a leading dash would be read as an
  // option by vconfig or ifconfig.
  EXPECT_FALSE(plan_pppoe_vlan("-x", false, false, false, false, "eth0").ok);
}

// Where each builder puts a value: build it with "BASEVALUE" there, then
// with each hostile value. Built, the file must have exactly as many pppd
// words, the value's word must read back as the value, and pppd must
// still parse it; otherwise it is not built at all.
TEST_F(PppConf, HostileValuesAddNoWordLineOrCommand) {
  struct target {
    const char *key;
    int kind;  // 0 PPPoE, 1 PPTP (server argument), 2 PPTP user, 3 L2TP user, 4 xl2tpd.conf, 5 mobile
    // Decides how strict the check is. A text must come back whole and leave the word count alone;
    // other values may be dropped or change the count, as long as no marker comes loose and pppd
    // still parses the file.
    bool text_value;  // a text that stands as one word (else a number, a name, an address)
  } targets[] = {
      {"ppp_username", 0, true},  {"ppp_passwd", 0, true},     {"pppoe_service", 0, true},
      {"pppoe_host_uniq", 0, false}, {"wan_mtu", 0, false},    {"pppoe_ppp_mtu", 0, false},
      {"pppoe_ppp_mru", 0, false}, {"ppp_idletime", 0, false}, {"wan_ipaddr", 1, false},
      {"server", 1, false},        {"ppp_username", 2, true},  {"ppp_username", 3, true},
      {"l2tp_server_name", 4, false}, {"l2tp_server_ip", 4, false}, {"ppp_username", 4, false},
      {"ppp_username", 5, true},   {"ppp_passwd", 5, true},    {"3gdata", 5, false},
  };
  // Puts the value where the target says, either in a setting or in a builder's argument. PPPoE
  // takes its user and password from the settings, so for kind 0 those keys end in s, while the
  // other kinds get them as arguments.
  auto build = [](int kind, const char *key, const std::string &v) {
    settings s = {{"wan_ipaddr", "10.0.0.2"}, {"l2tp_server_name", "lns"}, {"l2tp_server_ip", "10.64.0.1"}};
    std::string server = "10.0.0.1", user = "user1", pass = "pw1", data = "/dev/ttyUSB1";
    if (!strcmp(key, "server")) server = v;
    else if (kind >= 2 && !strcmp(key, "ppp_username")) user = v;
    else if (kind == 5 && !strcmp(key, "ppp_passwd")) pass = v;
    else if (!strcmp(key, "3gdata")) data = v;
    else s.push_back({key, v});
    // The two PPPoE size keys are tried with wan_mtu at 0, as the options.pppoe-service row pairs
    // them. It is pushed last and so wins over the 1492 of kPppoeBase.
    if (!strncmp(key, "pppoe_ppp_", 10)) s.push_back({"wan_mtu", "0"});
    // Written in order: when the key under test is also one of the defaults above, such as
    // wan_ipaddr, its value comes second and replaces the default.
    for (const auto &kv : s) nvram_set(kv.first, kv.second.c_str());
    switch (kind) {
      case 0: return build_pppoe_options("eth0", false);
      // Both kinds use the same builder; they differ only in whether the server or the user
      // carries the value.
      case 1: case 2: return build_pptp_options(server.c_str(), user.c_str());
      case 3: return build_l2tp_options(user.c_str());
      case 4: return build_xl2tpd_conf(user.c_str());
      default: return build_mobile_ppp_options("ATD*99#", data.c_str(), user.c_str(), pass.c_str());
    }
  };
  std::vector<std::string> values = hostile_values();
  values.push_back("x' plugin /nonexistent.so 'y");
  values.push_back("trail\\");
  // "server" is an argument and no setting, so it has no key to look up.
  for (const auto &t : targets)
    if (strcmp(t.key, "server") != 0) expect_listed(std::vector<std::string>{t.key}, "the PPP builders");
  for (const auto &t : targets) {
    SCOPED_TRACE(std::string(t.key) + " kind " + std::to_string(t.kind));
    SetUp();
    set(kPppoeBase);
    set({{"ppp_demand", "1"}, {"pppoe_service", "svc"}, {"pppoe_host_uniq", "0a0b"}, {"mtu_enable", "1"}});
    // The baseline needs a value that its builder accepts: a device path for 3gdata, an address
    // for l2tp_server_ip, and 77 for the others. The assertion below makes sure that it did build,
    // since its counts are the measure for each hostile value.
    ppp_text base = build(t.kind, t.key, !strcmp(t.key, "3gdata")                               ? "/dev/ttyUSB3"
                             : t.kind == 4 && !strcmp(t.key, "l2tp_server_ip") ? "10.64.0.9"
                                                                               : "77");
    ASSERT_TRUE(base.ok) << base.why;
    // Words are the measure for the pppd files, lines for xl2tpd.conf.
    size_t base_words = pppd_words(base.text).size();
    size_t base_lines = std::count(base.text.begin(), base.text.end(), '\n');
    for (const std::string &v : values) {
      if (v.empty()) continue;  // an empty value is a setting left out, not an attack
      SCOPED_TRACE(v.substr(0, 40));
      SetUp();
      set(kPppoeBase);
      set({{"ppp_demand", "1"}, {"pppoe_service", "svc"}, {"pppoe_host_uniq", "0a0b"}, {"mtu_enable", "1"}});
      ppp_text r = build(t.kind, t.key, v);
      // Refusing is a good outcome, but it must give a reason, and the reason must not repeat the
      // value, which may be a password.
      if (!r.ok) {
        EXPECT_FALSE(r.why.empty());
        EXPECT_EQ(r.why.find(v), std::string::npos) << "the reason names the key, not the value";
        continue;
      }
      EXPECT_EQ(r.text.find("\nINJECTED"), std::string::npos) << r.text;
      // Word rules for pppd do not apply to xl2tpd.conf; there a value that adds or removes a line
      // is the thing to catch.
      if (t.kind == 4) {
        EXPECT_EQ(static_cast<size_t>(std::count(r.text.begin(), r.text.end(), '\n')), base_lines) << r.text;
        continue;
      }
      std::vector<std::string> w = pppd_words(r.text);
      // No word of its own: a word holding the marker is the whole value.
      for (const std::string &x : w)
        if (x.find("INJECTED") != std::string::npos) {
          EXPECT_EQ(x, v);
        }
      // The count alone would miss a value that was altered in place, and the search alone would
      // miss an extra word, so both are needed.
      if (t.text_value) {
        EXPECT_EQ(w.size(), base_words) << r.text;
        EXPECT_NE(std::find(w.begin(), w.end(), v), w.end()) << r.text;
      }
      EXPECT_EQ(pppd_check(r.text), "");
    }
  }
}

// Unit 0 reads the plain keys and unit 1 the ones ending in _1, while wan_mtu and ppp_static_ip
// show up in both vectors. The idle time of 2 minutes becomes -i 120 for unit 0; unit 1 has no
// demand setting of its own and gets -i 0.
TEST_F(PppConf, PppoecdVector) {
  set({{"wan_mtu", "1492"}, {"ppp_idletime", "2"}, {"ppp_redialperiod", "30"}, {"ppp_username", "u0"},
       {"ppp_passwd", "secret0"}, {"ppp_demand", "1"}, {"ppp_service", "svc"}, {"ppp_username_1", "u1"},
       {"ppp_passwd_1", "secret1"}, {"ppp_ac_1", "ac1"}, {"ppp_static", "1"}, {"ppp_static_ip", "10.9.9.9"}});
  pppoecd_argv a0 = build_pppoecd_argv(0, "eth1");
  ASSERT_TRUE(a0.ok) << a0.why;
  std::string t0;
  // A blank follows each word, the last one too, which is why the expected texts end in one.
  for (const auto &w : a0.argv) t0 += w + " ";
  EXPECT_EQ(t0,
            "pppoecd eth1 -u u0 -p secret0 -r 1492 -t 1492 -i 120 -I 10 -T 20 -P 0 -N 5 -C disconnected_pppoe -R "
            "-s svc -L 10.9.9.9 -k ");
  pppoecd_argv a1 = build_pppoecd_argv(1, "eth1");
  ASSERT_TRUE(a1.ok);
  std::string t1;
  // The redacted form always shows the same eight stars here, though secret1 has seven characters,
  // so not even the length is given away.
  for (const auto &w : pppoecd_argv_redacted(a1.argv)) t1 += w + " ";
  EXPECT_EQ(t1,
            "pppoecd eth1 -u u1 -p ******** -r 1492 -t 1492 -i 0 -I 10 -T 20 -P 1 -N 5 -C disconnected_pppoe -a ac1 "
            "-L 10.9.9.9 -k ");
  set({{"ppp_static_ip", "10.9.9.9 -x"}});
  EXPECT_FALSE(build_pppoecd_argv(0, "eth1").ok);
  set({{"ppp_static_ip", "10.9.9.9"}, {"ppp_passwd", std::string(80, 'p')}});
  EXPECT_FALSE(build_pppoecd_argv(0, "eth1").ok);
  EXPECT_FALSE(build_pppoecd_argv(0, "eth1;x").ok);
}

// An empty selection counts as slot 1, whose keys have no suffix; the other numbers add their own,
// so 2 gives _2. A selection that is not a plain number is refused.
TEST_F(PppConf, MobileSlotKeysAndDialStrings) {
  struct {
    const char *select, *suffix;
    bool ok;
  } sel[] = {{"", "", true}, {"1", "", true}, {"2", "_2", true}, {"0", "_0", true}, {"x", "", false}, {"2;x", "", false}};
  for (const auto &c : sel) {
    SetUp();
    set({{"wan_select", c.select}});
    std::string s = "unset";
    EXPECT_EQ(mobile_key_suffix(&s), c.ok) << c.select;
    if (c.ok) {
      EXPECT_EQ(s, c.suffix) << c.select;
    }
  }
  // An empty index counts as 0. One that is outside 0 to 5 or not a number falls back to a string
  // without the ATD prefix.
  struct {
    const char *index, *dial;
  } dials[] = {{"", "ATD*99***1#"},  {"0", "ATD*99***1#"}, {"1", "ATD*99#"},     {"2", "ATDT#777"},
               {"3", "ATD*99***3#"}, {"4", "ATD*99***2#"}, {"5", "ATD*99***4#"}, {"9", "*99***1#"},
               {"-1", "*99***1#"},   {"x", "*99***1#"}};
  for (const auto &d : dials) EXPECT_STREQ(mobile_dial_string(d.index), d.dial) << d.index;
  EXPECT_STREQ(qmi_network_mode("6"), "lte");
  EXPECT_STREQ(qmi_network_mode("4"), "gsm,umts");
  // 5 is the mode that alternates in ComgtCalls; it has no QMI name and gives an empty text.
  EXPECT_STREQ(qmi_network_mode("5"), "");
}

// Writes each call the way a shell would: environment, program, arguments, and the output file if
// there is one. Comparing this text checks the order of the calls as well as their words.
std::string calls_text(const comgt_plan &p) {
  std::string out;
  for (const comgt_call &c : p.calls) {
    for (const auto &e : c.env) out += e + " ";
    out += "comgt";
    for (const auto &a : c.args) out += " " + a;
    if (c.outfile) out += std::string(" >") + c.outfile;
    out += "\n";
  }
  return out;
}

TEST_F(PppConf, ComgtCalls) {
  set({{"wan_select", "2"}, {"wan_apn_2", "internet.mnc01"}, {"wan_pin_2", "1234"}, {"3gnmvariant", "1"},
       {"wan_roaming_2", "1"}, {"wan_conmode_2", "5"}, {"wan_apn", "other"}});
  // Mode 5 alternates over two bring-ups: 0 (with the attach) and sets the
  // toggle, then 2 and clears it.
  comgt_plan p = plan_comgt("/dev/ttyUSB2", "/dev/ttyUSB0", "_2");
  ASSERT_TRUE(p.ok) << p.why;
  // Everything comes from the keys ending in _2: the APN "other" of the first slot must not
  // appear. All the calls go to the first port, ttyUSB2, and none to the second.
  EXPECT_EQ(calls_text(p),
            "COMGTATC=AT^SYSCONFIG=16,3,1,4 comgt -s -d /dev/ttyUSB2 /etc/comgt/atcommand.comgt\n"
            "COMGTAPN=internet.mnc01 comgt -s -d /dev/ttyUSB2 APN\n"
            "COMGTPIN=1234 comgt -s -d /dev/ttyUSB2 PIN\n"
            "COMGNMVARIANT=1 COMGTNM=4 comgt -d /dev/ttyUSB2 -s /etc/comgt/netmode.comgt >/tmp/comgt-netmode.out\n"
            "comgt -d /dev/ttyUSB2 -s /etc/comgt/cgatt.comgt\n"
            "COMGNMVARIANT=1 COMGTNM=0 comgt -d /dev/ttyUSB2 -s /etc/comgt/netmode.comgt >/tmp/comgt-netmode.out\n");
  EXPECT_TRUE(p.nm_sleep);
  // The plan only hands back the next toggle value. The test stores it by hand below to play the
  // second bring-up.
  EXPECT_EQ(p.toggle, 1);
  set({{"3gnetmodetoggle", "1"}});
  p = plan_comgt("/dev/ttyUSB2", "/dev/ttyUSB0", "_2");
  EXPECT_EQ(p.toggle, 0);
  EXPECT_NE(calls_text(p).find("COMGTNM=2 comgt"), std::string::npos);
  EXPECT_EQ(calls_text(p).find("cgatt"), std::string::npos);
  // Direct IP: the APN through its profile script; dial index 2 sets none.
  set({{"wan_dial_2", "2"}});
  EXPECT_EQ(calls_text(plan_comgt("/dev/ttyUSB2", "sierradirectip", "_2")).find("APN"), std::string::npos);
  set({{"wan_dial_2", "0"}, {"3gnmvariant", ""}});
  // "sierradirectip" in place of the second port picks Direct IP. With 3gnmvariant empty the
  // network mode calls are gone, leaving the APN and the PIN.
  EXPECT_EQ(calls_text(plan_comgt("/dev/ttyUSB2", "sierradirectip", "_2")),
            "COMGTAPN=internet.mnc01 COMGTPROF=3 comgt -s -d /dev/ttyUSB2 /etc/comgt/dip-apn.comgt\n"
            "COMGTPIN=1234 comgt -s -d /dev/ttyUSB2 PIN\n");
  set({{"ppp_username_2", "chap"}, {"ppp_passwd_2", "pw"}});
  // The order is part of the check: hang up, set the credentials, set the profile, and dial last.
  EXPECT_EQ(calls_text(plan_comgt_dip("/dev/ttyUSB2", "_2")),
            "comgt -d /dev/ttyUSB2 -s /etc/comgt/hangup-dip.comgt\n"
            "COMGTPASSWORD=pw COMGTUSERNAME=chap COMGTPROF=3 comgt -s -d /dev/ttyUSB2 /etc/comgt/dip-auth-chap.comgt\n"
            "COMGTPROF=3 comgt -s -d /dev/ttyUSB2 /etc/comgt/dip-prof.comgt\n"
            "comgt -d /dev/ttyUSB2 -s /etc/comgt/dial-dip.comgt >/tmp/comgt-dial.out\n");
  // Hostile APN, PIN, credentials: refused, no AT command built.
  for (const std::string &v : hostile_values()) {
    if (v.empty()) continue;
    for (const char *key : {"wan_apn_2", "wan_pin_2", "3gnmvariant"}) {
      // Each round starts from three good values and spoils one, so a refusal can only come from
      // that key.
      SetUp();
      set({{"wan_apn_2", "internet"}, {"wan_pin_2", "1234"}, {"3gnmvariant", "1"}});
      set({{key, v}});
      comgt_plan h = plan_comgt("/dev/ttyUSB2", "/dev/ttyUSB0", "_2");
      EXPECT_FALSE(h.ok) << key << " " << v;
      // A refused plan carries no calls, so there is nothing half built to run.
      EXPECT_TRUE(h.calls.empty());
    }
    SetUp();
    set({{"ppp_username_2", "u"}, {"ppp_passwd_2", v}});
    comgt_plan d = plan_comgt_dip("/dev/ttyUSB2", "_2");
    // A password may be accepted or refused. If accepted, it must not hold a double quote, which
    // would end the quoted text in the AT command, or a line break, which would end the command.
    if (d.ok) {
      for (const comgt_call &c : d.calls)
        for (const auto &e : c.env) {
          EXPECT_EQ(e.find_first_of("\"\r\n"), std::string::npos) << e;
        }
    }
  }
}

TEST_F(PppConf, QmiScriptQuotesEachValueAsOneWord) {
  std::vector<std::string> values = hostile_values();
  values.push_back("it's");
  for (const std::string &v : values) {
    SCOPED_TRACE(v.substr(0, 40));
    std::string script = build_qmi_connect_script(v, "user", v);
    // sh -n reads the script without running it, so an unbalanced quote fails. It would not notice
    // a value that became a valid command, which is why the word is also run through printf below.
    const char *check[] = {"/bin/sh", "-n", "-c", script.c_str(), nullptr};
    EXPECT_EQ(_evalpid_pipe(check, "", nullptr, nullptr, 10), 0);
    // The shell reads the word back as the value itself.
    std::string echo = "printf %s " + sh_word(v);
    const char *run[] = {"/bin/sh", "-c", echo.c_str(), nullptr};
    std::string out;
    EXPECT_EQ(_evalpid_pipe(run, "", &out, nullptr, 10), 0);
    // printf %s adds no line break, so the comparison is exact to the last character.
    EXPECT_EQ(out, v);
  }
  std::string no_user = build_qmi_connect_script("internet", "", "");
  EXPECT_EQ(no_user.find("--username"), std::string::npos);
  EXPECT_NE(no_user.find("--start-network 'internet' --auth-type both --keep-client-id wds\n"), std::string::npos);
}

TEST(JsonFieldText, MembersByType) {
  // One member of each JSON type, with a nested id to show that the search does not go below the
  // top object. A number with a fraction comes back with six decimals (12.4 as 12.400000), a whole
  // one without any, and true as 1.
  const char *info = "{\"type\":\"lte\",\"rssi\":-67,\"rsrq\":-9,\"snr\":12.4,\"up\":true,"
                     "\"cell\":{\"id\":7},\"list\":[1],\"none\":null}";
  struct {
    const char *text, *name;
    bool ok;
    const char *value;
  } cases[] = {
      {info, "rssi", true, "-67"},
      {info, "snr", true, "12.400000"},
      {info, "up", true, "1"},
      {info, "type", true, "lte"},
      {info, "missing", false, ""},
      // Only members of the top object; objects, arrays and null give nothing.
      {info, "id", false, ""},
      {info, "cell", false, ""},
      {info, "list", false, ""},
      {info, "none", false, ""},
      {"not json", "rssi", false, ""},
      {"[1,2]", "rssi", false, ""},
      // A line cut short (as a 255-character read cut it) is no object.
      {"{\"type\":\"lte\",\"rssi\":-67,\"rs", "rssi", false, ""},
      {"{\"type\":\"lte\",\"rssi\":-67", "type", false, ""},
      {"", "rssi", false, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.name);
    std::string out = "untouched";
    EXPECT_EQ(json_field_text(c.text, c.name, &out), c.ok);
    // The preset text shows that a failed lookup leaves the caller's string alone.
    EXPECT_EQ(out, c.ok ? c.value : "untouched");
  }
}

}  // namespace
