/*
 * Puts a built supplicant configuration on disk and, for legacy radios, starts wpa_supplicant on
 * it. supplicant_main checks the arguments and hands over to start_legacy_supplicant, which
 * gathers the bridge names, has the configuration built, installs it and only then runs the
 * commands. The installer works on a supplicant_build from either builder and starts nothing
 * itself.
 */
#include "wireless/supplicant_apply.h"

#include <cstdio>

#include "network/network.h"
#include "platform/board.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/values.h"

static const char kTag[] = "wireless";

int install_supplicant_file(const char *ifname, const supplicant_build &b) {
  // These three steps come before the first check, so a refused build still gets its reasons
  // logged and its flags stored.
  for (int led : b.leds) led_control(led, 0);
  for (const auto &s : b.store) nvram_set(s.first.c_str(), s.second.c_str());
  for (const std::string &l : b.logs) ov_logerr(kTag, "%s\n", l.c_str());
  if (!parse_ifname(ifname)) return -1;
  std::string conf = std::string("/tmp/") + ifname + "_wpa_supplicant.conf";
  if (!b.ok) {
    // No stale file from an earlier run stands in for the refused one.
    remove_file(conf.c_str());
    return -1;
  }
  if (!b.cert_dir.empty()) {
    // The certificates and the private key go only into a directory that
    // nobody but root can reach into or point elsewhere.
    (void)make_dir(b.cert_dir.c_str(), 0700);
    // The result of make_dir is ignored because the directory may already exist; this test
    // decides, and change_mode narrows an existing one to 0700.
    if (!dir_path_trusted(b.cert_dir.c_str()) || change_mode(b.cert_dir.c_str(), 0700) != 0) {
      ov_logerr(kTag, "%s: not a directory of root's own, no supplicant file\n", b.cert_dir.c_str());
      remove_file(conf.c_str());
      return -1;
    }
    for (const auto &c : b.certs)
      if (write_file(c.first.c_str(), c.second, 0600) != 0) ov_logerr(kTag, "%s cannot be written\n", c.first.c_str());
  }
  if (write_file(conf.c_str(), b.text, 0600) != 0) {
    ov_logerr(kTag, "%s cannot be written\n", conf.c_str());
    return -1;
  }
  return 0;
}

static int run_list(const std::vector<std::string> &a) {
  std::vector<const char *> v;
  for (const std::string &s : a) v.push_back(s.c_str());
  // The argument vector has to end with a null pointer; the others stay valid because the strings
  // in a outlive the call.
  v.push_back(nullptr);
  return _log_evalpid(v.data(), nullptr, 0, nullptr);
}

int supplicant_main(int argc, char **argv) {
  if (argc < 2 || !parse_ifname(argv[1])) {
    fprintf(stderr, "%s <interface> [ssid]\n", argv[0]);
    return 1;
  }
  int r = start_legacy_supplicant(argv[1], argc > 2 ? argv[2] : nullptr);
  if (r == -2) fprintf(stderr, "%s: no supplicant configuration for %s\n", argv[0], argv[1]);
  return r == 0 ? 0 : 1;
}

int start_legacy_supplicant(const char *x, const char *ssid) {
  char buf[32];
  const char *br = getBridge(x, buf);
  const char *lan = nvram_safe_get("lan_ifname");
  // A radio on the older drivers: no mac80211 facts to read.
  supplicant_facts f;
  f.mac80211 = false;
  legacy_supplicant l = build_legacy_supplicant(f, x, ssid, br ? br : "", lan);
  // The file must be in place before anything runs, since the start command names it with -c.
  if (install_supplicant_file(x, l.file) != 0 || l.argv.empty()) return -2;
  for (const auto &c : l.before) (void)run_list(c);
  return run_list(l.argv) == 0 ? 0 : -1;
}
