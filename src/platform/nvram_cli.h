// The nvram command: nvram get|set|unset|show|commit|restore ...
#pragma once

int nvram_cli_main(int argc, char **argv);
