// Port triggers: an outgoing connection to a trigger port opens the related
// incoming ports towards the LAN host that made it. The trigger_out chain
// holds one TRIGGER rule per entry of "port_trigger"; a kernel without the
// TRIGGER target gets none of them, logged once.
#include <cstring>
#include <string>
#include <vector>

#include "firewall/portfwd.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/values.h"
#include "platform/words.h"

static const char kTag[] = "firewall";

static bool bad(int n, const char *why) {
  ov_logerr(kTag, "port_trigger entry %d: %s: entry skipped\n", n, why);
  return false;
}

// Fields k and k+1 of the entry are a port range first..last.
static bool range_ok(int n, char f[7][32], int k, const char *what) {
  if (!parse_port(f[k], nullptr) || !parse_port(f[k + 1], nullptr))
    return bad(n, strfmt("the %s ports are no ports", what).c_str());
  if (!parse_port_range(f[k], f[k + 1], nullptr, nullptr))
    return bad(n, strfmt("the %s port range ends before it starts", what).c_str());
  return true;
}

void port_trigger_rules(fw_ctx &c, const char *list) {
  std::vector<std::string> lines;
  char word[512];
  int n = 0;
  foreach_word(word, list ? list : "", next) {
    char f[7][32];
    if (!entry_fits("port_trigger", n++, word, sizeof(word), sizeof(f[0]))) continue;
    bool complete = true;
    for (int k = 0; k < 7; ++k) complete = getentrybyidx(f[k], sizeof(f[k]), word, k) && complete;
    if (!complete) {
      bad(n, "a field is missing");
      continue;
    }
    if (!strcmp(f[1], "off")) continue;
    if (strcmp(f[1], "on")) {
      bad(n, "the state is neither on nor off");
      continue;
    }
    if (!range_ok(n, f, 3, "outgoing") || !range_ok(n, f, 5, "incoming")) continue;
    const char *proto = f[2];
    if (!strcmp(proto, "tcp") || !strcmp(proto, "udp")) {
      lines.push_back(strfmt("trigger_out -p %s -m %s --dport %s:%s -j TRIGGER --trigger-type out --trigger-proto %s "
                             "--trigger-match %s-%s --trigger-relate %s-%s",
                             proto, proto, f[3], f[4], proto, f[3], f[4], f[5], f[6]));
    } else if (!strcmp(proto, "both")) {
      for (const char *p : {"tcp", "udp"})
        lines.push_back(strfmt("trigger_out -p %s --dport %s:%s -j TRIGGER --trigger-type out --trigger-proto all "
                               "--trigger-match %s-%s --trigger-relate %s-%s",
                               p, f[3], f[4], f[3], f[4], f[5], f[6]));
    } else {
      bad(n, "the protocol is not tcp, udp or both");
    }
  }
  if (lines.empty() || !need_feature(c, FW_TRIGGER, "port triggers")) return;
  for (const auto &l : lines) ipt_append("%s", l.c_str());
}
