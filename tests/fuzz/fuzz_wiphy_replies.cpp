// The wiphy dump's replies as any recording (or a kernel) may hand them:
// the bytes are replayed through the netlink layer into the capability
// handler; every channel read is one the survey tables can index, no
// channel is listed twice, and the channel list built from them keeps to
// the channels read. The replay directory is made in the build tree (the
// fuzzer runs from the checkout's root).
#include <cstdlib>
#include <string>

#include "fuzz_common.h"
#include "platform/file.h"
#include "wireless/radio_caps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string dir = fuzz_replay_dir("wiphy-replay");
  if (write_file((dir + "/1.nl").c_str(), std::string(reinterpret_cast<const char *>(data), size)) != 0) abort();
  wiphy_caps c = nl80211_wiphy_caps(0);
  for (size_t i = 0; i < c.channels.size(); i++) {
    if (c.channels[i].mhz <= 0 || c.channels[i].mhz >= SURVEY_FREQS) abort();
    for (size_t j = 0; j < i; j++)
      if (c.channels[j].mhz == c.channels[i].mhz) abort();
  }
  for (int width : {20, 40, 80, 160, 8080}) {
    std::vector<std::pair<int, unsigned>> l = channel_positions(c.channels, width);
    if (l.size() > c.channels.size()) abort();
    for (const auto &e : l)
      if (e.second > 0xff || (width <= 20 && e.second != 0)) abort();
    channel_choice ch;
    if (choose_channel(l, c.channels, survey_tables{}, width, ch)) abort();  // no times: never a choice
  }
  // The sent log would grow with every run.
  (void)remove_file((dir + "/sent").c_str());
  return 0;
}
