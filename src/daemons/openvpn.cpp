/*
 * Turns the stored settings into files under /tmp/openvpn and /tmp/openvpncl and runs the OpenVPN
 * server and client from them. A start writes keys, configuration and route scripts first, gives
 * up if one of these cannot be written, and only then replaces the running process. The texts come
 * from the build_ functions, which also collect the settings they leave out for the log. The
 * client start also fills policy routing table 10 and sets the kill switch in the firewall; its
 * teardown removes both along with the files.
 */
#include "daemons/openvpn.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemons/admin.h"
#include "daemons/openvpn_conf.h"
#include "kit/call.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "network/network.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"

namespace {

const char TAG[] = "openvpn";

// Writes the setting's text as a key file (mode from the start), or removes
// the file when the setting is empty. -1 when it cannot be written.
int write_key(const char *path, const char *key, mode_t mode) {
  const char *v = nvram_safe_get(key);
  // An emptied setting must remove the file, or the key of an earlier start would stay in place.
  // The return also ensures that back() below sees a non-empty string.
  if (!*v) {
    remove_file(path);
    return 0;
  }
  std::string text = v;
  if (text.back() != '\n') text += '\n';
  return write_file(path, text, mode);
}

void log_dropped(const std::vector<std::string> &dropped) {
  for (const std::string &k : dropped) ov_loginfo(TAG, "%s: not a usable value, its line left out\n", k.c_str());
}

ovpn_facts gather_facts() {
  ovpn_facts f;
  f.jffs = nvram_matchi("jffs_mounted", 1);
  f.wan_face = get_wan_face();
  // A setting that does not parse as an interface name is replaced by br0. The WAN name gets no
  // such fallback, which is why client_stop_steps checks it before use.
  f.lan_ifname = parse_ifname(nvram_safe_get("lan_ifname")) ? nvram_safe_get("lan_ifname") : "br0";
  return f;
}

// The server runs under its own name, a link to the daemon: a name that is
// anything else (another file, a link elsewhere) is replaced.
int server_link() {
  // The server is stopped by the name openvpnserver and the client by openvpn, so this link is
  // what tells the two processes apart.
  static const char target[] = "/usr/sbin/openvpn", link[] = "/tmp/openvpnserver";
  char buf[64];
  // readlink adds no terminating NUL, so the length is compared before the bytes: only a result of
  // exactly 17 characters can match the target. A missing name or a plain file gives -1 and falls
  // through to the replacement.
  ssize_t n = readlink(link, buf, sizeof buf - 1);
  if (n > 0 && static_cast<size_t>(n) == strlen(target) && !memcmp(buf, target, n)) return 0;
  remove_file(link);
  if (make_symlink(target, link) != 0) return op_failed(TAG, "start", "cannot link %s as %s", target, link);
  return 0;
}

}  // namespace

// Program is the command to run, name the directory under /tmp that holds its openvpn.conf: the
// client passes "openvpn" and "openvpncl" and so reads /tmp/openvpncl/openvpn.conf. Returns the
// start's status, 0 for success.
int launch_openvpn(const char *program, const char *name) {
  std::string conf = strfmt("/tmp/%s/openvpn.conf", name);
  int rc;
  // One setting serves both server and client. The module has to be loaded before a daemon that is
  // told to use it as its engine.
  if (nvram_matchi("use_crypto", 1)) {
    insmod("cryptodev");
    rc = start_daemon_checked(TAG, program, "--config", conf.c_str(), "--daemon", "--engine", "cryptodev");
  } else {
    rmmod("cryptodev");
    rc = start_daemon_checked(TAG, program, "--config", conf.c_str(), "--daemon");
  }
  ov_loginfo(TAG, "%s %s\n", program, rc == 0 ? "successfully started" : "failed to start");
  return rc;
}

// ---- server -----------------------------------------------------------------

int start_openvpnserver() {
  // A disabled server also returns 0, and one that is already running is left alone.
  if (!nvram_matchi("openvpn_enable", 1)) return 0;
  insmod("tun");
  update_timezone();
  ovpn_facts f = gather_facts();
  ov_loginfo(TAG, "OpenVPN daemon (Server) starting/restarting...\n");
  make_dir("/tmp/openvpn", 0700);
  make_dir("/tmp/openvpn/ccd", 0700);
  // Files that can hold a private or shared secret are 0600, while certificates, the revocation
  // list and the DH parameters are 0644.
  struct {
    const char *path, *key;
    mode_t mode;
  } keys[] = {{"/tmp/openvpn/dh.pem", "openvpn_dh", 0644},        {"/tmp/openvpn/ca.crt", "openvpn_ca", 0644},
              {"/tmp/openvpn/cert.pem", "openvpn_crt", 0644},     {"/tmp/openvpn/ca.crl", "openvpn_crl", 0644},
              {"/tmp/openvpn/key.pem", "openvpn_key", 0600},      {"/tmp/openvpn/ta.key", "openvpn_tlsauth", 0600},
              {"/tmp/openvpn/cert.p12", "openvpn_pkcs12", 0600},  {"/tmp/openvpn/static.key", "openvpn_static", 0600}};
  for (const auto &k : keys)
    if (write_key(k.path, k.key, k.mode) != 0) return op_failed(TAG, "start", "cannot write %s", k.path);
  // OpenVPN applies the file named DEFAULT to clients that have no file of their own. With jffs
  // mounted it is kept on flash instead of under /tmp.
  const char *ccd = "/tmp/openvpn/ccd/DEFAULT";
  if (f.jffs) {
    make_dir("/jffs/etc", 0700);
    make_dir("/jffs/etc/openvpn", 0700);
    make_dir("/jffs/etc/openvpn/ccd", 0700);
    ccd = "/jffs/etc/openvpn/ccd/DEFAULT";
  }
  // An empty setting skips the call, so a DEFAULT file already there stays, where write_key would
  // have removed it.
  if (!nvram_empty("openvpn_ccddef") && write_key(ccd, "openvpn_ccddef", 0700) != 0)
    return op_failed(TAG, "start", "cannot write %s", ccd);
  // The setting openvpn_clcon becomes /tmp/openvpn/clcon.sh, and likewise for cldiscon. An empty
  // setting still gives a script, holding just the interpreter line.
  for (const char *which : {"clcon", "cldiscon"}) {
    std::string path = strfmt("/tmp/openvpn/%s.sh", which);
    std::string text = strfmt("#!/bin/sh\n%s\n", nvram_safe_get(strfmt("openvpn_%s", which).c_str()));
    if (write_file(path.c_str(), text, 0700) != 0) return op_failed(TAG, "start", "cannot write %s", path.c_str());
  }
  std::vector<std::string> dropped;
  std::string conf = build_ovpn_server_conf(f, &dropped);
  std::string up = build_ovpn_server_route_up(f, &dropped);
  // No list is passed, so what this script leaves out is not logged on top of the reports from the
  // two builds above.
  std::string down = build_ovpn_server_route_down(f, nullptr);
  log_dropped(dropped);
  // The free text may hold inline keys: owner-only like them.
  if (write_file("/tmp/openvpn/openvpn.conf", conf, 0600) != 0)
    return op_failed(TAG, "start", "cannot write /tmp/openvpn/openvpn.conf");
  // Failed writes in this block are logged and the start goes on, unlike those of the
  // configuration and route scripts, which end it.
  if (ovpn_userpass_active()) {
    std::vector<int> refused;
    std::string table = build_ovpn_auth_file(&refused);
    // The log gets the entry's number and not its text, which can contain a password.
    for (int i : refused)
      ov_loginfo(TAG, "openvpn_userpass: entry %d has no name=password form or holds a blank or control character, left out\n", i);
    if (write_file("/tmp/openvpn/openvpn-auth", table, 0600) != 0)
      ov_loginfo(TAG, "ERROR: Could not open %s to store usernames and passwords\n", "/tmp/openvpn/openvpn-auth");
    if (write_file("/tmp/openvpn/quickAuth.sh", build_ovpn_quickauth(), 0700) != 0)
      ov_loginfo(TAG, "ERROR: Could not open username/password authentication script %s \n", "/tmp/openvpn/quickAuth.sh");
  }
  if (write_file("/tmp/openvpn/route-up.sh", up, 0700) != 0) return op_failed(TAG, "start", "cannot write route-up.sh");
  if (write_file("/tmp/openvpn/route-down.sh", down, 0700) != 0) return op_failed(TAG, "start", "cannot write route-down.sh");
  // This is the last step that can fail before the old server is stopped; a failure up to here
  // returns with that server still running.
  if (server_link() != 0) return 1;
  // A running server still holds its port and the old configuration.
  stop_process("openvpnserver", "OpenVPN daemon (Server)");
  return launch_openvpn("/tmp/openvpnserver", "openvpn");
}

int stop_openvpnserver() {
  // With no server stopped, the bridge rules and files are left as they are and the result is 0.
  if (stop_process("openvpnserver", "OpenVPN daemon (Server)") == 0) return 0;
  // A rule is deleted by its full match, so these arguments must equal those it was added with.
  // The pair concerns DHCP (UDP ports 67 and 68) leaving and entering by tap2.
  eval_va_silence("ebtables", "-t", "nat", "-D", "POSTROUTING", "-o", "tap2", "-p", "ipv4", "--ip-proto", "udp", "--ip-sport",
                  "67:68", "--ip-dport", "67:68", "-j", "DROP");
  eval_va_silence("ebtables", "-t", "nat", "-D", "PREROUTING", "-i", "tap2", "-p", "ipv4", "--ip-proto", "udp", "--ip-sport",
                  "67:68", "--ip-dport", "67:68", "-j", "DROP");
  for (const char *p : {"/tmp/openvpn/ccd/DEFAULT", "/tmp/openvpn/dh.pem", "/tmp/openvpn/ca.crt", "/tmp/openvpn/cert.pem",
                        "/tmp/openvpn/ca.crl", "/tmp/openvpn/key.pem", "/tmp/openvpn/ta.key", "/tmp/openvpn/cert.p12",
                        "/tmp/openvpn/static.key", "/tmp/openvpn/openvpn.conf", "/tmp/openvpn/route-up.sh",
                        "/tmp/openvpn/route-down.sh", "/tmp/openvpnsrv_fw.sh", "/tmp/openvpn/openvpn-auth",
                        "/tmp/openvpn/quickAuth.sh"})
    unlink_trusted(p);
  return 1;
}

// With openvpn_onwan at 1 the wan pair acts and the sys pair does nothing; at 0, or unset, it is
// the other way round. A caller can therefore invoke both pairs and get one start or stop.
int start_openvpnserverwan() { return nvram_matchi("openvpn_onwan", 1) ? start_openvpnserver() : 0; }
int stop_openvpnserverwan() { return nvram_matchi("openvpn_onwan", 1) ? stop_openvpnserver() : 0; }
int start_openvpnserversys() { return nvram_default_matchi("openvpn_onwan", 0, 0) ? start_openvpnserver() : 0; }
int stop_openvpnserversys() { return nvram_default_matchi("openvpn_onwan", 0, 0) ? stop_openvpnserver() : 0; }

// ---- client -----------------------------------------------------------------

namespace {

// Runs an ip batch from standard input; ip goes on past a failing line.
int ip_batch(const std::string &batch) {
  // Even with -force, ip ends with a nonzero status if a line failed, and start_openvpn relies on
  // that for its message.
  const char *argv[] = {"ip", "-force", "-batch", "-", nullptr};
  std::string err;
  int rc = _evalpid_pipe(argv, batch, nullptr, &err, 10);
  return rc;
}

// The status is ignored: if ip fails, the caller works with whatever was printed, possibly an
// empty text.
std::string ip_read(const char *what) {
  const char *argv[] = {"ip", what, "show", nullptr};
  std::string out;
  _evalpid_pipe(argv, "", &out, nullptr, 10);
  return out;
}

// Runs every command even after a failure and returns how many failed, not counting those marked
// may_fail. If a may_fail delete and one of two adds fail, the result is 1.
int run_plan(const std::vector<ovpn_cmd> &plan) {
  int failed = 0;
  for (const ovpn_cmd &c : plan) {
    argv_builder a;
    for (const std::string &w : c.argv) a.add(w);
    int rc = a.run(c.may_fail ? "/dev/null" : nullptr);
    if (rc != 0 && !c.may_fail) failed++;
  }
  return failed;
}

// Connections the kill switch must cut are flushed from the conntrack
// table, so no established flow keeps leaving by the WAN.
void flush_conntrack() {
  int rc = eval_va_silence("conntrack", "-F");
  if (rc != 0) ov_loginfo(TAG, "kill switch: flushing the connection tracking table failed (status %d)\n", rc);
}

void client_stop_steps() {
  // The firewall script goes before the rules do, so a firewall rebuild during the teardown finds
  // nothing that would set them again.
  for (const char *p : {"/tmp/openvpncl/ca.crt", "/tmp/openvpncl/client.crt", "/tmp/openvpncl/client.key",
                        "/tmp/openvpncl/ta.key", "/tmp/openvpncl/cert.p12", "/tmp/openvpncl/static.key",
                        "/tmp/openvpncl/openvpn.conf", "/tmp/openvpncl/route-up.sh", "/tmp/openvpncl/route-down.sh",
                        "/tmp/openvpncl_fw.sh", "/tmp/openvpncl/ovpndel.sh", "/tmp/openvpncl/credentials"})
    unlink_trusted(p);
  flush_vpn_policy_table();
  ovpn_facts f = gather_facts();
  if (parse_ifname(f.wan_face.c_str())) {
    // Which of these rules exist depends on the kill switch mode, so deletes that find nothing are
    // expected and kept silent.
    eval_va_silence("iptables", "-D", "FORWARD", "-o", f.wan_face.c_str(), "-j", "DROP");
    eval_va_silence("iptables", "-D", "FORWARD", "-i", f.lan_ifname.c_str(), "-o", f.wan_face.c_str(), "-j", "DROP");
    eval_va_silence("ip6tables", "-D", "FORWARD", "-o", f.wan_face.c_str(), "-j", "DROP");
    eval_va_silence("iptables", "-D", "FORWARD", "-o", f.wan_face.c_str(), "-j", "vpn-pbr");
  }
  // iptables refuses to delete a chain that is still referenced or not empty, hence the order: the
  // jump from FORWARD, the chain's rules, then the chain.
  eval_va_silence("iptables", "-F", "vpn-pbr");
  eval_va_silence("iptables", "-X", "vpn-pbr");
  // Called with 0 whatever openvpncl_wdog says now, since the setting may have changed after a
  // start passed 1.
  eval_va_silence("/usr/bin/controlovpnwdog.sh", "0");
}

}  // namespace

int flush_vpn_policy_table() {
  // The rules present now are counted first because the flush batch is built for a given number of
  // them.
  int n = count_policy_rules(ip_read("rule"));
  return ip_batch(build_policy_flush_batch(n));
}

int start_openvpn() {
  if (!nvram_matchi("openvpncl_enable", 1)) return 0;
  insmod("tun");
  ov_loginfo(TAG, "OpenVPN daemon (Client) starting/restarting...\n");
  make_dir("/tmp/openvpncl", 0700);
  struct {
    const char *path, *key;
    mode_t mode;
  } keys[] = {{"/tmp/openvpncl/ca.crt", "openvpncl_ca", 0644},        {"/tmp/openvpncl/client.crt", "openvpncl_client", 0644},
              {"/tmp/openvpncl/client.key", "openvpncl_key", 0600},   {"/tmp/openvpncl/ta.key", "openvpncl_tlsauth", 0600},
              {"/tmp/openvpncl/cert.p12", "openvpncl_pkcs12", 0600},  {"/tmp/openvpncl/static.key", "openvpncl_static", 0600}};
  for (const auto &k : keys)
    if (write_key(k.path, k.key, k.mode) != 0) return op_failed(TAG, "start", "cannot write %s", k.path);
  ovpn_facts f = gather_facts();
  bool ks = nvram_matchi("openvpncl_killswitch", 1);
  if (ovpncl_policy_on()) {
    const char *route = nvram_safe_get("openvpncl_route");
    ov_loginfo(TAG, "PBR via tunnel now using setroute_pbr(): %s\n", route);
    std::vector<policy_line> lines = parse_policy_lines(route);
    bool mode1 = nvram_match("openvpncl_spbr", "1");
    if (ks && mode1)
      ov_loginfo(TAG, "PBR killswitch is active using: %s", route);
    else
      ov_loginfo(TAG, "PBR is active but NO killwitch: %s", route);
    std::string policy_ips;
    // The copy receives accepted rules only, one per line in parsed order; refused lines show up
    // in the log with their reason.
    for (const policy_line &l : lines) {
      if (l.kind == policy_line::REFUSED) ov_loginfo(TAG, "%s\n", l.why.c_str());
      if (l.kind == policy_line::RULE) policy_ips += l.rule + "\n";
    }
    if (write_file("/tmp/openvpncl/policy_ips", policy_ips, 0644) != 0) ov_loginfo(TAG, "cannot write the policy lines' copy\n");
    // Rules and routes are read from the kernel right here, so the batch fits its present state.
    // The kill switch reaches table 10 only when openvpncl_spbr is 1; otherwise the general plan
    // below is responsible for it.
    std::string batch = build_policy_batch(lines, count_policy_rules(ip_read("rule")), ip_read("route"),
                                           setting_ipv4(TAG, "wan_gateway"), ks && mode1);
    if (ip_batch(batch) != 0) ov_loginfo(TAG, "policy routing: some routes or rules of table 10 were not added\n");
  }
  if (nvram_match("wan_proto", "disabled"))
    ov_loginfo(TAG, "Router is not in Gateway mode, WAP detected will try to adjust firewall rules but checking is necessary!");
  // The plan runs before the old client is stopped, so the FORWARD rules already hold while no
  // tunnel is up. A rule that fails is logged and does not end the start.
  std::vector<ovpn_cmd> plan = build_killswitch_plan(f);
  if (!plan.empty()) {
    ov_loginfo(TAG, "General Killswitch for OpenVPN enabled from OpenVPN \n");
    // The firewall rebuild runs this script again, so the switch outlives it.
    std::string fw = "#!/bin/sh\n" + plan_to_shell(plan);
    if (write_file("/tmp/openvpncl_fw.sh", fw, 0700) != 0) ov_loginfo(TAG, "cannot write /tmp/openvpncl_fw.sh\n");
    if (run_plan(plan) != 0) ov_logerr(TAG, "kill switch: a firewall rule could not be set\n");
    if (nvram_match("sfe", "1")) {
      service_call("sfe", "stop");
      service_call("sfe", "start");
    }
    flush_conntrack();
  } else if (ks && !nvram_match("openvpncl_spbr", "1")) {
    ov_logerr(TAG, "kill switch: no usable WAN interface, the FORWARD rule is not set\n");
  }
  // The credentials, configuration and route-up builds append to this one list, which is logged
  // once after the last of them.
  std::vector<std::string> dropped;
  if (nvram_matchi("openvpncl_upauth", 1)) {
    std::string cred = build_ovpncl_credentials(&dropped);
    if (write_file("/tmp/openvpncl/credentials", cred, 0600) != 0) ov_loginfo(TAG, "cannot write the credentials\n");
  }
  std::string conf = build_ovpncl_conf(&dropped);
  std::string up = build_ovpncl_route_up(f, &dropped);
  std::string down = build_ovpncl_route_down(f, nullptr);
  log_dropped(dropped);
  if (write_file("/tmp/openvpncl/openvpn.conf", conf, 0600) != 0)
    return op_failed(TAG, "start", "cannot write /tmp/openvpncl/openvpn.conf");
  if (write_file("/tmp/openvpncl/route-up.sh", up, 0700) != 0) return op_failed(TAG, "start", "cannot write route-up.sh");
  if (write_file("/tmp/openvpncl/route-down.sh", down, 0700) != 0) return op_failed(TAG, "start", "cannot write route-down.sh");
  // Only the process is stopped here. Calling stop_openvpn instead would delete the files, policy
  // routes and kill switch just set up.
  stop_process("openvpn", "OpenVPN daemon (Client)");
  int rc = launch_openvpn("openvpn", "openvpncl");
  // The watchdog is started even if the launch failed; the result returned is still that of the
  // launch.
  if (nvram_matchi("openvpncl_wdog", 1)) eval_va("/usr/bin/controlovpnwdog.sh", "1");
  return rc;
}

// The kill switch and table 10 are taken down even when the daemon had
// already ended: a client that died must not leave the LAN cut off after
// its stop.
int stop_openvpn() {
  nvram_unset("openvpn_get_dns");
  int was = stop_process("openvpn", "OpenVPN daemon (Client)");
  client_stop_steps();
  // The LAN's DNS goes back to the ISP's servers (the route script keeps
  // the tunnel's while the kill switch holds).
  if (f_exists("/tmp/openvpncl/resolv.dnsmasq_isp") || was) {
    // The saved file alone is enough to get here, so DNS is also restored after a client that
    // ended by itself. Removing it keeps the next stop from doing this again.
    remove_file("/tmp/openvpncl/resolv.dnsmasq_isp");
    dns_to_resolv();
  }
  return was;
}

// Unlike stop_openvpn, this does nothing for a disabled client, tears down only if a client was
// actually stopped, and does not restore the DNS servers. The kill switch of a client that died
// earlier therefore stays.
int stop_openvpn_wandone() {
  if (!nvram_matchi("openvpncl_enable", 1)) return 0;
  int was = stop_process("openvpn", "OpenVPN daemon (Client)");
  if (was) client_stop_steps();
  return was;
}
