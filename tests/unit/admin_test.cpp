// Administration access, the scheduler, the system log, the small daemons
// and the dynamic DNS client: the password hash against known vectors, the
// account files, command lines and configuration files as goldens (each
// file passed through its daemon's check mode where it has one), the
// credential rules, and hostile values that must not reach a file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "daemons/admin.h"
#include "daemons/cron.h"
#include "daemons/ddns.h"
#include "daemons/services.h"
#include "daemons/syslog.h"
#include "golden.h"
#include "platform/defaults.h"
#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/md5crypt.h"
#include "platform/nvram.h"
#include "platform/run.h"

namespace {
using settings = std::vector<std::pair<const char *, const char *>>;
using strings = std::vector<std::string>;
const std::string golden_dir = TEST_DATA_DIR "/golden/admin/";

// Starts every case from the shipped defaults alone. The extra pairs are stored last and in order,
// so they win over a default and a later pair wins over an earlier one with the same key. The
// table ends at the entry with a null name.
void factory(const settings &extra) {
  nvram_use_memory();
  nvram_clear();
  const nvram_default *t = load_defaults();
  for (const nvram_default *d = t; d->name; ++d) nvram_set(d->name, d->value);
  free_defaults(t);
  for (auto &kv : extra) nvram_set(kv.first, kv.second);
}

// The shell's exit status tells whether the program is on the PATH. The name goes into the command
// unquoted, so pass a plain literal.
bool have(const char *prog) {
  std::string cmd = std::string("command -v ") + prog + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

std::string tmpfile(const std::string &name, const std::string &text) {
  // The process id keeps test programs that run side by side apart. Within one process a name used
  // again overwrites the earlier file, so a path is good only until the next call with that name.
  std::string dir = std::string(TEST_TMP_DIR) + "/admin-" + std::to_string(getpid());
  (void)make_dir(TEST_TMP_DIR, 0755);
  (void)make_dir(dir.c_str(), 0700);
  std::string p = dir + "/" + name;
  EXPECT_EQ(write_file(p.c_str(), text, 0600), 0);
  return p;
}

// A daemon's check: exit status and output.
int check(std::initializer_list<const char *> words, std::string *out) {
  std::vector<const char *> argv(words);
  // The argument vector has to end with a null pointer, which the callers' lists leave out.
  argv.push_back(nullptr);
  std::string err;
  // Output and error text are collected apart and joined afterwards, so a caller that searches out
  // sees the daemon's complaints whichever stream they went to.
  int rc = _evalpid_pipe(argv.data(), "", out, &err, 10);
  *out += err;
  return rc;
}

TEST(Md5Crypt, KnownVectorsAndFreshSalts) {
  // Vectors from an independent implementation.
  EXPECT_EQ(md5_crypt("password", "saltsalt"), "$1$saltsalt$qjXMvbEw8oaL.CzflDtaK/");
  // The salt may come bare, as above, or in the "$1$...$" form of a stored hash.
  EXPECT_EQ(md5_crypt("", "$1$ab$"), "$1$ab$rn6aQS/o7141mj179E/zA.");
  EXPECT_EQ(md5_crypt("a much longer password of more than sixteen bytes", "12345678"),
            "$1$12345678$E7UbFI8tSzTradbWxgwqE0");
  // A salt with a character outside the crypt alphabet gives "", not a hash under some other salt.
  EXPECT_EQ(md5_crypt("x", "ba!d"), "");
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  char a[64], b[64];
  ASSERT_TRUE(zencrypt("secret", a, sizeof a));
  ASSERT_TRUE(zencrypt("secret", b, sizeof b));
  EXPECT_STRNE(a, b) << "the salt is fresh each time";
  // The salt is read back from the stored hash, which is why a hash made with a random salt can
  // still be checked.
  EXPECT_TRUE(crypt_matches("secret", a));
  EXPECT_FALSE(crypt_matches("Secret", a));
  // Eight bytes cannot hold "$1$", a salt and the digest. The call returns null and leaves an
  // empty string, since a shortened hash would match no password.
  char small[8];
  EXPECT_EQ(zencrypt("secret", small, sizeof small), nullptr);
  EXPECT_STREQ(small, "");
}

TEST(Credentials, FactoryDefaultsBlockTheShellsUntilChanged) {
  // telnetd is enabled on purpose, so that only the factory credentials can keep it from starting.
  factory({{"http_username", factory_user_hash}, {"http_passwd", factory_passwd_hash}, {"telnetd_enable", "1"}});
  EXPECT_TRUE(credentials_are_factory());
  EXPECT_TRUE(crypt_matches("admin", factory_passwd_hash));
  dry_run_on();
  // A dry run keeps its own changes in this process: the keys read are set
  // within it.
  nvram_set("http_username", factory_user_hash);
  nvram_set("http_passwd", factory_passwd_hash);
  nvram_set("telnetd_enable", "1");
  nvram_unset("unblock");
  testing::internal::CaptureStdout();
  EXPECT_EQ(start_telnetd(), 0);
  EXPECT_EQ(start_sshd(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // A dry run prints "run" and the program instead of starting it, so the missing text shows that
  // the daemon was held back, while the start functions still return 0.
  EXPECT_EQ(out.find("run telnetd"), std::string::npos) << out;
  EXPECT_EQ(out.find("run dropbear"), std::string::npos) << out;

  // The factory password again (under a new salt): still the default, no
  // unblock, shells stay off.
  char arg0[] = "setuserpasswd", u[] = "root", p[] = "admin";
  char *argv[] = {arg0, u, p, nullptr};
  testing::internal::CaptureStdout();
  EXPECT_EQ(setuserpasswd_main(3, argv), 0);
  out = testing::internal::GetCapturedStdout();
  // The stored text has changed with the salt, yet the credentials still count as factory ones.
  // Comparing hash texts would miss this; the password itself has to be tried against the hash.
  EXPECT_STRNE(nvram_safe_get("http_passwd"), factory_passwd_hash);
  EXPECT_TRUE(credentials_are_factory());
  EXPECT_EQ(out.find("run dropbear"), std::string::npos) << out;
  EXPECT_EQ(out.find("admin"), std::string::npos) << "the clear password never shows: " << out;

  // New credentials: unblock makes mkfiles start both shells.
  char p2[] = "n3w-Secret";
  char *argv2[] = {arg0, u, p2, nullptr};
  // Back to the factory hash, so the change to new credentials starts from the blocked state.
  nvram_set("http_passwd", factory_passwd_hash);
  testing::internal::CaptureStdout();
  EXPECT_EQ(setuserpasswd_main(3, argv2), 0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(credentials_are_factory());
  EXPECT_TRUE(crypt_matches("n3w-Secret", nvram_safe_get("http_passwd")));
  // The flag is used up by the time the call returns, so the shells are released once per change.
  EXPECT_TRUE(nvram_empty("unblock")) << "mkfiles took it";
  EXPECT_NE(out.find("run telnetd"), std::string::npos) << out;
  EXPECT_NE(out.find("run dropbear"), std::string::npos) << out;
  EXPECT_EQ(out.find("n3w-Secret"), std::string::npos) << out;
  // The key generator makes nothing in a dry run: the setting stays empty,
  // the daemon starts with the file there is, nothing is committed.
  EXPECT_NE(out.find("no host key was made"), std::string::npos) << out;
  EXPECT_TRUE(nvram_empty("sshd_ed25519_host_key"));
  dry_run_off();

  // Without the password word the command returns 22, which is EINVAL on Linux.
  char *bad[] = {arg0, u, nullptr};
  EXPECT_EQ(setuserpasswd_main(2, bad), 22);
}

TEST(AccountFiles, GoldenAndHostileHash) {
  factory({});
  // The hash is passed in ready made; one made here would carry a fresh salt and never match the
  // golden file.
  expect_golden_file(golden_dir + "passwd", build_passwd("$1$7xQpLm2R$oxPKBVoGC7XGXFiOqN2gW/"));
  expect_golden_file(golden_dir + "group", build_group());
  // A colon separates the fields of a passwd line and a newline ends the account, so either one in
  // the hash would change the accounts. The whole text is refused, not just that line.
  for (const char *bad : {"a:b", "x\nevil::0:0::/:/bin/sh", "tab\there"}) EXPECT_EQ(build_passwd(bad), "") << bad;
  EXPECT_EQ(build_mactelnetd_users("pw"), "root:pw\n");
  // An empty password gives no users file at all instead of an account that has none.
  EXPECT_EQ(build_mactelnetd_users(""), "");
  EXPECT_EQ(build_mactelnetd_users("pw\nadmin:x"), "");
}

TEST(CommandLines, HttpdDropbearSyslogd) {
  // In these rows -n goes with HTTP and -S with HTTPS, while -p and -m carry their ports. A port
  // that is empty, has trailing text or exceeds 65535 drops only its option, so "80 -x" leaves
  // {"httpd", "-n"}. With both servers off the vector is empty and there is nothing to start.
  struct hcase {
    settings s;
    strings want;
  } hcases[] = {
      {{{"http_enable", "1"}, {"https_enable", "1"}, {"http_lanport", "80"}, {"https_lanport", "443"}},
       {"httpd", "-n", "-S", "-p", "80", "-m", "443"}},
      {{{"http_enable", "1"}, {"https_enable", "0"}, {"http_lanport", ""}}, {"httpd", "-n"}},
      {{{"http_enable", "0"}, {"https_enable", "1"}, {"https_lanport", "8443"}}, {"httpd", "-S", "-m", "8443"}},
      {{{"http_enable", "0"}, {"https_enable", "0"}}, {}},
      {{{"http_enable", "1"}, {"https_enable", "0"}, {"http_lanport", "80 -x"}}, {"httpd", "-n"}},
      {{{"http_enable", "1"}, {"https_enable", "0"}, {"http_lanport", "70000"}}, {"httpd", "-n"}},
  };
  for (auto &c : hcases) {
    factory(c.s);
    EXPECT_EQ(build_httpd_argv(), c.want);
  }
  const char *k = "/tmp/root/.ssh/ssh_host_ed25519_key";
  // Password logins switched off add -s; forwarding switched off gives -j and -k, switched on -a.
  // Unlike httpd, a bad port falls back to 22 here, so both "22\n-R" and "0" end as "-p 22".
  struct dcase {
    settings s;
    strings want;
  } dcases[] = {
      {{{"sshd_port", "22"}, {"sshd_passwd_auth", "1"}, {"sshd_forwarding", "0"}},
       {"dropbear", "-b", "/tmp/loginprompt", "-r", k, "-p", "22", "-j", "-k"}},
      {{{"sshd_port", "2222"}, {"sshd_passwd_auth", "0"}, {"sshd_forwarding", "1"}},
       {"dropbear", "-b", "/tmp/loginprompt", "-r", k, "-p", "2222", "-s", "-a"}},
      {{{"sshd_port", "22\n-R"}, {"sshd_passwd_auth", "1"}, {"sshd_forwarding", "0"}},
       {"dropbear", "-b", "/tmp/loginprompt", "-r", k, "-p", "22", "-j", "-k"}},
      {{{"sshd_port", "0"}, {"sshd_passwd_auth", "1"}, {"sshd_forwarding", "0"}},
       {"dropbear", "-b", "/tmp/loginprompt", "-r", k, "-p", "22", "-j", "-k"}},
  };
  for (auto &c : dcases) {
    factory(c.s);
    EXPECT_EQ(build_dropbear_argv(k, true), c.want);
  }
  factory({{"sshd_port", "22"}, {"sshd_passwd_auth", "1"}, {"sshd_forwarding", "0"}});
  // The second argument decides on the banner: false drops -b and its file and keeps the rest.
  EXPECT_EQ(build_dropbear_argv(k, false), (strings{"dropbear", "-r", k, "-p", "22", "-j", "-k"}));
  // A remote host is used only when the whole value is a host with an optional valid port. Port 0,
  // a leading dash or a newline leaves out -R altogether, and local logging goes on.
  struct scase {
    const char *rem;
    bool flash;
    strings want;
  } scases[] = {
      {"", false, {"syslogd", "-Z", "-L"}},
      {"192.168.1.10", false, {"syslogd", "-Z", "-L", "-R", "192.168.1.10"}},
      {"loghost.lan:5514", true, {"syslogd", "-Z", "-L", "-R", "loghost.lan:5514", "-O", "/jffs/log/messages"}},
      {"10.0.0.1:0", false, {"syslogd", "-Z", "-L"}},
      {"-O /etc/passwd", false, {"syslogd", "-Z", "-L"}},
      {"host\nx", false, {"syslogd", "-Z", "-L"}},
  };
  for (auto &c : scases) {
    factory({{"syslogd_rem_ip", c.rem}});
    EXPECT_EQ(build_syslogd_argv(c.flash), c.want) << c.rem;
  }
}

TEST(Cron, FieldsAndFiles) {
  // lo and hi bound the numbers of the field, so 60 fails in 0 to 59. A step needs a range or "*"
  // before it: "1-30/5" passes, "5/2" does not, and a step of 0 is refused. Blanks and newlines
  // are refused because they would begin another field or another job.
  struct fcase {
    const char *v;
    int lo, hi;
    bool ok;
  } fcases[] = {
      {"*", 0, 59, true},        {"5", 0, 59, true},     {"0,15,30", 0, 59, true}, {"1-5", 0, 7, true},
      {"*/10", 0, 59, true},     {"1-30/5", 0, 59, true}, {"60", 0, 59, false},    {"5-1", 0, 59, false},
      {"", 0, 59, false},        {"1,", 0, 59, false},   {"*/0", 0, 59, false},    {"5\n* * * * * root x", 0, 59, false},
      {"5 * * * *", 0, 59, false}, {"-1", 0, 59, false}, {"a", 0, 59, false},      {"5/2", 0, 59, false},
  };
  for (auto &c : fcases) EXPECT_EQ(parse_cron_field(c.v, c.lo, c.hi), c.ok) << c.v;

  // Minute, address, date and uptime are passed in, not read from the machine, so the golden text
  // is the same on every run.
  cron_env env;
  env.minute = 58;
  env.wl_mac = "00:11:22:33:44:55";
  env.os_date = "Dec 25 2026";
  env.uptime = "123.45 67.89";
  factory({{"reconnect_enable", "1"}, {"reconnect_minutes", "30"}, {"reconnect_hours", "4"},
           {"schedule_enable", "1"}, {"schedule_hour_time", "2"}, {"schedule_minutes", "0"},
           {"schedule_hours", "5"}, {"schedule_weekdays", "1-5"}, {"enable_jffs2", "1"},
           {"pppoeserver_enabled", "1"}, {"pptpd_enable", "1"}, {"cron_jobs", "0 1 * * * root /bin/true"},
           {"hotss_enable", "1"}, {"hotss_operatorid", "op'1"}, {"hotss_locationid", "loc 2"}});
  std::string all;
  // Each file goes under a "== name" heading, so the one golden file also pins the names and the
  // order of the files.
  for (auto &f : build_cron_files(env)) all += "== " + f.first + "\n" + f.second;
  expect_golden_file(golden_dir + "cron_all", all);
  EXPECT_EQ(all.find("op'1"), std::string::npos) << "escaped, so the quotes hold";

  // Hostile schedule values and a reboot time other than 2: those jobs left out.
  factory({{"reconnect_enable", "1"}, {"reconnect_minutes", "5\n* * * * * root /tmp/evil"}, {"reconnect_hours", "4"},
           {"schedule_enable", "1"}, {"schedule_hour_time", "1"}, {"schedule_minutes", "0"},
           {"schedule_hours", "5"}, {"schedule_weekdays", "1"}});
  strings names;
  for (auto &f : build_cron_files(env)) {
    names.push_back(f.first);
    EXPECT_EQ(f.second.find("evil"), std::string::npos);
  }
  // Comparing the whole list also catches an extra file. Only these two need none of the settings
  // given above.
  EXPECT_EQ(names, (strings{"check_ps", "fscheck"}));
}

TEST(SmallDaemons, GoldensAndChecks) {
  factory({{"router_name", "orvane"}, {"mdns_domain", "local"}, {"mdns_interfaces", "br0 wlan0"},
           {"mdns_reflector", "1"}, {"ipv6_enable", "0"}, {"lan_ipaddr", "192.168.1.1"}});
  std::string mdns = build_mdns_conf();
  expect_golden_file(golden_dir + "mdns.conf", mdns);
  // The setting separates interfaces by blanks, the daemon's file by commas.
  EXPECT_NE(mdns.find("allow-interfaces=br0,wlan0\n"), std::string::npos);
  nvram_set("mdns_interfaces", "");
  // With no interface given the key is left out entirely, not written with an empty value.
  EXPECT_EQ(build_mdns_conf().find("allow-interfaces"), std::string::npos);
  expect_golden_file(golden_dir + "smb.service", build_smb_service());

  factory({{"snmpd_syslocation", "Server room"}, {"snmpd_syscontact", "ops@example.net"},
           {"snmpd_sysname", "orvane"}, {"snmpd_rocommunity", "public"}, {"snmpd_rwcommunity", "private"}});
  expect_golden_file(golden_dir + "snmpd.conf", build_snmpd_conf());

  factory({{"lighttpd_root", "/jffs/www"}, {"lighttpd_port", "81"}, {"lighttpd_sslport", "8443"},
           {"lighttpd_wan", "0"}, {"lan_ipaddr", "192.168.1.1"}});
  std::string lt = build_lighttpd_conf(true);
  expect_golden_file(golden_dir + "lighttpd.conf", lt);
  EXPECT_EQ(build_lighttpd_conf(false).find("ssl.engine"), std::string::npos);
  EXPECT_EQ(build_lighttpd_conf(true, false).find("fastcgi.server"), std::string::npos) << "no FastCGI program";
  nvram_set("lighttpd_wan", "1");
  // With access from the WAN on, the server binds to all addresses.
  EXPECT_NE(build_lighttpd_conf(false).find("server.bind = \"0.0.0.0\""), std::string::npos);
  nvram_set("lighttpd_sslport", "");
  // TLS is asked for here, but without a port there is nothing to bind, so its socket block has to
  // go.
  EXPECT_EQ(build_lighttpd_conf(true).find("SERVER[\"socket\"]"), std::string::npos);
  if (have("lighttpd")) {
    // The TLS block needs the certificate file and PHP its program: checked
    // as the start writes the file on a machine without either.
    std::string path = tmpfile("lighttpd.conf", build_lighttpd_conf(false, access("/usr/bin/php-cgi", X_OK) == 0));
    std::string out;
    // Exit status 0 only says that the file was accepted; warnings come with it too, so the output
    // is read line by line below.
    EXPECT_EQ(check({"lighttpd", "-tt", "-f", path.c_str()}, &out), 0) << out;
    // The expected warnings only: authentication without mod_authn_file
    // listed, and mod_compress and its keys, now mod_deflate's.
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      // A last line without a newline is taken up to the end of the text, and pos then ends the
      // loop.
      std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? out.size() : end + 1;
      if (line.empty()) continue;
      EXPECT_TRUE(line.find("mod_authn_file") != std::string::npos || line.find("compress") != std::string::npos)
          << line;
    }
  } else {
    // A missing daemon is a failure and not a skip, so the check cannot drop out unnoticed.
    ADD_FAILURE() << "lighttpd is not installed (scripts/setup)";
  }

  expect_golden_file(golden_dir + "vncrepeater.ini", build_vncrepeater_ini());
  factory({{"speedchecker_uuid", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"os_version", "54000"},
           {"OV_BOARD", "Lab Router"}});
  std::string env;
  for (auto &e : build_scc_env("eth0")) env += e + "\n";
  expect_golden_file(golden_dir + "scc.env", env);
  nvram_set("os_version", "1\n2");
  // One bad value empties the whole environment, not only its own entry.
  EXPECT_TRUE(build_scc_env("eth0").empty());
}

TEST(SmallDaemons, HostileValuesNeverReachAFile) {
  const char *hostile[] = {"x\nextend evil /bin/sh", "a\"b", "a\\", "-x", "a b", "x\r", "../../etc"};
  for (const char *h : hostile) {
    factory({{"router_name", h}, {"lan_ipaddr", "192.168.1.1"}});
    EXPECT_EQ(build_mdns_conf(), "") << h;
    factory({{"router_name", "orvane"}, {"mdns_domain", h}});
    EXPECT_EQ(build_mdns_conf(), "") << h;
    factory({{"router_name", "orvane"}, {"mdns_interfaces", h}});
    // "a b" is valid here: the blank separates interface names, so it names two of them. For the
    // backslash value this setting makes no demand.
    if (strcmp(h, "a b") && strcmp(h, "a\\")) {
      EXPECT_EQ(build_mdns_conf(), "") << h;
    }
    factory({{"snmpd_syslocation", h}, {"snmpd_rocommunity", h}});
    std::string s = build_snmpd_conf();
    // The snmpd file need not be empty, as the others must; it is enough that the text after the
    // newline and the carriage return stay out.
    EXPECT_EQ(s.find("evil"), std::string::npos) << h;
    EXPECT_EQ(s.find('\r'), std::string::npos) << h;
    factory({{"lighttpd_root", h}, {"lighttpd_port", "81"}, {"lan_ipaddr", "192.168.1.1"}});
    EXPECT_EQ(build_lighttpd_conf(false), "") << h;
    factory({{"lighttpd_root", "/www"}, {"lighttpd_port", h}, {"lan_ipaddr", "192.168.1.1"}});
    EXPECT_EQ(build_lighttpd_conf(false), "") << h;
    // The temporary string lives until factory() returns, so the pointer in the list is good for
    // as long as it is read.
    factory({{"lighttpd_root", (std::string("/www/") + h).c_str()}, {"lighttpd_port", "81"},
             {"lan_ipaddr", "192.168.1.1"}});
    std::string l = build_lighttpd_conf(false);
    // Below "/www/" some of the values make a usable path. Whatever is built then has to pass the
    // daemon's own parser.
    if (!l.empty()) {
      std::string path = tmpfile("hostile.conf", l);
      std::string out;
      if (have("lighttpd")) {
        EXPECT_EQ(check({"lighttpd", "-tt", "-f", path.c_str()}, &out), 0) << h << out;
      }
    }
  }
}

// ---- dynamic DNS ----

settings ddns_base(const char *n) {
  // The list keeps the pointer n, so the text has to outlive the list.
  return {{"ddns_enable", n}, {"ddns_force", "3"}, {"ddns_ssl", "1"}, {"ddns_wan_ip", "0"}};
}

TEST(Ddns, ProviderTables) {
  int v4 = 0, v6 = 0;
  for (int n = 1; n <= DDNS_PROVIDERS; ++n) {
    // Each comparison adds 0 or 1, so the sums count the providers that have an identifier in each
    // table.
    v4 += ddns_provider_v4(n) != nullptr;
    v6 += ddns_provider_v6(n) != nullptr;
  }
  EXPECT_EQ(v4, 61);
  EXPECT_EQ(v6, 42);
  // Number 5 is the provider whose server and path come from the settings ddns_custom_5 and
  // ddns_path_5, so it has no identifier of its own.
  EXPECT_EQ(ddns_provider_v4(5), nullptr);
  EXPECT_EQ(ddns_provider_v4(63), nullptr);
  if (!have("inadyn")) {
    ADD_FAILURE() << "inadyn is not installed (scripts/setup)";
    return;
  }
  // Identifiers the installed daemon does not know: the others must pass.
  const strings unknown_here = {
      "default@ipv4.dynu.com", "default@regfish.de", "default@goip.de", "default@ipv64.net",
      "default@dnshome.de", "default@myonlineportal.net", "default@infomaniak.com", "default@simply.com",
      "default@porkbun.com", "default@desec.io", "default@twodns.de", "default@dynserv.org",
      "default@feste-ip.net", "default@dyndns.it", "default@joker.com", "default@namecheap.com",
      "default@dnsmadeeasy.com", "default@dy.fi", "default@mythic-beasts.com", "default@zonomi.com",
      "default@dnsdynamic.org", "default@opendns.com", "default@all-inkl.com", "default@inwx.de",
      "default@securepoint.de", "default@dyn.com", "default@nsupdate.info", "default@ydns.io",
      "default@udmedia.de"};
  strings refused;
  for (int n = 1; n <= DDNS_PROVIDERS; ++n)
    for (const char *id : {ddns_provider_v4(n), ddns_provider_v6(n)}) {
      if (!id) continue;
      // Each identifier gets a small file of its own, so a refused one cannot hide the result for
      // the next.
      std::string conf = std::string("provider ") + id + " {\nusername = \"u\"\npassword = \"p\"\nhostname = {\"a.example.net\"}\n}\n";
      std::string out, path = tmpfile("prov.conf", conf);
      if (check({"inadyn", "--check-config", "-f", path.c_str()}, &out) != 0) refused.push_back(id);
    }
  strings unexpected;
  for (auto &r : refused) {
    bool known_unknown = false;
    for (auto &u : unknown_here) known_unknown |= u == r;
    // Two kinds of refusal are tolerated: identifiers listed above and those that begin with
    // "ipv6". The second argument 0 makes rfind look at the start only.
    if (!known_unknown && r.rfind("ipv6", 0) != 0) unexpected.push_back(r);
  }
  EXPECT_TRUE(unexpected.empty()) << testing::PrintToString(unexpected);
}

TEST(Ddns, ConfigGoldensPassTheDaemonsCheck) {
  // The name is both the value of ddns_enable and part of the golden file's name. Provider 1 uses
  // keys without a suffix, the others append their number.
  struct gcase {
    const char *name;
    settings s;
  } cases[] = {
      {"1", {{"ddns_username", "user1"}, {"ddns_passwd", "pa\"ss\\1"}, {"ddns_hostname", "a.example.net b.example.net"}, {"ddns_wildcard", "1"}}},
      {"5", {{"ddns_username_5", "u5"}, {"ddns_passwd_5", "p5"}, {"ddns_hostname_5", "home.example.org"},
             {"ddns_custom_5", "ddns.example.org"}, {"ddns_path_5", "/update?hostname=%h&myip=%i"}, {"ddns_wan_ip", "1"}}},
      {"7", {{"ddns_username_7", "u7"}, {"ddns_passwd_7", "p7"}, {"ddns_hostname_7", "x.ddns.net"}}},
      {"11", {{"ddns_passwd_11", "token11"}, {"ddns_hostname_11", "h.dynv6.net"}}},
      {"12", {{"ddns_username_12", "u12"}, {"ddns_passwd_12", "p12"}, {"ddns_hostname_12", "h.example.com"}, {"ddns_wildcard_12", "1"}}},
      {"16", {{"ddns_username_16", "u16"}, {"ddns_passwd_16", "p16"}, {"ddns_hostname_16", "123456"},
              {"ipv6_enable", "1"}, {"ddns_ipv6", "1"}}},
      {"27", {{"ddns_username_27", "token27"}, {"ddns_hostname_27", "me.duckdns.org"}}},
      {"28", {{"ddns_passwd_28", "p28"}, {"ddns_hostname_28", "h.duiadns.net"}}},
  };
  for (auto &c : cases) {
    settings s = ddns_base(c.name);
    // The row's settings come after the base and win: row 5 sets ddns_wan_ip to 1 over the base's
    // 0.
    s.insert(s.end(), c.s.begin(), c.s.end());
    factory(s);
    std::string conf = build_inadyn_conf();
    // This has to stop the test, because with UPDATE_GOLDEN set the next call would store an empty
    // text as the golden file.
    ASSERT_FALSE(conf.empty()) << c.name;
    expect_golden_file(golden_dir + "inadyn-" + c.name + ".conf", conf);
    if (have("inadyn")) {
      std::string out, path = tmpfile("inadyn.conf", conf);
      EXPECT_EQ(check({"inadyn", "--check-config", "-f", path.c_str()}, &out), 0) << c.name << "\n" << out;
    }
  }
  factory(ddns_base("3"));
  // Zero is a value of its own and has to be written out, not taken for an unset key.
  nvram_set("ddns_force", "0");
  nvram_set("ddns_hostname_3", "a.b");
  EXPECT_NE(build_inadyn_conf().find("forced-update = 0\n"), std::string::npos);
  if (have("inadyn")) {
    std::string out, path = tmpfile("bad.conf", "provider nosuch@example.invalid {\nhostname = {\"a\"}\n}\n");
    // The counter-check: the daemon has to report a provider it does not know, or the zeros above
    // would prove nothing.
    EXPECT_EQ(check({"inadyn", "--check-config", "-f", path.c_str()}, &out), 1) << out;
  }
}

TEST(Ddns, HostileValuesAndOff) {
  // 0 means off and 63 has no provider; the rest are not numbers in range. The text builder
  // answers "", the file writer -1.
  for (const char *n : {"0", "63", "", "1x", "-1"}) {
    factory(ddns_base(n));
    EXPECT_EQ(build_inadyn_conf(), "") << n;
    std::string t;
    EXPECT_EQ(write_inadyn_providers(&t, nullptr), -1) << n;
  }
  const char *hostile[] = {"x\"\n}\nprovider evil", "a\nb", "h\th"};
  for (const char *h : hostile) {
    factory(ddns_base("1"));
    // A quote, a newline and a brace could close the string and its block and open another
    // provider. The whole text is refused, whether the value comes as host name, password or
    // custom server.
    nvram_set("ddns_hostname", h);
    nvram_set("ddns_username", "u");
    EXPECT_EQ(build_inadyn_conf(), "") << h;
    factory(ddns_base("1"));
    nvram_set("ddns_hostname", "a.example.net");
    nvram_set("ddns_passwd", h);
    EXPECT_EQ(build_inadyn_conf(), "") << h;
    factory(ddns_base("5"));
    nvram_set("ddns_hostname_5", "a.example.net");
    nvram_set("ddns_custom_5", h);
    nvram_set("ddns_path_5", "/u");
    EXPECT_EQ(build_inadyn_conf(), "") << h;
  }
  // A quote in a value stays inside its string.
  factory(ddns_base("1"));
  nvram_set("ddns_hostname", "a.example.net");
  nvram_set("ddns_username", "we\"ird\\");
  EXPECT_NE(build_inadyn_conf().find("username = \"we\\\"ird\\\\\"\n"), std::string::npos);
  ddns_paths p;
  // Either output may be null when only the other is wanted; the loop above passes null for the
  // paths. The cache file is named after the host.
  EXPECT_EQ(write_inadyn_providers(nullptr, &p), 0);
  EXPECT_EQ(p.cache4, "/tmp/ddns/a.example.net.cache");
}

TEST(Ddns, PasswordChangeAloneDropsTheCache) {
  factory(ddns_base("12"));
  nvram_set("ddns_username_12", "u");
  nvram_set("ddns_passwd_12", "old");
  nvram_set("ddns_hostname_12", "h.example.com");
  dry_run_on();
  // The dry run keeps its own changes, so the keys this test compares are set again inside it, and
  // the cache and the saved copies start out empty.
  nvram_set("ddns_enable", "12");
  nvram_set("ddns_passwd_12", "old");
  for (const char *k : {"ddns_cache", "ddns_cache_ipv6", "ddns_enable_buf", "ddns_passwd_buf"}) nvram_unset(k);
  // ddns_success_main takes the address from this variable and stores it as ddns_cache.
  setenv("INADYN_IP", "203.0.113.7", 1);
  testing::internal::CaptureStdout();
  ddns_success_main(1, nullptr);
  EXPECT_STREQ(nvram_safe_get("ddns_cache"), "203.0.113.7");
  EXPECT_STRNE(nvram_safe_get("ddns_passwd_buf"), "old") << "a digest, not a clear copy";
  // The settings still match what ddns_success_main saved, so this start must keep the cache. The
  // next one differs in the password alone, and that has to be enough to drop it.
  start_ddns();
  EXPECT_STREQ(nvram_safe_get("ddns_cache"), "203.0.113.7") << "nothing changed";
  nvram_set("ddns_passwd_12", "new");
  start_ddns();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(nvram_empty("ddns_cache"));
  unsetenv("INADYN_IP");
  dry_run_off();
}

std::string fake_v6(const char *ifname) {
  if (!strcmp(ifname, "eth0")) return "2001:db8::1";
  return "";
}
// Answers only for the tunnel interface, so its address in a result shows that the tunnel was
// asked.
std::string fake_v6_tun(const char *ifname) {
  if (!strcmp(ifname, "ip6tun")) return "2001:db8:1::2";
  return "";
}

TEST(Ddns, CheckWanIpOverProtocolsAndTheV6Path) {
  // All three addresses are set in each case, so reading the wrong setting shows up as the wrong
  // address. pptp and l2tp have their own keys, "disabled" gives none and the other protocols use
  // wan_ipaddr.
  struct c4 {
    const char *proto, *want;
  } cases[] = {{"dhcp", "203.0.113.5"}, {"static", "203.0.113.5"}, {"pppoe", "203.0.113.5"}, {"3g", "203.0.113.5"},
               {"pptp", "198.51.100.7"}, {"l2tp", "192.0.2.9"},      {"disabled", ""}};
  for (auto &c : cases) {
    factory({{"wan_proto", c.proto}, {"wan_ipaddr", "203.0.113.5"}, {"pptp_get_ip", "198.51.100.7"},
             {"l2tp_get_ip", "192.0.2.9"}});
    EXPECT_EQ(checkwanip_address(false, "eth0", fake_v6), c.want) << c.proto;
  }
  factory({{"wan_proto", "dhcp"}, {"wan_ipaddr", "0.0.0.0"}});
  EXPECT_EQ(checkwanip_address(false, "eth0", fake_v6), "");
  factory({{"wan_proto", "dhcp"}, {"wan_ipaddr", "1.2.3.4\n"}});
  EXPECT_EQ(checkwanip_address(false, "eth0", fake_v6), "");
  // ipv6in4 asks the tunnel first and falls back to the WAN interface when the tunnel has no
  // address, as the row with fake_v6 shows. ipv6to4 gives "" although eth0 has one.
  struct c6 {
    const char *typ;
    std::string (*of)(const char *);
    const char *want;
  } v6[] = {{"ipv6native", fake_v6, "2001:db8::1"}, {"ipv6pd", fake_v6, "2001:db8::1"},
            {"ipv6in4", fake_v6_tun, "2001:db8:1::2"}, {"ipv6in4", fake_v6, "2001:db8::1"},
            {"ipv6to4", fake_v6, ""}};
  for (auto &c : v6) {
    factory({{"ipv6_typ", c.typ}, {"wan_ipaddr", "203.0.113.5"}});
    EXPECT_EQ(checkwanip_address(true, "eth0", c.of), c.want) << c.typ;
  }
}

TEST(Speedchecker, SecondInitCommitsNothing) {
  factory({});
  nvram_unset("speedchecker_uuid");
  nvram_unset("speedchecker_uuid2");
  dry_run_on();
  // Unset again inside the dry run, which keeps its own changes, so that the first init finds no
  // identifiers.
  nvram_unset("speedchecker_uuid");
  nvram_unset("speedchecker_uuid2");
  testing::internal::CaptureStdout();
  start_speedchecker_init();
  std::string first = testing::internal::GetCapturedStdout();
  std::string id = nvram_safe_get("speedchecker_uuid");
  // A UUID in text form has 36 characters: 32 hex digits and four hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_STRNE(nvram_safe_get("speedchecker_uuid2"), id.c_str());
  testing::internal::CaptureStdout();
  start_speedchecker_init();
  std::string second = testing::internal::GetCapturedStdout();
  dry_run_off();
  EXPECT_NE(first.find("setting speedchecker_uuid="), std::string::npos) << first;
  // With both identifiers there the second init has nothing to set, and a dry run would have
  // printed any change.
  EXPECT_EQ(second, "");
}
}  // namespace
