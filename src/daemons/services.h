// Small optional daemons: multicast DNS (avahi-daemon), the SNMP agent, a
// web server for user content, the VNC repeater and the speed-test client.
#pragma once
#include <string>
#include <utility>
#include <vector>

// "" when a value would not be safe in the file (logged under the service).
std::string build_mdns_conf();
std::string build_smb_service();
std::string build_snmpd_conf();
// tls_possible: "/etc/host.pem" is there; php: the FastCGI program is there
// (lighttpd refuses to start when a FastCGI program cannot be spawned).
std::string build_lighttpd_conf(bool tls_possible, bool php = true);
std::string build_vncrepeater_ini();
// The speed-test client's environment ("NAME=value"); empty when a value is
// unusable.
std::vector<std::string> build_scc_env(const char *wan_face);

int start_mdns();
int restart_mdns();
int start_snmp();
int restart_snmp();
int start_lighttpd();
int start_vncrepeater();
int stop_vncrepeater();
int start_speedchecker_init();
int start_speedchecker();
