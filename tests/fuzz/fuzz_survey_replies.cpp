// The scan dump's replies as any recording (or a kernel) may hand them:
// the bytes are replayed through the netlink layer into the survey's
// handlers; every record's texts stay terminated within their fields and
// the table keeps its 256 records. The replay directory is made in the
// build tree (the fuzzer runs from the checkout's root).
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "platform/file.h"
#include "wireless/site_survey_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string dir = [] {
    std::string s = fuzz_replay_dir("survey-replay");
    // An empty channel survey: NLMSG_DONE alone.
    const unsigned char done[20] = {20, 0, 0, 0, 3, 0, 2, 0};
    if (write_file((s + "/50.nl").c_str(), std::string(reinterpret_cast<const char *>(done), sizeof done)) != 0) abort();
    return s;
  }();
  if (write_file((dir + "/32.nl").c_str(), std::string(reinterpret_cast<const char *>(data), size)) != 0) abort();
  survey_collection c = survey_collect("lo");
  if (c.table.size() != 256 || c.count < 0) abort();
  for (const site_survey_record &r : c.table) {
    if (strnlen(r.name, sizeof r.name) >= sizeof r.name || strnlen(r.bssid, sizeof r.bssid) >= sizeof r.bssid ||
        strnlen(r.enc, sizeof r.enc) >= sizeof r.enc || strnlen(r.device_name, sizeof r.device_name) >= sizeof r.device_name)
      abort();
  }
  // The sent log would grow with every run.
  (void)remove_file((dir + "/sent").c_str());
  return 0;
}
