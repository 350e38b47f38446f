// Settings get and set on a 3,000-key store, in one process.
//
//   bench_nvram --store=memory   the in-memory store the unit tests use
//   bench_nvram --store=live     the shared live file store, in a temporary
//                                directory under the build tree
//
// A process uses one store for its whole life, so the two are separate runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_store.h"
#include "platform/fmt.h"
#include "platform/nvram.h"

static std::vector<bench_pair> g_pairs;

// Each get reads the next key of the store in turn, so the figure is an
// average over the whole store rather than one lucky position.
static void BM_get_hit(benchmark::State &state) {
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nvram_get(g_pairs[i].key.c_str()));
    if (++i == g_pairs.size()) i = 0;
  }
}
BENCHMARK(BM_get_hit);

static void BM_get_lan_ipaddr(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(nvram_get("lan_ipaddr"));
}
BENCHMARK(BM_get_lan_ipaddr);

static void BM_get_miss(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(nvram_get("no_such_setting"));
}
BENCHMARK(BM_get_miss);

// Setting the value a key already has.
static void BM_set_unchanged(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(nvram_set("lan_ipaddr", "192.168.1.1"));
}
BENCHMARK(BM_set_unchanged);

// A real change every time: two values in turn on one key.
static void BM_set_changed(benchmark::State &state) {
  bool odd = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nvram_set("lan_ipaddr", odd ? "192.168.1.1" : "192.168.2.1"));
    odd = !odd;
  }
  nvram_set("lan_ipaddr", "192.168.1.1");
}
BENCHMARK(BM_set_changed);

int main(int argc, char **argv) {
  const char *store = "memory";
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "--store=", 8) == 0)
      store = argv[i] + 8;
    else
      args.push_back(argv[i]);
  }
  std::string dir;
  if (strcmp(store, "memory") == 0) {
    nvram_use_memory();
  } else if (strcmp(store, "live") == 0) {
    dir = bench_use_live_store(BENCH_WORK_DIR);
    if (dir.empty()) {
      fprintf(stderr, "bench_nvram: cannot make a store directory under %s\n", BENCH_WORK_DIR);
      return 1;
    }
  } else {
    fprintf(stderr, "usage: %s --store=memory|live [benchmark options]\n", argv[0]);
    return 2;
  }
  g_pairs = bench_store_pairs();
  if (size_t failed = bench_fill(g_pairs)) {
    fprintf(stderr, "bench_nvram: %zu of %zu sets failed\n", failed, g_pairs.size());
    return 1;
  }
  benchmark::AddCustomContext("store", strfmt("%s, %zu keys", store, g_pairs.size()));

  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return 0;
}
