/*
 * Gives kernel features their printable names, with "?" for the count or an unknown value, and
 * passes interface names to parse_ifname.
 */
#include "firewall/fw_types.h"

#include "platform/values.h"

const char *fw_feature_name(fw_feature f) {
  switch (f) {
    case FW_TRIGGER: return "TRIGGER";
    case FW_IMQ: return "IMQ";
    case FW_WEBSTR: return "webstr";
    case FW_LAYER7: return "layer7";
    case FW_IPP2P: return "ipp2p";
    case FW_NDPI: return "ndpi";
    case FW_FEATURE_COUNT: break;
  }
  return "?";
}

bool fw_ifname_ok(const char *v) { return parse_ifname(v); }
