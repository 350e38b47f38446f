// The heartbeat login (bpalogin) for "wan_proto" "heartbeat": its start at
// boot and on redial, its configuration, and the two hooks bpalogin runs
// when the login comes and goes.
#pragma once
#include <string>

int start_heartbeat_boot();
int start_heartbeat_redial();
void start_heartbeat_login(int redial);
// The text of "/tmp/bpalogin.conf" for a server, an optional domain and
// the credentials; false when a value could add a line.
bool build_bpalogin_conf(const char *server, const char *domain, const char *user, const char *passwd,
                         std::string &out);
int hb_connect_main(int argc, char **argv);
int hb_disconnect_main(int argc, char **argv);
