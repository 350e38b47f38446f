// The system log: syslogd (to memory, flash or a remote host) and klogd.
#pragma once
#include <string>
#include <vector>

// "syslogd_rem_ip" as syslogd takes it: host[:port], the host an IPv4
// address or a host name, the port 1-65535.
bool parse_log_host(const char *text);

// syslogd's command line; flash_log puts the log in "/jffs/log/messages".
std::vector<std::string> build_syslogd_argv(bool flash_log);

int start_syslog();
