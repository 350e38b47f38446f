// The privacy services of the LAN: Tor (SOCKS, transparent proxy and DNS
// resolver for the LAN, optionally a relay, directory mirror or bridge) and
// the filtering web proxy privoxy (optionally transparent for the LAN's web
// traffic). Builders turn the settings and facts into the daemon's file and
// the firewall rules; the starts install the file (checked by the daemon's
// own check mode), put the rules in place (each deleted first, so repeated
// starts never pile up copies) and start or reload the daemon.
#pragma once
#include <string>
#include <vector>

// One iptables rule: table, chain and the match and target words; the
// operation (-D, -I, -A) is added when it is run.
struct ipt_rule {
  std::string table, chain;
  std::vector<std::string> match;
  bool append = false;  // added at the chain's end (-A) rather than its top (-I)
};

struct tor_facts {
  std::string wan_face;  // the WAN interface ("" when none)
  std::string wan_ip;    // its address ("0.0.0.0" or "" when none)
  std::string ipv6;      // the relay's IPv6 address by "ipv6_typ" ("" when none)
  std::string data_dir;  // "/jffs/tor" or "/tmp/tor"
};

struct tor_plan {
  bool ok = false;
  std::string why;  // when not ok
  std::string torrc;
  std::vector<ipt_rule> rules;  // in the order they are put in place
};

tor_plan build_tor(const tor_facts &f);

struct privoxy_facts {
  std::string wan_face, wan_ip;
  std::vector<std::string> interfaces;  // every interface of the system
  std::string user_action;              // the text of "/etc/privoxy/user.action"
};

struct privoxy_plan {
  bool ok = false;
  std::string why;
  std::string conf;
  std::string user_action;  // the private copy's text; "" when none is made
  std::vector<ipt_rule> rules;  // transparent mode: in the order inserted (the last matched first)
};

privoxy_plan build_privoxy(const privoxy_facts &f);
// The rules a start of privoxy put in place, as the settings give them now
// (for the stop, which deletes them).
std::vector<ipt_rule> privoxy_rules(const privoxy_facts &f, std::string *why);

// The iptables words of a rule with its operation ("-D", "-I", "-A").
std::vector<std::string> ipt_rule_argv(const ipt_rule &r, const char *op);

int start_tor();
int restart_tor();
int start_privoxy();
int run_privoxy();
int stop_privoxy();
