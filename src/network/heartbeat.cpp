/*
 * Logs in to the heartbeat ISP through the external bpalogin client. The boot and redial entries
 * act only when "wan_proto" is "heartbeat" and differ in the flag they pass to the login. The
 * login picks a server, writes the configuration file and then starts bpalogin on it. That file
 * names the programs hb_connect and hb_disconnect, whose handlers finish the WAN set-up after a
 * login and take it down after a logout. The settings store and the files under "/tmp" are what
 * the two halves share.
 */
#include "network/heartbeat.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kit/call.h"
#include "network/wan.h"
#include "network/wan_done.h"
#include "network/wanface.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"

static bool is_proto(const char *p) { return nvram_match("wan_proto", p); }

int start_heartbeat_boot() {
  if (is_proto("heartbeat")) start_heartbeat_login(0);
  return 0;
}

int start_heartbeat_redial() {
  if (is_proto("heartbeat")) start_heartbeat_login(1);
  return 0;
}

// The heartbeat ISP's regional login domains: a lease in one of them logs
// in at "sm-server" of that domain.
static const char hb_domains[][17] = {
    "nsw.hb-login.net", "vic.hb-login.net", "qld.hb-login.net", "sa.hb-login.net", "wa.hb-login.net",
};

bool build_bpalogin_conf(const char *server, const char *domain, const char *user, const char *passwd,
                         std::string &out) {
  if (!cfg_value_ok(server, " ") || !cfg_value_ok(domain, " ") || !cfg_value_ok(user) || !cfg_value_ok(passwd))
    return false;
  // Cleared only after all four values have passed, so a refused value leaves the caller's string
  // as it was.
  out.clear();
  strappendf(out, "username %s\n", user);
  strappendf(out, "password %s\n", passwd);
  strappendf(out, "authserver %s\n", server);
  // The domain is empty when the server comes from "hb_server_ip" or is the gateway, and the line
  // is then left out.
  if (*domain) strappendf(out, "authdomain %s\n", domain);
  out += "localport 5050\n"
         "logging syslog\n"
         "debuglevel 2\n"
         "minheartbeatinterval 60\n"
         "maxheartbeatinterval 420\n"
         "connectedprog hb_connect\n"
         "disconnectedprog hb_disconnect\n";
  return true;
}

// The server is taken from "hb_server_ip", else from the lease's domain, else from the WAN
// gateway.
void start_heartbeat_login(int redial) {
  const char *hb_ip = nvram_safe_get("hb_server_ip");
  const char *lease_domain = nvram_safe_get("wan_get_domain");
  openlog("heartbeat", LOG_PID, LOG_DAEMON);
  syslog(LOG_DEBUG, "hb_server_ip[%s] wan_get_domain[%s]\n", parse_ipv4(hb_ip, nullptr) ? hb_ip : "",
         parse_host_name(lease_domain) ? lease_domain : "");
  char server[20] = "";
  char domain[80] = "";
  if (*hb_ip && strcmp(hb_ip, "0.0.0.0") != 0 && (parse_ipv4(hb_ip, nullptr) || parse_host_name(hb_ip))) {
    // A name cut to the field would be some other host: refused, no login.
    if (strlen(hb_ip) >= sizeof(server)) {
      syslog(LOG_ERR, "hb_server_ip: longer than %zu characters, no login\n", sizeof(server) - 1);
      closelog();
      return;
    }
    ov_snprintf(server, sizeof(server), "%s", hb_ip);
  } else {
    // The match is exact and case-sensitive. A lease in "nsw.hb-login.net" gives server
    // "sm-server" and that domain, stored below as "sm-server.nsw.hb-login.net".
    for (const char *d : hb_domains)
      if (!strcmp(lease_domain, d)) {
        ov_snprintf(server, sizeof(server), "sm-server");
        ov_snprintf(domain, sizeof(domain), "%s", d);
      }
    if (!*server) {
      syslog(LOG_ERR, "Can't find HB server from domain! Use gateway.\n");
      const char *gw = nvram_safe_get("wan_gateway");
      ov_snprintf(server, sizeof(server), "%s", parse_ipv4(gw, nullptr) ? gw : "");
    }
  }
  char name[254];
  ov_snprintf(name, sizeof(name), "%s%s%s", server, *domain ? "." : "", domain);
  nvram_set("hb_server_name", name);
  syslog(LOG_INFO, "Connecting to HB server [%s]\n", name);
  std::string conf;
  // The file holds the password: readable by root only.
  if (!build_bpalogin_conf(server, domain, nvram_safe_get("ppp_username"), nvram_safe_get("ppp_passwd"), conf) ||
      write_file("/tmp/bpalogin.conf", conf, 0600) != 0) {
    syslog(LOG_ERR, "Can't write %s\n", "/tmp/bpalogin.conf");
    perror("/tmp/bpalogin.conf");
    closelog();
    return;
  }
  closelog();
  ppp_dir_ready("heartbeat");
  if (f_exists("/tmp/hb_connect_success"))
    log_eval_va("bpalogin", "-c", "/tmp/bpalogin.conf", "-t");
  else
    log_eval_va("bpalogin", "-c", "/tmp/bpalogin.conf");
  // A login made by a redial does not start the redial service again, and neither does dial on
  // demand.
  if (!nvram_match("ppp_demand", "1") && !redial) service_call("redial", "start");
}

int hb_connect_main(int argc, char **argv) {
  ov_loginfo("heartbeat", "The user has been logged in successfully\n");
  ppp_dir_ready("heartbeat");
  const char *link = argc > 2 ? argv[2] : "";
  // An unacceptable link name is treated like a missing one, so the hook still goes on.
  if (!cfg_value_ok(link)) link = "";
  if (int err = append_link(link)) return err;
  std::string face = get_wan_face();
  run_wan_done(face.c_str());
  long port;
  const char *wan_ip = nvram_safe_get("wan_ipaddr");
  // The argument count is tested first, which makes argv[1] and argv[3] valid to read. The rule
  // goes to the head of INPUT, ahead of the rules already there, and admits UDP from that one
  // server to the given port.
  if (argc > 3 && parse_int_in(argv[1], 1, 65535, &port) && parse_ipv4(argv[3], nullptr) &&
      parse_ipv4(wan_ip, nullptr) && !face.empty())
    eval_va("iptables", "-I", "INPUT", "-i", face.c_str(), "-p", "udp", "-s", argv[3], "-d", wan_ip, "--dport",
            argv[1], "-j", "ACCEPT");
  else
    ov_logerr("heartbeat", "no heartbeat port opened: port, server address or WAN address missing or bad\n");
  return 1;
}

int hb_disconnect_main(int argc, char **argv) {
  ov_loginfo("heartbeat", "The user has been logged out\n");
  // A first argument of "1" keeps the WAN up; the link file is removed either way.
  if (!(argc > 1 && !strcmp(argv[1], "1"))) stop_wan();
  unlink_trusted("/tmp/ppp/link");
  return 0;
}
