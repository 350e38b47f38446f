/*
 * Turns nvram settings into running daemons: a function tests its service's switch, where it has
 * one, and hands the program to start_daemon_checked, whose result goes back to the caller. A
 * service that is switched off returns 0, the same as success. Some functions first call the
 * matching stop from simple_stops, so a repeated start replaces the daemon; whether that call
 * stands before or after the switch test decides if a disabled service is also brought down.
 */
#include "daemons/simple_starts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemons/simple_stops.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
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
    // Saved before the second attempt, which can overwrite errno; both messages report the first
    // failure.
    int err = errno;
    // Compares addresses, not text: it asks whether the default was the name just tried, in which
    // case a retry is pointless.
    if (name == default_hostname || set_host_name(default_hostname) != 0)
      return op_failed("hostname", "start", "cannot set the host name: %s", strerror(err));
    ov_logerr("hostname", "cannot set the host name \"%s\": %s, \"%s\" set\n", name, strerror(err), default_hostname);
  }
  const char *domain = nvram_safe_get("wan_domain");
  if (*domain) {
    // A malformed domain is logged and the start still returns 0; a valid one that cannot be set
    // fails it.
    if (!parse_host_name(domain))
      ov_logerr("hostname", "wan_domain: not a valid domain name, not set\n");
    else if (set_domain_name(domain) != 0)
      return op_failed("hostname", "start", "cannot set the domain name: %s", strerror(errno));
  }
  return 0;
}

int start_resetbutton() { return start_daemon_checked("resetbutton", "resetbutton"); }

int start_iptqueue() {
  // Tests for 0, so a value of 2 still starts the daemon; start_notifier needs exactly 1.
  if (nvram_matchi("iptqueue_enable", 0)) return 0;
  return start_daemon_checked("iptqueue", "iptqueue");
}

int start_process_monitor() {
  if (nvram_matchi("pmonitor_enable", 0)) return 0;
  return start_daemon_checked("process_monitor", "process_monitor");
}

int start_notifier() {
  if (!nvram_matchi("warn_enabled", 1)) return 0;
  return start_daemon_checked("notifier", "notifier");
}

int start_watchdog() {
  if (nvram_matchi("disable_watchdog", 1)) return 0;
  return start_daemon_checked("watchdog", "watchdog");
}

int start_wland() {
  stop_wland();
  return start_daemon_checked("wland", "wland");
}

int start_nstxd() {
  if (!nvram_matchi("nstxd_enable", 1)) return 0;
  // Reached only when enabled: with the switch off, a running nstxd is left alone.
  stop_nstxd();
  return start_daemon_checked("nstxd", "nstxd");
}

int start_wol() {
  // Ahead of the switch test, so a start with wol_enable at 0 also ends a running daemon.
  stop_wol();
  if (nvram_matchi("wol_enable", 0)) return 0;
  return start_daemon_checked("wol", "wol");
}

int start_lltd() {
  stop_lltd();
  if (nvram_matchi("lltd_enabled", 0)) return 0;
  const char *lan = nvram_safe_get("lan_ifname");
  if (!parse_ifname(lan)) return op_failed("lltd", "start", "lan_ifname: not an interface name, lld2d not started");
  return start_daemon_checked("lltd", "lld2d", lan);
}

// The redial daemon watches the PPP link and dials again when it drops. It
// runs under the name "redial" through a link in /tmp/ppp, and stays in the
// background.
int start_redial() {
  // The old daemon goes before the period is checked, so a bad ppp_redialperiod leaves none
  // running.
  if (pidof("redial") > 0) stop_redial();
  const char *period = nvram_safe_get("ppp_redialperiod");
  if (!parse_count(period, 9, 0, 999999999, nullptr))
    return op_failed("redial", "start", "ppp_redialperiod: not a number of seconds, redial not started");
  if (!ppp_dir_ready("ppp_redial")) return op_failed("redial", "start", "/tmp/ppp cannot be made, redial not started");
  static const char link_path[] = "/tmp/ppp/redial";
  // A missing link is the normal first run. Other errors are only logged here, because making the
  // link then decides whether the start fails.
  if (remove_file(link_path) != 0 && errno != ENOENT)
    ov_logerr("ppp_redial", "cannot remove %s: %s\n", link_path, strerror(errno));
  if (make_symlink("/sbin/redial", link_path) != 0)
    return op_failed("redial", "start", "cannot link %s: %s", link_path, strerror(errno));
  const char *argv[] = {link_path, period, nullptr};
  int failed = start_background_checked("redial", argv);
  ov_logstart("ppp_redial", failed);
  return failed;
}

int start_zabbix() {
  if (!nvram_matchi("zabbix_enable", 1)) return 0;
  // An agent that already runs counts as started, and the startup script is not run twice.
  if (pidof("zabbix_agentd") > 0) return 0;
  int status = eval_va("sh", "/etc/config/zabbix.startup");
  ov_logstart("zabbix", status);
  if (status != 0) return op_failed("zabbix", "start", "/etc/config/zabbix.startup exited with status %d", status);
  return 0;
}

int start_radio_timer() {
  // One timer that is not 0 is enough to go on, and likewise one radio that is not disabled below.
  if (nvram_matchi("radio0_timer_enable", 0) && nvram_matchi("radio1_timer_enable", 0) &&
      nvram_matchi("radio2_timer_enable", 0))
    return 0;
  if (nvram_match("wlan0_net_mode", "disabled") && nvram_match("wlan1_net_mode", "disabled") &&
      nvram_match("wlan2_net_mode", "disabled"))
    return 0;
  return start_daemon_checked("radio_timer", "radio_timer");
}
