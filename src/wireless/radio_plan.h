// The radios' set-up and teardown as data: the planners turn settings and
// what the radio description says into a plan of steps (commands, file
// writes, settings changes, daemon starts), the apply step carries it out
// in order. Tests compare a plan's text.
#pragma once
#include <string>
#include <vector>

// An integer setting in [lo, hi]; def when unset or empty. A bad value is
// logged under its key and false returned: the caller skips what it was for.
bool int_setting(const std::string &k, long def, long lo, long hi, long *out);

struct wifi_step {
  enum kind_t {
    RUN,        // args: a command's argument vector (exit status not examined)
    LOGRUN,     // args: as RUN, the command line logged first (daemon starts)
    UP,         // args: interface [address netmask] (address 0.0.0.0 clears it)
    DOWN,       // args: interface
    ADDIF,      // args: bridge, interface
    DELIF,      // args: bridge, interface
    ADDBR,      // args: bridge
    DELBR,      // args: bridge
    BRATTR,     // args: bridge, stp (0/1), max age, forward delay
    HWADDR,     // args: interface, MAC
    MTU,        // args: interface, mtu
    TXQ,        // args: interface, queue length
    SYSWRITE,   // args: path, decimal text (a driver tuning file)
    REMOVE,     // args: path (a missing file is no failure)
    TOUCH,      // args: path (an empty marker file)
    NVSET,      // args: key, value
    NVDEFAULT,  // args: key, value (set only when the key does not exist)
    LED,        // args: id, state
    STOREMAC,   // args: interface, key: the interface's MAC stored when the key is empty
    BSSCONF,    // args: radio interface, first (0/1), index: the access point's daemon file
    STACONF,    // args: interface, ad-hoc (0/1): the supplicant's file
    HOSTAPD,    // args: configuration path, radio interface: (re)start its hostapd
    STOPPROC,   // args: process name, description
    KILLALL,    // args: process name (SIGKILL)
    LANHWADDR,  // args: LAN interface
    STARTSVC,   // args: service name (a forced start)
    SETMAC,     // args: interface, key: the interface's MAC stored (a legacy radio's interfaces)
    SLEEP,      // args: seconds
    LEGACYAP,   // args: interface: the legacy access point's security daemon
    LEGACYSTA,  // args: interface: the legacy station's supplicant
  };
  kind_t kind;
  std::vector<std::string> args;
};
using wifi_plan = std::vector<wifi_step>;

// One line a step: a command as the trace quotes it; the others as "@name"
// and their arguments.
std::string wifi_plan_text(const wifi_plan &plan);
// Carries the steps out in order; a failed step is logged and the rest go on.
void wifi_plan_apply(const wifi_plan &plan);

// The planners. Settings are read, never written: changes are steps.
// configure_single_ath9k(n): creates and tunes radio n and has its daemon files written.
void plan_configure_single(wifi_plan &plan, int n);
// start_radio_daemons(n, ifname): starts its daemons and places its interfaces.
void plan_radio_daemons(wifi_plan &plan, int n);
// The whole teardown; the whole configuration (which begins with the teardown).
void plan_deconfigure(wifi_plan &plan);
void plan_configure(wifi_plan &plan);
// An unbridged interface: its MTU, queue length and own address.
void plan_unbridged(wifi_plan &plan, const char *ifname, bool sfe_off);
// The RTS threshold of an interface (iwconfig).
void plan_rts(wifi_plan &plan, const char *ifname);
// The hostapd start of launch_hostapd: its argument vector.
std::vector<std::string> hostapd_argv(const char *conf, const char *ifname);
void plan_vifs_up(wifi_plan &plan);
// The radios on the older wireless-extensions driver (parent device
// "wifi<n>", interfaces made with wlanconfig, tuned with iwpriv, iwconfig
// and the driver's files "/proc/sys/dev/wifi<n>/<name>"): the set-up of
// radio n, in place of plan_configure_single and plan_radio_daemons.
// maxvaps: the largest number of virtual access points asked for by the
// radios planned before it in this run (radio 0 starts afresh).
void plan_legacy_configure(wifi_plan &plan, int n, long &maxvaps);
// The teardown of legacy radio n: its interfaces down and destroyed.
void plan_legacy_deconfigure(wifi_plan &plan, int n);
// The driver's MAC filter of one interface of a legacy radio.
void plan_legacy_macfilter(wifi_plan &plan, const char *ifname);
void plan_vifs_down(wifi_plan &plan);
// Radio n (-1: all) on or off: its interfaces up or down.
void plan_radio_switch(wifi_plan &plan, int n, bool on);

// One of "NOHT", "HT20", "HT40+", "HT40-", "80MHz", "160MHz", "80+80MHz" for
// the interface's width, PHY mode, security and secondary channel position.
std::string gethtmode(const char *ifname);
// The interface's MAC as upper-case "XX:XX:XX:XX:XX:XX"; false when it
// cannot be read.
bool get_iface_mac(const char *ifname, std::string &out);
// True for the station-type modes.
bool wifi_is_station_mode(const char *mode);
// The words of "<radio>_vifs" by position (1, 2, ...): a word that is no
// interface name is logged and given as "", so positions still count.
std::vector<std::string> radio_vifs(const char *radio);
