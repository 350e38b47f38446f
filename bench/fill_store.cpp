// Prepares the live store for the whole-run timings of startup.sh: fills
// the store that NVRAM_LIVE_DIR/NVRAM_FLASH_DIR name with the benchmark's
// 3,000 keys, and records the dependency state of each service named on the
// command line, so that "service <name> start" finds nothing changed.
//
//   bench_fill_store [service...]
#include <cstdio>
#include <cstdlib>

#include "bench_store.h"
#include "dispatch/registry.h"
#include "platform/nvram.h"

int main(int argc, char **argv) {
  if (!getenv("NVRAM_LIVE_DIR") || !getenv("NVRAM_FLASH_DIR")) {
    fprintf(stderr, "bench_fill_store: set NVRAM_LIVE_DIR and NVRAM_FLASH_DIR first\n");
    return 2;
  }
  std::vector<bench_pair> pairs = bench_store_pairs();
  if (size_t failed = bench_fill(pairs)) {
    fprintf(stderr, "bench_fill_store: %zu of %zu sets failed\n", failed, pairs.size());
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    const service_entry *e = find_service(argv[i]);
    if (!e || !e->deps) {
      fprintf(stderr, "bench_fill_store: %s has no dependency list\n", argv[i]);
      return 1;
    }
    nvram_states(e->deps());
    // A second comparison right after recording must find no change.
    if (nvram_states(e->deps()) != 0) {
      fprintf(stderr, "bench_fill_store: the state of %s did not record\n", argv[i]);
      return 1;
    }
  }
  printf("bench_fill_store: %zu keys\n", pairs.size());
  return 0;
}
