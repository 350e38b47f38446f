/*
 * Starts the SMB, FTP and DLNA servers from the stored settings, users and shares. For each server
 * a build function turns these into configuration text, and a start function makes the folders,
 * writes the files and then reloads or starts the daemon. The builders write no files and run no
 * programs, though they read settings and may log. SMB and FTP share the user list, where access
 * bits say which service a user may use. Files and folders have to be in place before the daemon
 * that reads them is started.
 */
#include "storage/filesharing.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "daemons/daemons.h"
#include "kit/call.h"
#include "kit/install.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "kit/trust.h"
#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/md5crypt.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"

// A setting's value for a line of a generated file: "" (logged by its key)
// when it could end the line or carries a control byte.
static std::string line_value(const char *tag, const char *key) {
  // A bad value is dropped whole rather than cut, and the log names the key without showing the
  // value. A tab counts as a control byte too; a space does not.
  const char *v = nvram_safe_get(key);
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(v); *p; ++p)
    if (*p < 0x20 || *p == 0x7f) {
      ov_logerr(tag, "%s: holds a control byte, left out\n", key);
      return "";
    }
  return v;
}

// A share may list a name that has no account, or one without this service; both count as no user
// here.
static bool is_user(const std::vector<share_user> &users, const std::string &name, unsigned bit) {
  for (auto &u : users)
    if (u.name == name && (u.access & bit)) return true;
  return false;
}

// ---- SMB ------------------------------------------------------------------

std::vector<smb_account> smb_accounts(const std::vector<share_user> &users) {
  std::vector<smb_account> out;
  // The number goes up just for users that are kept: with SMB users a and c around an FTP-only b,
  // a gets 1000 and c gets 1001. own_passwd_line depends on this starting value.
  int uid = 1000;
  for (auto &u : users)
    if (!u.name.empty() && (u.access & SHARE_SMB)) out.push_back({u.name, u.password, uid++});
  return out;
}

std::string build_smb_conf(const std::vector<share_user> &users, const std::vector<share> &shares) {
  static const char tag[] = "samba3";
  std::string o = "[global]\nlog level = 1\n";
  // Each format passed in must hold exactly one %s. A value that line_value drops still gives its
  // line, with nothing after the equals sign.
  auto setting_line = [&](const char *fmt, const char *key) {
    std::string v = line_value(tag, key);
    strappendf(o, fmt, v.c_str());
    o += '\n';
  };
  setting_line("netbios name = %s", "router_name");
  setting_line("server string = %s", "samba3_srvstr");
  o += "syslog = 10\n"
       "encrypt passwords = true\n"
       "preferred master = yes\n"
       "use sendfile = yes\n"
       "aio read size = 2048\n"
       "aio write size = 2048\n"
       "large readwrite = yes\n"
       "security = user\n"
       "oplocks = no\n"
       "mangled names = no\n"
       "max stat cache size = 64\n";
  setting_line("workgroup = %s", "samba3_workgrp");
  o += "bind interfaces only = yes\n"
       "guest account = nobody\n";
  setting_line("map to guest = %s", "samba3_guest");
  o += "smb passwd file = /var/samba/smbpasswd\n"
       "private dir = /var/samba\n"
       "passdb backend = smbpasswd\n"
       "log file = /var/smbd.log\n"
       "max log size = 1000\n"
       "socket options = TCP_NODELAY IPTOS_LOWDELAY SO_SNDBUF=262144 SO_RCVBUF=262144\n"
       "read raw = yes\n"
       "write raw = yes\n"
       "max xmit = 65536\n"
       "dead time = 15\n"
       "getwd cache = yes\n"
       "lpq cache time = 30\n";
  setting_line("server min protocol = %s", "samba3_min_proto");
  setting_line("server max protocol = %s", "samba3_max_proto");
  o += "vfs objects = streams_xattr\n"
       "printing = none\n"
       "load printers = No\n"
       "usershare allow guests = Yes\n";
  // Comparing four characters also takes in longer values such as "SMB3_11". Encryption is on
  // unless the setting is exactly "off", so an unset one means yes.
  if (!strncmp(nvram_safe_get("samba3_max_proto"), "SMB3", 4))
    o += nvram_match("samba3_encrypt", "off") ? "smb3 encryption = no\n" : "smb3 encryption = yes\n";
  for (auto &s : shares) {
    std::string valid;
    for (auto &name : s.users)
      if (is_user(users, name, SHARE_SMB)) valid += (valid.empty() ? " " : ", ") + name;
    // A private share without a valid SMB user is left out: an empty "valid users" list would
    // restrict nobody and open the share to every account.
    if (s.label.empty() || (!s.is_public && valid.empty())) continue;
    strappendf(o, "[%s]\ncomment = %s\n", s.label.c_str(), s.label.c_str());
    strappendf(o, "path = %s\n", share_dir(s.mountpoint, s.subdir).c_str());
    // Only the exact value "ro" makes a share read-only; anything else is written as writable.
    strappendf(o, "read only = %s\n", s.access == "ro" ? "yes" : "no");
    strappendf(o, "guest ok = %s\n", s.is_public ? "yes" : "no");
    if (!s.is_public) o += "valid users =" + valid + "\n";
    o += "force user = root\n";
  }
  return o;
}

// own_passwd_line finds this line again by comparing the whole text, so after a change here a line
// written earlier would no longer be recognised.
static const char kGuestLine[] = "nobody:*:65534:65534:nobody:/var:/bin/false";

// A line an earlier SMB start added: the guest line, or
// "<name>:*:<uid>:1000:<name>:/var:/bin/false" with uid 1000 or above.
static bool own_passwd_line(const std::string &line) {
  if (line == kGuestLine) return true;
  std::vector<std::string> f;
  size_t pos = 0;
  // Splits at each colon and keeps empty fields, so the field count below is exact.
  // "media:*:1000:1000:media:/var:/bin/false" gives seven fields and is recognised.
  for (;;) {
    size_t c = line.find(':', pos);
    f.push_back(line.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
    if (c == std::string::npos) break;
    pos = c + 1;
  }
  long uid;
  // The upper limit stays one below 65534, the guest's number. All fields have to fit, so a system
  // account that shares just some of them is kept.
  return f.size() == 7 && f[1] == "*" && f[3] == "1000" && f[4] == f[0] && f[5] == "/var" && f[6] == "/bin/false" &&
         parse_int_in(f[2].c_str(), 1000, 65533, &uid);
}

// Lines from an earlier start are taken out before the present accounts are added, so repeated
// starts do not pile up lines and removed users disappear. With no accounts, as in advanced mode,
// just the guest line is made sure of.
std::string build_etc_passwd(const std::string &current, const std::vector<smb_account> &accounts) {
  std::string o;
  std::set<std::string> names;
  size_t pos = 0;
  while (pos < current.size()) {
    size_t eol = current.find('\n', pos);
    std::string line = current.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? current.size() : eol + 1;
    if (line.empty() || own_passwd_line(line)) continue;
    names.insert(line.substr(0, line.find(':')));
    o += line + "\n";
  }
  if (!names.count("nobody")) o += std::string(kGuestLine) + "\n";
  for (auto &a : accounts) {
    // An existing system account wins over an SMB user of the same name. Names added in this loop
    // go into the set too, so a second user with the same name is logged and skipped.
    if (names.count(a.name)) {
      ov_logerr("samba3", "user %s: the system has an account of that name, not added to /etc/passwd\n",
                a.name.c_str());
      continue;
    }
    names.insert(a.name);
    strappendf(o, "%s:*:%d:1000:%s:/var:/bin/false\n", a.name.c_str(), a.uid, a.name.c_str());
  }
  return o;
}

// Registers name with the platform's password tool and the kernel server's
// user database (added, then updated when it was there already).
static void smb_register(const std::string &name, const std::string &password) {
  // The password is marked before it appears in the arguments of the three commands below. Their
  // results are not read: the add is expected to fail for a name the database already has, and the
  // update after it covers that case.
  run_mark_secret(password);
  const char *n = name.c_str(), *p = password.c_str();
  eval_va("smbpasswd", n, p);
  eval_va("ksmbd.adduser", "-a", n, "-p", p, "-i", "/tmp/smb.db");
  eval_va("ksmbd.adduser", "-u", n, "-p", p, "-i", "/tmp/smb.db");
}

// The account file the system reads (/etc/passwd may be a link to the
// file the account start writes).
static std::string passwd_path() {
  // realpath needs a buffer of PATH_MAX bytes, which is 4096 on Linux. Resolving the link first
  // means the write goes to the file it leads to.
  char real[4096];
  if (realpath("/etc/passwd", real)) return real;
  return "/etc/passwd";
}

int run_samba3_server() {
  static const char tag[] = "samba3";
  update_timezone();
  // txworkq is written and committed only when it is not 1 yet, so an ordinary restart causes no
  // commit. start_samba3 removes it again when SMB is switched off.
  if (!nvram_matchi("txworkq", 1)) {
    nvram_seti("txworkq", 1);
    nvram_async_commit();
  }
  start_mkfiles();
  bool advanced = nvram_matchi("samba3_advanced", 1);
  auto users = getsamba3users();
  std::vector<smb_account> accounts;
  // In advanced mode the list stays empty, and the step below then takes the lines of earlier
  // accounts out of the passwd file.
  if (!advanced) accounts = smb_accounts(users);
  {
    std::string path = passwd_path(), current;
    if (!read_file(path.c_str(), current)) current.clear();
    if (write_file(path.c_str(), build_etc_passwd(current, accounts), 0644) != 0)
      ov_logerr(tag, "cannot write %s\n", path.c_str());
  }
  // Parents stand before their children in the list, because the folders are made one at a time.
  for (const char *d : {"/var/samba", "/var/run", "/var/run/samba", "/var/cache", "/var/cache/samba"})
    make_dir(d, 0700);
  // The file is emptied at every start, so an entry for a user who has since been removed is not
  // carried over.
  if (write_file("/var/samba/smbpasswd", "", 0600) != 0) ov_logerr(tag, "cannot write /var/samba/smbpasswd\n");
  // The user database holds password hashes: owner-only before the tool
  // first writes it, and again after (it makes a new file 0740).
  if (!f_exists("/tmp/smb.db") && write_file("/tmp/smb.db", "", 0600) != 0)
    ov_logerr(tag, "cannot write /tmp/smb.db\n");
  std::string guest_pw = nvram_safe_get("samba3_guestpw");
  if (guest_pw.empty()) guest_pw = "guest";
  // The guest account "nobody" is registered in both modes; the configured users are added only
  // when the configuration is generated.
  smb_register("nobody", guest_pw);
  if (advanced) {
    if (write_nvram("/tmp/smb.conf", "samba3_conf") != 0) ov_logerr(tag, "cannot write /tmp/smb.conf\n");
  } else {
    for (auto &a : accounts) smb_register(a.name, a.password);
    if (write_file("/tmp/smb.conf", build_smb_conf(users, getsamba3shares()), 0644) != 0)
      return op_failed(tag, "start", "cannot write /tmp/smb.conf");
  }
  change_mode("/tmp/smb.db", 0600);
  // ksmbd relies on kernel crypto, and insmod, unlike modprobe, does not load what a module
  // depends on, so these go first. The list spans ARM and x86 variants, so some names do not apply
  // to a given device.
  insmod("oid_registry nls_base nls_utf8 crypto_hash crypto_null aead aead2 sha256_generic sha512_generic seqiv "
         "arc4 ecb hmac cmac md4 md5 gf128mul ctr ghash-generic gcm ccm libdes des_generic aes_generic aes-arm "
         "aes-arm-ce aes-arm-bs sha256-arm sha512-arm ghash-ce aes-ce-cipher aes-ce-ccm aes-ce-blk aes-neon-blk "
         "aes-i586 aes-x86_64 aesni-intel ghash-clmulni-intel sha256-ssse3 sha512-ssse3 sha256-mb sha512-mb "
         "libcrc32c asn1_decoder");
  std::string module = "ksmbd";
  // A module runs with full kernel rights, so the debug build has to pass script_trusted;
  // otherwise the plain ksmbd is loaded and the start goes on.
  if (nvram_matchi("module_testing", 1)) {
    static const char debug_module[] = "/jffs/modules_debug/ksmbd.ko";
    if (script_trusted(debug_module, false))
      module = debug_module;
    else
      ov_logerr(tag, "%s: not root's own file in a folder only root can change, loading ksmbd\n", debug_module);
  }
  long connlimit = setting_int(tag, "samba3_connlimit", 1, 65535, 16);
  // An empty setting is stored as 16, the same default that is handed to setting_int above.
  if (nvram_empty("samba3_connlimit")) nvram_seti("samba3_connlimit", 16);
  std::string param = strfmt("connlimit=%ld", connlimit);
  eval_va("insmod", module.c_str(), param.c_str());
  struct utsname un;
  if (uname(&un) == 0 && un.nodename[0]) {
    std::string wg = line_value(tag, "samba3_workgrp");
    // The workgroup is also empty here when line_value dropped it for a control byte.
    if (wg.empty()) wg = "WORKGROUP";
    std::string board = line_value(tag, "OV_BOARD"), version = line_value(tag, "os_version");
    // The announcement is a list of key:value pairs: a comma in a value
    // would add a pair.
    if (board.find(',') != std::string::npos) board.clear();
    if (version.find(',') != std::string::npos) version.clear();
    // wsdd2 refuses a pair without a value: an unknown model or version is
    // left out of the list.
    std::string about = "vendor:orvane";
    // With both values known the text has three pairs, as in "vendor:...,model:X,sku:Y"; each
    // unknown one is left out together with its comma.
    if (!board.empty()) about += ",model:" + board;
    if (!version.empty()) about += ",sku:" + version;
    log_eval_va("wsdd2", "-d", "-N", un.nodename, "-G", wg.c_str(), "-b", about.c_str());
  }
  // When a running ksmbd.mountd takes the reload the work is done; starting it again would put a
  // second one beside it.
  if (reload_process("ksmbd.mountd") == 0) return 0;
  char conf[64], db[64];
  getdefaultconfig(nullptr, conf, sizeof conf, "smb.conf");
  getdefaultconfig(nullptr, db, sizeof db, "smb.db");
  int st = log_eval_va("ksmbd.mountd", "-c", conf, "-u", db);
  if (st != 0) return op_failed(tag, "start", "ksmbd.mountd exited with status %d", st);
  return 0;
}

// With the service switched off, a start turns into a stop, so callers can use this after any
// change of the setting.
int start_samba3() {
  if (nvram_matchi("samba3_enable", 1)) return run_samba3_server();
  if (nvram_matchi("txworkq", 1)) {
    nvram_unset("txworkq");
    nvram_async_commit();
  }
  return service_call("samba3", "stop");
}

// A start rewrites the files and reloads a running ksmbd.mountd, so a restart needs no stop before
// it.
int restart_samba3() { return start_samba3(); }

// ---- FTP ------------------------------------------------------------------

static const char kFtpUsers[] = "/tmp/proftpd/users/";

// The RADIUS secret stands as one word of a directive: printable, no blank,
// no quote or backslash, 1 to 127 bytes.
static bool radius_secret_ok(const std::string &key) {
  // The bytes are compared as unsigned, so everything from 0x7f up is refused, UTF-8 letters
  // included.
  if (key.empty() || key.size() > 127) return false;
  for (unsigned char c : key)
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
  return true;
}

// Only the error field of the result counts when it is set: the checks run before any folder,
// account or configuration text is added. The hash function is passed in, so the plan does not
// depend on one way of hashing.
ftp_plan build_ftp_plan(const std::vector<share_user> &users, const std::vector<share> &shares,
                        std::string (*hash)(const std::string &)) {
  static const char tag[] = "ftpsrv";
  ftp_plan p;
  bool anon = nvram_matchi("proftpd_anon", 1);
  const char *addr = nvram_safe_get("lan_ipaddr");
  const char *port = nvram_safe_get("proftpd_port");
  // The parsers only check here, hence the null results; the setting's own text is what goes into
  // the configuration.
  if (!parse_ipv4(addr, nullptr)) {
    p.error = "lan_ipaddr: not an IPv4 address";
    return p;
  }
  if (!parse_port(port, nullptr)) {
    p.error = "proftpd_port: not a port";
    return p;
  }
  std::string anon_dir = nvram_safe_get("proftpd_anon_dir");
  // The folder is checked only when anonymous access is on, so a bad value left in the setting
  // does not stop the server otherwise.
  if (anon && (anon_dir.empty() || anon_dir[0] != '/' || !share_subdir_ok(anon_dir))) {
    p.error = "proftpd_anon_dir: not a plain absolute folder";
    return p;
  }
  // Any value other than empty or 0 turns RADIUS on.
  bool radius = !nvram_matchi("proftpd_rad", 0) && !nvram_empty("proftpd_rad");
  std::string rad_ip = nvram_safe_get("proftpd_authserverip"), key = nvram_safe_get("proftpd_sharedkey");
  const char *auth_port = nvram_safe_get("proftpd_authserverport");
  const char *acct_port = nvram_safe_get("proftpd_acctserverport");
  if (radius) {
    if (!parse_ipv4(rad_ip.c_str(), nullptr)) p.error = "proftpd_authserverip: not an IPv4 address";
    else if (!parse_port(auth_port, nullptr)) p.error = "proftpd_authserverport: not a port";
    else if (!parse_port(acct_port, nullptr)) p.error = "proftpd_acctserverport: not a port";
    else if (!radius_secret_ok(key))
      p.error = "proftpd_sharedkey: not one word of printable characters";
    if (!p.error.empty()) return p;
  }
  for (auto &u : users) {
    if (u.name.empty() || !(u.access & SHARE_FTP)) continue;
    // The anonymous account is written below under the name "ftp"; a user of that name would give
    // the file two entries for it.
    if (anon && u.name == "ftp") {
      ov_logerr(tag, "user ftp: the anonymous account has that name, left out\n");
      continue;
    }
    std::string home = kFtpUsers + u.name;
    p.dirs.push_back(home);
    // Every FTP user gets user and group number 0, which is why the configuration sets RootLogin
    // on. What a user may change is decided by the Limit blocks instead of by file ownership.
    strappendf(p.passwd, "%s:%s:0:0:Ftp User,,,:%s:/bin/sh\n", u.name.c_str(), hash(u.password).c_str(),
               home.c_str());
  }
  // "x" is not the hash of any password, so this account cannot log in with one; the Anonymous
  // block below refers to it by name.
  if (anon) p.passwd += "ftp:x:0:0:Ftp Anon,,,:/tmp/root:/bin/sh\n";
  std::string &o = p.conf;
  strappendf(o,
             "ServerName      ORVANE\n"
             "DefaultAddress  %s\n"
             "ServerType      standalone\n"
             "DefaultServer   on\n"
             "ScoreboardFile  /tmp/proftpd/etc/proftpd.scoreboard\n"
             "Port            %s\n",
             addr, port);
  // Writing is denied for the whole server here, and a share with "rw" access allows it again in
  // its own Directory block. DefaultRoot ~ locks users into their home, so shares have to be
  // mounted below it.
  o += "Umask           022\n"
       "MaxInstances    10\n"
       "MaxLoginAttempts 3\n"
       "User            root\n"
       "Group           root\n"
       "UseReverseDNS   off\n"
       "RootLogin       on\n"
       "AllowOverwrite  on\n"
       "AllowRetrieveRestart  on\n"
       "AllowStoreRestart  on\n"
       "<Limit WRITE>\n"
       "  DenyAll\n"
       "</Limit>\n"
       "<Limit SITE_CHMOD>\n"
       "  DenyAll\n"
       "</Limit>\n"
       "DelayEngine     off\n"
       "WtmpLog         off\n"
       "DefaultRoot     ~\n";
  for (auto &s : shares) {
    std::vector<std::string> ftp_users;
    // The test matches the one that made the homes above: a user left out there must not get a
    // mount here.
    for (auto &name : s.users)
      if (is_user(users, name, SHARE_FTP) && !(anon && name == "ftp")) ftp_users.push_back(name);
    if (ftp_users.empty()) continue;
    strappendf(o, "<Directory      \"~/%s\">\n", s.label.c_str());
    if (s.access == "rw") o += "  <Limit WRITE>\n    AllowAll\n  </Limit>\n";
    o += "</Directory>\n";
    for (auto &name : ftp_users) {
      // User "media" and share "disk" give "/tmp/proftpd/users/media/disk", which is the "~/disk"
      // of the Directory block. The home is already in p.dirs, ahead of this folder.
      std::string target = kFtpUsers + name + "/" + s.label;
      p.dirs.push_back(target);
      p.binds.emplace_back(share_dir(s.mountpoint, s.subdir), target);
    }
  }
  if (!radius) {
    o += "AuthUserFile\t/tmp/proftpd/etc/passwd\n";
  } else {
    // Marks that the configuration text carries the shared key.
    p.secret = true;
    o += "AuthOrder mod_radius.c\nRadiusEngine\ton\n";
    // The key stands between two other words of the directive. A blank in it would split it and
    // push the 5 out of its place, which radius_secret_ok rules out.
    strappendf(o, "RadiusAuthServer\t%s:%s\t%s 5\n", rad_ip.c_str(), auth_port, key.c_str());
    strappendf(o, "RadiusAcctServer\t%s:%s\t%s 5\n", rad_ip.c_str(), acct_port, key.c_str());
    o += "RadiusUserInfo 0 0 /mnt /bin/false\n";
  }
  if (anon)
    strappendf(o,
               "<Anonymous      \"%s\">\n"
               "User           ftp\n"
               "Group          root\n"
               "UserAlias      anonymous ftp\n"
               "</Anonymous>\n",
               anon_dir.c_str());
  return p;
}

static std::string zencrypt_string(const std::string &pw) {
  char buf[128];
  const char *h = zencrypt(pw.c_str(), buf, sizeof buf);
  // When hashing fails the field becomes "*", which no password hashes to, so the account exists
  // but cannot log in with a password.
  return h ? h : "*";
}

int start_ftpsrv() {
  static const char tag[] = "ftpsrv";
  if (!nvram_matchi("proftpd_enable", 1)) return service_call("ftpsrv", "stop");
  for (const char *d : {"/tmp/proftpd", "/tmp/proftpd/etc", "/tmp/proftpd/var"}) make_dir(d, 0700);
  make_dir("/tmp/proftpd/users", 0755);
  // The user homes and bind targets are made below these: a folder someone
  // else made or can change would let them place links there.
  if (!dry_run() && (!dir_path_trusted("/tmp/proftpd/etc") || !dir_path_trusted("/tmp/proftpd/users")))
    return op_failed(tag, "start", "/tmp/proftpd is not root's own folder, nothing changed");
  ftp_plan p = build_ftp_plan(getsamba3users(), getsamba3shares(), zencrypt_string);
  if (!p.error.empty()) return op_failed(tag, "start", "%s, nothing changed", p.error.c_str());
  // The bind mounts further down need their target folders, so these are made first.
  for (auto &d : p.dirs) eval_va("mkdir", "-p", d.c_str());
  // proftpd refuses a user file others can read.
  if (write_file("/tmp/proftpd/etc/passwd", p.passwd, 0660) != 0)
    return op_failed(tag, "start", "cannot write /tmp/proftpd/etc/passwd");
  for (auto &b : p.binds) eval_va("mount", "--bind", b.first.c_str(), b.second.c_str());
  // The new configuration is tested by proftpd itself before it counts as installed. It can name
  // the user file, so that file is written earlier; a failed test ends the start before the
  // running server is reloaded.
  if (install_checked(tag, "/tmp/proftpd/etc/proftpd.conf", p.conf, 0600,
                      {"proftpd", "-t", "-c", CHECKED_FILE}) != 0)
    return 1;
  if (reload_process("proftpd") != 0) {
    // The mask 0x2 ties the server to the second CPU. Where that fails, for instance on a
    // single-core device or without taskset, it is started without the tie.
    if (eval_va("/usr/bin/taskset", "0x2", "proftpd") != 0) eval_va("proftpd");
    // Success is judged by whether a process is there, not by the exit status of the commands
    // above.
    if (pidof("proftpd") > 0)
      ov_loginfo("proftpd", "server successfully started\n");
    else
      return op_failed(tag, "start", "proftpd is not running after its start");
  }
  // The reason is stored first, so it is in place when run_rc_usb starts.
  nvram_set("usb_reason", "proftp_start");
  eval_va("service", "run_rc_usb", "start");
  return 0;
}

int restart_ftpsrv() { return start_ftpsrv(); }

// ---- DLNA -----------------------------------------------------------------

std::string dlna_db_dir(bool jffs_is_mounted, unsigned long long jffs_free) {
  // The limit is 128 MiB and has to be exceeded: exactly 134217728 free bytes still give "", and
  // the database then stays off /jffs.
  return jffs_is_mounted && jffs_free > 134217728ULL ? "/jffs/minidlna" : "";
}

std::string build_minidlna_conf(const std::vector<media_share> &shares, const std::string &db_dir) {
  std::string o;
  if (!db_dir.empty()) o += "db_dir=" + db_dir + "\n";
  o += "port=8200\nnetwork_interface=br0\n";
  for (auto &m : shares) {
    // A share without any of the three media kinds is skipped; its line would otherwise begin with
    // an empty kind. Video and audio together give "media_dir=VA," and the folder.
    if (m.mountpoint.empty() || !(m.types & 7)) continue;
    strappendf(o, "media_dir=%s%s%s,%s\n", (m.types & MEDIA_VIDEO) ? "V" : "", (m.types & MEDIA_AUDIO) ? "A" : "",
               (m.types & MEDIA_PICTURES) ? "P" : "", share_dir(m.mountpoint, m.subdir).c_str());
  }
  std::string name = line_value("dlna", "router_name");
  o += "friendly_name=" + name + "\n";
  if (nvram_matchi("dlna_thumb", 1))
    o += "album_art_names=Cover.jpg/cover.jpg/AlbumArtSmall.jpg/albumartsmall.jpg/AlbumArt.jpg/albumart.jpg/"
         "Album.jpg/album.jpg/Folder.jpg/folder.jpg/Thumb.jpg/thumb.jpg\n";
  o += nvram_matchi("dlna_merge", 1) ? "merge_media_dirs=yes\n" : "merge_media_dirs=no\n";
  o += nvram_matchi("dlna_subtitles", 1) ? "enable_subtitles=yes\n" : "enable_subtitles=no\n";
  if (nvram_matchi("dlna_no_art", 1)) o += "no_album_art=yes\n";
  o += nvram_matchi("dlna_metadata", 1) ? "keep_metadata=yes\nkeep_metadata_with_media=yes\n"
                                        : "keep_metadata=no\nkeep_metadata_with_media=no\n";
  o += "inotify=yes\n"
       "enable_tivo=no\n"
       "strict_dlna=no\n"
       "root_container=B\n"
       "max_connections=10\n"
       "notify_interval=300\n"
       "serial=12345678\n"
       "model_number=AllShare1.0\n";
  return o;
}

int start_dlna() {
  static const char tag[] = "dlna";
  // The server is stopped in every case, so switching the setting off and starting again is enough
  // to end it. It also means the database files below are not removed under a running server.
  service_call("dlna", "stop");
  if (!nvram_matchi("dlna_enable", 1)) return 0;
  make_dir("/tmp/db", 0700);
  std::string db_dir = dlna_db_dir(jffs_mounted(), freediskSpace("/jffs"));
  if (!db_dir.empty()) {
    make_dir("/jffs/minidlna", 0700);
    if (nvram_matchi("dlna_cleandb", 1)) {
      remove_file("/jffs/minidlna/files.db");
      // The request to clean the database holds for one start; setting it back to 0 lets the next
      // start keep the files.
      nvram_seti("dlna_cleandb", 0);
    }
  } else {
    // Without room on /jffs the database in /tmp/db is dropped at each start and built anew.
    remove_file("/tmp/db/files.db");
  }
  char path[64];
  getdefaultconfig("dlna", path, sizeof path, "minidlna.conf");
  if (write_file(path, build_minidlna_conf(getdlnashares(), db_dir), 0644) != 0)
    return op_failed(tag, "start", "cannot write %s", path);
  return start_daemon_checked(tag, "minidlna", "-f", path);
}

int start_dlna_rescan() {
  // Both settings have to be exactly "1"; otherwise nothing runs. The result is 0 either way, so a
  // failed rescan is not reported to the caller.
  if (!nvram_match("dlna_enable", "1") || !nvram_match("dlna_rescan", "1")) return 0;
  ov_loginfo("minidlna", "Start rescan of folders\n");
  eval_va("minidlna", "-P", "/var/run/minidlna/minidlna.pid", "-U");
  return 0;
}
