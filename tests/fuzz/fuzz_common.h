// Shared by the fuzz targets: settings from a fixture file, and line checks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "platform/nvram.h"

// "key=value" lines of a fixture under tests/data; '#' starts a comment.
inline void fuzz_load_settings(const char *path) {
  std::string text;
  if (!read_file(path, text)) abort();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) abort();
    nvram_set(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
  }
}

// The input as a string without NUL bytes (settings values cannot hold one).
inline std::string fuzz_text(const uint8_t *data, size_t size) {
  std::string s(reinterpret_cast<const char *>(data), size);
  for (char &c : s)
    if (c == '\0') c = ' ';
  return s;
}
