// The registry table: its shape is what callers and the usage listing rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "dispatch/registry.h"

// Turns the handlers an entry has into a key, always in the same order, so entries with the same
// set fall into one group: start and stop alone give "start,stop,".
static std::string shape(const service_entry &e) {
  std::string s;
  if (e.start) s += "start,";
  if (e.deps) s += "deps,";
  if (e.proc) s += "proc,";
  if (e.stop) s += "stop,";
  if (e.main) s += "main,";
  if (e.restart) s += "restart,";
  return s;
}

TEST(Registry, HasEveryRowOnceInItsGroups) {
  ASSERT_EQ(service_table_size, 183u);
  std::set<std::string> names;
  std::map<std::string, int> groups;
  for (size_t i = 0; i < service_table_size; ++i) {
    // insert reports false for a name already in the set, which is how a duplicate row shows.
    EXPECT_TRUE(names.insert(service_table[i].name).second) << service_table[i].name;
    groups[shape(service_table[i])]++;
  }
  // The counts add up to the 183 rows. A service that gains or loses a handler lowers one count
  // and raises another, and a shape not listed here fails the comparison too.
  const std::map<std::string, int> expected = {
      {"start,stop,", 71},       {"start,", 45},        {"main,", 34},
      {"start,deps,proc,stop,", 10}, {"stop,", 9},      {"start,stop,restart,", 8},
      {"start,deps,proc,stop,restart,", 3}, {"stop,main,", 1}, {"start,stop,main,", 1},
      {"start,deps,stop,", 1},
  };
  EXPECT_EQ(groups, expected);
}

TEST(Registry, OrderAndLookup) {
  EXPECT_STREQ(service_table[0].name, "3g");
  EXPECT_STREQ(service_table[service_table_size - 1].name, "zebra");
  // Registry order is the router's own, not alphabetical: ddns_success before ddns.
  const service_entry *a = find_service("ddns_success"), *b = find_service("ddns");
  ASSERT_TRUE(a && b);
  // Comparing the pointers compares positions in the table.
  EXPECT_LT(a, b);
  EXPECT_EQ(find_service("nosuch"), nullptr);
  EXPECT_EQ(find_service(""), nullptr);
  EXPECT_EQ(find_service("lan_"), nullptr);
}

TEST(Registry, DependencyQueries) {
  struct {
    // Null stands for a service with dependencies but no process name. vpn_modules is the single
    // "start,deps,stop," row counted above.
    const char *svc, *first_dep, *proc;
  } cases[] = {
      {"sshd", "sshd_enable", "dropbear"},   {"syslog", "syslogd_enable", "syslogd"},
      {"vncrepeater", "vncr_enable", "repeater"}, {"transmission", "transmission_enable", "transmissiond"},
      {"vpn_modules", "pptp_pass", nullptr}, {"ftpsrv", "proftpd_acctserverport", "proftpd"},
  };
  for (auto &c : cases) {
    const service_entry *e = find_service(c.svc);
    ASSERT_NE(e, nullptr) << c.svc;
    ASSERT_NE(e->deps, nullptr) << c.svc;
    // Only the start of the list is compared, so later names may change freely.
    EXPECT_EQ(strncmp(e->deps(), c.first_dep, strlen(c.first_dep)), 0) << c.svc;
    if (c.proc) {
      EXPECT_STREQ(e->proc(), c.proc) << c.svc;
    } else {
      EXPECT_EQ(e->proc, nullptr) << c.svc;
    }
  }
  // A process name requires a dependency list, but not the other way round.
  for (size_t i = 0; i < service_table_size; ++i) {
    if (service_table[i].proc) {
      EXPECT_NE(service_table[i].deps, nullptr) << service_table[i].name;
    }
  }
}
