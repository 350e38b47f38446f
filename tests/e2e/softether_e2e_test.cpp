// SoftEther VPN with the real binary and Debian's vpnserver and vpncmd in
// the sandbox (--setup softether): linked into the install directory and
// started; an empty configuration loads nothing and waits for nothing; a
// configuration is loaded by vpncmd and shows in the running server.
#include <gtest/gtest.h>

#include <string>

#include "e2e_util.h"
#include "text_util.h"

namespace {

TEST(SoftetherE2E, ServerStartsLoadsItsConfigurationAndStops) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string out = e2e_tmpdir("softether");
  cmd_result r = run_in_sandbox({"bash", TEST_DATA_DIR "/softether/steps.sh"}, {"--setup", "softether", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(part(r.out, "empty"),
            "start 0\n"
            "no wait\n"
            "server runs\n"
            "/usr/libexec/softethervpn/vpnserver\n"
            "/usr/libexec/softethervpn/hamcore.se2\n"
            "/usr/libexec/softethervpn/lang.config\n"
            "vpncmd runs 0\n");
  EXPECT_EQ(part(r.out, "loaded"),
            "start 0\n"
            "600 /tmp/vpn_server.config\n"
            "/usr/bin/vpncmd localhost /SERVER /CMD ConfigSet //tmp//vpn_server.config\n"
            "Virtual Hub Name |LABHUB\n");
  EXPECT_EQ(part(r.out, "stop"), "stop 0\nno server\n");
  EXPECT_NE(slurp(out + "/messages").find("softether: vpnserver: configuration loaded"), std::string::npos);
}

}  // namespace
