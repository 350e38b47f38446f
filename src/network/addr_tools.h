// Small command routines that print addresses for scripts.
#pragma once

int ipfmt_main(int argc, char **argv);
int getmask_main(int argc, char **argv);
int getipmask_main(int argc, char **argv);
int get_wanface_main(int argc, char **argv);
int get_wanip_main(int argc, char **argv);
