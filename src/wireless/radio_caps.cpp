/*
 * Works out what a radio can do and which channel suits it, reading a radio description where its
 * "bands" file exists and asking nl80211 otherwise. An interface name becomes a radio index, then
 * a phy index, and the dump messages for that phy are merged into one wiphy_caps. Its channels are
 * turned into pairs of frequency and position mask, which the automatic choice weighs against a
 * survey taken after a scan. Nothing is cached between calls, so a caller that wants several
 * answers should keep the result of one radio_capabilities_of call.
 */
#include "wireless/radio_caps.h"

#include <net/if.h>
#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "platform/log.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/unl.h"
#include "wireless/radio_hw.h"
#include "wireless/site_survey_ops.h"

namespace {

const char kTag[] = "wireless";

// An attribute of exactly n bytes, else none.
nlattr *sized(nlattr **tb, int type, int n) { return tb[type] && nla_len(tb[type]) == n ? tb[type] : nullptr; }

// Travels through the callback's void pointer: phy is the filter, and caps gathers what each
// matching message adds.
struct wiphy_answer {
  int phy;
  wiphy_caps caps;
};

// May run several times for one band, so it only sets what this message carries and never resets a
// field. The HT and usable-channel steps take anything but 2.4 GHz as 5 GHz, so on_wiphy must keep
// other bands out.
void add_band(wiphy_caps &c, int band, nlattr *b) {
  // The parser indexes this table by attribute type up to and including the maximum, hence one
  // extra slot; types not sent are null.
  nlattr *tb[NL80211_BAND_ATTR_MAX + 1];
  if (nla_parse_nested(tb, NL80211_BAND_ATTR_MAX, b, nullptr) != 0) return;
  // A 16-bit word widened to int cannot be negative, so -1 stays free to mean that none was sent.
  if (nlattr *a = sized(tb, NL80211_BAND_ATTR_HT_CAPA, 2)) (band == NL80211_BAND_2GHZ ? c.ht_capa2 : c.ht_capa5) = nla_get_u16(a);
  if (nlattr *a = sized(tb, NL80211_BAND_ATTR_VHT_CAPA, 4))
    if (band == NL80211_BAND_5GHZ) c.vht_capa5 = static_cast<long>(nla_get_u32(a));
  // A message can carry capability words without channels; what was read above is kept.
  if (!tb[NL80211_BAND_ATTR_FREQS]) return;
  nlattr *f;
  int rem;
  nla_for_each_nested(f, tb[NL80211_BAND_ATTR_FREQS], rem) {
    nlattr *fa[NL80211_FREQUENCY_ATTR_MAX + 1];
    if (nla_parse_nested(fa, NL80211_FREQUENCY_ATTR_MAX, f, nullptr) != 0) continue;
    nlattr *mhz = sized(fa, NL80211_FREQUENCY_ATTR_FREQ, 4);
    if (!mhz) continue;
    wiphy_channel ch;
    ch.mhz = static_cast<int>(nla_get_u32(mhz));
    // The frequency later indexes the survey tables, so one outside 1 to SURVEY_FREQS - 1 is
    // dropped here.
    if (ch.mhz <= 0 || ch.mhz >= SURVEY_FREQS) continue;
    // These attributes are flags without a value: being present is what sets them.
    ch.disabled = fa[NL80211_FREQUENCY_ATTR_DISABLED] != nullptr;
    ch.no_ir = fa[NL80211_FREQUENCY_ATTR_NO_IR] != nullptr;
    ch.radar = fa[NL80211_FREQUENCY_ATTR_RADAR] != nullptr;
    ch.no_ht40_minus = fa[NL80211_FREQUENCY_ATTR_NO_HT40_MINUS] != nullptr;
    ch.no_ht40_plus = fa[NL80211_FREQUENCY_ATTR_NO_HT40_PLUS] != nullptr;
    ch.no_80 = fa[NL80211_FREQUENCY_ATTR_NO_80MHZ] != nullptr;
    ch.no_160 = fa[NL80211_FREQUENCY_ATTR_NO_160MHZ] != nullptr;
    // A split dump may send a band's channels in more than one message;
    // a channel sent twice keeps its first flags.
    if (std::any_of(c.channels.begin(), c.channels.end(), [&](const wiphy_channel &o) { return o.mhz == ch.mhz; })) continue;
    c.channels.push_back(ch);
    // One enabled channel is enough for the band to count; a band whose channels are all disabled
    // stays false.
    if (!ch.disabled) (band == NL80211_BAND_2GHZ ? c.band2 : c.band5) = true;
  }
}

// One message of the wiphy dump: only the asked wiphy's are read.
int on_wiphy(nl_msg *msg, void *arg) {
  auto *w = static_cast<wiphy_answer *>(arg);
  genlmsghdr *g = static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(msg)));
  nlattr *tb[NL80211_ATTR_MAX + 1];
  // A message that cannot be used is skipped without ending the dump; the results leave through
  // arg, not through the return value.
  if (nla_parse(tb, NL80211_ATTR_MAX, genlmsg_attrdata(g, 0), genlmsg_attrlen(g, 0), nullptr) != 0) return NL_SKIP;
  nlattr *id = sized(tb, NL80211_ATTR_WIPHY, 4);
  if (!id || static_cast<int>(nla_get_u32(id)) != w->phy) return NL_SKIP;
  wiphy_caps &c = w->caps;
  // One matching message counts as an answer even if it holds no bands; fields it does not carry
  // keep their defaults.
  c.answered = true;
  if (nlattr *a = sized(tb, NL80211_ATTR_FEATURE_FLAGS, 4)) c.features = nla_get_u32(a);
  if (tb[NL80211_ATTR_SUPPORT_AP_UAPSD]) c.ap_uapsd = true;
  if (tb[NL80211_ATTR_WIPHY_BANDS]) {
    nlattr *b;
    int rem;
    nla_for_each_nested(b, tb[NL80211_ATTR_WIPHY_BANDS], rem) {
      // Inside the bands attribute, the type of each nested entry is the band number itself.
      int band = nla_type(b);
      if (band == NL80211_BAND_2GHZ || band == NL80211_BAND_5GHZ) add_band(c, band, b);
    }
  }
  return NL_SKIP;
}

// 2412 gives (2412 - 2407) / 5 = 1 and 5180 gives (5180 - 5000) / 5 = 36. Channel 14 lies off the
// 5 MHz grid of the others and needs its own case.
int channel_of(int mhz) { return mhz == 2484 ? 14 : mhz < 3000 ? (mhz - 2407) / 5 : (mhz - 5000) / 5; }

// The pointer leads into chans, so it holds only while that vector is unchanged; null means the
// channel is not listed.
const wiphy_channel *find(const std::vector<wiphy_channel> &chans, int mhz) {
  for (const wiphy_channel &c : chans)
    if (c.mhz == mhz) return &c;
  return nullptr;
}

// A channel the wiphy does not list is as unusable as a disabled one.
bool usable(const std::vector<wiphy_channel> &chans, int mhz) {
  const wiphy_channel *c = find(chans, mhz);
  return c && !c->disabled;
}

// With n of 2, 4 or 8 and k below n the shift stays within 0 to 7: for n = 8 it is 7 at k = 0 and
// 0 at k = 7.
unsigned position_bit(int k, int n) { return 1u << (3 + n / 2 - k); }

// The lowest channel number of the 5 GHz block of n channels that holds
// channel ch, or 0 when the channel plan has none.
int block_start(int ch, int n) {
  static const int k40[] = {36, 44, 52, 60, 100, 108, 116, 124, 132, 140, 149, 157};
  static const int k80[] = {36, 52, 100, 116, 132, 149};
  static const int k160[] = {36, 100};
  // Any n other than 2 and 4 lands on the 160 MHz table, so callers must have ruled out other
  // sizes; mask_of does.
  const int *b = n == 2 ? k40 : n == 4 ? k80 : k160;
  size_t count = n == 2 ? std::size(k40) : n == 4 ? std::size(k80) : std::size(k160);
  // A block covers 4 * n channel numbers. Channel 44 with n = 4 lies in 36 to 51 and is a multiple
  // of 4 away from 36, so the start is 36. Channel 165 with n = 2 is just past 157 + 8, so the
  // answer is 0.
  for (size_t i = 0; i < count; i++)
    if (ch >= b[i] && ch < b[i] + 4 * n && (ch - b[i]) % 4 == 0) return b[i];
  return 0;
}

// Gives the positions channel c can take in a block of width, as bits; 0 means no block or none
// needed. At 2.4 GHz two bits may be set, at 5 GHz at most one, because there the plan fixes the
// block.
unsigned mask_of(const std::vector<wiphy_channel> &chans, const wiphy_channel &c, int width) {
  if (width <= 20) return 0;
  if (c.mhz < 3000) {
    if (width != 40 || c.mhz == 2484) return 0;
    unsigned m = 0;
    // 0x10 makes c the lower channel with its partner 20 MHz above, 0x08 the upper one. 2437 with
    // 2417 and 2457 usable gets 0x18; 2412 can only get 0x10, as no 2392 is listed.
    if (!c.no_ht40_plus && usable(chans, c.mhz + 20) && c.mhz + 20 != 2484) m |= 0x10;
    if (!c.no_ht40_minus && usable(chans, c.mhz - 20)) m |= 0x08;
    return m;
  }
  // 80+80 is judged by its first 80 MHz block. Widths such as 60 give n = 3, which the next line
  // refuses.
  int n = (width == 8080 ? 80 : width) / 20;
  if (n != 2 && n != 4 && n != 8) return 0;
  int ch = channel_of(c.mhz), start = block_start(ch, n);
  if (!start) return 0;
  // The whole block must be listed and enabled: one missing member, or one that forbids the width,
  // rules it out. With start 36, i = 1 looks up 5000 + 5 * 40 = 5200.
  for (int i = 0; i < n; i++) {
    const wiphy_channel *o = find(chans, 5000 + 5 * (start + 4 * i));
    if (!o || o->disabled || (n == 4 && o->no_80) || (n == 8 && o->no_160)) return 0;
  }
  int k = (ch - start) / 4;
  // The lower channel of a pair extends upwards and the upper one downwards, so only the flag for
  // c's own direction matters.
  if (n == 2 && (k == 0 ? c.no_ht40_plus : c.no_ht40_minus)) return 0;
  // Channel 44 at 80 MHz has start 36 and k = 2, so the bit is 3 + 2 - 2 = 3, giving 0x08.
  return position_bit(k, n);
}

// The channels whose busy time counts for a choice of mhz with mask.
std::vector<int> block_of(int mhz, unsigned mask, int width) {
  if (width <= 20) return {mhz};
  // When both sides are possible the upper partner is counted: 2437 with mask 0x18 gives 2437 and
  // 2457.
  if (mhz < 3000) return {mhz, (mask & 0x10) ? mhz + 20 : mhz - 20};
  // A block start is taken for granted here; choose_channel drops entries with mask 0 above 20
  // MHz, which is what mask_of gives channels without one.
  int n = (width == 8080 ? 80 : width) / 20, start = block_start(channel_of(mhz), n);
  std::vector<int> v;
  for (int i = 0; i < n; i++) v.push_back(5000 + 5 * (start + 4 * i));
  return v;
}

// The description's directory of the radio when it has one (a "bands"
// file marks it), else "".
std::string described(const char *ifname) {
  int phy = get_ath9k_phy_idx(radio_of_ifname(ifname));
  if (phy < 0) return "";
  std::string d = std::string(radio_class_dir()) + "/phy" + std::to_string(phy);
  return f_exists((d + "/bands").c_str()) ? d : "";
}

// A name that matches no radio passes -1 on, which comes back as caps with answered false.
wiphy_caps caps_of(const char *ifname) { return nl80211_wiphy_caps(get_ath9k_phy_idx(radio_of_ifname(ifname))); }

// Looks for word anywhere in the file, so order and separators do not matter; an unreadable file
// counts as not having the band.
bool described_band(const std::string &dir, const char *word) {
  std::string t;
  return read_file((dir + "/bands").c_str(), t) && t.find(word) != std::string::npos;
}

// "<MHz> <mask>" with a frequency the tables hold; false otherwise.
bool parse_pair(const char *s, int &mhz, unsigned &mask) {
  char *end;
  long f = strtol(s, &end, 10);
  if (end == s || f <= 0 || f >= SURVEY_FREQS) return false;
  mhz = static_cast<int>(f);
  // Base 0 accepts both 0x10 and 16. A missing mask reads as 0, and only the low 8 bits are kept,
  // enough for the eight positions of a 160 MHz block.
  mask = static_cast<unsigned>(strtoul(end, nullptr, 0) & 0xff);
  return true;
}

}  // namespace

// Failure at any step shows only as answered left false, with the other fields at their defaults.
wiphy_caps nl80211_wiphy_caps(int phy) {
  wiphy_answer w{phy, {}};
  unl h;
  if (phy < 0 || unl_genl_init(&h, "nl80211") != 0) return w.caps;
  nl_msg *m = unl_genl_msg(&h, NL80211_CMD_GET_WIPHY, true);
  // The split flag lets the kernel spread one wiphy over several messages, which on_wiphy merges
  // into w. The message is freed here only when it was not handed to unl_request.
  if (m && nla_put_u32(m, NL80211_ATTR_WIPHY, static_cast<uint32_t>(phy)) == 0 &&
      nla_put_flag(m, NL80211_ATTR_SPLIT_WIPHY_DUMP) == 0)
    unl_request(&h, m, on_wiphy, &w);
  else if (m)
    nlmsg_free(m);
  unl_free(&h);
  return w.caps;
}

// Keeps the order of chans. Channels that fit no block stay listed with mask 0; leaving them out
// of the choice is up to choose_channel.
std::vector<std::pair<int, unsigned>> channel_positions(const std::vector<wiphy_channel> &chans, int width) {
  std::vector<std::pair<int, unsigned>> v;
  for (const wiphy_channel &c : chans)
    if (!c.disabled) v.push_back({c.mhz, mask_of(chans, c, width)});
  return v;
}

// Filters the list into candidates, then keeps the best one by busy time, noise and frequency. out
// is written during the comparison, so it can hold a channel even when the result is false.
bool choose_channel(const std::vector<std::pair<int, unsigned>> &list, const std::vector<wiphy_channel> &chans,
                    const survey_tables &survey, int width, channel_choice &out) {
  std::vector<std::pair<int, unsigned>> cand;
  for (const auto &e : list) {
    const wiphy_channel *c = find(chans, e.first);
    if (!c || c->disabled || c->no_ir || c->radar || (width > 20 && e.second == 0)) continue;
    cand.push_back(e);
  }
  auto plain = [](int mhz) { return mhz == 2412 || mhz == 2437 || mhz == 2462; };
  // The restriction touches only 2.4 GHz entries; 5 GHz candidates stay in the running either way.
  if (std::any_of(cand.begin(), cand.end(), [&](const auto &e) { return plain(e.first); }))
    cand.erase(std::remove_if(cand.begin(), cand.end(), [&](const auto &e) { return e.first < 3000 && !plain(e.first); }),
               cand.end());
  // measured records whether any block channel had survey times. Without one, the busy figures
  // would all be defaults and the choice would mean nothing, so the result is false.
  bool measured = false, found = false;
  long best_busy = 0, best_noise = 0;
  for (const auto &e : cand) {
    long busy = 0, noise = 0;
    for (int mhz : block_of(e.first, e.second, width)) {
      size_t i = static_cast<size_t>(mhz);
      if (i >= survey.active.size()) continue;
      if (survey.active[i] > 0) {
        measured = true;
        // Busy time in thousandths of active time: 30 of 120 gives 250. Capping busy at active
        // keeps a channel at 1000 at most, and the test above keeps the divisor from being 0.
        busy += static_cast<long>(std::min<uint64_t>(survey.busy[i], survey.active[i]) * 1000 / survey.active[i]);
      } else {
        busy += 500;
      }
      noise += survey.noise[i];
    }
    // The first candidate is taken unconditionally, since the best values start at 0 and would
    // beat real ones. Sums can be compared because blocks of one width hold equally many channels.
    if (!found || busy < best_busy || (busy == best_busy && (noise < best_noise || (noise == best_noise && e.first < out.freq)))) {
      found = true, best_busy = busy, best_noise = noise;
      out.freq = e.first, out.mask = e.second;
    }
  }
  return found && measured;
}

radio_capabilities radio_capabilities_of(const char *ifname) {
  radio_capabilities r;
  int n = radio_of_ifname(ifname);
  std::string drv = radio_driver(n), d = described(ifname);
  std::string dbg = std::string(radio_debugfs_dir()) + "/phy" + std::to_string(get_ath9k_phy_idx(n));
  // These facts come from debugfs and the driver name, so they are set before the paths part and
  // hold for both.
  r.qam256 = f_exists((dbg + "/" + drv + "/turboqam").c_str());
  r.brcmfmac = drv == "brcmfmac";
  // nl80211 has no word for it: the ath10k firmware refuses beacon
  // intervals below 100 with virtual interfaces.
  r.beacon_limit = drv == "ath10k";
  wiphy_caps c;
  // With a description nl80211 is not asked, so answered stays false and the code below the next
  // block decides.
  if (d.empty()) c = caps_of(ifname);
  if (c.answered) {
    r.band2 = c.band2, r.band5 = c.band5;
    // Needs an enabled 5 GHz channel as well as the VHT word, so a radio whose 5 GHz channels are
    // all disabled does not report AC.
    r.ac = c.band5 && c.vht_capa5 >= 0;
    r.uapsd = c.ap_uapsd;
    r.static_smps = (c.features & NL80211_FEATURE_STATIC_SMPS) != 0;
    r.dynamic_smps = (c.features & NL80211_FEATURE_DYNAMIC_SMPS) != 0;
    r.ht_capa2 = c.ht_capa2, r.ht_capa5 = c.ht_capa5, r.vht_capa5 = c.vht_capa5;
    return r;
  }
  // The description, or what the driver's name says.
  if (!d.empty()) {
    r.band2 = described_band(d, "2g");
    r.band5 = described_band(d, "5g");
  } else {
    // By name alone, ath10k counts as 5 GHz only, mt76 as both bands, and any other driver, an
    // unknown one included, as 2.4 GHz only.
    r.band2 = drv != "ath10k";
    r.band5 = drv == "ath10k" || drv == "mt76";
  }
  // brcmfmac can get AC only through a description listing "5g", as the name alone leaves band5
  // false. The HT and VHT words stay -1 on this path.
  r.ac = (drv == "ath10k" || drv == "mt76" || drv == "brcmfmac") && r.band5;
  r.uapsd = !r.brcmfmac;
  r.static_smps = r.dynamic_smps = drv == "ath9k" || drv == "ath10k";
  return r;
}

// The has_ functions and radio_vht_capa each run the full lookup, with its own nl80211 dump when
// the radio has no description.
bool has_2ghz(const char *ifname) { return radio_capabilities_of(ifname).band2; }
bool has_5ghz(const char *ifname) { return radio_capabilities_of(ifname).band5; }
bool has_ac(const char *ifname) { return radio_capabilities_of(ifname).ac; }
bool has_qam256(const char *ifname) { return radio_capabilities_of(ifname).qam256; }
bool has_uapsd(const char *ifname) { return radio_capabilities_of(ifname).uapsd; }
bool has_static_smps(const char *ifname) { return radio_capabilities_of(ifname).static_smps; }
bool has_dynamic_smps(const char *ifname) { return radio_capabilities_of(ifname).dynamic_smps; }
bool has_beacon_limit(const char *ifname) { return radio_capabilities_of(ifname).beacon_limit; }
// Needs only the driver name, so it spares the nl80211 request.
bool is_brcmfmac(const char *ifname) { return radio_driver(radio_of_ifname(ifname)) == "brcmfmac"; }
long radio_vht_capa(const char *ifname) { return radio_capabilities_of(ifname).vht_capa5; }

std::vector<std::pair<int, unsigned>> mac80211_get_channels_simple(const char *ifname, int width) {
  std::vector<std::pair<int, unsigned>> v;
  std::string d = described(ifname), t;
  if (d.empty()) return channel_positions(caps_of(ifname).channels, width);
  // The description's list was written for one width, so width plays no part here; an unreadable
  // file gives an empty list.
  if (!read_file((d + "/channels").c_str(), t)) return v;
  size_t p = 0;
  while (p < t.size()) {
    size_t e = t.find('\n', p);
    // A last line without a newline is still read; lines that do not parse are passed over.
    if (e == std::string::npos) e = t.size();
    int mhz;
    unsigned mask;
    if (parse_pair(t.substr(p, e - p).c_str(), mhz, mask)) v.push_back({mhz, mask});
    p = e + 1;
  }
  return v;
}

bool mac80211autochannel(const char *ifname, int width, channel_choice &out) {
  std::string d = described(ifname), t;
  if (!d.empty()) {
    if (!read_file((d + "/autochannel").c_str(), t) || !parse_pair(t.c_str(), out.freq, out.mask)) return false;
    out.list = mac80211_get_channels_simple(ifname, width);
    return true;
  }
  // Asked before the scan, so that a radio nl80211 does not know costs no scan.
  wiphy_caps c = caps_of(ifname);
  if (!c.answered) return false;
  // A scan visits every channel, so the survey has times for each; what
  // iw prints is not used.
  const char *scan[] = {"iw", "dev", ifname, "scan", nullptr};
  (void)_evalpid(scan, "/dev/null", 30, nullptr);
  bool ok = false;
  survey_tables s = survey_channels(ifname, &ok);
  if (!ok) ov_logerr(kTag, "%s: no channel survey\n", ifname);
  // Filled even when the survey failed, so the caller still gets the channel list along with
  // false.
  out.list = channel_positions(c.channels, width);
  return ok && choose_channel(out.list, c.channels, s, width, out);
}
