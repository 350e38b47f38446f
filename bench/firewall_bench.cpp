// Ruleset generation for a large configuration (tests/data/firewall/
// large.nvram): settings in, the complete iptables-restore text out, in
// process. bench/firewall_load.sh sets it side by side with the time
// iptables-restore takes to load the same text.
//
//   bench_firewall [benchmark options]   the generation figure
//   bench_firewall --write FILE          writes the generated text to FILE
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "firewall/ruleset.h"
#include "platform/file.h"
#include "platform/nvram.h"
#include "platform/words.h"

namespace {
// The fixture's settings into the memory store; its interfaces ("fw_ifaces")
// and this kernel's missing features (TRIGGER, IMQ, webstr, ...) as the
// run-time facts, so that the text loads here.
fw_env large_router() {
  nvram_use_memory();
  std::string text;
  if (!read_file(FW_BENCH_FIXTURE, text)) return {};
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    nvram_set(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
  }
  fw_env env;
  env.wan = "eth0";
  env.wan_addr = nvram_safe_get("wan_ipaddr");
  char word[32];
  foreach_word(word, nvram_safe_get("fw_ifaces"), next) env.ifaces.emplace_back(word);
  env.bridges = {"br0"};
  env.have = [](fw_feature) { return false; };
  return env;
}

void BM_BuildLargeRuleset(benchmark::State &state) {
  fw_env env = large_router();
  size_t bytes = 0;
  for (auto _ : state) {
    fw_ruleset r = build_ruleset(env);
    bytes = r.mangle.size() + r.nat.size() + r.filter.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildLargeRuleset)->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && !strcmp(argv[1], "--write")) {
    fw_env env = large_router();
    return write_file(argv[2], build_ruleset(env).text()) == 0 ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
