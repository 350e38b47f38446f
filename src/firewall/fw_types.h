// What a firewall build reads besides the settings and what it produces:
// the kernel features it asks about, the run-time facts, the ruleset, and
// the interface names a rule may carry.
// Shared by the builder, its rule groups and the apply step.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Matches and targets that a kernel may lack. The apply step answers
// "is it there" by loading a tiny test table once per run.
enum fw_feature { FW_TRIGGER, FW_IMQ, FW_WEBSTR, FW_LAYER7, FW_IPP2P, FW_NDPI, FW_FEATURE_COUNT };
// "TRIGGER", "IMQ", "webstr", ...
const char *fw_feature_name(fw_feature f);

// The run-time facts a build reads besides the settings.
struct fw_env {
  std::string wan;                   // the WAN face ("" when there is none)
  std::string wan_addr;              // the WAN address, dotted ("0.0.0.0": none)
  std::vector<std::string> ifaces;   // the router's interfaces
  std::vector<std::string> bridges;  // those of them that are bridges
  std::vector<std::string> vlans;    // those of them that are VLAN interfaces
  std::function<bool(fw_feature)> have;  // null: every feature is there
  // The WAN's own interface for a dual-access WAN ("wan_ifname", or the
  // station interface) and its current IPv4 address, dotted ("" when it
  // has none).
  std::string dual_if, dual_addr;
  // The WAN face for the IPv6 rules: without the PPTP replacement ("" when
  // there is none).
  std::string wan6;
  // The local time the access-restriction schedules are judged by, read
  // once per build: hour * 100 + minute, and the weekday (0 Sunday).
  int clock_now = 0, clock_wday = 0;
};

// An interface the build wants up before the load (the extra bridges).
struct fw_ifup {
  std::string name, addr, mask;  // addr and mask empty: only brought up
};

struct fw_ruleset {
  // The iptables-restore input, one section each, header to "COMMIT".
  std::string mangle, nat, filter;
  // The IPv6 mangle table as ip6tables-restore input ("" when IPv6 is off).
  std::string mangle6;
  // Space-separated modules to load before the load.
  std::string modules;
  // Programs to run before the load, in order (argument vectors).
  std::vector<std::vector<std::string>> commands;
  std::vector<fw_ifup> ifups;
  // The IPv6 filter table as ip6tables-restore input ("" when IPv6 is off).
  std::string filter6;
  // The access-restriction state files: "/tmp/.rule" and "/tmp/crontab"
  // ("" for both when the FORWARD chain was not built).
  std::string rule_file, crontab;
  bool access_built = false;
  // Settings the build asks the apply step to store (key, value), in order.
  std::vector<std::pair<std::string, std::string>> settings;
  bool wan_active = false;
  std::string text() const { return mangle + nat + filter; }
};

// True when a settings value may stand in a rule as an interface name
// (parse_ifname).
bool fw_ifname_ok(const char *v);
