// Address and netmask texts of a network, network and broadcast addresses,
// the checks of ifconfig, and reading the address of the loopback interface
// (reading changes nothing).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/netif.h"
#include "platform/values.h"

namespace {
std::string dotted(in_addr_t a) {
  char buf[INET_ADDRSTRLEN];
  struct in_addr ia;
  ia.s_addr = a;
  return inet_ntop(AF_INET, &ia, buf, sizeof(buf));
}
// A text that does not parse is reported with the text itself, but EXPECT does not stop the test,
// so the comparisons after it still run.
in_addr_t addr(const char *text) {
  in_addr_t a = 0;
  EXPECT_TRUE(parse_ipv4(text, &a)) << text;
  return a;
}
}  // namespace

TEST(Netif, CidrToAddr) {
  // A refused row carries null texts and -22, which is -EINVAL on Linux. The prefix must be plain
  // digits from 0 to 32: a sign, a space, a leading zero or anything after the digits refuses the
  // whole text. For "/12" the mask has 8 + 4 leading one bits, which gives 255.240.0.0.
  struct {
    const char *cidr;
    int rc;
    const char *addr, *mask;
  } cases[] = {
      {"192.168.1.1/24", 0, "192.168.1.1", "255.255.255.0"},
      {"10.0.0.1/0", 0, "10.0.0.1", "0.0.0.0"},
      {"10.0.0.1/32", 0, "10.0.0.1", "255.255.255.255"},
      {"172.16.5.4/12", 0, "172.16.5.4", "255.240.0.0"},
      {"1.2.3.4/1", 0, "1.2.3.4", "128.0.0.0"},
      {"1.2.3.4/31", 0, "1.2.3.4", "255.255.255.254"},
      {"1.2.3.4/33", -22, nullptr, nullptr},
      {"1.2.3.4/99", -22, nullptr, nullptr},
      {"1.2.3.4/-1", -22, nullptr, nullptr},
      {"1.2.3.4/+8", -22, nullptr, nullptr},
      {"1.2.3.4/ 8", -22, nullptr, nullptr},
      {"1.2.3.4/024", -22, nullptr, nullptr},
      {"1.2.3.4", -22, nullptr, nullptr},
      {"1.2.3.4/", -22, nullptr, nullptr},
      {"1.2.3.4/24x", -22, nullptr, nullptr},
      {"1.2.3.4/24 ", -22, nullptr, nullptr},
      {"1.2.3.4/24/8", -22, nullptr, nullptr},
      {"1.2.3/8", -22, nullptr, nullptr},
      {"256.2.3.4/8", -22, nullptr, nullptr},
      {"/8", -22, nullptr, nullptr},
      {"", -22, nullptr, nullptr},
      {"1.2.3.4.5.6.7.8.9.10.11.12/8", -22, nullptr, nullptr},
  };
  for (auto &c : cases) {
    char a[32], m[32];
    EXPECT_EQ(inet_cidr_to_addr(c.cidr, a, sizeof(a), m, sizeof(m)), c.rc) << c.cidr;
    // The expected texts of a refused row are null, so comparing the buffers with them would fail.
    if (c.rc == 0) {
      EXPECT_STREQ(a, c.addr) << c.cidr;
      EXPECT_STREQ(m, c.mask) << c.cidr;
    }
  }
  char a[32], m[32];
  EXPECT_EQ(inet_cidr_to_addr(nullptr, a, sizeof(a), m, sizeof(m)), -22);
  // Buffers too small for the result.
  char small[8];
  EXPECT_EQ(inet_cidr_to_addr("192.168.100.100/24", small, sizeof(small), m, sizeof(m)), -22);
  EXPECT_EQ(inet_cidr_to_addr("1.2.3.4/24", a, sizeof(a), small, sizeof(small)), -22);
}

TEST(Netif, NetworkAndBroadcast) {
  struct {
    const char *addr, *mask, *net, *bcast;
  } cases[] = {
      {"192.168.1.77", "255.255.255.0", "192.168.1.0", "192.168.1.255"},
      {"10.1.2.3", "255.0.0.0", "10.0.0.0", "10.255.255.255"},
      {"172.16.33.4", "255.255.240.0", "172.16.32.0", "172.16.47.255"},
      {"1.2.3.4", "255.255.255.255", "1.2.3.4", "1.2.3.4"},
      {"1.2.3.5", "255.255.255.254", "1.2.3.4", "1.2.3.5"},
      {"1.2.3.4", "0.0.0.0", "0.0.0.0", "255.255.255.255"},
  };
  for (auto &c : cases) {
    in_addr_t a = addr(c.addr), m = addr(c.mask);
    EXPECT_EQ(dotted(inet_netaddr_of(a, m)), c.net) << c.addr << "/" << c.mask;
    EXPECT_EQ(dotted(inet_bcastaddr_of(a, m)), c.bcast) << c.addr << "/" << c.mask;
  }
}

TEST(Netif, AddressOfInterface) {
  char buf[32];
  // Needs a machine whose loopback interface has its usual address. The prefix length is part of
  // the result.
  EXPECT_STREQ(get_ipfrominterface("lo", buf, sizeof(buf)), "127.0.0.1/8");
  EXPECT_STREQ(get_ipfrominterface("svcnosuchif0", buf, sizeof(buf)), "0.0.0.0");
  EXPECT_STREQ(get_ipfrominterface("bad name", buf, sizeof(buf)), "0.0.0.0");
  EXPECT_STREQ(get_ipfrominterface(nullptr, buf, sizeof(buf)), "0.0.0.0");
  char small[6];
  EXPECT_STREQ(get_ipfrominterface("lo", small, sizeof(small)), "127.0");
}

TEST(Netif, IfconfigRefusesBadValues) {
  // Each is refused before any request reaches the kernel; the interface
  // name is one that does not exist either way.
  EXPECT_EQ(ifconfig("bad name", 0, nullptr, nullptr), -1);
  EXPECT_EQ(ifconfig("", 0, nullptr, nullptr), -1);
  EXPECT_EQ(ifconfig(nullptr, 0, nullptr, nullptr), -1);
  // The flags differ from the rows above, but the name alone must already refuse the call.
  EXPECT_EQ(ifconfig("svcnoif0;reboot", IFUP, nullptr, nullptr), -1);
  EXPECT_EQ(ifconfig("svcnosuchif0", IFUP, "1.2.3", nullptr), -1);
  EXPECT_EQ(ifconfig("svcnosuchif0", IFUP, "1.2.3.4", "255.255.255.0 "), -1);
  // A valid request for an interface that is not there fails in the kernel.
  EXPECT_EQ(ifconfig("svcnosuchif0", IFUP, "192.0.2.1", "255.255.255.0"), -1);
}
