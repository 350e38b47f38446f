// The older drivers' scan results walked into the survey table, fed any
// bytes a driver (and the beacons behind it) may hand over: every read stays
// inside the buffer (the sanitizers watch), the texts stay terminated within
// their fields, and the listing stays within its records.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wireless/site_survey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so that a read past the end is one past the buffer.
  std::vector<unsigned char> buf(data, data + size);
  std::vector<site_survey_record> t = survey_legacy_table();
  int n = survey_legacy_walk(t, buf.data(), buf.size());
  if (n < 0 || n > SURVEY_RECORDS) abort();
  for (const site_survey_record &r : t) {
    if (strnlen(r.name, sizeof r.name) >= sizeof r.name) abort();
    if (strnlen(r.bssid, sizeof r.bssid) >= sizeof r.bssid) abort();
    if (strnlen(r.enc, sizeof r.enc) >= sizeof r.enc) abort();
  }
  (void)survey_legacy_listing(t);
  return 0;
}
