/*
 * Keeps the router's logins, and the daemons that accept them, in step with the settings. Each
 * daemon's start function stops it before looking at its switch, so a start also applies a
 * switch-off; telnet and SSH further refuse while the stored credentials are the defaults.
 * setuserpasswd_main stores new hashes and has start_mkfiles rewrite the account files, which also
 * starts telnet and SSH when the password has just left the default. The build functions turn
 * settings into text or arguments, and the start functions write the files and run the programs.
 */
#include "daemons/admin.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemons/simple_stops.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "network/network.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/md5crypt.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"
#include "platform/values.h"

// The firmware's default login ("root" / "admin") and its reference hashes.
static const char kFactoryUser[] = "root";
static const char kFactoryPasswd[] = "admin";
const char factory_user_hash[] = "$1$4kNfSXwZ$0Pvzlpw/he9aoqKWw.t2F1";
const char factory_passwd_hash[] = "$1$7xQpLm2R$oxPKBVoGC7XGXFiOqN2gW/";

static const char kSshDir[] = "/tmp/root/.ssh";
static const char kHostKey[] = "/tmp/root/.ssh/ssh_host_ed25519_key";
// The key in OpenSSH text form on its way into the settings: a private key,
// so it lives in the root-only directory and never outlives the start.
static const char kTmpHostKey[] = "/tmp/root/.ssh/tmp_host_key";
static const char kAuthKeys[] = "/tmp/root/.ssh/authorized_keys";

bool crypt_matches(const char *clear, const char *reference) {
  // The clear text is hashed again under the reference's own salt, so equal text gives an equal
  // string. A reference that yields no salt never matches.
  if (!clear || !reference || md5_crypt_salt(reference).empty()) return false;
  return md5_crypt(clear, md5_crypt_salt(reference)) == reference;
}

// A stored hash is the default when it is the reference itself or the
// default text under its own salt (a default set again by hand).
static bool is_factory(const char *stored, const char *reference, const char *clear) {
  return !strcmp(stored, reference) || crypt_matches(clear, stored);
}

bool credentials_are_factory() {
  // No credentials at all count as the defaults: nothing to log in with.
  if (nvram_empty("http_username") || nvram_empty("http_passwd")) return true;
  // Both parts have to be default: a new user name alone, or a new password alone, makes this
  // false.
  return is_factory(nvram_safe_get("http_username"), factory_user_hash, kFactoryUser) &&
         is_factory(nvram_safe_get("http_passwd"), factory_passwd_hash, kFactoryPasswd);
}

// ':' separates the fields of a passwd line, so one inside the hash would shift the uid and the
// shell after it.
static bool field_ok(const char *v) { return v && parse_printable(v) && !strchr(v, ':'); }

std::string build_passwd(const char *hash) {
  if (!field_ok(hash)) return "";
  std::string out;
  out += "root:" + std::string(hash) + ":0:0:Root User,,,:/tmp/root:/bin/sh\n";
  // Same hash and uid 0 as root, but the login shell is the reboot program, so logging in under
  // this name restarts the router.
  out += "reboot:" + std::string(hash) + ":0:0:Root User,,,:/tmp/root:/sbin/reboot\n";
  out += "nobody:x:99:99:Nobody:/:/bin/false\n";
  return out;
}

std::string build_group() { return "root:x:0:\nnobody:x:99:\n"; }

// A port setting: the value when it is a port, "" when empty; a bad one is
// logged and treated as empty (the built-in default).
static std::string port_setting(const char *tag, const char *key) {
  const char *v = nvram_safe_get(key);
  if (!*v) return "";
  if (parse_port(v, nullptr)) return v;
  ov_logerr(tag, "%s: not a port, ignored\n", key);
  return "";
}

std::vector<std::string> build_httpd_argv() {
  // Only the value "0" turns a protocol off. With https_enable at 0 and http_lanport at 8080 the
  // result is httpd -n -p 8080.
  bool http = !nvram_match("http_enable", "0");
  bool https = !nvram_match("https_enable", "0");
  if (!http && !https) return {};
  std::vector<std::string> argv = {"httpd"};
  if (http) argv.push_back("-n");
  if (https) argv.push_back("-S");
  // The port of a protocol that is off is not looked at, so a bad value there is not logged.
  std::string p = http ? port_setting("httpd", "http_lanport") : "";
  std::string s = https ? port_setting("httpd", "https_lanport") : "";
  if (!p.empty()) argv.insert(argv.end(), {"-p", p});
  if (!s.empty()) argv.insert(argv.end(), {"-m", s});
  return argv;
}

std::vector<std::string> build_dropbear_argv(const char *key_path, bool banner) {
  std::string port = port_setting("sshd", "sshd_port");
  if (port.empty()) port = "22";
  std::vector<std::string> argv = {"dropbear"};
  if (banner) argv.insert(argv.end(), {"-b", "/tmp/loginprompt"});
  argv.insert(argv.end(), {"-r", key_path, "-p", port});
  // -s turns password logins off, so they need an explicit 1; with another value only key logins
  // are left.
  if (!nvram_matchi("sshd_passwd_auth", 1)) argv.push_back("-s");
  // dropbear forwards ports unless told not to; "-a" only opens forwarded
  // ports to other hosts.
  if (nvram_matchi("sshd_forwarding", 1))
    argv.push_back("-a");
  else
    argv.insert(argv.end(), {"-j", "-k"});
  return argv;
}

std::string build_mactelnetd_users(const char *passwd) {
  if (!passwd || !*passwd || !parse_printable(passwd)) return "";
  return "root:" + std::string(passwd) + "\n";
}

void update_timezone() {
  const char *tz = nvram_safe_get("time_zone");
  // An empty or refused value leaves TZ as it was.
  if (*tz && parse_printable(tz)) setenv("TZ", tz, 1);
  tzset();
}

// The pointers borrow the strings of v, so v has to outlive the result and stay unchanged while it
// is in use. The closing null ends the list.
static std::vector<const char *> cargv(const std::vector<std::string> &v) {
  std::vector<const char *> out;
  for (auto &s : v) out.push_back(s.c_str());
  out.push_back(nullptr);
  return out;
}

int start_httpd() {
  stop_httpd();
  update_timezone();
  std::vector<std::string> argv = build_httpd_argv();
  // A pid file still there after stop_httpd is taken as a server still running, and no second one
  // is started.
  if (argv.empty() || access("/var/run/httpd.pid", F_OK) == 0) return 0;
  // The server serves its pages from its working directory.
  if (chdir("/www") != 0) ov_logerr("httpd", "cannot enter /www: %s\n", strerror(errno));
  auto a = cargv(argv);
  int rc = start_daemon_checked_argv("httpd", a.data());
  // The working directory belongs to the whole process, so it is put back for whatever runs next.
  if (chdir("/") != 0) ov_logerr("httpd", "cannot return to /\n");
  return rc;
}

int start_telnetd() {
  stop_telnetd();
  if (nvram_match("telnetd_enable", "0")) return 0;
  if (credentials_are_factory()) {
    ov_loginfo("telnetd", "the administrator password is still the default, not started\n");
    return 0;
  }
  return start_daemon_checked("telnetd", "telnetd");
}

int start_mactelnetd() {
  stop_mactelnetd();
  if (nvram_match("mactelnetd_enable", "0")) return 0;
  std::string users = build_mactelnetd_users(nvram_safe_get("mactelnetd_passwd"));
  if (users.empty()) {
    // An empty password leaves the daemon off quietly; only one that is set but refused is logged.
    if (!nvram_empty("mactelnetd_passwd")) ov_logerr("mactelnetd", "mactelnetd_passwd: not a password, not started\n");
    return 0;
  }
  // The file holds the password in clear text, hence mode 0600.
  if (write_file("/tmp/mactelnetd.users", users, 0600) != 0)
    return op_failed("mactelnetd", "start", "cannot write /tmp/mactelnetd.users");
  return start_daemon_checked("mactelnetd", "mactelnetd", "-n");
}

int start_sshd() {
  nvram_unset("sshd_rsa_host_key");
  stop_sshd();
  if (nvram_match("sshd_enable", "0")) return 0;
  if (credentials_are_factory()) {
    ov_loginfo("sshd", "the administrator password is still the default, not started\n");
    return 0;
  }
  make_dir("/tmp/root", 0700);
  make_dir(kSshDir, 0700);
  if (!nvram_matchi("sshd_keyready", 1)) remove_file("/tmp/id_ed25519_ssh");
  bool made = false;
  if (nvram_to_file("sshd_ed25519_host_key", kHostKey) == -1) {
    // No stored key: make one and keep its OpenSSH form in the settings.
    remove_file(kHostKey);
    remove_file(kTmpHostKey);
    eval_va_silence("dropbearkey", "-t", "ed25519", "-f", kHostKey);
    eval_va_silence("dropbearconvert", "dropbear", "openssh", kHostKey, kTmpHostKey);
    change_mode(kTmpHostKey, 0600);
    std::string key;
    // Success is judged by the converted file, as the results of the two tools are not looked at.
    // If it is missing or empty nothing is stored, and the next start tries again.
    if (read_file(kTmpHostKey, key) && !key.empty()) {
      if (key.size() > 4095) key.resize(4095);
      nvram_set("sshd_ed25519_host_key", key.c_str());
      made = true;
      // This replaces the dropbear form just made with the OpenSSH text, so the conversion below
      // gets the same input for a new key as for a stored one.
      nvram_to_file("sshd_ed25519_host_key", kHostKey);
    } else {
      ov_logerr("sshd", "no host key was made\n");
    }
    remove_file(kTmpHostKey);
  }
  // The settings keep OpenSSH text while dropbear reads its own format, so the file is converted
  // in place at each start.
  eval_va_silence("dropbearconvert", "openssh", "dropbear", kHostKey, kHostKey);
  nvram_unset("sshd_dss_host_key");
  // A new key has to survive a restart, or clients would see a changed host key. A start with a
  // stored key commits nothing.
  if (made && nvram_commit() != 0) ov_logerr("sshd", "cannot save the new host key\n");
  // Once the setting is emptied the old file has to go, or its keys would still be accepted.
  if (nvram_empty("sshd_authorized_keys"))
    remove_file(kAuthKeys);
  else
    nvram_to_file("sshd_authorized_keys", kAuthKeys);
  stop_sshd();
  auto argv = build_dropbear_argv(kHostKey, access("/tmp/loginprompt", R_OK) == 0);
  auto a = cargv(argv);
  return start_daemon_checked_argv("sshd", a.data());
}

int start_mkfiles() {
  make_dir("/tmp/root", 0700);
  make_dir(kSshDir, 0700);
  make_dir("/tmp/etc", 0700);
  std::string passwd = build_passwd(nvram_safe_get("http_passwd"));
  if (passwd.empty()) {
    ov_logerr("mkfiles", "http_passwd: not a password hash, account files left as they are\n");
    return 0;
  }
  if (write_file("/tmp/etc/passwd", passwd, 0644) != 0) {
    fprintf(stderr, "/tmp/etc/passwd: %s\n", strerror(errno));
    return 0;
  }
  if (write_file("/tmp/etc/group", build_group(), 0644) != 0) {
    fprintf(stderr, "/tmp/etc/group: %s\n", strerror(errno));
    return 0;
  }
  for (const char *d : {"/var/spool", "/var/spool/cron", "/var/lock", "/var/lock/subsys", "/var/spool/cron/crontabs"})
    make_dir(d, 0700);
  // touch creates the crontab when it is missing and keeps the lines of an existing one.
  eval_va("touch", "/var/spool/cron/crontabs/root");
  // cron ignores a crontab others can read.
  change_mode("/var/spool/cron/crontabs/root", 0600);
  for (const char *d : {"/var/lib", "/var/lib/misc", "/var/tmp", "/var/log"}) make_dir(d, 0700);
  eval_va("touch", "/var/log/messages");
  // Sticky: nobody may replace another user's files in /tmp.
  change_mode("/tmp", 01777);
  dns_to_resolv();
  // setuserpasswd_main sets "unblock" when the password leaves the default. It is cleared first,
  // so that the shells are started once for it; both start functions still check their own
  // switches.
  if (nvram_matchi("unblock", 1)) {
    nvram_unset("unblock");
    start_telnetd();
    start_sshd();
  }
  return 0;
}

int setpasswd_main(int, char **) {
  start_mkfiles();
  return 0;
}

int setuserpasswd_main(int argc, char **argv) {
  if (argc < 3 || !argv[1] || !argv[2]) {
    fprintf(stderr, "usage: setuserpasswd [username] [password]\n");
    return 22;
  }
  char user[64], pass[64];
  // Both hashes are made before either is stored, so a failure cannot leave a new name beside the
  // old password.
  if (!zencrypt(argv[1], user, sizeof user) || !zencrypt(argv[2], pass, sizeof pass)) {
    fprintf(stderr, "setuserpasswd: no random salt, nothing changed\n");
    return 1;
  }
  // This has to be worked out before the new hash overwrites http_passwd.
  bool was_factory = nvram_empty("http_passwd") ||
                     is_factory(nvram_safe_get("http_passwd"), factory_passwd_hash, kFactoryPasswd);
  bool new_factory = crypt_matches(argv[2], factory_passwd_hash);
  // Only the step from the default to another password sets this; a change between two other
  // passwords leaves the shells as they are.
  if (was_factory && !new_factory) nvram_seti("unblock", 1);
  nvram_set("http_username", user);
  nvram_set("http_passwd", pass);
  nvram_async_commit();
  start_mkfiles();
  return 0;
}
