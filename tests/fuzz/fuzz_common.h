// Shared by the fuzz targets: settings from a fixture file, and line checks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/nvram.h"
#include "settings_fixture.h"

// The settings of a fixture under tests/data; a bad fixture ends the run.
inline void fuzz_load_settings(const char *path) {
  if (!load_settings_file(path).empty()) abort();
}

// The input as a string without NUL bytes (settings values cannot hold one).
inline std::string fuzz_text(const uint8_t *data, size_t size) {
  std::string s(reinterpret_cast<const char *>(data), size);
  for (char &c : s)
    if (c == '\0') c = ' ';
  return s;
}
