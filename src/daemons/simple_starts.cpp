#include "daemons/simple_starts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemons/simple_stops.h"
#include "network/network.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"
#include "platform/values.h"
#include "platform/file.h"
#include "platform/sysfs.h"

static const char default_hostname[] = "orvane";

// The router's host name from "router_name" and its domain from
// "wan_domain". A value that is no host name is not set: the host name
// falls back to the default, the domain stays as it is.
int start_hostname() {
  const char *name = nvram_safe_get("router_name");
  if (!*name) {
    name = default_hostname;
  } else if (!parse_host_name(name)) {
    ov_logerr("hostname", "router_name: not a valid host name, using \"%s\"\n", default_hostname);
    name = default_hostname;
  }
  if (set_host_name(name) != 0) {
    ov_logerr("hostname", "cannot set the host name: %s\n", strerror(errno));
    if (name != default_hostname && set_host_name(default_hostname) != 0)
      ov_logerr("hostname", "cannot set the host name: %s\n", strerror(errno));
  }
  const char *domain = nvram_safe_get("wan_domain");
  if (*domain) {
    if (!parse_host_name(domain))
      ov_logerr("hostname", "wan_domain: not a valid domain name, not set\n");
    else if (set_domain_name(domain) != 0)
      ov_logerr("hostname", "cannot set the domain name: %s\n", strerror(errno));
  }
  return 0;
}

int start_resetbutton() {
  log_eval_va("resetbutton");
  return 0;
}

int start_iptqueue() {
  if (nvram_matchi("iptqueue_enable", 0)) return 0;
  log_eval_va("iptqueue");
  return 0;
}

int start_process_monitor() {
  if (nvram_matchi("pmonitor_enable", 0)) return 0;
  log_eval_va("process_monitor");
  return 0;
}

int start_notifier() {
  if (!nvram_matchi("warn_enabled", 1)) return 0;
  log_eval_va("notifier");
  return 0;
}

int start_watchdog() {
  if (nvram_matchi("disable_watchdog", 1)) return 0;
  log_eval_va("watchdog");
  return 0;
}

int start_wland() {
  stop_wland();
  log_eval_va("wland");
  return 0;
}

int start_nstxd() {
  if (!nvram_matchi("nstxd_enable", 1)) return 0;
  stop_nstxd();
  log_eval_va("nstxd");
  return 0;
}

int start_wol() {
  stop_wol();
  if (nvram_matchi("wol_enable", 0)) return 0;
  log_eval_va("wol");
  return 0;
}

int start_lltd() {
  stop_lltd();
  if (nvram_matchi("lltd_enabled", 0)) return 0;
  const char *lan = nvram_safe_get("lan_ifname");
  if (!parse_ifname(lan)) {
    ov_logerr("lltd", "lan_ifname: not an interface name, lld2d not started\n");
    return 0;
  }
  log_eval_va("lld2d", lan);
  return 0;
}

// The redial daemon watches the PPP link and dials again when it drops. It
// runs under the name "redial" through a link in /tmp/ppp, and stays in the
// background.
int start_redial() {
  if (pidof("redial") > 0) stop_redial();
  const char *period = nvram_safe_get("ppp_redialperiod");
  if (!parse_count(period, 9, 0, 999999999, nullptr)) {
    ov_logerr("ppp_redial", "ppp_redialperiod: not a number of seconds, redial not started\n");
    return 0;
  }
  if (!ppp_dir_ready("ppp_redial")) return 0;
  static const char link_path[] = "/tmp/ppp/redial";
  if (remove_file(link_path) != 0 && errno != ENOENT)
    ov_logerr("ppp_redial", "cannot remove %s: %s\n", link_path, strerror(errno));
  if (make_symlink("/sbin/redial", link_path) != 0)
    ov_logerr("ppp_redial", "cannot link %s: %s\n", link_path, strerror(errno));
  const char *argv[] = {link_path, period, nullptr};
  pid_t pid = 0;
  ov_logstart("ppp_redial", _evalpid(argv, nullptr, 0, &pid));
  return 0;
}

int start_zabbix() {
  if (!nvram_matchi("zabbix_enable", 1)) return 0;
  if (pidof("zabbix_agentd") > 0) return 0;
  ov_logstart("zabbix", eval_va("sh", "/etc/config/zabbix.startup"));
  return 0;
}

int start_radio_timer() {
  if (nvram_matchi("radio0_timer_enable", 0) && nvram_matchi("radio1_timer_enable", 0) &&
      nvram_matchi("radio2_timer_enable", 0))
    return 0;
  if (nvram_match("wlan0_net_mode", "disabled") && nvram_match("wlan1_net_mode", "disabled") &&
      nvram_match("wlan2_net_mode", "disabled"))
    return 0;
  log_eval_va("radio_timer");
  return 0;
}
