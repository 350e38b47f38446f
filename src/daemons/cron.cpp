/*
 * Turns the scheduling settings into job files, writes them to /tmp/cron.d and starts cron.
 * start_cron adds the daemon's account if needed, stops the old cron and clears the optional job
 * files; build_cron_files then returns names and contents without writing them. The user's own job
 * files are copied last and so replace a generated file of the same name. Time fields from the
 * settings pass parse_cron_field before they reach a job line, while the text of cron_jobs is
 * taken as it stands.
 */
#include "daemons/cron.h"

#include <glob.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "daemons/admin.h"
#include "daemons/simple_stops.h"
#include "kit/lifecycle.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"

static const char kTag[] = "cron";
static const char kDir[] = "/tmp/cron.d";
// The hosted hotspot operator's check-in server.
static const char kHotssServer[] = "https://checkin.hotspot-service.net";

// At most two characters and no minus sign: 59 can pass, while 100 and 007 fail on length whatever
// the range.
static bool num_in(const std::string &s, int lo, int hi, int *out) {
  long v;
  if (s.empty() || s.size() > 2 || !parse_int_in(s.c_str(), lo, hi, &v) || s[0] == '-') return false;
  *out = int(v);
  return true;
}

// Each comma item is split into a base and an optional step and checked on its own. "1-5/2,30" for
// 0 to 59 gives base 1-5 with step 2, then base 30 without a step, and passes.
bool parse_cron_field(const char *text, int lo, int hi) {
  if (!text || !*text) return false;
  std::string t = text;
  size_t pos = 0;
  while (true) {
    size_t comma = t.find(',', pos);
    // A leading, doubled or trailing comma gives an empty item, which fails below as a number.
    std::string item = t.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    std::string base = item, step;
    if (size_t sl = item.find('/'); sl != std::string::npos) {
      base = item.substr(0, sl);
      step = item.substr(sl + 1);
      int n;
      // A slash with nothing after it fails here, so further down an empty step means there was no
      // slash.
      if (!num_in(step, 1, hi, &n)) return false;
    }
    if (base == "*") {
      // every value
    } else if (size_t dash = base.find('-'); dash != std::string::npos) {
      // A range cannot wrap: hours over midnight are written 22-23,0-2, as 22-2 is refused.
      int a, b;
      if (!num_in(base.substr(0, dash), lo, hi, &a) || !num_in(base.substr(dash + 1), lo, hi, &b) || a > b)
        return false;
    } else {
      int a;
      // A step needs '*' or a range to count through, so 5/10 is refused.
      if (!num_in(base, lo, hi, &a) || !step.empty()) return false;
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

std::string url_escape(const std::string &s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps bytes above 127 positive, for isalnum and for the table index. '/' is 0x2F
  // and becomes %2F.
  for (unsigned char c : s) {
    if (isalnum(c) || c == '.' || c == '_' || c == '~' || c == '-') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

static std::string replace_all(std::string s, char from, char to) {
  for (char &c : s)
    if (c == from) c = to;
  return s;
}

static bool field(const char *key, int lo, int hi) {
  if (parse_cron_field(nvram_safe_get(key), lo, hi)) return true;
  ov_logerr(kTag, "%s: not a cron time field, job left out\n", key);
  return false;
}

std::vector<std::pair<std::string, std::string>> build_cron_files(const cron_env &env) {
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back("check_ps", "*/2 * * * * root /sbin/check_ps\n");
  if (nvram_matchi("reconnect_enable", 1) && field("reconnect_minutes", 0, 59) && field("reconnect_hours", 0, 23))
    files.emplace_back("pppoe_reconnect", std::string(nvram_safe_get("reconnect_minutes")) + " " +
                                              nvram_safe_get("reconnect_hours") +
                                              " * * * root /sbin/service wan_redial start\n");
  // Both 0 and 7 mean Sunday to cron, hence the range up to 7. The ';' in the job lets the reboot
  // follow whatever the first command returns.
  if (nvram_matchi("schedule_enable", 1) && nvram_matchi("schedule_hour_time", 2) && field("schedule_minutes", 0, 59) &&
      field("schedule_hours", 0, 23) && field("schedule_weekdays", 0, 7))
    files.emplace_back("check_schedules", std::string(nvram_safe_get("schedule_minutes")) + " " +
                                              nvram_safe_get("schedule_hours") + " * * " +
                                              nvram_safe_get("schedule_weekdays") +
                                              " root /sbin/service run_rc_shutdown start; /sbin/reboot\n");
  if (nvram_default_matchi("enable_jffs2", 1, 0)) {
    std::string t;
    if (nvram_matchi("pppoeserver_enabled", 1))
      t += "1 0,12 * * * root /bin/cp /tmp/pppoe_peer.db /jffs/etc/freeradius/\n";
    if (nvram_matchi("pptpd_enable", 1)) t += "1 0,12 * * * root /bin/cp /tmp/pptp_peer.db /jffs/etc/freeradius/\n";
    files.emplace_back("ppp_peer_backup", t);
  }
  const char *jobs = nvram_safe_get("cron_jobs");
  if (*jobs) {
    std::string j = jobs;
    // cron wants a line break after the last line of a file, and the setting may lack one.
    if (j.back() != '\n') j += '\n';
    files.emplace_back("cron_jobs", j);
  }
  if (nvram_matchi("hotss_enable", 1)) {
    std::string nasid = std::string(nvram_safe_get("hotss_operatorid")) + "_" + nvram_safe_get("hotss_locationid");
    // ':' becomes '-' before the escaping, so a MAC goes out as 00-11-22 and not as 00%3A11%3A22.
    std::string url = std::string(kHotssServer) + "/up.php?mac=" + url_escape(replace_all(env.wl_mac, ':', '-')) +
                      "&nasid=" + url_escape(nasid) + "&os_date=" + url_escape(replace_all(env.os_date, ' ', '-')) +
                      "&install=2&uptime=" + url_escape(env.uptime);
    // Every value is escaped, so the single quotes hold the whole URL; cron
    // reads a bare '%' as a line break, so each one is escaped for it.
    std::string cmd_url;
    for (char ch : url) {
      if (ch == '%') cmd_url += '\\';
      cmd_url += ch;
    }
    url = cmd_url;
    // Hourly, first about three minutes after this start: at minute 58, (58 + 3) % 60 gives 1. The
    // uptime in the URL stays the one read at the start.
    files.emplace_back("hotss_checkalive", std::to_string((env.minute + 3) % 60) +
                                               " * * * * root /usr/bin/wget -q -O /tmp/lastup.html '" + url + "'\n");
  }
  files.emplace_back("fscheck", "0 3 1 * * root /sbin/service fscheck main\n");
  return files;
}

static cron_env current_cron_env() {
  cron_env env;
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  env.minute = tm.tm_min;
  env.wl_mac = nvram_safe_get("wl0_hwaddr");
  env.os_date = nvram_safe_get("os_date");
  std::string up;
  if (read_file("/proc/uptime", up)) {
    // A line break left here would go into the URL as %0A.
    if (!up.empty() && up.back() == '\n') up.pop_back();
    env.uptime = up;
  }
  return env;
}

int start_cron() {
  if (nvram_match("cron_enable", "0")) return 0;
  // cron wants its account. "/etc/passwd" is a link to the account file
  // this program writes: the line goes into that file (appending to the
  // link's name would replace it with a file of this one line).
  char real[PATH_MAX];
  std::string pw;
  // Only these two targets are edited. The account is looked for after a line break and, with
  // rfind at 0, at the very start of the file, so a later start does not add it twice.
  if (realpath("/etc/passwd", real) && (!strcmp(real, "/tmp/etc/passwd") || !strcmp(real, "/etc/passwd")) &&
      read_file(real, pw) && pw.find("\ncrontabs:") == std::string::npos && pw.rfind("crontabs:", 0) != 0)
    if (append_file(real, "crontabs:*:0:0:Contab User,,,:/var:/bin/false\n", 0644) != 0)
      ov_logerr(kTag, "cannot add the crontabs account to %s\n", real);
  stop_cron();
  update_timezone();
  struct stat st;
  if (stat("/var/spool", &st) != 0) {
    make_dir("/var/spool", 0700);
    make_dir("/var/spool/cron", 0700);
  }
  make_dir(kDir, 0700);
  // These jobs depend on settings, so one that is now off must not leave its old file behind.
  // check_ps and fscheck are rewritten every time.
  for (const char *n : {"pppoe_reconnect", "check_schedules", "ppp_peer_backup", "cron_jobs", "hotss_checkalive"})
    remove_file((std::string(kDir) + "/" + n).c_str());
  for (auto &f : build_cron_files(current_cron_env()))
    if (write_file((std::string(kDir) + "/" + f.first).c_str(), f.second, 0644) != 0)
      ov_logerr(kTag, "cannot write %s/%s\n", kDir, f.first.c_str());
  // The user's job files, expanded here: later directories win.
  for (const char *pat : {"/tmp/mycron.d/*", "/jffs/mycron.d/*", "/mmc/mycron.d/*"}) {
    glob_t g;
    // glob returns nonzero when nothing matches, and the pattern is then skipped.
    if (glob(pat, 0, nullptr, &g) == 0)
      for (size_t i = 0; i < g.gl_pathc; ++i) eval_va("cp", "-af", "--", g.gl_pathv[i], "/tmp/cron.d/");
    globfree(&g);
  }
  return start_daemon_checked("cron", "cron");
}
