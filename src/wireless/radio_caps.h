// What a radio can do, for the access points' section: its bands, HT and
// VHT capabilities and driver features, the channel list with the block
// positions each channel can take, and the automatic channel choice.
//
// Each answer comes from the radio description where it has the file (the
// "sandbox" board's tree, or a test's: "bands" holds "2g", "5g" or both;
// "channels" holds "<MHz> <mask>" lines for the configured width;
// "autochannel" holds "<MHz> <mask>"), otherwise from nl80211: the wiphy's
// bands with their channels and flags (NL80211_CMD_GET_WIPHY, split dump)
// and the interface's channel survey (NL80211_CMD_GET_SURVEY) after a scan.
// A radio nl80211 does not answer for keeps what its driver name says.
//
// Block positions: a control channel at position k (0 = the lowest) of a
// block of N 20 MHz channels has bit (3 + N/2 - k) set: 0x10 and 0x08 are
// the lower and upper channel of a 40 MHz pair; 0x20..0x04 the four of an
// 80 MHz block; 0x80..0x01 the eight of a 160 MHz block.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "wireless/site_survey.h"

// One channel of a wiphy band, with the kernel's flags (the regulatory
// domain already applied).
struct wiphy_channel {
  int mhz = 0;
  bool disabled = false, no_ir = false, radar = false;
  bool no_ht40_minus = false, no_ht40_plus = false, no_80 = false, no_160 = false;
};

// What nl80211 says of a wiphy; answered is false when it said nothing.
struct wiphy_caps {
  bool answered = false;
  bool band2 = false, band5 = false;   // the band has a usable channel
  int ht_capa2 = -1, ht_capa5 = -1;    // HT capability word of each band, -1: none
  long vht_capa5 = -1;                 // VHT capability word of the 5 GHz band, -1: none
  uint32_t features = 0;               // NL80211_ATTR_FEATURE_FLAGS
  bool ap_uapsd = false;               // NL80211_ATTR_SUPPORT_AP_UAPSD
  std::vector<wiphy_channel> channels; // every band's, in the order sent
};

// The kernel's answer for phy P (-1: none asked).
wiphy_caps nl80211_wiphy_caps(int phy);

// The channel list of width (MHz; 80+80 as 80): every usable channel with
// its mask of block positions (0 for a channel no block of the width fits;
// for 20 MHz and narrower every usable channel has mask 0). 5 GHz blocks
// follow the standard channel plan (36-48, 52-64, ... 149-161; 160 MHz:
// 36-64, 100-128); at 2.4 GHz a 40 MHz pair is the channel and the one
// 20 MHz above or below it.
std::vector<std::pair<int, unsigned>> channel_positions(const std::vector<wiphy_channel> &chans, int width);

// The automatic choice: the listed channel (a non-zero mask above 20 MHz)
// whose block is least busy in the survey (busy time over active time,
// summed over the block's channels; a channel without times counts as
// half busy), ties to the lower noise, then the lower frequency. Radar and
// no-IR channels are not chosen; at 2.4 GHz only channels 1, 6 and 11 when
// the list has any of them. False when nothing could be chosen.
struct channel_choice {
  int freq = 0;
  unsigned mask = 0;  // the positions the chosen channel can take
  // mac80211autochannel: the channel list of the width it chose from.
  std::vector<std::pair<int, unsigned>> list;
};
bool choose_channel(const std::vector<std::pair<int, unsigned>> &list, const std::vector<wiphy_channel> &chans,
                    const survey_tables &survey, int width, channel_choice &out);

// The radio interface's answers (each as described at the top), all from
// one request.
struct radio_capabilities {
  bool band2 = false, band5 = false, ac = false, qam256 = false, brcmfmac = false, uapsd = false;
  bool static_smps = false, dynamic_smps = false, beacon_limit = false;
  int ht_capa2 = -1, ht_capa5 = -1;  // HT capability word of each band, -1: not known
  long vht_capa5 = -1;               // VHT capability word of the 5 GHz band, -1: not known
};
radio_capabilities radio_capabilities_of(const char *ifname);
// One answer each, for callers that need only that one.
bool has_2ghz(const char *ifname);
bool has_5ghz(const char *ifname);
bool has_ac(const char *ifname);
bool has_qam256(const char *ifname);
bool has_uapsd(const char *ifname);
bool has_static_smps(const char *ifname);
bool has_dynamic_smps(const char *ifname);
bool has_beacon_limit(const char *ifname);
bool is_brcmfmac(const char *ifname);
long radio_vht_capa(const char *ifname);
// The channel list of width (see channel_positions).
std::vector<std::pair<int, unsigned>> mac80211_get_channels_simple(const char *ifname, int width);
// The automatic channel for width: the description's answer, or a scan
// and the survey; false when there is none. The interface must be up. The
// channel list comes with the answer (out.list), from the same request.
bool mac80211autochannel(const char *ifname, int width, channel_choice &out);
