// The PPP connections' files and command lines as text: pppd's option files
// (PPPoE, PPPoE dual access, PPTP, L2TP, the mobile dial-up), xl2tpd's
// configuration, the secrets line, the pppoecd vector and the VDSL VLAN
// steps of PPPoE. Pure: settings in, text or steps out; ppp.cpp applies.
//
// Every value from outside stands in pppd's files as one word: in single
// quotes, with a backslash before ' and \ (pppd's own escapes), so no value
// can end its word and add an option. A value with a line break is refused,
// and so is one longer than its 79-character field; the file is then not
// written and the reason names the key.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// A built file: ok and its text, or not ok and why (the key and what is
// wrong with it, never the value).
struct ppp_text {
  bool ok = false;
  std::string text;
  std::string why;
};

// The longest user name or password the files take (their 80-byte fields).
enum { PPP_FIELD_MAX = 79 };

// value as one single-quoted pppd word. False for a line break or NUL.
bool pppd_word(std::string_view value, std::string *out);

// The secrets line "\"user\" * \"password\" *\n" (backslashes escaped, as
// pppd reads them). False when a value holds a quote or a line break.
bool ppp_secrets_line(const char *user, const char *passwd, std::string *out);

// One step of the VDSL VLAN set-up: make the VLAN interface name (VLAN vid
// on base) when it does not exist, remove it where it exists, or start the
// IPTV DHCP client on it.
struct pppoe_vlan_step {
  enum kind { MAKE, REMOVE, IPTV } what;
  std::string base;
  int vid;
  std::string name;
};
struct pppoe_vlan_plan {
  bool ok = false;
  std::string why;
  std::string nic;  // the interface the session runs on
  std::vector<pppoe_vlan_step> steps;
};
// The VDSL port mapping the VLAN step asks for first: -1 none, else the
// enable argument of set_vdsl_port_mapping ("wan_ifname" a "vlan..." name).
int pppoe_vlan_mapping(const char *wan_ifname, bool vdsl, bool dual);
// The steps for "wan_ifname", "wan_vdsl", "dtag_vlan8", "dtag_bng"; base is
// what the port mapping returned (used only for a "vlan..." wan_ifname).
// dual: the dual-access session, which only removes VLANs and runs on W.
pppoe_vlan_plan plan_pppoe_vlan(const char *wan_ifname, bool vdsl, bool vlan8, bool bng, bool dual,
                                const char *base);
// The commands of a plan's steps, for the existence answers exists(name).
std::vector<std::vector<std::string>> pppoe_vlan_commands(const pppoe_vlan_plan &plan,
                                                          bool (*exists)(const char *name));

// "/tmp/ppp/options.pppoe" for the session on nic, from the settings.
ppp_text build_pppoe_options(const std::string &nic, bool dual);
// "/tmp/ppp/options.pptp" for server (a host name or IPv4 address) and
// user. The server and "wan_ipaddr" stand in pppd's pty line, which a
// shell runs: anything but a host name or an address is refused.
ppp_text build_pptp_options(const char *server, const char *user);
// "/tmp/ppp/options.l2tp" and "/tmp/xl2tpd/xl2tpd.conf" for user.
ppp_text build_l2tp_options(const char *user);
ppp_text build_xl2tpd_conf(const char *user);
// The mobile dial-up's "/tmp/ppp/options.pppoe": dial string, data device,
// user and password (the slot's).
ppp_text build_mobile_ppp_options(const char *dial, const char *data_dev, const char *user, const char *passwd);

// pppoecd's vector for session 0 or 1 on the link interface; the password
// follows "-p". ok false (why set) for a bad value.
struct pppoecd_argv {
  bool ok = false;
  std::string why;
  std::vector<std::string> argv;
};
pppoecd_argv build_pppoecd_argv(int session, const char *link);
// The vector with the password replaced by "********", for log lines.
std::vector<std::string> pppoecd_argv_redacted(const std::vector<std::string> &argv);
