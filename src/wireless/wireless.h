// The radios: the whole wireless configuration and teardown, the daemon
// check, and the virtual interfaces (services "configurewifi",
// "deconfigurewifi", "checkhostapd", "restarthostapd",
// "restarthostapd_ifneeded", "vifs").
#pragma once

int start_configurewifi();
int start_deconfigurewifi();
// The daemon check: way 0 restarts a daemon that died, way 1 every daemon,
// way 2 also one that never wrote its pid file.
int check_radio_daemons(int way);
int start_checkhostapd();
int start_restarthostapd();
int start_restarthostapd_ifneeded();
// The number of radios this machine has.
int getdevicecount();
int start_vifs();
int stop_vifs();
// The number of radios the kernel lists.
int getdevicecount();

// (Re)starts the hostapd of radio interface ifname on the file conf: a
// hostapd the pid file names is stopped first and waited for.
int launch_hostapd(const char *conf, const char *ifname);

// Adds the block of BSS index of radio to its access-point daemon file
// (first: the radio's first BSS, which starts the file anew). The file,
// "/tmp/<radio>_hostap.conf", is written once, whole and owner-only, when
// the radio's hostapd is started, another radio begins or the plan ends;
// when the first BSS writes no block it is removed instead and the radio's
// hostapd is not started. 0 when a block was added.
int write_hostapd_bss(const char *radio, bool first, int index);
// Writes the station supplicant's file "/tmp/<ifname>_wpa_supplicant.conf"
// (0600) and its certificate files; adhoc: the radio joins an IBSS. When
// the settings make no valid file, the old one is removed, the reasons are
// logged by key and -1 is returned.
int write_supplicant_conf(const char *ifname, bool adhoc);

// Where the configuration lock lives ("/tmp/.wifi_lock"); tests may point
// it elsewhere (null: the default).
void wifi_set_lock_path(const char *path);
