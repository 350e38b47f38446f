// The OpenVPN server and client as text: the daemon's configuration files,
// the scripts the daemon runs when a tunnel comes up or goes down, the
// user/password table with its checker, the policy lines of the client
// turned into routing rules, and the kill switch's firewall commands.
//
// Pure builders: settings and facts in, text and argument lists out. Every
// value that goes into a line is checked for its kind first; a value that
// is not of its kind leaves its line out and its key is named in
// `dropped` (the caller logs it). Only the two free texts ("openvpn_config",
// "openvpncl_config") and the user's scripts go in as they are.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// Facts the builders take from outside the settings.
struct ovpn_facts {
  bool jffs = false;          // the flash partition is mounted (client configs live there)
  std::string wan_face;       // the WAN interface ("" when there is none)
  std::string lan_ifname;     // the LAN bridge, "br0"
};

// Single-quoted for the shell: the word stays one word and nothing in it
// is expanded.
std::string sh_quote(std::string_view word);

// ---- server ---------------------------------------------------------------
// "/tmp/openvpn/openvpn.conf".
std::string build_ovpn_server_conf(const ovpn_facts &f, std::vector<std::string> *dropped);
// User/password authentication is on ("openvpn_enuserpass" 1 and a count
// other than 0).
bool ovpn_userpass_active();
// "/tmp/openvpn/openvpn-auth": "name password" lines for the first
// "openvpn_userpassnum" entries of "openvpn_userpass" (fewer when the list
// is shorter). An entry without "=", with an empty name or password, or
// with a control character is left out and its position goes to refused.
std::string build_ovpn_auth_file(std::vector<int> *refused);
// "/tmp/openvpn/quickAuth.sh": exits 0 only for a stored name whose
// password equals the one the daemon passes, compared as plain strings.
std::string build_ovpn_quickauth();
// "/tmp/openvpn/route-up.sh" and "/tmp/openvpn/route-down.sh".
std::string build_ovpn_server_route_up(const ovpn_facts &f, std::vector<std::string> *dropped);
std::string build_ovpn_server_route_down(const ovpn_facts &f, std::vector<std::string> *dropped);

// ---- client ---------------------------------------------------------------
// The tunnel device: "tun1", or "tap1" for "openvpncl_tuntap" "tap".
std::string ovpncl_device();
bool ovpncl_is_tap();

enum { POLICY_TABLE = 10, POLICY_LINE_MAX = 128 };

// One line of "openvpncl_route".
struct policy_line {
  enum kind_t { SKIP, RULE, REFUSED } kind = SKIP;
  std::string rule;                 // the rule as written ("from " added before a leading digit)
  std::vector<std::string> words;   // its words, for `ip rule add ... table 10`
  std::string why;                  // the log line of a refusal
};
policy_line parse_policy_line(std::string_view line);
// Every line of text (newline-separated).
std::vector<policy_line> parse_policy_lines(const char *text);
// The policy lines in force: "openvpncl_route" parsed when "openvpncl_spbr"
// is not "0" and the setting is not empty; otherwise none.
bool ovpncl_policy_on();

// "/tmp/openvpncl/openvpn.conf".
std::string build_ovpncl_conf(std::vector<std::string> *dropped);
// "/tmp/openvpncl/credentials"; "" (and the key in dropped) when the user
// name or password holds a line break.
std::string build_ovpncl_credentials(std::vector<std::string> *dropped);
// "/tmp/openvpncl/route-up.sh" and "/tmp/openvpncl/route-down.sh".
std::string build_ovpncl_route_up(const ovpn_facts &f, std::vector<std::string> *dropped);
std::string build_ovpncl_route_down(const ovpn_facts &f, std::vector<std::string> *dropped);

// A command of a plan: its words, and whether a failure is expected (a
// delete of a rule that may not be there).
struct ovpn_cmd {
  std::vector<std::string> argv;
  bool may_fail = false;
};
// The kill switch's firewall commands: the FORWARD DROP out of the WAN (and
// the same in ip6tables with "ipv6_enable" 1) unless policy mode 1 (whose
// kill switch is the prohibit route), and in policy mode 2 the chain
// "vpn-pbr" with the listed sources and its jump. Empty with the switch off.
std::vector<ovpn_cmd> build_killswitch_plan(const ovpn_facts &f);
// The same commands as shell lines (quoted words; "2>/dev/null" after those
// that may fail).
std::string plan_to_shell(const std::vector<ovpn_cmd> &plan);

// The `ip -batch` text that sets up table 10: flush its routes, delete
// rule_count rules that look it up, its default route (prohibit with the
// kill switch in mode 1, else via wan_gateway when that is an address),
// the main table's routes (main_routes: `ip route show` output; default
// and the two half-default routes left out), then one rule per policy line.
std::string build_policy_batch(const std::vector<policy_line> &lines, int rule_count, const std::string &main_routes,
                               const std::string &wan_gateway, bool killswitch_mode1);
// The batch text that only empties table 10 and deletes rule_count rules.
std::string build_policy_flush_batch(int rule_count);
// How many rules of `ip rule show` output look up table 10.
int count_policy_rules(const std::string &rule_show);
