/*
 * Derives the MAC addresses of the LAN and WAN from one base address by treating the six bytes as
 * a 48-bit number and stepping it up or down. The derivations take their inputs as arguments, and
 * thin readers feed them from the settings. The LAN setter settles one stored address and applies
 * it to an interface, and on one kind of board it first rewrites the base address itself.
 */
#include "network/macaddr.h"

#include <cstdio>
#include <cstring>

#include "network/l2if.h"
#include "platform/board.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"

// Packs the bytes highest first, so 00:11:22:33:44:ff plus 1 gives 00:11:22:33:45:00. The 48-bit
// mask makes the ends wrap: all ff plus 1 is all zeros, and all zeros minus 1 is all ff.
static bool mac_step(char *buf, int delta) {
  unsigned char b[6];
  if (!buf || !parse_mac(buf, b)) return false;
  unsigned long long v = 0;
  for (unsigned char c : b) v = v << 8 | c;
  v = (v + static_cast<unsigned long long>(static_cast<long long>(delta))) & 0xffffffffffffULL;
  for (int i = 5; i >= 0; --i) {
    b[i] = static_cast<unsigned char>(v & 0xff);
    v >>= 8;
  }
  mac_format(b, buf);
  return true;
}

bool MAC_ADD(char *buf) { return mac_step(buf, 1); }
bool MAC_SUB(char *buf) { return mac_step(buf, -1); }

static void copy_mac(char *buf, const char *mac) { ov_snprintf(buf, MAC_TEXT_SIZE, "%s", mac); }

char *getSystemMac(char *buf) {
  const char *et0 = nvram_safe_get("et0macaddr");
  if (parse_mac(et0, nullptr)) {
    copy_mac(buf, et0);
    return buf;
  }
  char hw[MAC_TEXT_SIZE];
  if (get_hwaddr(board_lan().base_ifname, hw)) {
    copy_mac(buf, hw);
    return buf;
  }
  copy_mac(buf, "00:00:00:00:00:00");
  return buf;
}

void wan_mac_of(const char *sysmac, int brand, const char *wan_proto, bool port_swap, const char *et1mac,
                char *buf) {
  copy_mac(buf, sysmac);
  // These boards and a disabled WAN keep the system MAC on the WAN.
  if (brand == 48409 || strcmp(wan_proto, "disabled") == 0) return;
  MAC_ADD(buf);
  // Keeps the WAN one above what lan_mac_of gives for the same inputs. With a system MAC ending in
  // 10 and no et1mac, the LAN ends in 11 and the WAN in 12; with an et1mac ending in 20, they end
  // in 20 and 21.
  if (port_swap) {
    if (*et1mac) {
      if (parse_mac(et1mac, nullptr))
        copy_mac(buf, et1mac);
      else
        ov_logerr("service", "et1macaddr: not a MAC address, ignored\n");
    }
    MAC_ADD(buf);
  }
}

void lan_mac_of(const char *sysmac, bool port_swap, const char *et1mac, char *buf) {
  copy_mac(buf, sysmac);
  if (!port_swap) return;
  if (*et1mac && parse_mac(et1mac, nullptr))
    copy_mac(buf, et1mac);
  else
    MAC_ADD(buf);
}

char *get_wan_mac(char *buf) {
  char sys[MAC_TEXT_SIZE];
  getSystemMac(sys);
  wan_mac_of(sys, getRouterBrand(), nvram_safe_get("wan_proto"), nvram_matchi("port_swap", 1),
             nvram_safe_get("et1macaddr"), buf);
  return buf;
}

char *get_lan_mac(char *buf) {
  char sys[MAC_TEXT_SIZE];
  getSystemMac(sys);
  lan_mac_of(sys, nvram_matchi("port_swap", 1), nvram_safe_get("et1macaddr"), buf);
  return buf;
}

void set_lan_hwaddr(const char *ifname) {
  char cur[MAC_TEXT_SIZE];
  if (get_hwaddr(ifname, cur)) {
    if (nvram_empty("lan_hwaddr")) nvram_set("lan_hwaddr", cur);
    // A board whose factory data holds the MAC without separators: the
    // LAN's base MAC is the radio's minus one.
    if (getRouterBrand() == 15895 && strlen(nvram_safe_get("et0macaddr")) == 12) {
      char wl[32];
      ov_snprintf(wl, sizeof(wl), "%s", nvram_safe_get("wl0_hwaddr"));
      if (MAC_SUB(wl)) {
        // The new value is written with colons, so it is 17 characters long and the length test no
        // longer matches on later calls. Clearing lan_hwaddr lets the step below refill it from
        // this new base.
        nvram_set("et0macaddr", wl);
        nvram_unset("lan_hwaddr");
        nvram_unset("wan_hwaddr");
        if (nvram_commit() != 0) ov_logerr("service", "cannot commit the settings\n");
        eval_va("event", "5", "1", "15");
      } else {
        ov_logerr("service", "wl0_hwaddr: not a MAC address, et0macaddr left as it is\n");
      }
    }
  }
  if (nvram_empty("lan_hwaddr")) nvram_set("lan_hwaddr", nvram_safe_get("et0macaddr"));
  const char *mac = nvram_safe_get("lan_hwaddr");
  if (!parse_mac(mac, nullptr)) {
    ov_logerr("service", "lan_hwaddr: not a MAC address, %s keeps its own\n", ifname);
    return;
  }
  set_hwaddr(ifname, mac);
}
