// Port forwards, ranges and triggers as the web interface stores them: any
// text in those lists may drop entries, never add a rule, an option or a
// line. Every line of the built ruleset stays one of the forms the writers
// make.
#include <cstdlib>
#include <cstring>
#include <string>

#include "firewall/ipt.h"
#include "firewall/ruleset.h"
#include "fuzz_common.h"

// A rule line: a writer's form, and none of the bytes that only raw input
// could carry in (values are checked as addresses, ports, names first).
static bool line_ok(const std::string &l) {
  for (char ch : l) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u >= 0x7f || strchr(";$`'|&<>\\{}", ch)) return false;
  }
  if (l.empty() || l == "COMMIT") return true;
  if (l[0] == '*' || l[0] == ':') return l.find(' ') == std::string::npos || l[0] == ':';
  return l.rfind("-A ", 0) == 0 || l.rfind("-I ", 0) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    nvram_use_memory();
    fuzz_load_settings(TEST_DATA_DIR "/firewall/basic.nvram");
    ready = true;
  }
  std::string text = fuzz_text(data, size);
  // The input goes into one list, chosen by its length, so every parser sees it.
  static const char *const keys[] = {"forward_spec", "forward_port", "port_trigger", "forward_ip", "upnp_forward"};
  const char *key = keys[size % (sizeof(keys) / sizeof(keys[0]))];
  nvram_set(key, text.c_str());
  nvram_set("dmz_enable", size % 2 ? "1" : "0");
  nvram_set("dmz_ipaddr", size % 3 ? "50" : text.substr(0, 15).c_str());
  fw_env e;
  e.wan = "eth0";
  e.wan_addr = "10.99.0.1";
  e.ifaces = {"br0", "eth0", "eth1"};
  e.bridges = {"br0"};
  e.have = [](fw_feature) { return true; };
  fw_ruleset r = build_ruleset(e);
  std::string all = r.text() + pending_forward_rules();
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    if (!line_ok(all.substr(pos, end - pos))) abort();
    pos = end + 1;
  }
  nvram_unset(key);
  return 0;
}
