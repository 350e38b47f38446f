// Prepares the live store for the whole-run timings of table.sh: fills
// the store that NVRAM_LIVE_DIR/NVRAM_FLASH_DIR name with the benchmark's
// 3,000 keys, then, for each service named on the command line, records the
// state of its dependency list and checks that its process runs: the two
// conditions under which "service <name> start" does nothing. Checking them
// here, through the same calls the dispatcher makes, means a start is never
// run by accident on the machine that runs the benchmark.
//
//   bench_fill_store [service...]
//
// Exit status: 0 ready; 1 the store could not be filled; 3 filled, but a
// service would not take its skip path (the message says why).
#include <cstdio>
#include <cstdlib>

#include "bench_store.h"
#include "dispatch/registry.h"
#include "platform/nvram.h"
#include "platform/proc.h"

int main(int argc, char **argv) {
  if (!getenv("NVRAM_LIVE_DIR") || !getenv("NVRAM_FLASH_DIR")) {
    fprintf(stderr, "bench_fill_store: set NVRAM_LIVE_DIR and NVRAM_FLASH_DIR first\n");
    return 1;
  }
  std::vector<bench_pair> pairs = bench_store_pairs();
  if (size_t failed = bench_fill(pairs)) {
    fprintf(stderr, "bench_fill_store: %zu of %zu sets failed\n", failed, pairs.size());
    return 1;
  }
  printf("bench_fill_store: %zu keys\n", pairs.size());
  for (int i = 1; i < argc; ++i) {
    const service_entry *e = find_service(argv[i]);
    if (!e || !e->deps || !e->proc) {
      fprintf(stderr, "bench_fill_store: %s has no dependency list and process\n", argv[i]);
      return 3;
    }
    nvram_states(e->deps());
    if (nvram_states(e->deps()) != 0) {
      fprintf(stderr, "bench_fill_store: the state of %s did not record\n", argv[i]);
      return 3;
    }
    if (pidof(e->proc()) == -1) {
      fprintf(stderr, "bench_fill_store: no process named %s runs\n", e->proc());
      return 3;
    }
  }
  return 0;
}
