// Settings and event values parsed into typed values: one function per kind
// of value, each pure (no store, no log, no system call). Each takes the
// whole text and is true only when all of it is a value of its kind; the
// value then goes to the out-parameter, which may be null where the caller
// only checks, and a bad value leaves it alone. A null text is no value of
// any kind. No kind but parse_c_number takes a control character (a line
// break, a tab); a space only parse_c_number, parse_printable and the
// space-separated word lists.
//
// At the end, typed getters over the settings store built on them.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <vector>

// ---- numbers ------------------------------------------------------------------

// An integer in [lo, hi] as a setting holds it: an optional '-' and 1 to 9
// decimal digits (leading zeros allowed), nothing else.
[[nodiscard]] bool parse_int_in(const char *text, long lo, long hi, long *out);
// A count as udhcpc, pppd and the settings lists give it: decimal digits
// only (no sign, no space, leading zeros allowed), 1 to max_digits of them,
// the value in [lo, hi]. A value too large for 64 bits is none.
[[nodiscard]] bool parse_count(const char *text, unsigned max_digits, unsigned long long lo, unsigned long long hi,
                               unsigned long long *out);
// A number of a command argument as C writes it: decimal, "0x" hexadecimal
// or leading-zero octal, read as strtoull reads it (white space before it
// and a sign are taken too, so it is no kind for a value that goes into a
// file or a command line).
[[nodiscard]] bool parse_c_number(const char *text, unsigned long long *out);

// A TCP or UDP port: 1 to 65535 in decimal without a leading zero.
[[nodiscard]] bool parse_port(const char *text, unsigned *out);
// A port range given as its two ends: both ports, the first not above the
// last.
[[nodiscard]] bool parse_port_range(const char *first, const char *last, unsigned *lo, unsigned *hi);
// A port range as iptables takes it after --dport: "first:last" of two
// ports (parse_port_range), or one port standing for itself.
[[nodiscard]] bool parse_port_span(const char *text, unsigned *lo, unsigned *hi);
// A port of the switch in a VLAN's port list: one or two digits and an
// optional "t" (tagged), "u" (untagged) or "*" (the switch tool's other
// spelling of tagged).
[[nodiscard]] bool parse_switch_port(const char *text);

// ---- addresses ----------------------------------------------------------------

// An IPv4 address, dotted: four decimal parts 0-255, no sign, space, empty
// part or leading zero (other tools read "010" as octal). out is in network
// byte order.
[[nodiscard]] bool parse_ipv4(const char *text, in_addr_t *out);
// A unicast host address: an IPv4 address outside 0/8, 127/8 and 224/3
// (multicast, reserved and broadcast).
[[nodiscard]] bool parse_ipv4_host(const char *text, in_addr_t *out);
// A netmask: an IPv4 address whose ones run from the top without a gap.
// mask (network byte order) and prefix (0 to 32) may each be null.
[[nodiscard]] bool parse_ipv4_netmask(const char *text, in_addr_t *mask, int *prefix);
// The netmask of a local network (the LAN, a guest network, a DHCP pool):
// a netmask of 8 to 32 ones. A shorter one would make most of the address
// space, or all of it ("0.0.0.0"), local: served, allowed and routed there.
enum { LAN_PREFIX_MIN = 8 };
[[nodiscard]] bool parse_lan_netmask(const char *text, in_addr_t *mask, int *prefix);
// An address or a network: "a.b.c.d" (prefix 32) or "a.b.c.d/n", n from 0 to
// 32 in decimal without a leading zero.
[[nodiscard]] bool parse_ipv4_net(const char *text, in_addr_t *addr, int *prefix);
// Prefix length of a mask in network byte order; -1 when its ones are not
// contiguous.
int inet_addr_to_cidr(in_addr_t mask);
// An IPv6 address in a text form inet_pton takes (at most 45 characters).
// An IPv6 prefix setting ("ipv6_prefix") holds the network's address in
// this form; its length is a setting of its own ("ipv6_pf_len", an integer).
[[nodiscard]] bool parse_ipv6(const char *text, in6_addr *out);
// An IPv4 address (parse_ipv4) or an IPv6 address; family gets AF_INET or
// AF_INET6.
[[nodiscard]] bool parse_ip(const char *text, int *family);
// A MAC address: six two-digit hexadecimal bytes (either case) separated by
// colons, "00:11:22:aa:BB:cc".
[[nodiscard]] bool parse_mac(const char *text, unsigned char out[6]);
// The text form of six bytes, lower case, into buf (MAC_TEXT_SIZE bytes).
enum { MAC_TEXT_SIZE = 18 };
void mac_format(const unsigned char mac[6], char *buf);

// ---- names and text -----------------------------------------------------------

// An interface name: 1 to 15 characters of [A-Za-z0-9._-], not "." or "..",
// not beginning with '-' (a name stands as an argument of its own in ip,
// brctl, iptables and the daemons' command lines, where it would read as an
// option).
[[nodiscard]] bool parse_ifname(const char *text);
// A device file named by a setting: "/dev/" and a name of the interface
// name rule ("/dev/ttyUSB0").
[[nodiscard]] bool parse_dev_path(const char *text);
// A host name: dot-separated labels of 1 to 63 characters of [A-Za-z0-9-],
// none starting or ending with '-', at most 253 characters, no final dot.
// The rule of every name the router hands on as a DNS name: its own host
// name, the DHCP client's, a server to look up, and a domain as the
// resolver, the DNS server and the DHCP lease carry it ("search",
// "domain=").
[[nodiscard]] bool parse_host_name(const char *text);
// A domain name: the labels of a host name with an optional final dot
// ("home.lan."), at most 253 characters with it. The hosts file takes the
// LAN domain in this form and drops the dot.
[[nodiscard]] bool parse_domain_name(const char *text);
// A hosts-file entry name: 1 to HOSTS_NAME_MAX characters of
// [A-Za-z0-9._-], not starting with '.' or '-'. Not a host name: it takes
// '_' and empty labels, and it is shorter; it is what the hosts file holds
// as one word.
enum { HOSTS_NAME_MAX = 99 };
[[nodiscard]] bool parse_hosts_name(const char *text);
// A name word of a classification list (a service, a protocol, a list
// entry's kind): 1 to max characters of [A-Za-z0-9._-], not beginning with
// '-' (it stands as one argument after an option, or in a chain name).
[[nodiscard]] bool parse_name_word(const char *text, size_t max);
// Text that a status setting keeps or an option passes on: no control
// character (below 0x20, or 0x7f). The empty text is one.
[[nodiscard]] bool parse_printable(const char *text);

// ---- routing words ------------------------------------------------------------

// Option flags as the route and rule lists hold them: 1 to 8 hexadecimal
// digits of either case, no "0x" (as "%X" reads them).
[[nodiscard]] bool parse_hex_flags(const char *text, unsigned *out);
// A hexadecimal text of whole bytes: an even number (2 or more) of
// hexadecimal digits, no "0x" ("0102ab").
[[nodiscard]] bool parse_hex_bytes(const char *text);
// A route scope in ip's words: "global", "site", "link", "host", "nowhere",
// or a number 0 to 255.
[[nodiscard]] bool parse_route_scope(const char *text);
// A routing table: a number 1 to 4294967295, or a name ip looks up in its
// table list ("main", "local", a name of [A-Za-z0-9._-] of at most 31
// characters that begins with a letter).
[[nodiscard]] bool parse_route_table(const char *text);
// A rule type in ip's words: "unicast", "blackhole", "unreachable",
// "prohibit", "nat".
[[nodiscard]] bool parse_rule_type(const char *text);
// A firewall mark with an optional mask, "MARK" or "MARK/MASK": each
// decimal, or "0x" and 1 to 8 hexadecimal digits, at most 32 bits.
[[nodiscard]] bool parse_fwmark(const char *text);
// A rule's realms: "DST" or "SRC/DST", each a number 0 to 65535 or a name
// of the table rule (parse_route_table's names).
[[nodiscard]] bool parse_realms(const char *text);
// An IP protocol as ip takes it: a number 0 to 255 or a name of 1 to 15
// lower-case letters and digits beginning with a letter ("tcp", "udp").
[[nodiscard]] bool parse_ip_proto(const char *text);
// A port or port range as ip rule takes it: "N" or "N-M" (parse_port each,
// N not above M).
[[nodiscard]] bool parse_port_dash(const char *text);
// A list of IPv6 addresses separated by blanks, blanks allowed before and
// after (the DHCPv6 client hands "a b "): the addresses normalised, in
// order, into out (may be null). An empty list is one.
[[nodiscard]] bool parse_ipv6_list(const char *text, std::vector<std::string> *out);
// A list of domain names (parse_domain_name) separated by blanks, blanks
// allowed before and after.
[[nodiscard]] bool parse_domain_list(const char *text, std::vector<std::string> *out);

// ---- word lists ---------------------------------------------------------------

// A list of values of one kind: the words of text between separators, each
// accepted by word_ok (one of the kinds above, through a function that
// takes the word alone). With sep ' ' any run of spaces separates and
// spaces before the first and after the last word do not count, so an
// empty list is one of no words; with another sep each sep separates, so an
// empty element is one and must pass word_ok too. out (may be null) gets
// the words in order; a caller that needs one checks that it got one.
[[nodiscard]] bool parse_word_list(const char *text, char sep, bool (*word_ok)(const char *),
                                   std::vector<std::string> *out);

// ---- typed settings -----------------------------------------------------------

// A setting read as its kind. Unset or empty: the default, nothing logged.
// Set but not of its kind: the default, and one line under tag that names
// the key and never the value (which may be hostile): "<key>: not <what>,
// <default> used", or "<key>: not <what>, ignored" where the default is
// nothing.

// An integer in [lo, hi] (parse_int_in), else def.
long setting_int(const char *tag, const char *key, long lo, long hi, long def);
// A dotted IPv4 address as stored (parse_ipv4), else ""; out (may be null)
// gets the address, and is left alone for "".
std::string setting_ipv4(const char *tag, const char *key, in_addr_t *out = nullptr);
// An interface name (parse_ifname), else "".
std::string setting_ifname(const char *tag, const char *key);
// "lan_netmask" as the LAN's netmask (parse_lan_netmask), else the factory
// default "255.255.255.0", which is never wider than a refused mask. The
// firewall and the DNS and DHCP servers read the LAN's mask here, so they
// agree; the bridge refuses such a mask and comes up without an address
// (network/lan.cpp). prefix (may be null) gets its length.
std::string setting_lan_netmask(const char *tag, int *prefix = nullptr);
// A MAC address as stored (parse_mac), else "".
std::string setting_mac(const char *tag, const char *key);

// ---- marked items -------------------------------------------------------------

// The value of an item "<marker><value>" in a text of such items, as the
// web interface writes a rule ("$STAT:1$NAME:kids$IF:br0 wl0$..."): the
// characters after the first occurrence of marker up to the next '$' or the
// end. It goes to out (size bytes with the terminator) and true is
// returned; def (null: "") goes there instead, and false is returned, when
// the marker is absent or the value does not fit: a value is never cut.
bool find_match_pattern(char *out, size_t size, const char *text, const char *marker, const char *def);

// ---- kinds as data ------------------------------------------------------------

// The kinds a setting is read as, for the listing of every setting
// ("service --settings"): text is a value its readers parse themselves (a
// list, a word of a table, a free text), flag is "0" or "1", integer has
// the range [lo, hi] (parse_int_in).
enum class value_kind : unsigned char {
  text, flag, integer, port, ipv4, ipv4_host, netmask, lan_netmask, ipv6, mac, ifname, dev_path, host_name,
  domain_name, printable
};
// The kind's name as the listing shows it ("IPv4 address").
const char *value_kind_name(value_kind kind);
// Whether text is a value of the kind (lo and hi count for integer only).
[[nodiscard]] bool value_of_kind(value_kind kind, long lo, long hi, const char *text);
