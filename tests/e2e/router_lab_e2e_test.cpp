// The whole router in the lab: booted from the factory defaults as the
// platform's init would, it gets its WAN lease from the ISP's DHCP server,
// serves the LAN client a lease and names, and carries the client's traffic
// through its NAT; a DNS server restart keeps the client's lease.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "e2e_util.h"

namespace {
// Runs inside the lab; prints key=value lines of what it saw.
const char *boot_script = R"SH(
set -u
in_client() { ip netns exec client "$@"; }
service defaults start 2>/dev/null
ln -sf /tmp/hosts /etc/hosts
cp "$PROJECT/tests/data/golden/dns/etc/rfc6761.conf" /etc/rfc6761.conf
nvram set static_leasenum=1 set static_leases='02:00:00:00:00:51=labpc=192.168.1.51=60'
ip netns exec client ip link set cl0 address 02:00:00:00:00:51
service init_start start >/dev/null 2>&1
for _ in $(seq 150); do [ "$(nvram get wanup)" = 1 ] && break; sleep 0.1; done
echo "wanup=$(nvram get wanup)"
echo "sysup=$(nvram get sysup)"
echo "wan_ip=$(ip -4 -o addr show eth0 | awk '{print $4}')"
echo "default=$(ip route show default | awk '{print $3, $5}')"
echo "lan_ip=$(ip -4 -o addr show br0 | awk '{print $4}')"
echo "br0_members=$(ls /sys/class/net/br0/brif | tr '\n' ' ')"
cat >/tmp/cl.script <<'EOS'
#!/bin/sh
case $1 in bound|renew)
  ip addr flush dev "$interface"; ip addr add "$ip/$mask" dev "$interface"
  ip route replace default via "$router" dev "$interface"
  echo "$ip" > /tmp/cl.ip ;;
esac
EOS
chmod 0755 /tmp/cl.script
in_client busybox udhcpc -i cl0 -B -n -q -t 6 -T 1 -s /tmp/cl.script >/dev/null 2>&1
echo "client_ip=$(cat /tmp/cl.ip 2>/dev/null)"
echo "dns_router=$(in_client dig +short +time=2 +tries=1 @192.168.1.1 "$(nvram get router_name)" | head -1)"
echo "dns_static=$(in_client dig +short +time=2 +tries=1 @192.168.1.1 labpc | head -1)"
gw=$(ip route show default | awk '{print $3}')
in_client busybox ping -c 1 -W 2 "$gw" >/dev/null 2>&1 && echo "ping_isp=ok" || echo "ping_isp=fail"
# The ISP sees the client's traffic from the router's WAN address (NAT).
ip netns exec isp sh -c 'timeout 5 busybox nc -l -p 7777 -w 3 > /tmp/isp.got 2>/dev/null & echo $! > /tmp/isp.nc'
sleep 0.3
echo hello | in_client timeout 3 busybox nc -w 2 "$gw" 7777 >/dev/null 2>&1
sleep 0.3
echo "isp_got=$(cat /tmp/isp.got 2>/dev/null)"
# A restart of the DNS server keeps the leases it gave.
service dnsmasq restart >/dev/null 2>&1
rm -f /tmp/cl.ip
in_client busybox udhcpc -i cl0 -B -n -q -t 6 -T 1 -s /tmp/cl.script >/dev/null 2>&1
echo "client_ip_after_restart=$(cat /tmp/cl.ip 2>/dev/null)"
)SH";

std::map<std::string, std::string> parse(const std::string &out) {
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    size_t eq = l.find('=');
    if (eq != std::string::npos) m[l.substr(0, eq)] = l.substr(eq + 1);
  }
  return m;
}
}  // namespace

TEST(RouterLabE2E, BootsFromDefaultsAndServesTheLan) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string out = e2e_tmpdir("router-lab");
  cmd_result r = run_in_sandbox({"/bin/sh", "-c", boot_script},
                                {"--out", out, "--setup", "lab", "--link", "/tmp/dhcpc", "--env",
                                 std::string("PROJECT=") + PROJECT_DIR});
  ASSERT_EQ(r.status, 0) << r.err;
  auto m = parse(r.out);
  EXPECT_EQ(m["wanup"], "1") << r.out << slurp(out + "/messages");
  EXPECT_EQ(m["sysup"], "1");
  EXPECT_EQ(m["wan_ip"].rfind("10.64.0.", 0), 0u) << m["wan_ip"];
  EXPECT_EQ(m["default"], "10.64.0.1 eth0");
  EXPECT_EQ(m["lan_ip"], "192.168.1.1/24");
  EXPECT_EQ(m["br0_members"], "eth1 ");
  // The static lease by MAC, with its name in DNS; the router's own name.
  EXPECT_EQ(m["client_ip"], "192.168.1.51") << r.out;
  EXPECT_EQ(m["dns_router"], "192.168.1.1");
  EXPECT_EQ(m["dns_static"], "192.168.1.51");
  EXPECT_EQ(m["ping_isp"], "ok");
  EXPECT_EQ(m["isp_got"], "hello");
  EXPECT_EQ(m["client_ip_after_restart"], "192.168.1.51");
}

TEST(RouterLabE2E, DynamicLeaseSurvivesADnsServerRestart) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  // Without a static lease the client gets one from the pool, and keeps the
  // same address after the server restarts (the lease file is kept).
  std::string script = boot_script;
  size_t at = script.find("nvram set static_leasenum");
  script.replace(at, script.find('\n', at) - at, "nvram set static_leasenum=0");
  std::string out = e2e_tmpdir("router-lab-dyn");
  cmd_result r = run_in_sandbox({"/bin/sh", "-c", script},
                                {"--out", out, "--setup", "lab", "--link", "/tmp/dhcpc", "--env",
                                 std::string("PROJECT=") + PROJECT_DIR});
  ASSERT_EQ(r.status, 0) << r.err;
  auto m = parse(r.out);
  const std::string &ip = m["client_ip"];
  ASSERT_EQ(ip.rfind("192.168.1.", 0), 0u) << r.out;
  int host = std::stoi(ip.substr(10));
  EXPECT_GE(host, 100);
  EXPECT_LT(host, 150);
  EXPECT_EQ(m["client_ip_after_restart"], ip);
}
