// Registry lookup: find_service for the first, a middle and the last row's
// name, and for a name that is not there (the whole table is scanned).
#include <benchmark/benchmark.h>

#include "dispatch/registry.h"

static void BM_find_service(benchmark::State &state, const char *name) {
  for (auto _ : state) benchmark::DoNotOptimize(find_service(name));
}

int main(int argc, char **argv) {
  const char *first = service_table[0].name;
  const char *middle = service_table[service_table_size / 2].name;
  const char *last = service_table[service_table_size - 1].name;
  benchmark::RegisterBenchmark("BM_find_service/first", BM_find_service, first);
  benchmark::RegisterBenchmark("BM_find_service/middle", BM_find_service, middle);
  benchmark::RegisterBenchmark("BM_find_service/last", BM_find_service, last);
  benchmark::RegisterBenchmark("BM_find_service/miss", BM_find_service, "no_such_service");
  benchmark::AddCustomContext("rows", std::to_string(service_table_size));
  benchmark::AddCustomContext("names", std::string(first) + " / " + middle + " / " + last);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
