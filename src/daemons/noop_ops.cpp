/*
 * Every function here returns 0 at once and touches no state, so calls can come in any order, be
 * repeated, or lack a matching start or stop; a caller learns nothing from the result but that 0.
 */
#include "daemons/noop_ops.h"

int start_hostapdwan() { return 0; }
int start_wlconf() { return 0; }
int stop_wlconf() { return 0; }
int start_devinit_arch() { return 0; }
int start_emf() { return 0; }
int stop_emf() { return 0; }
int stop_drivers() { return 0; }
int stop_conntrack() { return 0; }
int stop_raid() { return 0; }
int stop_gen_radius_cert() { return 0; }
int stop_dns_clear_resolv() { return 0; }
int stop_hotplug_block() { return 0; }
int stop_hotplug_net() { return 0; }
int stop_radio_on() { return 0; }
int stop_radio_on_0() { return 0; }
int stop_radio_on_1() { return 0; }
int stop_radio_on_2() { return 0; }
int stop_radio_off() { return 0; }
int stop_radio_off_0() { return 0; }
int stop_radio_off_1() { return 0; }
int stop_radio_off_2() { return 0; }
