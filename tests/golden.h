// Golden files: a built text is compared with its reviewed copy under
// tests/data/golden/; with UPDATE_GOLDEN=1 the copy is rewritten first (a
// changed golden file is reviewed like code).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/file.h"

inline void expect_golden_file(const std::string &path, const std::string &text) {
  if (getenv("UPDATE_GOLDEN")) {
    ASSERT_EQ(write_file(path.c_str(), text), 0) << path;
  }
  std::string want;
  ASSERT_TRUE(read_file(path.c_str(), want)) << path;
  EXPECT_EQ(text, want) << "differs from " << path;
}
