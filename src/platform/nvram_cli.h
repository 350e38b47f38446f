// The `nvram` command: reads and changes the settings store from the shell.
#pragma once

// argv[0] is the program name; returns the exit status.
int nvram_cli_main(int argc, char **argv);
