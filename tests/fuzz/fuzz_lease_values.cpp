// The DHCP client's event values: a value is accepted only as what it must
// be, and what is kept can never break a line or a word.
#include <cstdlib>
#include <string>

#include "fuzz_common.h"
#include "network/lease.h"
#include "platform/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  lease_kind kind = static_cast<lease_kind>(data[0] % 7);
  std::string value = fuzz_text(data + 1, size - 1);
  std::string out;
  if (!lease_value(kind, value.c_str(), out)) return 0;
  for (char c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) abort();
  in_addr_t a;
  switch (kind) {
    case LEASE_HOST:
    case LEASE_MASK:
    case LEASE_ROUTERS:
      if (!parse_ipv4(out.c_str(), &a)) abort();
      break;
    case LEASE_IFNAME:
      if (!parse_ifname(out.c_str())) abort();
      break;
    case LEASE_SECONDS:
      if (out.empty() || out.find_first_not_of("0123456789") != std::string::npos) abort();
      break;
    default:
      break;
  }
  return 0;
}
