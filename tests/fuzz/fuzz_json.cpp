// The JSON reader and writer over what a daemon may leave in its own file
// (the BitTorrent daemon's settings.json) and what a list setting holds:
// the reader never crashes or takes a NUL into a string, and every string
// it hands out comes back the same through json_quote, on one line.
#include <cstdlib>
#include <string>

#include "fuzz_common.h"
#include "platform/json.h"
#include "storage/torrent_print.h"

static void check_strings(const json_value &v) {
  if (v.kind == json_value::STRING) {
    if (v.text.find('\0') != std::string::npos) abort();
    std::string q = json_quote(v.text);
    if (q.find('\n') != std::string::npos || q.find('\r') != std::string::npos) abort();
    json_value back;
    if (!json_parse(q, &back) || back.text != v.text) abort();
  }
  for (auto &i : v.items) check_strings(i);
  for (auto &m : v.members) {
    json_value key;
    if (!json_parse(json_quote(m.first), &key) || key.text != m.first) abort();
    check_strings(m.second);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  json_value v;
  if (json_parse(text, &v)) check_strings(v);
  // A read-back of any text keeps the table whole: 76 keys, each on its line.
  auto table = transmission_settings();
  std::string why;
  (void)transmission_read_back(table, text, &why);
  std::string out = build_transmission_json(table);
  json_value parsed;
  if (!json_parse(out, &parsed) || parsed.members.size() != 76) abort();
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  if (lines != 78) abort();
  return 0;
}
