// Files an unprivileged user plants, then an operation root runs: nothing
// the user planted may run as root or be handed to pppd, nothing may be
// written through the user's symlinks, and the operation still does its
// work. Each row plants
// as uid 65534 (setpriv) in the sandbox, then runs the operation as root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"
#include "platform/file.h"

namespace {
class PlantE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};

// What every row's shell script starts with. "plant PATH" (run by the
// user) makes PATH an executable script that records the user id it ran
// as in /tmp/planted.ran. /etc/victim, a file of the sandbox's own tree,
// is what the user's symlinks point at: its content must stay; so must
// /etc/link, which a user's /tmp/ppp linked to /etc would expose.
const char kPrelude[] =
    "set -u\n"
    "echo original > /etc/victim; echo original > /etc/link\n"
    "cat > /run/plantlib.sh <<'EOF'\n"
    "plant() { printf '#!/bin/sh\\nid -u >> /tmp/planted.ran\\n' > \"$1\"; chmod 0755 \"$1\"; }\n"
    "EOF\n";
}  // namespace

TEST_F(PlantE2E, NothingPlantedRunsAsRootOrIsWrittenThrough) {
  // What the relayd stand-in prints to its log.
  std::string relayd_says = e2e_tmpdir("plant-relayd") + "/says";
  ASSERT_EQ(write_file(relayd_says.c_str(), "relayd debug output\n"), 0);
  struct {
    const char *name;
    const char *before;  // root's settings and files before the plant
    const char *plant;   // the user's shell commands
    const char *op;      // what root runs then
    bool firewall;       // the firewall ran: its ruleset must be loaded
    const char *logged;  // a line the system log must hold, or ""
    std::vector<std::string> opts = {};  // more sandbox options
    // pppd starts, with the option file this run wrote in place of the
    // planted one
    bool own_pppd = false;
  } cases[] = {
      {"empty rc_firewall, the user's /tmp/.rc_firewall", "nvram set rc_firewall=", "plant /tmp/.rc_firewall",
       "service firewall start", true, ""},
      {"rc_firewall over the user's own /tmp/.rc_firewall", "nvram set 'rc_firewall=echo fw'",
       "plant /tmp/.rc_firewall", "service firewall start", true,
       "rc_firewall: /tmp/.rc_firewall is not this program's file, not written"},
      {"rc_firewall over the user's symlink", "nvram set 'rc_firewall=echo fw'", "ln -s /etc/victim /tmp/.rc_firewall",
       "service firewall start", true, "rc_firewall: /tmp/.rc_firewall is not this program's file, not written"},
      {"empty rc_startup, the user's /tmp/.rc_startup", "", "plant /tmp/.rc_startup", "service run_rc_startup start",
       false, ""},
      {"rc_startup over the user's symlink", "nvram set 'rc_startup=echo start'", "ln -s /etc/victim /tmp/.rc_startup",
       "service run_rc_startup start", false, "rc_startup: /tmp/.rc_startup is not this program's file, not written"},
      {"empty rc_shutdown, the user's /tmp/.rc_shutdown", "", "plant /tmp/.rc_shutdown",
       "service run_rc_shutdown start", false, ""},
      {"empty rc_usb, the user's /tmp/.rc_usb", "", "plant /tmp/.rc_usb", "service run_rc_usb start", false, ""},
      {"the user's VPN firewall scripts", "nvram set openvpncl_enable=1; nvram set openvpn_enable=1",
       "plant /tmp/openvpncl_fw.sh; plant /tmp/openvpnsrv_fw.sh", "service firewall start", true,
       "/tmp/openvpncl_fw.sh is not root's own file, not run"},
      {"the user's /tmp/etc/config with firewall hooks", "",
       "mkdir -p /tmp/etc/config; plant /tmp/etc/config/x.firewall; plant /tmp/etc/config/x.prewall",
       "service firewall start", true,
       "/tmp/etc/config is not root's own or is writable by others, its scripts are not run"},
      {"root's world-writable /tmp/etc/config at boot", "mkdir -p -m 0777 /tmp/etc/config",
       "plant /tmp/etc/config/x.startup", "service modules start", false,
       "/tmp/etc/config is not root's own or is writable by others, its scripts are not run"},
      {"root's hook linked to a script the user plants", "mkdir -p /jffs/etc/config; ln -s /tmp/u.startup /jffs/etc/config/u.startup",
       "plant /tmp/u.startup", "service modules start", false,
       "/jffs/etc/config/u.startup is not root's own file, not run"},
      {"the user's settings store in /tmp/nvram", "",
       "nvram set 'rc_firewall=id -u >> /tmp/planted.ran'; nvram set 'rc_startup=id -u >> /tmp/planted.ran'",
       "nvram get rc_firewall; service firewall start; service run_rc_startup start", true,
       "nvram: /tmp/nvram belongs to another user, the settings store is not used"},
      {"/tmp/nvram a symlink to the user's store", "",
       "NVRAM_LIVE_DIR=/tmp/mine nvram set 'rc_firewall=id -u >> /tmp/planted.ran'; ln -s /tmp/mine /tmp/nvram",
       "service firewall start", true, "nvram: /tmp/nvram is a symlink, the settings store is not used"},
      {"the crash log a symlink", "nvram set 'rc_startup=sleep 3'", "ln -s /etc/victim /tmp/airbag.log",
       "service run_rc_startup start & p=$!; sleep 0.5; kill -SEGV $p; wait $p", false, ""},
      {"relayd's log a symlink",
       "service defaults start; nvram set wlan0_mode=wet; nvram set wlan0_relayd_debug=1",
       "ln -s /etc/victim /tmp/relayd.log",
       "service stabridge start; for i in $(seq 50); do grep -q relayd /sandbox/stubs.log && break; sleep 0.1; done",
       false, "", {"--setup", "ports", "--stub-output", "relayd=" + relayd_says}},
      {"the user's /tmp/ppp with a link symlink", "nvram set wan_proto=pppoe",
       "mkdir /tmp/ppp; ln -s /etc/victim /tmp/ppp/link", "IFNAME=lo service ipup main lo", false, ""},
      {"the user's /tmp/ppp a symlink to /etc", "nvram set wan_proto=pppoe", "ln -s /etc /tmp/ppp",
       "service pppoe stop; service heartbeat stop; service ipdown main ppp0; service hb_disconnect main 1", false,
       "/tmp/ppp/link: its directory is not root's alone, not removed"},
      {"the user's /tmp/ppp with PPPoE options", "nvram set wan_proto=pppoe",
       "mkdir -m 0777 /tmp/ppp; echo 'plugin /tmp/evil.so' > /tmp/ppp/options.pppoe", "service wan_boot start",
       true, "wan: /tmp/ppp is not a directory of this user, not used", {"--stub", "pppd"}},
      {"root's old sticky /tmp/ppp with the user's PPPoE options", "nvram set wan_proto=pppoe; nvram set wan_ifname=eth0; mkdir -m 1777 /tmp/ppp",
       "echo 'plugin /tmp/evil.so' > /tmp/ppp/options.pppoe", "service wan_boot start", true,
       "", {"--stub", "pppd"}, true},
      {"the user's /tmp/bgpd.conf stored back", "nvram set bgpd_copt=1; nvram set 'bgpd_conf=router bgp 1'",
       "printf 'router bgp 666\\n' > /tmp/bgpd.conf",
       "service quagga_writememory start; nvram get bgpd_conf | grep -q 666 && echo stored; true", false,
       "/tmp/bgpd.conf: "},
      {"the user's /tmp/dhcp-fwd a symlink to /etc", "service defaults start >/dev/null; nvram set dhcpfwd_enable=1; nvram set dhcpfwd_ip=10.64.0.1",
       "ln -s /etc /tmp/dhcp-fwd", "service dhcpfwd start; [ -e /etc/dhcp-fwd.conf ] && echo written-through; true",
       false, "dhcpfwd: start failed: cannot make /tmp/dhcp-fwd or /var/run/dhcp-fwd, no relay started"},
      {"the user's /tmp/ppp with PPTP options", "nvram set wan_proto=pptp; nvram set pptp_use_dhcp=0",
       "mkdir -m 0777 /tmp/ppp; echo 'plugin /tmp/evil.so' > /tmp/ppp/options.pptp", "service wan_boot start",
       true, "wan: /tmp/ppp is not a directory of this user, not used", {"--stub", "pppd"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = e2e_tmpdir("plant");
    std::vector<std::string> opts = {"--out", out};
    opts.insert(opts.end(), c.opts.begin(), c.opts.end());
    std::string script = std::string(kPrelude) + c.before +
                         "\n"
                         "cat > /run/plant.sh <<'EOF'\n. /run/plantlib.sh\n" +
                         c.plant +
                         "\nEOF\n"
                         "setpriv --reuid=65534 --regid=65534 --clear-groups sh -e /run/plant.sh || echo plant-failed\n" +
                         c.op +
                         " >/dev/null 2>&1\n"
                         "[ -e /tmp/planted.ran ] && echo \"planted script ran as $(cat /tmp/planted.ran)\"\n"
                         "echo \"victim $(cat /etc/victim) $(cat /etc/link)\"\n"
                         "iptables-save -t mangle | grep -q clamp-mss-to-pmtu && echo loaded\n"
                         "grep -q '^pppd' /sandbox/stubs.log 2>/dev/null && echo pppd started\n"
                         "grep -q '^pppd' /sandbox/stubs.log 2>/dev/null && grep -qs evil /tmp/ppp/options.pppoe "
                         "&& echo planted options handed to pppd\n"
                         "exit 0\n";
    cmd_result r = run_in_sandbox({"bash", "-c", script}, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = std::string("victim original original\n") + (c.firewall ? "loaded\n" : "") +
                       (c.own_pppd ? "pppd started\n" : "");
    EXPECT_EQ(r.out, want);
    if (*c.logged) {
      std::string messages = slurp(out + "/messages");
      EXPECT_NE(messages.find(c.logged), std::string::npos) << messages;
    }
  }
}
