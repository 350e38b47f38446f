// The platform commands carried by the same binary under their own names:
// startservice NAME [-f], stopservice NAME [-f], startservice_f NAME,
// restart_f NAME, startservices, stopservices, event [WORDS...].
#pragma once

// True when name (a base name) is one of the platform commands.
bool is_platform_command(const char *name);
int platform_command_main(const char *name, int argc, char **argv);

// The event programs that reach the WAN side through links to the program:
// udhcpc's scripts "/tmp/dhcpc" and "/tmp/dhcpc_tv", pppd's "ip-up" and
// "ip-down", the heartbeat login's "hb_connect" and "hb_disconnect". The
// service row for an invocation name, or null when it is none of them.
const char *wan_hook_service(const char *invocation_name);
// Runs the hook as "service <service> main ARGS..." (ARGS: argv[1..]).
int run_wan_hook(const char *service, int argc, char **argv);
