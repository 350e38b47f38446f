// The beacon element walk, fed what any radio in range may send: every
// read stays inside the elements (the sanitizers watch), the texts stay
// terminated within their fields, and the encryption text holds whole
// words only.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wireless/site_survey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so that a read past the end is one past the buffer.
  std::vector<unsigned char> ies(data, data + size);
  std::vector<site_survey_record> t = survey_table();
  site_survey_record &r = t[0];
  parse_survey_ies(r, ies.data(), ies.size(), 0);
  if (strnlen(r.name, sizeof r.name) >= sizeof r.name) abort();
  if (strnlen(r.device_name, sizeof r.device_name) >= sizeof r.device_name) abort();
  size_t n = strnlen(r.enc, sizeof r.enc);
  if (n >= sizeof r.enc) abort();
  if (n && (r.enc[0] == ' ' || r.enc[n - 1] == ' ' || strstr(r.enc, "  "))) abort();
  // The scan reply path over the same bytes, as information elements.
  scan_reply b;
  b.has_bssid = b.has_ies = b.has_frequency = true;
  b.frequency = size ? data[0] * 40u : 0;
  b.ies.assign(reinterpret_cast<const char *>(data), size);
  survey_tables s;
  std::string err;
  int count = 0;
  survey_scan_add(t, count, s, b, err);
  if (count != 1) abort();
  return 0;
}
