// What the wireless side knows of the radios themselves: how many there are,
// which phy each one is, its driver, chains and MAC. Read from the class
// directory of the kernel's wireless devices ("/sys/class/ieee80211"); on
// the "sandbox" board, which has no radios, from a tree of the same shape
// that the test set-up builds ("/run/sandbox/ieee80211"). In both, phy<P>/
// holds "macaddress" and "device/net/<interface>"; the description adds
// "radio" (the radio index when it differs from the phy order), "driver"
// (else the name the device/driver link points at) and "chains" ("tx rx",
// the available chain masks).
#pragma once
#include <string>
#include <vector>

// The directory read; tests point it at one of their own (null: the board's).
void radio_set_class_dir(const char *dir);
const char *radio_class_dir();
// The debugfs directory of the wireless devices ("/sys/kernel/debug/ieee80211").
const char *radio_debugfs_dir();

// Number of radios.
int getdevicecount();
// The phy index P of radio n, or -1 when there is no such radio.
int get_ath9k_phy_idx(int n);
// The radio index of an interface name "wlan<n>[...]", or -1.
int radio_of_ifname(const char *ifname);
// True for a radio driven through mac80211: every radio of the directory
// whose entry has no "legacy" file. A description entry with that file is a
// radio on the older wireless-extensions driver (parent device "wifi<n>").
bool is_mac80211(const char *ifname);
bool is_legacy_radio(const char *ifname);
// The radio's driver name ("ath9k", "ath10k", "mt76", "brcmfmac"), "" when unknown.
std::string radio_driver(int n);
bool is_ath9k(const char *ifname);
bool has_airtime_fairness(const char *ifname);
// Available chain masks: the description's "chains" when it has them, else
// what nl80211 reports for the radio's wiphy; -1 when neither says.
int mac80211_get_avail_tx_antenna(const char *ifname);
int mac80211_get_avail_rx_antenna(const char *ifname);
// The interfaces the kernel lists under a phy ("phy0"), or under every phy
// when phy is null.
std::vector<std::string> radio_phy_interfaces(const char *phy);
// Two-letter country code of a regulatory domain name ("UNITED_STATES":
// "US"), or null.
const char *getIsoName(const char *regdomain);
// The centre index of a channel block: 5 MHz steps from the control
// channel freq (MHz) to the centre of its block of width MHz (40, 80, 160);
// 0 for 20 MHz and narrower or an unknown channel.
int get_channeloffset(int freq, int width);
// The interface's MAC into mac; 0, or -1 when it cannot be read.
int wl_hwaddr(const char *ifname, unsigned char mac[6]);
// The broadcast address of addr/netmask as text; "" when either is no address.
std::string get_broadcast(const char *addr, const char *netmask);
// Regulatory limits and channel caches: nothing to do for the radios
// handled here (the kernel's own regulatory database applies the limits
// once the domain is set, and no channel list is cached yet).
void adjust_regulatory(int n);
void invalidate_channelcache();
// A private request of the older wireless-extension driver on ifname (the
// scan results: 0x89f9) into buf: the length of the data, or -1. On the
// "sandbox" board (and with a test's directory) the description's
// "scanresults" file of the radio stands for the driver's answer.
int do80211priv(const char *ifname, int request, void *buf, size_t size);
