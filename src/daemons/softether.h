// The SoftEther VPN components (client, server, bridge): linked into their
// install directory, started, and loaded with the configuration setting.
#pragma once
#include <string>

// The install directory for the free bytes of "/jffs": the flash copy with
// more than 512 KiB free, else the RAM copy. Ends in "/".
std::string softether_dir(unsigned long long jffs_free);

int start_softether();
