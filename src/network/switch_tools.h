// rtkswitch <command> [arg1 [arg2]]: raw requests to the Realtek switch
// driver's control device, for scripts and debugging.
#pragma once

int rtkswitch_main(int argc, char **argv);
