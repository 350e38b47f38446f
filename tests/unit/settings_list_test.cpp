// The listing of every setting ("service --settings"): its key patterns,
// the factory defaults it must cover, and the services it names.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "dispatch/registry.h"
#include "dispatch/settings_list.h"
#include "platform/defaults.h"
#include "platform/values.h"

TEST(SettingsList, KeyPatterns) {
  struct {
    const char *pattern, *key;
    bool matches;
  } cases[] = {
      {"wan_proto", "wan_proto", true},
      {"wan_proto", "wan_proto2", false},
      {"wan_proto", "wan_prot", false},
      {"wlan%d_ssid", "wlan0_ssid", true},
      {"wlan%d_ssid", "wlan12_ssid", true},
      {"wlan%d_ssid", "wlan_ssid", false},
      {"wlan%d_ssid", "wlan0.1_ssid", false},
      {"wlan%d_ssid", "wlanx_ssid", false},
      {"wlan%d.%d_akm", "wlan0.1_akm", true},
      {"wlan%d.%d_akm", "wlan0_akm", false},
      {"wlan%d_wds%d_if", "wlan1_wds10_if", true},
      {"wlan%d_wds%d_if", "wlan1_wds_if", false},
      {"%s_ipaddr", "br1_ipaddr", true},
      {"%s_ipaddr", "wlan0.1_ipaddr", true},
      {"%s_ipaddr", "_ipaddr", false},
      {"%s_ipaddr", "a_b_ipaddr", false},
      {"%smacaddr", "et0macaddr", true},
      {"%smacaddr", "macaddr", false},
      {"filter_rule%d", "filter_rule10", true},
      {"filter_rule%d", "filter_rule10x", false},
  };
  for (const auto &c : cases) EXPECT_EQ(setting_key_matches(c.pattern, c.key), c.matches) << c.pattern << " " << c.key;
  // A key of its own wins over a pattern that also matches it.
  const setting_info *own = setting_listed("lan_ipaddr");
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(own->key, "lan_ipaddr");
  const setting_info *bridge = setting_listed("br7_ipaddr");
  ASSERT_NE(bridge, nullptr);
  EXPECT_STREQ(bridge->key, "%s_ipaddr");
  // Of two patterns, the one with more fixed characters.
  const setting_info *radio = setting_listed("wlan3_mode");
  ASSERT_NE(radio, nullptr);
  EXPECT_STREQ(radio->key, "wlan%d_mode");
  EXPECT_EQ(setting_listed("no_such_setting_anywhere"), nullptr);
}

// Each factory default is a listed setting, and of its row's kind (an
// empty default is the unset value every kind reads as its default).
TEST(SettingsList, FactoryDefaultsAreListedAndOfTheirKind) {
  const nvram_default *defs = load_defaults();
  for (const nvram_default *d = defs; d->name; ++d) {
    const setting_info *s = setting_listed(d->name);
    if (!s) {
      ADD_FAILURE() << d->name << " has a factory default and no row in the settings listing";
      continue;
    }
    if (*d->value) {
      EXPECT_TRUE(value_of_kind(s->kind, s->lo, s->hi, d->value))
          << d->name << "=" << d->value << " is no " << value_kind_name(s->kind);
    }
  }
  free_defaults(defs);
}

// Rows in key order, each key once, integer ranges not empty, and every
// service named is a row of the registry.
TEST(SettingsList, RowsAndServices) {
  std::set<std::string> services = {"*", "-"};
  for (size_t i = 0; i < service_table_size; ++i) services.insert(service_table[i].name);
  size_t n;
  const setting_info *t = settings_table(&n);
  ASSERT_GT(n, 0u);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      EXPECT_LT(strcmp(t[i - 1].key, t[i].key), 0) << t[i - 1].key << " before " << t[i].key;
    }
    if (t[i].kind == value_kind::integer) {
      EXPECT_LE(t[i].lo, t[i].hi) << t[i].key;
    }
    std::string list = t[i].services;
    EXPECT_FALSE(list.empty()) << t[i].key << " names no service";
    for (size_t a = 0; a < list.size();) {
      size_t b = list.find(' ', a);
      if (b == std::string::npos) b = list.size();
      std::string name = list.substr(a, b - a);
      EXPECT_TRUE(services.count(name)) << t[i].key << ": no service " << name;
      a = b + 1;
    }
  }
}

// Each kind checks with its own parser: values that tell neighbouring
// kinds apart.
TEST(SettingsList, KindsCheckWithTheirParser) {
  struct {
    value_kind kind;
    long lo, hi;
    const char *text;
    bool ok;
  } cases[] = {
      {value_kind::text, 0, 0, "a b\tc", true},
      {value_kind::flag, 0, 0, "1", true},
      {value_kind::flag, 0, 0, "2", false},
      {value_kind::integer, 10, 20, "20", true},
      {value_kind::integer, 10, 20, "21", false},
      {value_kind::integer, 10, 20, "9", false},
      {value_kind::port, 0, 0, "65535", true},
      {value_kind::port, 0, 0, "0", false},
      {value_kind::ipv4, 0, 0, "0.0.0.0", true},
      {value_kind::ipv4_host, 0, 0, "0.0.0.0", false},
      {value_kind::ipv4_host, 0, 0, "10.0.0.1", true},
      {value_kind::netmask, 0, 0, "0.0.0.0", true},
      {value_kind::lan_netmask, 0, 0, "0.0.0.0", false},
      {value_kind::lan_netmask, 0, 0, "255.255.255.0", true},
      {value_kind::ipv6, 0, 0, "2001:db8::1", true},
      {value_kind::ipv6, 0, 0, "10.0.0.1", false},
      {value_kind::mac, 0, 0, "02:00:00:00:00:01", true},
      {value_kind::mac, 0, 0, "02:00:00:00:00", false},
      {value_kind::ifname, 0, 0, "wlan0.1", true},
      {value_kind::ifname, 0, 0, "-x", false},
      {value_kind::dev_path, 0, 0, "/dev/ttyUSB0", true},
      {value_kind::dev_path, 0, 0, "/dev/../etc", false},
      {value_kind::host_name, 0, 0, "home.lan", true},
      {value_kind::host_name, 0, 0, "home.lan.", false},
      {value_kind::domain_name, 0, 0, "home.lan.", true},
      {value_kind::printable, 0, 0, "a b", true},
      {value_kind::printable, 0, 0, "a\nb", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(value_of_kind(c.kind, c.lo, c.hi, c.text), c.ok) << value_kind_name(c.kind) << " " << c.text;
  // A null text is no value of any kind, not even text.
  EXPECT_FALSE(value_of_kind(value_kind::text, 0, 0, nullptr));
}
