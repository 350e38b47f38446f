/*
 * Builds the benchmark's key list, prepares empty store directories under a fresh temporary one
 * and writes the list through nvram_set. The directory step exports its paths through the
 * environment, so it has to come before the first set.
 */
#include "bench_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "platform/fmt.h"
#include "platform/nvram.h"

std::vector<bench_pair> bench_store_pairs(size_t n) {
  static const char *const kinds[] = {"ipaddr", "netmask", "proto", "mtu", "enable", "label", "channel", "txpwr"};
  std::vector<bench_pair> pairs;
  pairs.reserve(n);
  for (size_t i = 0; pairs.size() < n; ++i) {
    // This matches once, as the push moves the size past n / 2. With n = 3000 it takes the place
    // of if1500_enable; i still advances, so the next key is if1501_label.
    if (pairs.size() == n / 2) {
      pairs.push_back({"lan_ipaddr", "192.168.1.1"});
      continue;
    }
    const char *kind = kinds[i % (sizeof(kinds) / sizeof(kinds[0]))];
    pairs.push_back({strfmt("if%zu_%s", i, kind), strfmt("value-%zu-%s", i, kind)});
  }
  return pairs;
}

std::string bench_use_live_store(const char *parent) {
  if (mkdir(parent, 0755) != 0 && errno != EEXIST) return "";
  std::string dir = strfmt("%s/store.XXXXXX", parent);
  if (!mkdtemp(dir.data())) return "";
  std::string live = dir + "/live";
  std::string flash = dir + "/flash";
  // The store uses only a private live directory (mode 0700).
  if (mkdir(live.c_str(), 0700) != 0 || mkdir(flash.c_str(), 0755) != 0) return "";
  setenv("NVRAM_LIVE_DIR", live.c_str(), 1);
  setenv("NVRAM_FLASH_DIR", flash.c_str(), 1);
  return dir;
}

size_t bench_fill(const std::vector<bench_pair> &pairs) {
  size_t failed = 0;
  for (const bench_pair &p : pairs)
    if (nvram_set(p.key.c_str(), p.value.c_str()) != 0) ++failed;
  return failed;
}
