// The OpenVPN server and client with the real binary and Debian's openvpn
// in the sandbox: every golden configuration handed to the daemon itself,
// the server started by the program in the router's namespace with a real
// client connecting from the ISP's namespace (routed, user and password,
// bridged), and the client with its kill switch and policy routing against
// a real server on the ISP's side, the LAN host's packets counted where
// they arrive.
#include <gtest/gtest.h>

#include <string>

#include "e2e_util.h"
#include "text_util.h"

namespace {

const std::string data_dir = TEST_DATA_DIR "/openvpn/";
const std::string golden_dir = TEST_DATA_DIR "/golden/openvpn";
const std::string pki = PROJECT_DIR "/tests/sandbox/lab/vpn-pki";

class OpenvpnE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!sandbox_available(&why)) GTEST_SKIP() << why;
  }
};

TEST_F(OpenvpnE2E, EveryGoldenConfigurationParsesInTheDaemon) {
  cmd_result r = run_in_sandbox({"bash", data_dir + "parse_check.sh", golden_dir, pki});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  int servers = 0, clients = 0;
  for (const std::string &l : lines_of(r.out)) {
    if (l.rfind("=== ", 0) != 0) continue;
    std::string name = l.substr(4);
    std::string said = part(r.out, name);
    if (name == "control_bad") {
      EXPECT_NE(said.find("Options error: Unrecognized option or missing or extra parameter(s) in /tmp/pc/control_bad.conf:28"),
                std::string::npos)
          << said;
      continue;
    }
    EXPECT_EQ(said.find("Options error"), std::string::npos) << name << ":\n" << said;
    EXPECT_EQ(said.find("fatal error"), std::string::npos) << name << ":\n" << said;
    if (name.rfind("srv_", 0) == 0) {
      servers++;
      // A static-key server waits for its one peer before it completes.
      if (name != "srv_static") {
        EXPECT_NE(said.find("Initialization Sequence Completed"), std::string::npos) << name;
      }
    } else {
      clients++;
      EXPECT_NE(said.find("UDPv4 link remote: [AF_INET]10.64.0.1:1194"), std::string::npos) << name << ":\n" << said;
    }
  }
  EXPECT_EQ(servers, 14);
  EXPECT_EQ(clients, 9);
}

TEST_F(OpenvpnE2E, ServerRoutedUserPasswordAndBridged) {
  std::string out = e2e_tmpdir("openvpn-server");
  cmd_result r = run_in_sandbox({"bash", data_dir + "server_steps.sh", pki}, {"--setup", "fwlab", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(part(r.out, "routed"),
            "start 0\n"
            "process openvpnserver\n"
            "link /usr/sbin/openvpn\n"
            "600 /tmp/openvpn/key.pem\n"
            "600 /tmp/openvpn/openvpn.conf\n"
            "700 /tmp/openvpn/route-up.sh\n"
            "address 10.8.0.x/24\n"
            "ping lan ok\n"
            "addifvpn tun2\n"
            "masquerade 1\n"
            "after rebuild 1\n")
      << r.err;
  EXPECT_EQ(part(r.out, "userpass"),
            "start 0\n"
            "600 /tmp/openvpn/openvpn-auth\n"
            "700 /tmp/openvpn/quickAuth.sh\n"
            "address 10.8.0.x/24\n"
            "address none\n"
            "AUTH_FAILED\n")
      << r.err;
  EXPECT_EQ(part(r.out, "bridged"),
            "start 0\n"
            "eth1 tap2 \n"
            "ebtables drops 3\n"
            "address 192.168.1.x/24\n"
            "ping lan ok\n")
      << r.err;
  EXPECT_EQ(part(r.out, "onwan"), "sys stop: still runs\nwan stop: stopped\nsys start: nothing\nwan start: runs\n");
  std::string stop = part(r.out, "stop");
  EXPECT_NE(stop.find("no server"), std::string::npos) << stop;
  EXPECT_NE(stop.find("ebtables drops 0"), std::string::npos) << stop;
  EXPECT_EQ(stop.find("openvpn.conf"), std::string::npos) << stop;
  EXPECT_EQ(stop.find("key.pem"), std::string::npos) << stop;
  // The passwords never reach the log.
  std::string log = slurp(out + "/messages");
  EXPECT_EQ(log.find("s3cr"), std::string::npos);
}

TEST_F(OpenvpnE2E, ClientKillSwitchAndPolicyRoutingWithRealPackets) {
  std::string out = e2e_tmpdir("openvpn-client");
  cmd_result r = run_in_sandbox({"bash", data_dir + "client_steps.sh", pki}, {"--setup", "fwlab", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // The kill switch: with the tunnel up the LAN's datagram comes by the
  // tunnel, never on the WAN link; with the daemon killed and after a
  // firewall rebuild nothing leaves, and the LAN's DNS stays with the
  // tunnel's server; the stop gives both back.
  EXPECT_EQ(part(r.out, "general"),
            "start 0\n"
            "tunnel up\n"
            "600 /tmp/openvpncl/client.key\n"
            "600 /tmp/openvpncl/openvpn.conf\n"
            "700 /tmp/openvpncl/route-up.sh\n"
            "700 /tmp/openvpncl_fw.sh\n"
            "dns nameserver 10.9.0.1 get_dns 10.9.0.1\n"
            "up: wan 0 tun 1 \n"
            "client killed\n"
            "down: wan 0 tun 0 \n"
            "dns nameserver 10.9.0.1\n"
            "rebuilt: wan 0 tun 0 \n"
            "stopped\n"
            "dns nameserver 10.99.0.53 get_dns unset\n"
            "after stop: wan 1 tun 0 \n")
      << r.err;
  // Mode 1: the listed source uses the tunnel and meets the prohibit route
  // without it; the other one leaves by the WAN.
  EXPECT_EQ(part(r.out, "mode1"),
            "start 0\n"
            "tunnel up\n"
            "rules 1\n"
            "listed up: wan 0 tun 1 \n"
            "unlisted up: wan 1 tun 0 \n"
            "client killed\n"
            "listed down: wan 0 tun 0 \n"
            "unlisted down: wan 1 tun 0 \n"
            "prohibit 1\n"
            "stopped\n"
            "rules 0\n")
      << r.err;
  // Mode 2: the listed source bypasses the tunnel, and with the kill switch
  // it is the only one that gets out while the tunnel is down.
  EXPECT_EQ(part(r.out, "mode2"),
            "start 0\n"
            "tunnel up\n"
            "listed up: wan 1 tun 0 \n"
            "unlisted up: wan 0 tun 1 \n"
            "client killed\n"
            "listed down: wan 1 tun 0 \n"
            "unlisted down: wan 0 tun 0 \n"
            "stopped\n"
            "left 0\n"
            "no chain\n")
      << r.err;
}

}  // namespace
