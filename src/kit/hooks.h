// The user's hook scripts: the script directories and the runner that every
// service uses for its hooks (".wanup", ".ipup", ".ipdown", ".prewall",
// ".firewall", ".startup", and the numbered start and shutdown scripts).
#pragma once

// Runs the matching scripts of one directory in name order: pattern "S**" or
// "K**" selects start or shutdown scripts (an S or K and exactly two digits
// leading the name, owner-executable only); any other pattern is a file-name
// suffix, run whatever the mode. Always 0 (a missing directory is skipped).
// Only what nobody but root could have put there runs: a directory that is
// not root's own or is writable by group or others is skipped, and so is
// each script that script_trusted refuses (kit/trust.h; a symlink to a
// trusted file is accepted); both are logged.
int run_dir_scripts(const char *dir, const char *pattern);
// run_dir_scripts over the seven script directories in their order.
int run_config_scripts(const char *pattern);
// The script directories, in the order they are searched.
extern const char script_dirs[][22];
extern const int script_dirs_count;

// True when name is selected by pattern (the rule above, without the mode
// check); exposed for tests.
bool script_selected(const char *name, const char *pattern);
