// The default route, the user's static routes and the policy-routing rules:
// pure builders that turn the lists into ip command lines, and the apply
// step that runs them.
#pragma once
#include <string>
#include <vector>

// One command of a route or rule plan.
struct route_cmd {
  std::vector<std::string> argv;  // "ip", "route", ...
  std::string entry;              // the list entry it came from ("" for the default-route steps)
  bool may_fail = false;          // a removal before an add: failing is expected
};

// The commands of start_set_routes from the settings: the default route
// through "lan_gateway" and through the WAN gateway, each changed in one
// step (`ip route replace default via X`, so a refused change keeps the
// route in force), then one `ip route add to NET/LEN ...` per usable entry
// of "static_route". Every field is parsed as its kind first; an entry that
// is malformed, or whose word or command text does not fit, is logged
// under tag and skipped, the others kept.
std::vector<route_cmd> build_set_routes(const char *tag);

// The `ip rule <verb> SELECTOR` commands of a rule list as "pbr_rule" holds
// it (verb "add" or "del"); with "add" each rule is preceded by its
// removal, so that a re-apply never doubles it. Bad entries as above.
std::vector<route_cmd> build_pbr_rules(const char *verb, const char *list, const char *tag);

// Runs a plan in order: "File exists" on an add is no failure; any other
// failure is logged with its entry. The number of failed commands.
int apply_route_cmds(const std::vector<route_cmd> &cmds, const char *tag);

// Registry operation of "set_routes".
int start_set_routes();
// The policy rules of list added or removed (verb "add" or "del").
int apply_pbr_rules(const char *verb, const char *list);
