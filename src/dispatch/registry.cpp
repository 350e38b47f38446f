/*
 * Maps a service name to the functions that carry out its operations, and holds the data by which
 * a start can be judged unnecessary. A caller looks up a row by name, tests the column it wants
 * for null and calls through it. For rows with queries, deps yields setting names and proc yields
 * a process name, which proc_pidfile may turn into a pid file path. Everything here is constant
 * and the queries return string literals, so lookups need no setup or locking and nothing returned
 * may be freed or changed.
 */
#include "dispatch/registry.h"

#include <cstring>

#include "network/addr_tools.h"
#include "network/dhcpc.h"
#include "network/heartbeat.h"
#include "network/mobile.h"
#include "network/ppp.h"
#include "network/ppp_link.h"
#include "network/wan.h"
#include "network/wan_done.h"
#include "network/bridges.h"
#include "network/lan.h"
#include "network/ipv6.h"
#include "network/routes.h"
#include "network/ipvs.h"
#include "network/relays.h"
#include "network/routing.h"
#include "network/switch_vlan.h"
#include "firewall/firewall.h"
#include "qos/qos.h"
#include "sysinit/boot.h"
#include "sysinit/defaults_ops.h"
#include "sysinit/drivers.h"
#include "sysinit/early.h"
#include "sysinit/settings_ops.h"
#include "daemons/admin.h"
#include "daemons/cron.h"
#include "daemons/ddns.h"
#include "daemons/dialin.h"
#include "daemons/dnsmasq.h"
#include "daemons/portals.h"
#include "daemons/radius.h"
#include "daemons/privacy.h"
#include "daemons/services.h"
#include "daemons/syslog.h"
#include "daemons/noop_ops.h"
#include "daemons/openvpn.h"
#include "daemons/softether.h"
#include "daemons/radvd.h"
#include "daemons/smartdns.h"
#include "daemons/unbound.h"
#include "daemons/simple_starts.h"
#include "daemons/simple_stops.h"
#include "network/switch_tools.h"
#include "sysinit/gpio_tool.h"
#include "storage/storage.h"
#include "storage/filesharing.h"
#include "storage/torrent_print.h"
#include "wireless/wireless.h"
#include "wireless/wifi_tools.h"
#include "wireless/site_survey_ops.h"
#include "wireless/supplicant_apply.h"

// Dependency lists and process names of the services that have them. A start
// of one of these runs only when a listed setting changed since its last
// start or its process is gone.
static const char *dlna_deps() {
  // One string of setting names separated by single spaces, the form that every deps query here
  // returns. The dlna_rescan setting in it is distinct from the dlna_rescan service, which has a
  // row of its own without deps or proc. A setting that start_dlna comes to read belongs in this
  // list too, or changing it alone would not make the next start run.
  return "dlna_enable jffs_mounted dlna_shares dlna_cleandb dlna_rescan dlna_album_art dlna_merge dlna_metadata dlna_subtitles dlna_thumb dlna_no_art";
}
// The name of the running program, not of the service: looking for "dlna" would find no process,
// and each start would then run as if the daemon were gone.
static const char *dlna_proc() { return "minidlna"; }
static const char *ftpsrv_deps() {
  // The last two names belong to the samba3 family: a change to the users or shares there also
  // counts as a change for the FTP server. The samba3 row itself has no deps, so this coupling
  // exists only here. The order of the names differs from the order in which an administrator
  // would group them, so search the whole string before adding one.
  return "proftpd_acctserverport proftpd_authserverip proftpd_enable proftpd_anon_subdir proftpd_authserverport proftpd_anon proftpd_port proftpd_anon_dir proftpd_rad proftpd_wan proftpd_sharedkey samba3_users samba3_shares";
}
// Service, settings and process go by two names: the row is "ftpsrv", while the process and most
// of its settings say "proftpd".
static const char *ftpsrv_proc() { return "proftpd"; }
static const char *mactelnetd_deps() {
  // This daemon has a password setting of its own, so a change of http_passwd, which matters to
  // telnetd and sshd, does not count here.
  return "mactelnetd_enable mactelnetd_passwd";
}
static const char *mactelnetd_proc() { return "mactelnetd"; }
static const char *notifier_deps() {
  // The setting does not share the service's name: the row is "notifier", its switch is
  // "warn_enabled". Being listed, the switch makes a start run after it is turned off as well as
  // after it is turned on.
  return "warn_enabled";
}
static const char *notifier_proc() { return "notifier"; }
static const char *snmp_deps() {
  // The settings carry the daemon's prefix "snmpd_", not the row's name "snmp". Both community
  // strings are listed, so replacing either one is enough for the next start to run.
  return "snmpd_enable snmpd_syslocation snmpd_syscontact snmpd_sysname snmpd_rocommunity snmpd_rwcommunity";
}
// One letter longer than the row's name. find_service takes "snmp" while the process check needs
// "snmpd"; exchanging the two breaks either lookup, since names are compared whole.
static const char *snmp_proc() { return "snmpd"; }
static const char *sshd_deps() {
  // Besides its own settings the list has http_username and http_passwd, the same pair as in
  // telnetd_deps, so a new login changes both services at once. The host key and the authorized
  // keys are also listed: storing another key lets a plain start run although the daemon is still
  // up.
  return "sshd_enable http_username http_passwd sshd_ed25519_host_key sshd_authorized_keys sshd_port sshd_passwd_auth sshd_forwarding";
}
// The ssh service is provided by dropbear. This string is also the key into proc_pidfiles below,
// so the two must stay equal: the "sshd" row gives "dropbear", which gives
// "/var/run/dropbear.pid". If only one of them were changed, proc_pidfile would return null and
// the pid file would no longer be used.
static const char *sshd_proc() { return "dropbear"; }
static const char *syslog_deps() {
  // Covers two daemons, as klogd_enable sits beside the syslogd settings. A change to the kernel
  // log switch alone is thus enough for a start of "syslog" to run.
  return "syslogd_enable syslogd_rem_ip klogd_enable";
}
// Names syslogd alone; klogd takes part in the decision through its setting, not through its
// process. This string too must match its entry in proc_pidfiles.
static const char *syslog_proc() { return "syslogd"; }
static const char *telnetd_deps() {
  // Shares the login pair with sshd_deps. A setting that concerns the login of both services has
  // to be added to both lists, since each row is judged by its own.
  return "telnetd_enable http_username http_passwd";
}
// Same text as the row's name, but used differently. It has no entry in proc_pidfiles, so
// proc_pidfile("telnetd") returns null.
static const char *telnetd_proc() { return "telnetd"; }
static const char *tor_deps() {
  // Three names come from outside the tor family. With lan_ipaddr listed, a new LAN address counts
  // as a change, and with enable_jffs2 and jffs_mounted so does a change in the state of the flash
  // storage. dlna_deps lists jffs_mounted as well, but not enable_jffs2.
  return "tor_enable lan_ipaddr tor_address tor_id tor_bwrate tor_bwburst tor_relay tor_relayonly tor_dir tor_bridge enable_jffs2 jffs_mounted";
}
static const char *tor_proc() { return "tor"; }
static const char *transmission_deps() {
  // Like tor, this service lists lan_ipaddr, so moving the LAN to another address makes its next
  // start run even when none of the transmission settings has changed.
  return "transmission_enable transmission_dir lan_ipaddr transmission_download transmission_whitelist transmission_rpc transmission_username transmission_password";
}
// Ends in "d", unlike the row's name "transmission".
static const char *transmission_proc() { return "transmissiond"; }
static const char *ttraff_deps() {
  // The wan_proto setting is here because a switch of the WAN connection type counts as a change
  // even when the chosen ttraff_iface stays the same. The start column of this row is not_built,
  // so a start that passes the check ends with NOT_BUILT_STATUS, while its stop is a real
  // operation.
  return "ttraff_enable ttraff_iface wan_proto";
}
static const char *ttraff_proc() { return "ttraff"; }
static const char *vncrepeater_deps() {
  // The setting uses the short prefix "vncr", so a search for the service's full name does not
  // lead to it.
  return "vncr_enable";
}
// The process has a shorter name than the service "vncrepeater", and the process check depends on
// this exact text.
static const char *vncrepeater_proc() { return "repeater"; }
static const char *vpn_modules_deps() {
  // The one deps query whose row has a null proc, so there is no process to look for and the
  // decision rests on this setting. It is also the one list here without an enable switch. Code
  // that reads a row must therefore test deps and proc separately and not infer one from the
  // other.
  return "pptp_pass";
}
static const char *wol_deps() {
  // With a single setting, a plain start runs after the switch changes or once the "wol" process
  // is gone.
  return "wol_enable";
}
static const char *wol_proc() { return "wol"; }

// Short forms for the table alone, undefined again after it. NB differs from nullptr: a null
// column means that the service has no such operation, while NB marks one that exists but reports
// itself as not built. Rows are filled by position, and start, stop and restart share one type, as
// do deps and proc. Exchanging two of these compiles without complaint, so count the columns when
// adding a row. A main routine has another signature, so in a wrong column it is rejected.
#define NB not_built
#define NBM not_built_main

// Every service, in the router's fixed order. Columns: name, start, deps,
// proc, stop, main, restart. An operation that is not built yet points at
// not_built (or not_built_main for a main routine).
const service_entry service_table[] = {
    {"3g", nullptr, nullptr, nullptr, stop_3g, nullptr, nullptr},
    {"addpppoeconnected", nullptr, nullptr, nullptr, nullptr, addpppoeconnected_main, nullptr},
    {"addpppoetime", nullptr, nullptr, nullptr, nullptr, addpppoetime_main, nullptr},
    {"beep", nullptr, nullptr, nullptr, nullptr, beep_main, nullptr},
    {"bonding", start_bonding, nullptr, nullptr, stop_bonding, nullptr, nullptr},
    {"bridgesif", start_bridgesif, nullptr, nullptr, stop_bridgesif, nullptr, nullptr},
    {"bridging", start_bridging, nullptr, nullptr, stop_bridging, nullptr, nullptr},
    {"check_qmi", start_check_qmi, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"check_sierradirectip", start_check_sierradirectip, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"check_sierrappp", start_check_sierrappp, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"checkhostapd", start_checkhostapd, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"checkwanip", nullptr, nullptr, nullptr, nullptr, checkwanip_main, nullptr},
    {"chilli", start_chilli, nullptr, nullptr, stop_chilli, nullptr, restart_chilli},
    {"config_vlan", start_config_vlan, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"configurewifi", start_configurewifi, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"conntrack", start_conntrack, nullptr, nullptr, stop_conntrack, nullptr, nullptr},
    {"cron", start_cron, nullptr, nullptr, stop_cron, nullptr, nullptr},
    {"ddns_success", nullptr, nullptr, nullptr, nullptr, ddns_success_main, nullptr},
    {"ddns", start_ddns, nullptr, nullptr, stop_ddns, nullptr, nullptr},
    {"deconfigurewifi", start_deconfigurewifi, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"defaults", start_defaults, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"delpppoeconnected", nullptr, nullptr, nullptr, nullptr, delpppoeconnected_main, nullptr},
    {"detectdrivers", start_detectdrivers, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"devinit", start_devinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"devinit_arch", start_devinit_arch, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"dhcp6c_state", nullptr, nullptr, nullptr, nullptr, dhcp6c_state_main, nullptr},
    {"dhcp6c", start_dhcp6c, nullptr, nullptr, stop_dhcp6c, nullptr, nullptr},
    {"dhcp6s", start_dhcp6s, nullptr, nullptr, stop_dhcp6s, nullptr, nullptr},
    {"dhcpc", nullptr, nullptr, nullptr, stop_dhcpc, dhcpc_main, nullptr},
    {"dhcpc_tv", nullptr, nullptr, nullptr, nullptr, dhcpc_tv_main, nullptr},
    {"dhcpfwd", start_dhcpfwd, nullptr, nullptr, stop_dhcpfwd, nullptr, nullptr},
    {"disconnected_pppoe", nullptr, nullptr, nullptr, nullptr, disconnected_pppoe_main, nullptr},
    {"dlna", start_dlna, dlna_deps, dlna_proc, stop_dlna, nullptr, nullptr},
    {"dlna_rescan", start_dlna_rescan, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"dns_clear_resolv", start_dns_clear_resolv, nullptr, nullptr, stop_dns_clear_resolv, nullptr, nullptr},
    {"restart_dns", nullptr, nullptr, nullptr, nullptr, restart_dns_main, nullptr},
    {"dnsmasq", start_dnsmasq, nullptr, nullptr, stop_dnsmasq, nullptr, restart_dnsmasq},
    {"drivers", start_drivers, nullptr, nullptr, stop_drivers, nullptr, nullptr},
    {"drivers_net", start_drivers_net, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"dtag", start_dtag, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"duallink", start_duallink, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"emf", start_emf, nullptr, nullptr, stop_emf, nullptr, nullptr},
    {"filter", nullptr, nullptr, nullptr, nullptr, filter_main, nullptr},
    {"filtersync", nullptr, nullptr, nullptr, nullptr, filtersync_main, nullptr},
    {"firewall", start_firewall, nullptr, nullptr, stop_firewall, nullptr, restart_firewall},
    {"force_to_dial", start_force_to_dial, nullptr, nullptr, stop_force_to_dial, nullptr, nullptr},
    {"freeradius", start_freeradius, nullptr, nullptr, stop_freeradius, nullptr, restart_freeradius},
    {"fscheck", nullptr, nullptr, nullptr, nullptr, fscheck_main, nullptr},
    {"ftpsrv", start_ftpsrv, ftpsrv_deps, ftpsrv_proc, stop_ftpsrv, nullptr, restart_ftpsrv},
    {"gen_radius_cert", start_gen_radius_cert, nullptr, nullptr, stop_gen_radius_cert, nullptr, nullptr},
    {"get_nfmark", nullptr, nullptr, nullptr, nullptr, get_nfmark_main, nullptr},
    {"get_wanface", nullptr, nullptr, nullptr, nullptr, get_wanface_main, nullptr},
    {"get_wanip", nullptr, nullptr, nullptr, nullptr, get_wanip_main, nullptr},
    {"getbridge", nullptr, nullptr, nullptr, nullptr, getbridge_main, nullptr},
    {"getipmask", nullptr, nullptr, nullptr, nullptr, getipmask_main, nullptr},
    {"getmask", nullptr, nullptr, nullptr, nullptr, getmask_main, nullptr},
    {"gpio", nullptr, nullptr, nullptr, nullptr, gpio_main, nullptr},
    {"hb_connect", nullptr, nullptr, nullptr, nullptr, hb_connect_main, nullptr},
    {"hb_disconnect", nullptr, nullptr, nullptr, nullptr, hb_disconnect_main, nullptr},
    {"heartbeat_boot", start_heartbeat_boot, nullptr, nullptr, stop_heartbeat_boot, nullptr, nullptr},
    {"heartbeat_redial", start_heartbeat_redial, nullptr, nullptr, stop_heartbeat_redial, nullptr, nullptr},
    {"heartbeat", nullptr, nullptr, nullptr, stop_heartbeat, nullptr, nullptr},
    {"hostapdwan", start_hostapdwan, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"hostname", start_hostname, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"hotplug_block", start_hotplug_block, nullptr, nullptr, stop_hotplug_block, nullptr, nullptr},
    {"hotplug_net", start_hotplug_net, nullptr, nullptr, stop_hotplug_net, nullptr, nullptr},
    {"hotplug_usb", start_hotplug_usb, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"httpd", start_httpd, nullptr, nullptr, stop_httpd, nullptr, nullptr},
    {"igmprt", start_igmprt, nullptr, nullptr, stop_igmprt, nullptr, nullptr},
    {"init_restart", start_init_restart, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"init_start", start_init_start, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"init_stop", start_init_stop, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"ipdown", nullptr, nullptr, nullptr, nullptr, ipdown_main, nullptr},
    {"ipfmt", nullptr, nullptr, nullptr, nullptr, ipfmt_main, nullptr},
    {"iptqueue", start_iptqueue, nullptr, nullptr, stop_iptqueue, nullptr, nullptr},
    {"ipup", nullptr, nullptr, nullptr, nullptr, ipup_main, nullptr},
    {"ipv6", start_ipv6, nullptr, nullptr, stop_ipv6, nullptr, nullptr},
    {"ipvs", start_ipvs, nullptr, nullptr, stop_ipvs, nullptr, nullptr},
    {"jffs2", start_jffs2, nullptr, nullptr, stop_jffs2, nullptr, nullptr},
    {"l2tp_boot", start_l2tp_boot, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"l2tp_redial", start_l2tp_redial, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"l2tp", nullptr, nullptr, nullptr, stop_l2tp, nullptr, nullptr},
    {"lan", start_lan, nullptr, nullptr, stop_lan, nullptr, nullptr},
    {"ledtracking", nullptr, nullptr, nullptr, nullptr, ledtracking_main, nullptr},
    {"lighttpd", start_lighttpd, nullptr, nullptr, stop_lighttpd, nullptr, nullptr},
    {"lltd", start_lltd, nullptr, nullptr, stop_lltd, nullptr, nullptr},
    {"loadfwmodules", start_loadfwmodules, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"mactelnetd", start_mactelnetd, mactelnetd_deps, mactelnetd_proc, stop_mactelnetd, nullptr, nullptr},
    {"mdns", start_mdns, nullptr, nullptr, stop_mdns, nullptr, restart_mdns},
    {"mesh_params", nullptr, nullptr, nullptr, nullptr, mesh_params_main, nullptr},
    {"mkfiles", start_mkfiles, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"modules", start_modules, nullptr, nullptr, stop_modules, nullptr, nullptr},
    {"modules_wait", start_modules_wait, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"notifier", start_notifier, notifier_deps, notifier_proc, stop_notifier, nullptr, nullptr},
    {"nstxd", start_nstxd, nullptr, nullptr, stop_nstxd, nullptr, nullptr},
    {"ntpc", nullptr, nullptr, nullptr, stop_ntpc, nullptr, nullptr},
    {"nvram", start_nvram, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"olsrd", start_olsrd, nullptr, nullptr, stop_olsrd, nullptr, nullptr},
    {"openvpn", start_openvpn, nullptr, nullptr, stop_openvpn, nullptr, nullptr},
    {"openvpnserver", start_openvpnserver, nullptr, nullptr, stop_openvpnserver, nullptr, nullptr},
    {"openvpnserversys", start_openvpnserversys, nullptr, nullptr, stop_openvpnserversys, nullptr, nullptr},
    {"openvpnserverwan", start_openvpnserverwan, nullptr, nullptr, stop_openvpnserverwan, nullptr, nullptr},
    {"openvpn_wandone", nullptr, nullptr, nullptr, stop_openvpn_wandone, nullptr, nullptr},
    {"overclocking", start_overclocking, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"post_sysinit", start_post_sysinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"pppmodules", start_pppmodules, nullptr, nullptr, stop_pppmodules, nullptr, nullptr},
    {"pppoerelay", NB, nullptr, nullptr, stop_pppoerelay, nullptr, nullptr},
    {"pppoeserver", start_pppoeserver, nullptr, nullptr, stop_pppoeserver, nullptr, nullptr},
    {"pppoe", nullptr, nullptr, nullptr, stop_pppoe, nullptr, nullptr},
    {"pppoe_dual", nullptr, nullptr, nullptr, stop_pppoe_dual, nullptr, nullptr},
    {"pptpd", start_pptpd, nullptr, nullptr, stop_pptpd, pptpd_main, nullptr},
    {"pptp", nullptr, nullptr, nullptr, stop_pptp, nullptr, nullptr},
    {"printer", start_printer, nullptr, nullptr, stop_printer, nullptr, nullptr},
    {"privoxy", start_privoxy, nullptr, nullptr, stop_privoxy, nullptr, nullptr},
    {"process_monitor", start_process_monitor, nullptr, nullptr, stop_process_monitor, nullptr, nullptr},
    {"qos", start_qos, nullptr, nullptr, stop_qos, nullptr, nullptr},
    {"quagga_writememory", start_quagga_writememory, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"radio_off", NB, nullptr, nullptr, stop_radio_off, nullptr, nullptr},
    {"radio_off_0", NB, nullptr, nullptr, stop_radio_off_0, nullptr, nullptr},
    {"radio_off_1", NB, nullptr, nullptr, stop_radio_off_1, nullptr, nullptr},
    {"radio_off_2", NB, nullptr, nullptr, stop_radio_off_2, nullptr, nullptr},
    {"radio_on", NB, nullptr, nullptr, stop_radio_on, nullptr, nullptr},
    {"radio_on_0", NB, nullptr, nullptr, stop_radio_on_0, nullptr, nullptr},
    {"radio_on_1", NB, nullptr, nullptr, stop_radio_on_1, nullptr, nullptr},
    {"radio_on_2", NB, nullptr, nullptr, stop_radio_on_2, nullptr, nullptr},
    {"radio_timer", start_radio_timer, nullptr, nullptr, stop_radio_timer, nullptr, nullptr},
    {"radvd", start_radvd, nullptr, nullptr, stop_radvd, nullptr, restart_radvd},
    {"raid", start_raid, nullptr, nullptr, stop_raid, nullptr, nullptr},
    {"redial", start_redial, nullptr, nullptr, stop_redial, nullptr, nullptr},
    {"resetbutton", start_resetbutton, nullptr, nullptr, stop_resetbutton, nullptr, nullptr},
    {"restarthostapd", start_restarthostapd, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"restarthostapd_ifneeded", start_restarthostapd_ifneeded, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"restore_defaults", start_restore_defaults, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"rtkswitch", nullptr, nullptr, nullptr, nullptr, rtkswitch_main, nullptr},
    {"run_rc_shutdown", start_run_rc_shutdown, nullptr, nullptr, stop_run_rc_shutdown, nullptr, nullptr},
    {"run_rc_startup", start_run_rc_startup, nullptr, nullptr, stop_run_rc_startup, nullptr, nullptr},
    {"run_rc_usb", start_run_rc_usb, nullptr, nullptr, stop_run_rc_usb, nullptr, nullptr},
    {"samba3", start_samba3, nullptr, nullptr, stop_samba3, nullptr, restart_samba3},
    {"ses_led_control", start_ses_led_control, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"set_routes", start_set_routes, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"setpasswd", nullptr, nullptr, nullptr, nullptr, setpasswd_main, nullptr},
    {"setportprio", nullptr, nullptr, nullptr, nullptr, setportprio_main, nullptr},
    {"setup_vlans", start_setup_vlans, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"setuserpasswd", nullptr, nullptr, nullptr, nullptr, setuserpasswd_main, nullptr},
    {"sfe", start_sfe, nullptr, nullptr, stop_sfe, nullptr, nullptr},
    {"site_survey", nullptr, nullptr, nullptr, nullptr, site_survey_main, nullptr},
    {"smartdns", start_smartdns, nullptr, nullptr, stop_smartdns, nullptr, nullptr},
    {"snmp", start_snmp, snmp_deps, snmp_proc, stop_snmp, nullptr, restart_snmp},
    {"softether", start_softether, nullptr, nullptr, stop_softether, nullptr, nullptr},
    {"speedchecker", start_speedchecker, nullptr, nullptr, stop_speedchecker, nullptr, nullptr},
    {"speedchecker_init", start_speedchecker_init, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"splashd", start_splashd, nullptr, nullptr, stop_splashd, nullptr, nullptr},
    {"sshd", start_sshd, sshd_deps, sshd_proc, stop_sshd, nullptr, nullptr},
    {"stabridge", start_stabridge, nullptr, nullptr, stop_stabridge, nullptr, nullptr},
    {"supplicant", nullptr, nullptr, nullptr, nullptr, supplicant_main, nullptr},
    {"sysctl_cleanup", start_sysctl_cleanup, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"sysctl_config", start_sysctl_config, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"sysinit", start_sysinit, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"syslog", start_syslog, syslog_deps, syslog_proc, stop_syslog, nullptr, nullptr},
    {"telnetd", start_telnetd, telnetd_deps, telnetd_proc, stop_telnetd, nullptr, nullptr},
    {"test_ndpi", start_test_ndpi, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"tor", start_tor, tor_deps, tor_proc, stop_tor, nullptr, restart_tor},
    {"transmission", start_transmission, transmission_deps, transmission_proc, stop_transmission, nullptr, nullptr},
    {"ttraff", NB, ttraff_deps, ttraff_proc, stop_ttraff, nullptr, nullptr},
    {"unbound", start_unbound, nullptr, nullptr, stop_unbound, nullptr, restart_unbound},
    {"upnp", NB, nullptr, nullptr, stop_upnp, nullptr, nullptr},
    {"vhtcaps", nullptr, nullptr, nullptr, nullptr, vhtcaps_main, nullptr},
    {"vifs", start_vifs, nullptr, nullptr, stop_vifs, nullptr, nullptr},
    {"vlantagging", start_vlantagging, nullptr, nullptr, stop_vlantagging, nullptr, nullptr},
    {"vncrepeater", start_vncrepeater, vncrepeater_deps, vncrepeater_proc, stop_vncrepeater, nullptr, nullptr},
    {"vpn_modules", start_vpn_modules, vpn_modules_deps, nullptr, stop_vpn_modules, nullptr, nullptr},
    {"wan_boot", start_wan_boot, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wan_redial", start_wan_redial, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wan_service", NB, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wanup", start_wanup, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"wan", nullptr, nullptr, nullptr, stop_wan, nullptr, nullptr},
    {"watchdog", start_watchdog, nullptr, nullptr, stop_watchdog, nullptr, nullptr},
    {"wifidog", start_wifidog, nullptr, nullptr, stop_wifidog, nullptr, nullptr},
    {"wland", start_wland, nullptr, nullptr, stop_wland, nullptr, nullptr},
    {"wlconf", start_wlconf, nullptr, nullptr, stop_wlconf, nullptr, nullptr},
    {"wol", start_wol, wol_deps, wol_proc, stop_wol, nullptr, nullptr},
    {"zabbix", start_zabbix, nullptr, nullptr, stop_zabbix, nullptr, nullptr},
    {"zebra", start_zebra, nullptr, nullptr, stop_zebra, nullptr, nullptr},
};

#undef NB
#undef NBM

// Has to be computed here: the header declares the array without a bound, so sizeof works only
// where the rows are visible. The count follows the table by itself when a row is added or
// removed. Both constants are usable from other sources because the header declares them extern
// first; without that include, const would keep them local. The value is a compile-time constant,
// so it is ready even for code that runs during static initialization.
const size_t service_table_size = sizeof(service_table) / sizeof(service_table[0]);

// The daemons of the process checks that write a pid file of their own
// where they are started without a pid file option.
static const struct {
  // The first member is compared with what a row's proc query returns, not with the service name.
  // An entry "sshd" would never match, because that row reports "dropbear".
  const char *proc, *pidfile;
} proc_pidfiles[] = {
    {"dropbear", "/var/run/dropbear.pid"},
    {"syslogd", "/var/run/syslogd.pid"},
};

// Null is a valid argument, so the result of a row without a process can be passed straight on. A
// null result has two meanings, no process name given or no pid file known for it; a caller that
// must tell them apart has to look at the name it passed.
const char *proc_pidfile(const char *proc) {
  if (!proc) return nullptr;
  // The whole name must match. "syslogd" finds its path, while "syslog", the name of the service,
  // does not.
  for (const auto &p : proc_pidfiles)
    if (strcmp(p.proc, proc) == 0) return p.pidfile;
  // The usual outcome: of the process names in the queries above, just two have an entry, and
  // "minidlna", "proftpd" and the others end here.
  return nullptr;
}

// The result points into service_table itself, so it stays valid for the life of the program, must
// not be freed, and can be compared by address with other rows. Unlike proc_pidfile, this function
// needs a non-null name, since strcmp reads it at once. A returned row may still lack the wanted
// operation: "wan" has a stop but no start.
const service_entry *find_service(const char *name) {
  // Walks the rows in table order and compares whole names, so neighbours sharing a prefix cannot
  // be confused: "ddns" passes over the earlier "ddns_success" row and stops at its own. Were a
  // name entered twice, the first row would win and the second could never be reached from here.
  for (size_t i = 0; i < service_table_size; ++i)
    if (strcmp(service_table[i].name, name) == 0) return &service_table[i];
  // Unknown names, the empty string and names in another letter case all end here, so callers must
  // test the result before reading a column.
  return nullptr;
}
