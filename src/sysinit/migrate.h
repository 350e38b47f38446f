// Settings repair at boot: the clean-up of run-time values left from the
// last boot and the migrations of settings written by older firmware, as
// pure functions over a copy of the store (pairs in, pairs and actions out).
// settings_ops.cpp reads the store, calls these and applies the result.
#pragma once
#include <map>
#include <string>
#include <vector>

using settings_map = std::map<std::string, std::string>;

// What the caller must do after a repair.
struct repair_actions {
  bool commit = false;      // persist the result
  bool reboot = false;      // restart the device once the commit succeeded
  int backup_version = -1;  // >= 0: save the store as it was before, under this version
  std::vector<std::string> log;  // one line each, for the system log
};

// The facts of the device the repair depends on.
struct nvram_facts {
  int hw_type = 0;  // the platform's hardware type (6: the boards without opo/ag0)
};

// The settings version after every migration.
constexpr int NVRAM_VERSION = 10;

// The boot-time clean-up and the version migrations 5 to 10 over s. A store
// that a factory reset will clear (no "router_name", or "sv_restore_defaults"
// set) is cleaned but not migrated.
repair_actions repair_settings(settings_map &s, const nvram_facts &facts);

// The parts, for tests.
// "ath<N>..." as an interface name of the old radio driver: "ath", digits,
// and optionally "." and digits (a virtual interface), renamed "wlan...".
bool is_ath_ifname(const std::string &word);
// A QoS client list ("svqos_macs" with 6 words per entry, "svqos_ips" with
// 5) with short entries padded with "0", the daemons' own entries dropped
// (MAC list); an entry that is not of the list's shape is kept as it is and
// logged.
std::string normalise_qos_list(const std::string &value, size_t words, bool drop_daemons,
                               std::vector<std::string> *log, const char *key);
// One "port%dvlans" value with the old special VLAN numbers 16..31 moved to
// their thousands (18..21 first rotated).
std::string convert_port_vlans(const std::string &value);

// The factory reset decision and the filling in of defaults.
struct defaults_facts {
  int brand = 0;          // the platform's board identifier
  int radios = 0;         // the number of wireless devices
  std::string revision;   // the build revision, stored as "os_version"
  std::vector<std::string> styles;  // the web styles installed
  const char *user_hash = "";       // the factory credentials
  const char *passwd_hash = "";
};
struct defaults_entry {
  const char *name;
  const char *value;
};
// The reset decision: a reset request or a store without "router_name".
bool reset_due(const settings_map &s);
// start_restore_defaults over s with the defaults table (ended by a null
// name). *reset is set when the store was cleared first.
repair_actions restore_defaults(settings_map &s, const defaults_entry *table, const defaults_facts &facts,
                                bool *reset);

// The CPU clock change start_overclocking makes: the new "clkfreq", or ""
// when nothing is to change (unknown clock type, no request, the clock
// already in force or one the type does not allow). What follows the comma
// of "clkfreq" (the memory clock) is kept.
std::string overclock_value(int plltype, const char *overclocking, const char *clkfreq);
