// The local hosts file "/tmp/hosts": one "address<TAB>name" a line, read
// by the DNS server. Names and addresses are checked before they reach the
// file; the file is always rewritten whole and atomically.
#pragma once
#include <string>

// The names of the file are hosts-file entry names (parse_hosts_name), the
// name with its domain at most HOSTS_NAME_MAX characters.
#include "platform/values.h"

// Adds "address<TAB>entry" to content, where entry is name, or
// "name.domain" when flags bit 0 is set, domain is not empty and name is
// not "localhost". Nothing is added when a word of content already equals
// the entry, or when name, address (IPv4 or IPv6) or the entry is not
// valid (logged). True when a line was added.
bool hosts_append(std::string &content, const char *name, const char *address, int flags, const char *domain);
// The whole file for the router: localhost, then the router's name on the
// LAN address, plain and (with a domain) fully qualified.
std::string build_hosts_file(const char *router_name, const char *lan_ipaddr, const char *domain);

// The store's side: "lan_domain", "wan_hostname" / "router_name", "lan_ipaddr".
// Appends one entry to the file (a file that cannot be read counts as empty).
void add_hosts_entry(const char *name, const char *address, int flags);
// Rebuilds the file from scratch.
void write_hosts_file();
// Where the file is ("/tmp/hosts"); tests point it elsewhere. Null restores it.
void hosts_set_path(const char *path);
