/*
 * Turns the syslog settings into a syslogd command line and starts it, then klogd; a remote host
 * that fails the check is logged and dropped, so local logging still starts.
 */
#include "daemons/syslog.h"

#include <cstring>

#include "daemons/admin.h"
#include "daemons/simple_stops.h"
#include "kit/lifecycle.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"

static const char kTag[] = "syslog";

bool parse_log_host(const char *text) {
  if (!text || !*text) return false;
  std::string t = text;
  size_t colon = t.rfind(':');
  std::string host = t.substr(0, colon);
  if (colon != std::string::npos && !parse_port(t.c_str() + colon + 1, nullptr)) return false;
  return parse_ipv4(host.c_str(), nullptr) || parse_host_name(host.c_str());
}

std::vector<std::string> build_syslogd_argv(bool flash_log) {
  std::vector<std::string> argv = {"syslogd", "-Z", "-L"};
  const char *rem = nvram_safe_get("syslogd_rem_ip");
  if (*rem) {
    if (parse_log_host(rem))
      argv.insert(argv.end(), {"-R", rem});
    else
      ov_logerr(kTag, "syslogd_rem_ip: not a host[:port], no remote logging\n");
  }
  if (flash_log) argv.insert(argv.end(), {"-O", "/jffs/log/messages"});
  return argv;
}

int start_syslog() {
  stop_syslog();
  // Tested after the stop, so switching the setting to "0" also ends a running syslogd.
  if (nvram_match("syslogd_enable", "0")) return 0;
  update_timezone();
  bool flash = false;
  if (nvram_matchi("syslogd_jffs2", 1) && !nvram_matchi("flash_active", 1)) {
    make_dir("/jffs/log", 0700);
    // Must come before write_file, which would empty the last log; one older log is kept.
    eval_va("mv", "-f", "/jffs/log/messages", "/jffs/log/messages.old");
    flash = write_file("/jffs/log/messages", "", 0600) == 0;
  }
  std::vector<std::string> argv = build_syslogd_argv(flash);
  // These pointers borrow from argv's strings, so argv must stay unchanged until the daemon is
  // started.
  std::vector<const char *> a;
  for (auto &s : argv) a.push_back(s.c_str());
  a.push_back(nullptr);
  int rc = start_daemon_checked_argv("syslog", a.data());
  if (!nvram_match("klogd_enable", "0")) log_eval_va("klogd");
  return rc;
}
