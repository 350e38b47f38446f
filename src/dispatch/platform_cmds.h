// The platform commands carried by the same binary under their own names:
// startservice NAME [-f], stopservice NAME [-f], startservice_f NAME,
// restart_f NAME, startservices, stopservices, event [WORDS...].
#pragma once

// True when name (a base name) is one of the platform commands.
bool is_platform_command(const char *name);
int platform_command_main(const char *name, int argc, char **argv);
