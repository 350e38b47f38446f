/*
 * Finds the stations associated with an interface, with signal and noise, and serves them as a
 * packed address list or as one value for one station. Both public functions call peers_of anew,
 * so nothing is cached between calls. It reads a stations file or runs iw, depending on the radio
 * class directory, and the text helpers split either output into lines and words.
 */
#include "wireless/station_info.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/run.h"
#include "platform/values.h"
#include "wireless/radio_hw.h"

namespace {

struct peer {
  unsigned char mac[6];
  int signal, noise;
};

// The words of a line, split at spaces and tabs.
std::string word_at(const std::string &l, int n) {
  size_t p = 0;
  for (int i = 0;; i++) {
    while (p < l.size() && (l[p] == ' ' || l[p] == '\t')) p++;
    size_t e = l.find_first_of(" \t", p);
    if (e == std::string::npos) e = l.size();
    // Words count from 0; a line with fewer words gives an empty string, which callers can compare
    // without a length check.
    if (i == n) return l.substr(p, e - p);
    if (e == l.size()) return "";
    p = e;
  }
}

template <class F> void each_line(const std::string &t, F f) {
  size_t p = 0;
  while (p < t.size()) {
    size_t e = t.find('\n', p);
    if (e == std::string::npos) e = t.size();
    f(t.substr(p, e - p));
    p = e + 1;
  }
}

// The peers of ifname, at most max; -1 when nothing can be read.
int peers_of(const char *ifname, peer *out, int max) {
  if (!parse_ifname(ifname)) return -1;
  int n = 0;
  std::string desc = std::string(radio_class_dir()), text;
  if (desc != "/sys/class/ieee80211") {
    int phy = get_ath9k_phy_idx(radio_of_ifname(ifname));
    if (phy < 0 || !read_file((desc + "/phy" + std::to_string(phy) + "/stations").c_str(), text)) return -1;
    each_line(text, [&](const std::string &l) {
      long s, z;
      peer p;
      // A line counts only if it names this interface and all its values parse; otherwise it is
      // skipped.
      if (n < max && word_at(l, 0) == ifname && parse_mac(word_at(l, 1).c_str(), p.mac) &&
          parse_int_in(word_at(l, 2).c_str(), -200, 100, &s) && parse_int_in(word_at(l, 3).c_str(), -200, 100, &z)) {
        p.signal = static_cast<int>(s), p.noise = static_cast<int>(z);
        out[n++] = p;
      }
    });
    return n;
  }
  const char *st[] = {"iw", "dev", ifname, "station", "dump", nullptr};
  if (_evalpid_pipe(st, "", &text, nullptr, 5) != 0) return -1;
  int noise = 0;
  std::string survey;
  const char *sv[] = {"iw", "dev", ifname, "survey", "dump", nullptr};
  if (_evalpid_pipe(sv, "", &survey, nullptr, 5) == 0) {
    bool in_use = false;
    each_line(survey, [&](const std::string &l) {
      // The survey lists several channels, so the flag remembers whether the following noise line
      // belongs to the one in use.
      if (word_at(l, 0) == "frequency:") in_use = l.find("[in use]") != std::string::npos;
      long v;
      if (in_use && word_at(l, 0) == "noise:" && parse_int_in(word_at(l, 1).c_str(), -200, 100, &v))
        noise = static_cast<int>(v);
    });
  }
  each_line(text, [&](const std::string &l) {
    long v;
    // The address is parsed straight into out[n], so n < max must be tested first.
    if (word_at(l, 0) == "Station" && n < max && parse_mac(word_at(l, 1).c_str(), out[n].mac)) {
      out[n].signal = 0, out[n].noise = noise;
      n++;
    } else if (n > 0 && word_at(l, 0) == "signal:" && parse_int_in(word_at(l, 1).c_str(), -200, 100, &v)) {
      out[n - 1].signal = static_cast<int>(v);
    }
  });
  return n;
}

}  // namespace

int getassoclist(const char *ifname, unsigned char *buf) {
  peer p[170];
  int n = peers_of(ifname, p, 170);
  memset(buf, 0, ASSOCLIST_SIZE);
  // The count fills the first 4 bytes and the addresses follow, 6 bytes apart: three stations end
  // at byte 22. On failure the count is -1 and no address is copied.
  memcpy(buf, &n, sizeof n);
  for (int i = 0; i < n; i++) memcpy(buf + 4 + 6 * i, p[i].mac, 6);
  return n;
}

int getWifiInfo(const char *ifname, const unsigned char mac[6], int what) {
  peer p[170];
  int n = peers_of(ifname, p, 170);
  for (int i = 0; i < n; i++)
    if (memcmp(p[i].mac, mac, 6) == 0) return what == 1 ? p[i].signal : what == 2 ? p[i].noise : 0;
  return 0;
}
