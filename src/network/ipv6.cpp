/*
 * Sets up IPv6 on the WAN and records what the ISP hands out. The kernel part loads modules and
 * sets how router advertisements are taken. The client part clears the old results from the
 * settings, writes an identifier and a configuration file, and starts dhcp6c. dhcp6c later runs
 * the state handler, which reads the LAN address and the event's environment variables into the
 * settings. The handler restarts the dependent daemons only if a stored value changed, which is
 * why the update helpers report changes.
 */
#include "network/ipv6.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kit/call.h"
#include "kit/lifecycle.h"
#include "kit/outcome.h"
#include "network/dhcpc.h"
#include "network/ipv6_values.h"
#include "network/macaddr.h"
#include "network/wanface.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/values.h"

static const char kConf[] = "/tmp/dhcp6c.conf";

// ---- the kernel side ------------------------------------------------------------

// The interface whose router advertisements are taken: the WAN face, the
// LAN when there is no WAN. "" when that is no interface name.
static std::string ra_interface(const char *tag) {
  if (nvram_match("wan_proto", "disabled")) return setting_ifname(tag, "lan_ifname");
  std::string face = get_wan_face();
  if (face.empty()) ov_logerr(tag, "no WAN interface, router advertisements left as they are\n");
  return face;
}

int start_ipv6() {
  // Here the exact value "0" turns IPv6 off, so a missing setting counts as on; start_dhcp6c asks
  // for exactly "1".
  if (nvram_match("ipv6_enable", "0")) return 0;
  insmod("ipv6 tunnel4 ip_tunnel sit xfrm_algo esp6 ah6 mip6 tunnel6 ip6_tunnel xfrm6_mode_beet xfrm6_mode_ro "
         "xfrm6_mode_transport xfrm6_mode_tunnel xfrm6_tunnel xfrm_ipcomp ipcomp6");
  std::string dev = ra_interface("ipv6");
  // With 2 the kernel takes router advertisements even while the interface forwards, as it does on
  // a router. The 1 that stop_ipv6 writes takes them only without forwarding.
  if (!dev.empty()) writeprocsysnet(strfmt("ipv6/conf/%s/accept_ra", dev.c_str()).c_str(), "2");
  ov_loginfo("ipv6", "successfully started\n");
  return 0;
}

int stop_ipv6() {
  rmmod("ipcomp6 xfrm6_tunnel xfrm6_mode_tunnel xfrm6_mode_transport xfrm6_mode xfrm6_mode_beet ip6_tunnel tunnel6 "
        "mip6 ah6 esp6 ipv6");
  std::string dev = ra_interface("ipv6");
  if (!dev.empty()) writeprocsysnet(strfmt("ipv6/conf/%s/accept_ra", dev.c_str()).c_str(), "1");
  ov_loginfo("ipv6", "successfully stopped\n");
  return 0;
}

// ---- the DHCPv6 client ------------------------------------------------------------

// "aa:bb:..." of a hexadecimal text of whole bytes.
static std::string colon_bytes(const char *hex) {
  std::string out;
  // "0a1b" becomes "0a:1b". A last odd digit would be dropped, so the caller checks for whole
  // bytes first.
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    if (!out.empty()) out += ':';
    out.append(hex + i, 2);
  }
  return out;
}

// The length's two bytes and every byte of text, unsigned.
static std::string class_bytes(const char *text) {
  // "AB" gives "00:02:41:42": the length 2 in two bytes, high byte first, then the characters.
  // Reading the text as unsigned keeps a byte of 0x80 or more at two digits, where a signed one
  // would be extended.
  size_t n = strlen(text);
  std::string out = strfmt("%02X:%02X", static_cast<unsigned>((n >> 8) & 0xff), static_cast<unsigned>(n & 0xff));
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) strappendf(out, ":%02X", *p);
  return out;
}

std::string build_dhcp6c_conf(const char *wan, const char *lan, const char *tag) {
  // The interface block stays open here, so that the raw options below land inside it; the "};"
  // that begins the last piece of text closes it.
  std::string out = strfmt(
      "interface %s {\n send ia-pd 0;\n send rapid-commit;\n request domain-name-servers;\n"
      " script \"/sbin/dhcp6c-state\";\n",
      wan);
  if (nvram_match("wan_proto", "dhcp_auth")) {
    out += "send raw-option 6 00:0b:00:11:00:17:00:18;\n";
    static const struct {
      char key[22];
      int code;
    } hex_opts[] = {{"dhcp6c_authentication", 11}, {"dhcp6c_clientid", 1}};
    for (const auto &o : hex_opts) {
      const char *v = nvram_safe_get(o.key);
      if (!*v) continue;
      if (parse_hex_bytes(v))
        strappendf(out, "send raw-option %d %s;\n", o.code, colon_bytes(v).c_str());
      else
        ov_logerr(tag, "%s: not a hexadecimal text of whole bytes, left out\n", o.key);
    }
    if (const char *v = nvram_safe_get("dhcp6c_vendorclass"); *v)
      strappendf(out, "send raw-option 16 00:00:04:0e:%s;\n", class_bytes(v).c_str());
    if (const char *v = nvram_safe_get("dhcp6c_userclass"); *v)
      strappendf(out, "send raw-option 15 %s;\n", class_bytes(v).c_str());
  }
  long pf = setting_int(tag, "ipv6_pf_len", 0, 128, 0);
  // The SLA bits fill the delegated prefix up to 64 bits: a length of 60 gives 4, and 56 gives 8.
  // At 64 or longer there is nothing left to fill.
  long sla = pf == 0 || pf >= 64 ? 0 : 64 - pf;
  strappendf(out,
             "};\nid-assoc pd 0 {\n prefix-interface %s {\n  sla-id 0;\n  sla-len %ld;\n };\n};\n"
             "id-assoc na 0 { };\n",
             lan, sla);
  return out;
}

int start_dhcp6c() {
  static const char tag[] = "dhcp6c";
  if (!nvram_match("ipv6_enable", "1") || !nvram_match("ipv6_typ", "ipv6pd")) return 0;
  // With these gone, the first address or server list the client obtains counts as a change in
  // dhcp6c_state_main, and the daemons are restarted for it.
  nvram_unset("ipv6_prefix");
  nvram_unset("ipv6_rtr_addr");
  nvram_unset("ipv6_get_dns");

  char mac[32];
  get_lan_mac(mac);
  const char *m = mac;
  // The stored address is the fallback when the LAN has none to build the identifier from.
  if (!*m) m = nvram_safe_get("et0macaddr_safe");
  write_duid_file("/var/dhcp6c_duid", m, tag);

  std::string face = get_wan_face();
  if (face.empty()) return op_failed(tag, "start", "no WAN interface");
  if (nvram_match("dhcp6c_custom", "1")) {
    // The custom text is written as it stands, without the checks of the built one. If the setting
    // does not exist, nothing is written and the client is started on whatever file is already
    // there.
    if (nvram_exists("dhcp6c_conf") && write_file(kConf, nvram_safe_get("dhcp6c_conf")) != 0)
      return op_failed(tag, "start", "cannot write %s", kConf);
  } else {
    std::string lan = setting_ifname(tag, "lan_ifname");
    if (lan.empty()) return op_failed(tag, "start", "lan_ifname: no LAN interface");
    if (write_file(kConf, build_dhcp6c_conf(face.c_str(), lan.c_str(), tag)) != 0)
      return op_failed(tag, "start", "cannot write %s", kConf);
  }
  // Done before the client starts, so that its first packets can already carry the mark.
  wan_priority_marking(face.c_str());
  if (nvram_match("dhcp6c_norelease", "1"))
    return start_daemon_checked(tag, "dhcp6c", "-n", "-c", kConf, "-T", "LL", face.c_str());
  return start_daemon_checked(tag, "dhcp6c", "-c", kConf, "-T", "LL", face.c_str());
}

// ---- the client's state script ------------------------------------------------------

int update_setting(const char *key, const char *value) {
  const char *old = nvram_get(key);
  if (!value) {
    // A missing and an empty setting count as the same, so clearing either is no change.
    if (!old || !*old) return 0;
    nvram_set(key, "");
    return 1;
  }
  // An equal value is not written again and reports 0, which spares the daemons a restart.
  if (old && !strcmp(old, value)) return 0;
  nvram_set(key, value);
  return 1;
}

// Single spaces between the words give a list one stored form, so different spacing in an event is
// not taken for a change.
static std::string joined(const std::vector<std::string> &words) {
  std::string out;
  for (const auto &w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// An event value from the ISP stored as its kind: a list of IPv6 addresses
// or of domain names. Missing: cleared. Malformed: logged, the setting
// left as it is.
static int update_from_env(const char *key, const char *var, bool addresses) {
  const char *v = getenv(var);
  if (!v) return update_setting(key, nullptr);
  std::vector<std::string> words;
  bool ok = addresses ? parse_ipv6_list(v, &words) : parse_domain_list(v, &words);
  if (!ok) {
    ov_logerr("dhcp6c", "%s: not a list of %s, %s left as it is\n", var, addresses ? "IPv6 addresses" : "domain names",
              key);
    // A malformed value reports no change and so causes no restart by itself.
    return 0;
  }
  return update_setting(key, joined(words).c_str());
}

int dhcp6c_state_main(int, char **) {
  static const char tag[] = "dhcp6c";
  // The client runs its script with nothing but its own variables: the
  // daemons restarted below are found on the system's path.
  if (!getenv("PATH")) setenv("PATH", "/sbin:/usr/sbin:/bin:/usr/bin", 1);
  std::string lan = setting_ifname(tag, "lan_ifname");
  std::string addr = lan.empty() ? "" : if_global_ipv6(lan.c_str());
  // Without a LAN interface or a global address on it the setting is cleared, while "ipv6_prefix"
  // below keeps its value.
  int changed = update_setting("ipv6_rtr_addr", addr.empty() ? nullptr : addr.c_str());
  in6_addr a;
  if (!addr.empty() && parse_ipv6(addr.c_str(), &a)) {
    long len = setting_int(tag, "ipv6_pf_len", 0, 128, 64);
    // An explicit 0 is handled like a missing setting: a prefix of 64 bits.
    if (len == 0) len = 64;
    // Clears the host bits one by one, from bit len to bit 127, counted from the top of each byte.
    // With length 60, 2001:db8:0:12ab::1 becomes 2001:db8:0:12a0::, as byte 7 goes from 0xab to
    // 0xa0. With 128 the loop does not run.
    for (int bit = static_cast<int>(len); bit < 128; ++bit) a.s6_addr[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &a, text, sizeof(text))) changed |= update_setting("ipv6_prefix", text);
  }
  // The |= form runs each update even when an earlier one has reported a change; a short-circuit
  // || would skip the rest.
  changed |= update_from_env("ipv6_get_dns", "new_domain_name_servers", true);
  changed |= update_from_env("ipv6_get_domain", "new_domain_name", false);
  changed |= update_from_env("ipv6_get_sip_name", "new_sip_name", false);
  changed |= update_from_env("ipv6_get_sip_servers", "new_sip_servers", true);
  if (changed) {
    dns_to_resolv();
    for (const char *svc : {"radvd", "smartdns", "dhcp6s"}) {
      service_call(svc, "stop");
      service_call(svc, "start");
    }
  }
  return 0;
}
