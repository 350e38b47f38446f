// The settings used by the store benchmarks: a 3,000-key store shaped like
// a router's (short keys, mostly short values), with "lan_ipaddr" among them.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

enum { BENCH_STORE_KEYS = 3000 };

struct bench_pair {
  std::string key;
  std::string value;
};

// The pairs of a store of n keys (n >= 1). "lan_ipaddr" = "192.168.1.1"
// sits in the middle of the list; the rest are made-up per-instance keys.
std::vector<bench_pair> bench_store_pairs(size_t n = BENCH_STORE_KEYS);

// Points this process's live store at fresh directories under parent
// (NVRAM_LIVE_DIR, NVRAM_FLASH_DIR); call it before the first store access.
// Returns the directory made, or "" when it could not be made.
std::string bench_use_live_store(const char *parent);

// Sets every pair; returns the number of sets that failed.
size_t bench_fill(const std::vector<bench_pair> &pairs);
