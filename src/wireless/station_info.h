// What a station interface knows of its link: the associated peers and
// their signal and noise. On the kernel's radios from iw's station and
// survey dumps; on the "sandbox" board from the radio description's
// "stations" file (lines "<interface> <MAC> <signal dBm> <noise dBm>").
#pragma once

enum { ASSOCLIST_SIZE = 1028 };
// The number of associated peers (0, or -1 when the list cannot be read)
// in the first 4 bytes of buf (ASSOCLIST_SIZE bytes) and their MACs from
// byte 4, at most 170 of them; returns the same number.
int getassoclist(const char *ifname, unsigned char *buf);
// what 1: the link's signal to mac, 2: the noise of the channel, both in
// dBm; 0 when unknown.
int getWifiInfo(const char *ifname, const unsigned char mac[6], int what);
