// What the IPv6 services share: the DUID files of the DHCPv6 client and
// server, the IPv6 DNS servers the ISP gave, and an interface's global
// IPv6 address.
#pragma once
#include <string>
#include <vector>

// The 12 bytes of a DUID file: the DUID's length (10) as a 16-bit number in
// this machine's byte order, then a link-layer DUID: type 3 and hardware
// type 1 (each 16-bit big-endian) and the six MAC bytes.
enum { DUID_FILE_SIZE = 12 };
std::string duid_file_bytes(const unsigned char mac[6]);
// Writes path from the MAC text mac after removing the old file; a MAC
// that does not parse leaves no file (logged under tag). 0 when written.
int write_duid_file(const char *path, const char *mac, const char *tag);

// The IPv6 DNS servers of "ipv6_get_dns", each normalised; a word that is
// no IPv6 address is logged under tag and left out.
std::vector<std::string> ipv6_dns_servers(const char *tag);

// The first global IPv6 address of ifname ("" when none): never a
// link-local address.
std::string if_global_ipv6(const char *ifname);

// "ipv6_prefix" parsed and normalised, "" when it is empty or no IPv6
// address (logged under tag).
std::string ipv6_prefix_setting(const char *tag);
