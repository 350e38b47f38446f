// MAC addresses of the LAN and WAN: text form, the board's base MAC and the
// derivations from it, and the LAN bridge's address.
//
// A MAC is text: six two-digit hexadecimal bytes separated by colons
// (parse_mac and mac_format in platform/values.h).
#pragma once
#include <cstddef>

#include "platform/values.h"

// Add or subtract one, in place, carrying through all six bytes. A buffer
// that holds no MAC is left alone (false).
bool MAC_ADD(char *buf);
bool MAC_SUB(char *buf);

// The board's base MAC: "et0macaddr" when it holds a MAC, else the MAC of
// the board's base interface, else "00:00:00:00:00:00". Returns buf.
char *getSystemMac(char *buf);

// The derivations, with their inputs spelled out (the settings readers
// below pass the store's values): system MAC, board identifier, "wan_proto",
// "port_swap" and "et1macaddr".
void wan_mac_of(const char *sysmac, int brand, const char *wan_proto, bool port_swap, const char *et1mac,
                char *buf);
void lan_mac_of(const char *sysmac, bool port_swap, const char *et1mac, char *buf);
// The same from the settings; buf holds at least MAC_TEXT_SIZE bytes.
char *get_wan_mac(char *buf);
char *get_lan_mac(char *buf);

// Settles "lan_hwaddr" (from the interface's MAC when it is empty, else
// from "et0macaddr") and sets it on ifname.
void set_lan_hwaddr(const char *ifname);
