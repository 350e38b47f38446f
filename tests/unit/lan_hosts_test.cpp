// The hosts file: the router's entries (golden files), the duplicate rule,
// and names and addresses that must never reach the file.
#include <gtest/gtest.h>

#include "golden.h"
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "network/hosts.h"
#include "platform/file.h"
#include "platform/nvram.h"

namespace {
void expect_golden(const std::string &name, const std::string &got) {
  expect_golden_file(std::string(TEST_DATA_DIR) + "/golden/lan/" + name, got);
}

struct hosts_file {
  std::string path;
  hosts_file() {
    nvram_use_memory();
    path = std::string(TEST_TMP_DIR) + "/hosts-" + std::to_string(getpid());
    unlink(path.c_str());
    hosts_set_path(path.c_str());
  }
  ~hosts_file() {
    hosts_set_path(nullptr);
    unlink(path.c_str());
  }
  std::string text() const {
    std::string s;
    if (!read_file(path.c_str(), s)) return "<missing>";
    return s;
  }
};
}  // namespace

TEST(LanHosts, RouterEntries) {
  struct {
    const char *golden, *wan_hostname, *router_name, *domain;
  } cases[] = {
      {"hosts_plain.txt", "", "orvane", ""},
      {"hosts_domain.txt", "", "orvane", "home.lan"},
      {"hosts_wan_hostname.txt", "gate", "orvane", "home.lan"},
      {"hosts_no_name.txt", "", "", "home.lan"},
  };
  for (auto &c : cases) {
    hosts_file h;
    nvram_set("wan_hostname", c.wan_hostname);
    nvram_set("router_name", c.router_name);
    nvram_set("lan_domain", c.domain);
    nvram_set("lan_ipaddr", "192.168.1.1");
    // Whatever stood in the file before is gone.
    ASSERT_EQ(write_file(h.path.c_str(), "10.0.0.9\told\n"), 0);
    write_hosts_file();
    expect_golden(c.golden, h.text());
  }
}

TEST(LanHosts, AddEntry) {
  hosts_file h;
  nvram_set("lan_domain", "home.lan");
  // No file yet: it counts as empty.
  add_hosts_entry("nas", "192.168.1.20", 1);
  add_hosts_entry("printer", "192.168.1.21", 0);
  // Already in the file, as a name or as an address: nothing is written.
  add_hosts_entry("nas", "192.168.1.30", 1);
  add_hosts_entry("printer", "192.168.1.31", 0);
  add_hosts_entry("192.168.1.21", "192.168.1.32", 0);
  // localhost never gets the domain.
  add_hosts_entry("localhost", "127.0.0.1", 1);
  // Null name or address: nothing.
  add_hosts_entry(nullptr, "192.168.1.40", 0);
  add_hosts_entry("tv", nullptr, 0);
  add_hosts_entry("v6host", "fd00::20", 0);
  EXPECT_EQ(h.text(),
            "192.168.1.20\tnas.home.lan\n"
            "192.168.1.21\tprinter\n"
            "127.0.0.1\tlocalhost\n"
            "fd00::20\tv6host\n");
}

TEST(LanHosts, HostileNamesAndAddresses) {
  std::string long_name(100, 'a'), near_limit(95, 'b');
  struct {
    const char *name, *address, *domain;
    int flags;
  } cases[] = {
      {"evil 1.2.3.4", "192.168.1.5", "", 0},
      {"evil\t1.2.3.4", "192.168.1.5", "", 0},
      {"evil\n1.2.3.4\tinjected", "192.168.1.5", "", 0},
      {"evil\r", "192.168.1.5", "", 0},
      {"", "192.168.1.5", "", 0},
      {"-dash", "192.168.1.5", "", 0},
      {".dot", "192.168.1.5", "", 0},
      {"semi;colon", "192.168.1.5", "", 0},
      {long_name.c_str(), "192.168.1.5", "", 0},
      // A name that fits, made too long by its domain.
      {near_limit.c_str(), "192.168.1.5", "home.lan", 1},
      {"good", "192.168.1.5\n6.6.6.6\tevil", "", 0},
      {"good", "192.168.1.5 evil", "", 0},
      {"good", "999.1.1.1", "", 0},
      {"good", "", "", 0},
      {"good", "192.168.1.5", "home.lan\n6.6.6.6\tevil", 1},
      {"good", "192.168.1.5", "home lan", 1},
  };
  for (auto &c : cases) {
    std::string content = "127.0.0.1\tlocalhost\n";
    EXPECT_FALSE(hosts_append(content, c.name, c.address, c.flags, c.domain)) << c.name << " / " << c.address;
    EXPECT_EQ(content, "127.0.0.1\tlocalhost\n") << c.name;
  }
  // The same through the store: a hostile router name adds nothing.
  for (const char *name : {"evil 1.2.3.4", "evil\n1.2.3.4 x"}) {
    hosts_file h;
    nvram_set("router_name", name);
    nvram_set("lan_ipaddr", "192.168.1.1");
    write_hosts_file();
    EXPECT_EQ(h.text(), "127.0.0.1\tlocalhost\n");
  }
  // A name of exactly the longest length is taken.
  std::string content;
  std::string fits(HOSTS_NAME_MAX, 'c');
  EXPECT_TRUE(hosts_append(content, fits.c_str(), "10.0.0.1", 0, ""));
  EXPECT_EQ(content, "10.0.0.1\t" + fits + "\n");
}
