// The saved settings file: whatever the bytes, the parser either refuses
// them or gives pairs that serialise back to a file it reads the same way.
#include <cstdlib>
#include <string>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!nvram_parse(text, pairs)) return 0;
  std::string again = nvram_serialize(pairs);
  std::vector<std::pair<std::string, std::string>> pairs2;
  if (!nvram_parse(again, pairs2) || pairs2 != pairs) abort();
  return 0;
}
