// The dynamic DNS client: inadyn's configuration from the settings, the
// published address kept in the settings across restarts, and the two
// commands the daemon calls back (success hook, address probe).
#pragma once
#include <string>

enum { DDNS_PROVIDERS = 62, DDNS_CUSTOM = 5 };

// The daemon's provider identifier of number n for IPv4 / IPv6; null when
// it has none.
const char *ddns_provider_v4(int n);
const char *ddns_provider_v6(int n);
// The provider number selected ("ddns_enable" 1-62), 0 when off.
int ddns_selected();

// The address cache file the daemon keeps for the provider's first host
// name: "/tmp/ddns/<host name>.cache"; "" when there is no usable name.
std::string ddns_cache_path(int n);

struct ddns_paths {
  std::string cache4, cache6;  // cache6 "" when the provider has no IPv6 identifier
};

// The provider blocks ("" with err set when a value is unusable); returns -1
// when no provider is selected, 1 on a refused value, else 0. out may be
// null to compute the paths only.
int write_inadyn_providers(std::string *out, ddns_paths *paths, std::string *err = nullptr);
// The whole "/tmp/ddns/inadyn.conf"; "" when refused.
std::string build_inadyn_conf();

// The address the address probe prints: IPv4 by "wan_proto" ("" for
// "disabled"), or with v6 the IPv6 address by "ipv6_typ" through ipv6_of
// (the WAN interface's, or the tunnel's first); "" for none or "0.0.0.0".
std::string checkwanip_address(bool v6, const std::string &wan_face, std::string (*ipv6_of)(const char *));

int start_ddns();
int stop_ddns();
int ddns_success_main(int argc, char **argv);
int checkwanip_main(int argc, char **argv);
