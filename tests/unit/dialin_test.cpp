// The dial-in servers: the PPTP and PPPoE files over tables of settings as
// goldens (the pppd options checked by pppd's own dry run, the scripts by
// sh -n), the pptpd_main words, the record routines' whole-field matches,
// and hostile values that must not reach a file or a command line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "daemons/dialin.h"
#include "golden.h"
#include "hostile_values.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"

namespace {
using settings = std::vector<std::pair<const char *, const char *>>;
// The trailing slash matters: a case's name and ".txt" are appended straight after it, so
// "pptp_plain" becomes ".../golden/dialin/pptp_plain.txt".
const std::string golden_dir = TEST_DATA_DIR "/golden/dialin/";

// Starts each case from an emptied in-memory store, so a key set by the case before cannot leak
// into the next one's files. Pairs are applied in order, which lets a test load a base table and
// then overwrite single keys.
void load(const settings &s) {
  nvram_use_memory();
  nvram_clear();
  for (auto &kv : s) nvram_set(kv.first, kv.second);
}

// The name is pasted into a shell command without quotes, so pass plain program names. The shell's
// own lookup gives the answer: status 0 means the program was found on the PATH.
bool have(const char *prog) {
  std::string cmd = std::string("command -v ") + prog + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// The process id in the name keeps test programs that run side by side out of each other's files.
// The results of make_dir are dropped because the directories exist from the second call on; a
// directory that could not be made shows up when the caller's write_file is asserted.
std::string tmpdir() {
  std::string dir = std::string(TEST_TMP_DIR) + "/dialin-" + std::to_string(getpid());
  (void)make_dir(TEST_TMP_DIR, 0755);
  (void)make_dir(dir.c_str(), 0700);
  return dir;
}

// Runs a program with empty input and returns its status. What it wrote to stderr is appended
// after its stdout, so a caller can search one string without caring which stream a message used.
// The out pointer is written through and must not be null.
int run(std::initializer_list<const char *> words, std::string *out) {
  std::vector<const char *> argv(words);
  argv.push_back(nullptr);
  std::string err;
  int rc = _evalpid_pipe(argv.data(), "", out, &err, 10);
  *out += err;
  return rc;
}

// Options of the router's pppd that Debian's pppd does not know; the check
// drops them first (each still stands in the golden).
const std::vector<std::string> router_only_options = {"mppe",  "mppc",       "nomppc",           "lzs",
                                                       "nolzs", "chap-secrets", "ms-ignore-domain"};

// pppd's dry run over an options file: it reaches "no device specified"
// when every option is known.
void expect_pppd_accepts(const std::string &options) {
  // The skip returns from this helper alone, so the calling test goes on with its remaining checks
  // and cases. The test is then reported as skipped unless one of its other checks failed.
  if (!have("pppd")) GTEST_SKIP() << "pppd is not installed";
  std::string kept;
  size_t pos = 0;
  while (pos < options.size()) {
    size_t eol = options.find('\n', pos);
    std::string line = options.substr(pos, eol - pos);
    pos = eol + 1;
    // The whole first word is compared, so a listed option is dropped with its arguments while a
    // longer option that merely begins with the same letters stays. A line without a space is its
    // own first word, since substr then takes everything.
    std::string first = line.substr(0, line.find(' '));
    bool drop = false;
    for (const auto &o : router_only_options) drop |= first == o;
    if (!drop) kept += line + "\n";
  }
  std::string path = tmpdir() + "/options";
  ASSERT_EQ(write_file(path.c_str(), kept), 0);
  std::string out;
  // The status is not looked at: even a run that understood each option ends with a complaint
  // about the missing device. The verdict comes from the text of the two messages.
  run({"pppd", "file", path.c_str(), "dryrun"}, &out);
  EXPECT_NE(out.find("no device specified"), std::string::npos) << out;
  EXPECT_EQ(out.find("unrecognized option"), std::string::npos) << out;
}

// With -n the shell parses the script and runs none of it, so the firewall or logging commands
// inside cannot touch the test machine. This finds syntax errors, not wrong commands; the goldens
// cover the content.
void expect_sh_ok(const std::string &script) {
  std::string path = tmpdir() + "/script";
  ASSERT_EQ(write_file(path.c_str(), script, 0700), 0);
  std::string out;
  EXPECT_EQ(run({"sh", "-n", path.c_str()}, &out), 0) << out;
}

std::string slurp_file(const std::string &path) {
  std::string t;
  // An unreadable file turns into a visible word, so a comparison against expected records fails
  // with "(none)" in the message and is not mistaken for an empty file.
  return read_file(path.c_str(), t) ? t : "(none)";
}

std::string section(const char *name, const std::string &text) { return std::string("== ") + name + "\n" + text; }
// A refused file still gets its section, as "(not written: reason)", or "(not written)" when no
// reason was given. The golden therefore pins the refusal and its wording as well as the good
// text.
std::string section(const char *name, const dialin_file &f) {
  return section(name, f.ok ? f.text : "(not written" + (f.why.empty() ? std::string() : ": " + f.why) + ")\n");
}

const settings pptp_base = {
    {"pptpd_enable", "1"},       {"pptpd_mtu", "1450"},       {"pptpd_mru", "1450"},
    {"pptpd_conn", "10"},        {"pptpd_lip", "192.168.1.1"}, {"pptpd_rip", "192.168.1.200-210"},
    {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"lan_ifname", "br0"},
    {"wan_wins", "0.0.0.0"},
};

// The name is both the trace label and the golden's file name. The dns list reaches the options
// builder through dialin_facts and not through the settings store.
struct pptp_case {
  const char *name;
  settings extra;
  std::vector<std::string> dns;
};

TEST(Pptpd, FilesOverSettings) {
  // pptp_radius_nopass names a RADIUS server but sets no pptpd_radpass, so its golden holds what
  // the builders give when the secret is missing. pptp_dnslist_ipv6 turns dnsmasq off and supplies
  // two servers through the facts next to a pptpd_dns2 of its own.
  const std::vector<pptp_case> cases = {
      {"pptp_plain", {{"dnsmasq_enable", "1"}}, {}},
      {"pptp_radius_mppe_wins",
       {{"pptpd_radius", "1"}, {"pptpd_radserver", "10.0.0.5"}, {"pptpd_radport", "1812"},
        {"pptpd_acctport", "1813"}, {"pptpd_radpass", "s3cret"}, {"pptpd_forcemppe", "1"},
        {"wan_wins", "10.0.0.9"}, {"pptpd_wins1", "10.0.0.10"}, {"pptpd_wins2", "10.0.0.11"},
        {"dnsmasq_enable", "1"}, {"pptpd_dns1", "9.9.9.9"}, {"pptpd_bcrelay", "1"},
        {"pptpd_ipdown_script", "logger link $1"}},
       {}},
      {"pptp_dnslist_ipv6", {{"dnsmasq_enable", "0"}, {"ipv6_enable", "1"}, {"pptpd_dns2", "8.8.4.4"}},
       {"1.1.1.1", "8.8.8.8"}},
      {"pptp_radius_nopass", {{"pptpd_radius", "1"}, {"pptpd_radserver", "10.0.0.5"}, {"dnsmasq_enable", "1"},
                              {"lan_ipaddr", ""}}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    load(pptp_base);
    for (auto &kv : c.extra) nvram_set(kv.first, kv.second);
    dialin_facts f;
    f.dns = c.dns;
    // Taken after the overlay, because it has no argument and has to see this case's LAN settings.
    // The same string goes to the up and down scripts, which keeps the two in step.
    std::string bcast = lan_broadcast();
    std::string opts = build_pptpd_options(f);
    std::string all = section("options.pptpd", opts) + section("pptpd.conf", build_pptpd_conf()) +
                      section("radiusclient.conf", build_pptpd_radiusclient()) +
                      section("servers", build_pptpd_radius_servers()) + section("ip-up", build_pptpd_ip_up(bcast)) +
                      section("ip-down", build_pptpd_ip_down(bcast));
    expect_golden_file(golden_dir + c.name + ".txt", all);
    // An early return inside these helpers, by a skip or a failed assertion, does not end the
    // loop, so the scripts and the later cases are still checked.
    expect_pppd_accepts(opts);
    expect_sh_ok(build_pptpd_ip_up(bcast));
    expect_sh_ok(build_pptpd_ip_down(bcast));
  }
}

// A missing, unknown or empty word must give status 22 and the usage line. With pptpd_enable at 0,
// start and restart must give 0 and leave stderr empty.
TEST(Pptpd, MainWords) {
  load({{"pptpd_enable", "0"}});
  struct {
    std::vector<const char *> argv;
    int status;
  } cases[] = {
      {{"pptpd"}, 22}, {{"pptpd", "reload"}, 22}, {{"pptpd", ""}, 22}, {{"pptpd", "start"}, 0},
      {{"pptpd", "restart"}, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(none)");
    std::vector<char *> a;
    // The words are string literals and the const is cast away to fit a main function's signature,
    // so pptpd_main must not write into its arguments.
    for (const char *w : c.argv) a.push_back(const_cast<char *>(w));
    // The closing null is part of the vector but not of the count: the argc passed below comes
    // from the case's own words.
    a.push_back(nullptr);
    testing::internal::CaptureStderr();
    int rc = pptpd_main(int(c.argv.size()), a.data());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.status);
    EXPECT_EQ(err, c.status == 22 ? "usage: poptop [start|stop|restart]\n" : "");
  }
}

// Valid settings for a server on br0 with no RADIUS. The cases overlay it, and the hostile value
// test lays it over pptp_base.
const settings pppoe_base = {
    {"pppoeserver_enabled", "1"},      {"pppoeserver_interface", "br0"}, {"lan_ipaddr", "192.168.1.1"},
    {"pppoeserver_mtu", "1492"},        {"pppoeserver_mru", "1492"},       {"pppoeserver_lcpechoint", "10"},
    {"pppoeserver_lcpechofail", "5"},   {"pppoeserver_idle", "0"},         {"pppoeserver_sessionlimit", "1"},
    {"pppoeserver_clcount", "32"},      {"pppoeserver_pool", "10.10.0.10"}, {"wan_proto", "dhcp"},
    {"filter", "on"},
};

TEST(PppoeServer, FilesOverSettings) {
  struct pcase {
    const char *name;
    settings extra;
    std::vector<std::string> dns;
  };
  const std::vector<pcase> cases = {
      {"pppoe_local",
       {{"pppoeserver_chaps", "alice:pw1:0.0.0.0:on bob:pw2:10.10.0.50:on carol:pw3:0.0.0.0:off dave:pw4:0.0.0.0 "
                              "eve:\"q\\uote:0.0.0.0:on"},
        {"wan_wins", "10.0.0.9"}},
       {"1.1.1.1", "8.8.8.8"}},
      {"pppoe_radius_backup",
       {{"pppoeradius_enabled", "1"}, {"pppoeserver_authserverip", "10.0.0.5"}, {"pppoeserver_authserverport", "1812"},
        {"pppoeserver_acctserverport", "1813"}, {"pppoeserver_sharedkey", "k1"},
        {"pppoeserver_authserverip_backup", "10.0.0.6"}, {"pppoeserver_authserverport_backup", "1812"},
        {"pppoeserver_acctserverport_backup", "1813"}, {"pppoeserver_sharedkey_backup", "k2"},
        {"pppoeserver_bsdcomp", "1"}, {"pppoeserver_deflate", "1"}, {"pppoeserver_lzs", "1"}, {"pppoeserver_mppc", "1"},
        {"pppoeserver_encryption", "1"}, {"wan_proto", "pppoe"}, {"filter", "off"}},
       {}},
      {"pppoe_radius_single",
       {{"pppoeradius_enabled", "1"}, {"pppoeserver_authserverip", "10.0.0.5"}, {"pppoeserver_authserverport", "1812"},
        {"pppoeserver_acctserverport", "1813"}, {"pppoeserver_sharedkey", "k1"},
        {"pppoeserver_authserverip_backup", "0.0.0.0"}, {"pppoeserver_sharedkey_backup", "k2"},
        {"pppoeserver_interface", "eth1"}, {"eth1_ipaddr", "10.20.0.1"}},
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    load(pppoe_base);
    for (auto &kv : c.extra) nvram_set(kv.first, kv.second);
    dialin_facts f;
    f.dns = c.dns;
    std::string why;
    std::string argv;
    // One word per line makes the word boundaries visible in the golden: an argument that held a
    // space would stay on one line, where a joined command line would hide it.
    for (const auto &w : build_pppoeserver_argv(&why)) argv += w + "\n";
    std::string opts = build_pppoeserver_options(f);
    std::string all = section("pppoe-server-options", opts) +
                      section("chap-secrets", build_pppoeserver_chap_secrets()) +
                      section("radiusclient.conf", build_pppoeserver_radiusclient()) +
                      section("servers", build_pppoeserver_radius_servers()) +
                      section("ip-up.sh", build_pppoeserver_ip_up()) + section("ip-down.sh", build_pppoeserver_ip_down()) +
                      section("argv", argv);
    expect_golden_file(golden_dir + c.name + ".txt", all);
    expect_pppd_accepts(opts);
    expect_sh_ok(build_pppoeserver_ip_up());
    expect_sh_ok(build_pppoeserver_ip_down());
  }
}

// The records match whole fields: ending bob's session leaves bobby's
// totals, ending process 12 leaves process 123's line.
TEST(PppoeRecords, WholeFieldMatches) {
  std::string dir = tmpdir() + "/records";
  (void)make_dir(dir.c_str(), 0700);
  // Sends the record routines to the scratch directory, so it has to come before the first call.
  // It is unset at the end so that later tests in the process do not inherit it.
  setenv("PPPOE_RECORDS_DIR", dir.c_str(), 1);
  // Calls a routine the way a shell would, with a null-ended vector and a count that leaves the
  // null out.
  auto call = [](int (*fn)(int, char **), std::vector<const char *> words) {
    std::vector<char *> a;
    for (const char *w : words) a.push_back(const_cast<char *>(w));
    a.push_back(nullptr);
    return fn(int(words.size()), a.data());
  };
  (void)remove_file((dir + "/pppoe_connected").c_str());
  (void)remove_file((dir + "/pppoe_peer.db").c_str());
  EXPECT_EQ(call(addpppoeconnected_main, {"addpppoeconnected", "12", "ppp0", "10.0.0.2", "bob"}), 0);
  EXPECT_EQ(call(addpppoeconnected_main, {"addpppoeconnected", "123", "ppp1", "10.0.0.3", "bobby"}), 0);
  EXPECT_EQ(call(addpppoetime_main, {"addpppoetime", "bob", "10", "100", "200"}), 0);
  EXPECT_EQ(call(addpppoetime_main, {"addpppoetime", "bobby", "20", "300", "400"}), 0);
  // A second report for bob replaces the first instead of adding to it: 10, 100, 200 become 15,
  // 150, 250, and his line moves behind bobby's, as the expected pppoe_peer.db below shows.
  EXPECT_EQ(call(addpppoetime_main, {"addpppoetime", "bob", "15", "150", "250"}), 0);
  // The uptime file is written by hand here, with the name in the first column, so that the next
  // call has a line to remove.
  ASSERT_EQ(write_file((dir + "/pppoe_uptime").c_str(), "bob\t5\nbobby\t7\n"), 0);
  // One call works on two files: the connected list loses the line of process 12 and the uptime
  // list loses bob. The totals in pppoe_peer.db keep both names.
  EXPECT_EQ(call(delpppoeconnected_main, {"delpppoeconnected", "12", "bob"}), 0);
  EXPECT_EQ(slurp_file(dir + "/pppoe_connected"), "123\tppp1\t10.0.0.3\tbobby\n");
  EXPECT_EQ(slurp_file(dir + "/pppoe_peer.db"), "20\t\t300\t\t400\t\tbobby\n15\t\t150\t\t250\t\tbob\n");
  EXPECT_EQ(slurp_file(dir + "/pppoe_uptime"), "bobby\t7\n");
  // Values that would break a record are refused and change nothing.
  for (const char *bad : {"a\tb", "a\nb", ""}) {
    EXPECT_EQ(call(addpppoeconnected_main, {"addpppoeconnected", "9", "ppp9", "10.0.0.9", bad}), 1);
    EXPECT_EQ(call(addpppoetime_main, {"addpppoetime", bad, "1", "1", "1"}), 1);
  }
  // Only plain digits of a bounded length pass. The last value has 21 digits, more than an
  // unsigned 64-bit number can hold (at most 20).
  for (const char *bad : {"-1", "1.5", "x", "", "123456789012345678901"})
    EXPECT_EQ(call(addpppoetime_main, {"addpppoetime", "eve", bad, "1", "1"}), 1) << bad;
  EXPECT_EQ(slurp_file(dir + "/pppoe_connected"), "123\tppp1\t10.0.0.3\tbobby\n");
  // Too few words gives 22, the usage status, while a bad value gives 1, so a caller can tell the
  // two apart.
  EXPECT_EQ(call(addpppoetime_main, {"addpppoetime", "bob"}), 22);
  unsetenv("PPPOE_RECORDS_DIR");
}

// Every setting the builders read, set to each hostile value: no value
// starts a line of its own, and the values that are not of their kind do
// not appear at all.
TEST(DialinHostile, NoValueAddsALine) {
  const char *keys[] = {"pptpd_mtu", "pptpd_mru", "wan_wins", "pptpd_wins1", "pptpd_wins2", "lan_ipaddr",
                        "pptpd_dns1", "pptpd_dns2", "pptpd_conn", "pptpd_lip", "pptpd_rip", "lan_ifname",
                        "pptpd_radserver", "pptpd_radport", "pptpd_acctport", "pptpd_radpass",
                        "pppoeserver_mtu", "pppoeserver_mru", "pppoeserver_lcpechoint", "pppoeserver_lcpechofail",
                        "pppoeserver_idle", "pppoeserver_interface", "pppoeserver_sessionlimit",
                        "pppoeserver_clcount", "pppoeserver_pool", "pppoeserver_authserverip",
                        "pppoeserver_authserverport", "pppoeserver_acctserverport", "pppoeserver_sharedkey",
                        "pppoeserver_authserverip_backup", "pppoeserver_sharedkey_backup", "pppoeserver_chaps",
                        "br0_ipaddr"};
  // The RADIUS files are built with pppoeradius_enabled at 1, then the local secrets and the
  // command line with it at 0, so one call covers both ways of checking users. It leaves the key
  // changed, one reason the loop below calls base again before each build.
  auto build_all = [](std::vector<std::string> *argv) {
    dialin_facts f;
    std::string why;
    nvram_set("pppoeradius_enabled", "1");
    std::string text = build_pptpd_options(f) + build_pptpd_conf() + build_pptpd_radiusclient().text +
                       build_pptpd_radius_servers().text + build_pptpd_ip_up(lan_broadcast()) +
                       build_pppoeserver_options(f) + build_pppoeserver_radiusclient().text +
                       build_pppoeserver_radius_servers().text;
    nvram_set("pppoeradius_enabled", "0");
    text += build_pppoeserver_chap_secrets();
    *argv = build_pppoeserver_argv(&why);
    return text;
  };
  // Every file needs valid input to be written at all; with a secret or server missing, a builder
  // could refuse early and a hostile value in another key would go untested. Both RADIUS servers
  // are filled in for that reason.
  auto base = [] {
    load(pptp_base);
    for (auto &kv : pppoe_base) nvram_set(kv.first, kv.second);
    for (auto &kv : settings{{"pptpd_radius", "1"}, {"pptpd_radserver", "10.0.0.5"}, {"pptpd_radpass", "k"},
                             {"pppoeserver_authserverip", "10.0.0.5"}, {"pppoeserver_authserverport", "1812"},
                             {"pppoeserver_acctserverport", "1813"}, {"pppoeserver_sharedkey", "k"},
                             {"pppoeserver_chaps", "u:p:0.0.0.0:on"}, {"pppoeserver_authserverip_backup", "10.0.0.6"},
                             {"pppoeserver_sharedkey_backup", "k"},
                             {"pppoeserver_authserverport_backup", "1812"},
                             {"pppoeserver_acctserverport_backup", "1813"}})
      nvram_set(kv.first, kv.second);
  };
  auto count_lines = [](const std::string &t) { return std::count(t.begin(), t.end(), '\n'); };
  expect_listed(keys, "the dial-in servers' builders");
  for (const char *key : keys) {
    for (const std::string &v : hostile_values()) {
      SCOPED_TRACE(std::string(key) + "=" + v.substr(0, 30));
      // The reference build and the hostile build start from the same fresh base, so a difference
      // in the line count comes from the one key set in between.
      base();
      std::vector<std::string> argv0, argv;
      std::string before = build_all(&argv0);
      base();
      nvram_set(key, v.c_str());
      std::vector<std::string> lines;
      // Collects log messages during the hostile build alone. Recording is switched off again
      // before the vector goes out of scope, since the logger holds a pointer to it.
      ov_log_record(&lines);
      std::string text = build_all(&argv);
      ov_log_record(nullptr);
      // A value is its own line's, or its line is gone: never a line more.
      EXPECT_LE(count_lines(text), count_lines(before));
      // In the files a marker is looked for at the start of a line, because some free-form values
      // may be kept inside their own line. Command words and log lines are held to more: there the
      // marker may not appear anywhere.
      EXPECT_EQ(text.find("\nINJECTED"), std::string::npos);
      EXPECT_EQ(text.find("\n-"), std::string::npos);
      // A refused value may remove words from the command line, or all of them, but may not add
      // one.
      EXPECT_LE(argv.size(), argv0.size());
      for (const auto &w : argv) {
        EXPECT_EQ(w.find_first_of("\n\r"), std::string::npos);
        EXPECT_EQ(w.find("INJECTED"), std::string::npos);
      }
      for (const auto &l : lines) EXPECT_EQ(l.find("INJECTED"), std::string::npos) << l;
    }
  }
}
}  // namespace
