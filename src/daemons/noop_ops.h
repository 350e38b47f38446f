// Operations that do nothing: they exist so that their service can be
// listed, restarted, or called from the boot and shutdown sequences.
#pragma once

int start_hostapdwan();
int start_wlconf();
int stop_wlconf();
int start_devinit_arch();
int start_emf();
int stop_emf();
int stop_drivers();
int stop_conntrack();
int stop_raid();
int stop_gen_radius_cert();
int stop_dns_clear_resolv();
int stop_hotplug_block();
int stop_hotplug_net();
int stop_radio_on();
int stop_radio_on_0();
int stop_radio_on_1();
int stop_radio_on_2();
int stop_radio_off();
int stop_radio_off_0();
int stop_radio_off_1();
int stop_radio_off_2();
