#include "daemons/softether.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include "daemons/simple_stops.h"
#include "kit/lifecycle.h"
#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/run.h"

namespace {

const char TAG[] = "softether";
const char LIBEXEC[] = "/usr/libexec/softethervpn/";

struct component {
  char setting[20], prog[10], description[17], config[23], config_arg[25], mode[8];
  unsigned short admin_port;
};
// In the order they are stopped, started and loaded. The server and the
// bridge take their configuration through vpncmd's server mode; the
// client's administration (vpncmd /CLIENT) has no ConfigSet, so its
// configuration file is written but cannot be loaded that way (logged).
const component components[] = {
    {"setherclient_enable", "vpnclient", "SoftEther Client", "/tmp/vpn_client.config", "//tmp//vpn_client.config", "/CLIENT", 9930},
    {"setherserver_enable", "vpnserver", "SoftEther Server", "/tmp/vpn_server.config", "//tmp//vpn_server.config", "/SERVER", 443},
    {"setherbridge_enable", "vpnbridge", "SoftEther Bridge", "/tmp/vpn_bridge.config", "//tmp//vpn_bridge.config", "/SERVER", 443},
};

unsigned long long free_bytes(const char *path) {
  struct statvfs v;
  if (statvfs(path, &v) != 0) return 0;
  return static_cast<unsigned long long>(v.f_bavail) * v.f_frsize;
}

// Links name in dir to the installed file, replacing what is there.
void link_into(const std::string &dir, const char *name) {
  std::string path = dir + name;
  std::string target = std::string(LIBEXEC) + name;
  remove_file(path.c_str());
  if (make_symlink(target.c_str(), path.c_str()) != 0) ov_logerr(TAG, "cannot link %s\n", path.c_str());
}

bool port_open(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Waits until the component accepts administration connections, at most
// 15 s.
bool wait_admin(unsigned short port) {
  if (dry_run()) return true;
  for (int i = 0; i < 150; i++) {
    if (port_open(port)) return true;
    usleep(100000);
  }
  return false;
}

}  // namespace

std::string softether_dir(unsigned long long jffs_free) {
  return jffs_free > 524288 ? "/jffs/var/softethervpn/" : "/var/softethervpn/";
}

int start_softether() {
  std::string dir = softether_dir(free_bytes("/jffs"));
  if (dir.compare(0, 6, "/jffs/") == 0) make_dir("/jffs/var", 0700);
  make_dir(dir.substr(0, dir.size() - 1).c_str(), 0700);
  for (const component &c : components)
    if (!nvram_matchi(c.setting, 1)) stop_softether_part(c.prog, c.description);
  insmod("tun");
  bool any = false;
  const char *config = nvram_safe_get("sether_config");
  for (const component &c : components) {
    if (!nvram_matchi(c.setting, 1)) continue;
    any = true;
    if (strcmp(c.prog, "vpnclient") != 0) make_dir("/var/softethervpn", 0700);
    // The configuration may hold the administration password's hash and
    // the users' credentials: owner-only.
    if (*config && write_file(c.config, config, 0600) != 0) ov_logerr(TAG, "cannot write %s\n", c.config);
    link_into(dir, "hamcore.se2");
    link_into(dir, c.prog);
    link_into(dir, "lang.config");
    std::string prog = dir + c.prog;
    int rc = log_eval_va(prog.c_str(), "start");
    if (rc != 0) ov_logerr(TAG, "%s start exited with status %d\n", prog.c_str(), rc);
  }
  if (!any || !*config) return 0;
  for (const component &c : components) {
    if (!nvram_matchi(c.setting, 1)) continue;
    if (!c.mode[0]) {
      ov_logerr(TAG, "%s: vpncmd has no ConfigSet for a client, %s not loaded\n", c.prog, c.config);
      continue;
    }
    if (!wait_admin(c.admin_port)) {
      ov_logerr(TAG, "%s does not accept administration on port %u, configuration not loaded\n", c.prog, c.admin_port);
      continue;
    }
    // Standard input is /dev/null and the run is bounded: with an
    // administration password set, vpncmd would wait at its prompt.
    const char *argv[] = {"/usr/bin/vpncmd", "localhost", c.mode, "/CMD", "ConfigSet", c.config_arg, nullptr};
    int rc = _log_evalpid(argv, "/dev/null", 20, nullptr);
    if (rc == 0)
      ov_loginfo(TAG, "%s: configuration loaded\n", c.prog);
    else
      ov_logerr(TAG, "%s: loading the configuration failed (vpncmd status %d)\n", c.prog, rc);
  }
  return 0;
}
