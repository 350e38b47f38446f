// Netlink reply fixtures for the nl80211 replay: messages built with libnl
// as the kernel sends them (nlmsghdr, genlmsghdr, attributes), each
// appended to a recording; a recording ends with NLMSG_DONE.
#pragma once
#include <linux/netlink.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace nlfix {

enum { NEW_SCAN_RESULTS = 34, NEW_SURVEY_RESULTS = 51, FAMILY = 0x1000 };

inline std::string bytes_of(nl_msg *m) {
  nlmsghdr *h = nlmsg_hdr(m);
  std::string s(reinterpret_cast<const char *>(h), NLMSG_ALIGN(h->nlmsg_len));
  nlmsg_free(m);
  return s;
}

inline nl_msg *reply(int cmd) {
  nl_msg *m = nlmsg_alloc();
  genlmsg_put(m, 0, 1, FAMILY, 0, NLM_F_MULTI, static_cast<uint8_t>(cmd), 1);
  return m;
}

// One channel of the survey (NL80211_ATTR_SURVEY_INFO, 84).
inline std::string survey(uint32_t freq, int8_t noise, uint64_t active, uint64_t busy, bool times = true) {
  nl_msg *m = reply(NEW_SURVEY_RESULTS);
  nlattr *n = nla_nest_start(m, 84);
  nla_put_u32(m, 1, freq);                          // NL80211_SURVEY_INFO_FREQUENCY
  nla_put_u8(m, 2, static_cast<uint8_t>(noise));    // _NOISE
  if (times) {
    nla_put_u64(m, 4, active);                      // _CHANNEL_TIME
    nla_put_u64(m, 5, busy);                        // _CHANNEL_TIME_BUSY
  }
  nla_nest_end(m, n);
  return bytes_of(m);
}

struct bss {
  unsigned char mac[6] = {0x02, 0, 0, 0, 0, 1};
  uint32_t freq = 2412;
  uint16_t beacon = 100, cap = 0x0431;
  int32_t mbm = -5500;
  std::string ies;
  bool beacon_ies_only = false;
  bool freq_as_u16 = false;  // a frequency attribute too short
  bool long_beacon = false;  // a beacon interval attribute too long (ignored)
};

// One BSS of the scan (NL80211_ATTR_BSS, 47).
inline std::string scan(const bss &b) {
  nl_msg *m = reply(NEW_SCAN_RESULTS);
  nla_put_u32(m, 3, 5);                             // NL80211_ATTR_IFINDEX
  nlattr *n = nla_nest_start(m, 47);
  nla_put(m, 1, 6, b.mac);                          // NL80211_BSS_BSSID
  if (b.freq_as_u16)
    nla_put_u16(m, 2, static_cast<uint16_t>(b.freq));
  else
    nla_put_u32(m, 2, b.freq);                      // _FREQUENCY
  nla_put_u64(m, 3, 123456789);                     // _TSF (not read)
  if (b.long_beacon)
    nla_put_u32(m, 4, b.beacon);
  else
    nla_put_u16(m, 4, b.beacon);                    // _BEACON_INTERVAL
  nla_put_u16(m, 5, b.cap);                         // _CAPABILITY
  nla_put(m, b.beacon_ies_only ? 11 : 6, static_cast<int>(b.ies.size()), b.ies.data());  // _(BEACON_)IES
  nla_put_u32(m, 7, static_cast<uint32_t>(b.mbm)); // _SIGNAL_MBM
  nla_nest_end(m, n);
  return bytes_of(m);
}

// A scan reply without the BSS attribute, and one whose BSS nest is broken.
inline std::string scan_without_bss() {
  nl_msg *m = reply(NEW_SCAN_RESULTS);
  nla_put_u32(m, 3, 5);
  return bytes_of(m);
}
inline std::string scan_broken_bss() {
  nl_msg *m = reply(NEW_SCAN_RESULTS);
  nlattr *n = nla_nest_start(m, 47);
  unsigned char short_mac[4] = {0xaa, 0xbb, 0xcc, 0xdd};  // a BSSID of 4 bytes
  nla_put(m, 1, sizeof short_mac, short_mac);
  nla_nest_end(m, n);
  return bytes_of(m);
}

inline std::string done() {
  nlmsghdr h{};
  h.nlmsg_len = NLMSG_HDRLEN + 4;
  h.nlmsg_type = NLMSG_DONE;
  h.nlmsg_flags = NLM_F_MULTI;
  std::string s(reinterpret_cast<const char *>(&h), sizeof h);
  s.append(4, '\0');
  return s;
}

// Element bytes: id, length, data.
inline std::string ie(unsigned char id, const std::string &data) {
  return std::string(1, static_cast<char>(id)) + std::string(1, static_cast<char>(data.size())) + data;
}

}  // namespace nlfix
