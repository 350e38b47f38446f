/*
 * Turns nvram settings and the current interface lists into configuration text for the igmprt and
 * dhcpfwd daemons, writes it to a file and launches the daemon on that file. Each start function
 * looks up what depends on the running system, passes it to its builder, and reads the returned
 * struct to decide whether to launch, do nothing or report a failure. The IGMP file is written
 * even when no daemon follows. For DHCP, two directories must be in place before the file is
 * written and the daemon runs.
 */
#include "network/relays.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kit/outcome.h"
#include "network/iflists.h"
#include "network/wanface.h"
#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/proc.h"
#include "platform/run.h"
#include "platform/values.h"
#include "platform/words.h"

static const char kIgmpConf[] = "/tmp/igmpproxy.conf";
static const char kFwdDir[] = "/tmp/dhcp-fwd";
// The chroot line in build_dhcpfwd_conf spells this path out again, so the two must change
// together.
static const char kFwdRunDir[] = "/var/run/dhcp-fwd";
static const char kFwdConf[] = "/tmp/dhcp-fwd/dhcp-fwd.conf";

static bool contains(const std::vector<std::string> &v, const std::string &s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// ---- the IGMP proxy ---------------------------------------------------------

static bool is_proto(const char *p) { return nvram_match("wan_proto", p); }

igmp_conf build_igmpproxy_conf(const igmp_facts &f, const char *tag) {
  igmp_conf c;
  // The first alternative does not look at tvnicfrom at all, and the second asks only whether it
  // exists, so the value itself still has to be parsed below before it is used.
  bool iptv = (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) ||
              ((is_proto("pptp") || is_proto("l2tp") || is_proto("pppoe_dual") || is_proto("dhcp_auth")) &&
               nvram_exists("tvnicfrom"));
  // This case overrides iptv: with PPPoE on VDSL and dtag_bng at 1, the WAN interface is the
  // upstream even when dtag_vlan8 is 1.
  bool bng = nvram_matchi("dtag_bng", 1) && nvram_matchi("wan_vdsl", 1) && is_proto("pppoe");
  const char *tv = nvram_safe_get("tvnicfrom");
  if (iptv && !bng && !parse_ifname(tv)) {
    ov_logerr(tag, "tvnicfrom: not an interface name, the WAN stays the upstream\n");
    iptv = false;
  }
  if (bng || !iptv) {
    strappendf(c.text, "quickleave\nphyint %s upstream  ratelimit 0  threshold 1\n", f.wan_face.c_str());
  } else {
    strappendf(c.text, "quickleave\nphyint %s upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0\n", tv);
    // The WAN interface is listed as disabled here because tv has taken the upstream role; either
    // branch names one upstream.
    strappendf(c.text, "phyint %s disabled\n", f.wan_face.c_str());
  }
  const char *lan = nvram_safe_get("lan_ifname");
  if (!parse_ifname(lan)) {
    ov_logerr(tag, "lan_ifname: not an interface name, left out\n");
  } else if (nvram_matchi("block_multicast", 0)) {
    strappendf(c.text, "phyint %s downstream  ratelimit 0  threshold 1\n", lan);
    ++c.downstream;
  } else {
    strappendf(c.text, "phyint %s disabled\nphyint %s:0 disabled\n", lan, lan);
  }
  for (const auto &name : f.ifaces) {
    // These names were dealt with above or are the IPTV source, and a second phyint line could
    // contradict the first.
    if (name == f.wan_face || name == lan || name == tv) continue;
    if (!parse_ifname(name.c_str())) {
      ov_logerr(tag, "an interface with a name that is no interface name is left out\n");
      continue;
    }
    // An interface counts when it stands alone or is itself a bridge; a bridge member is covered
    // by its bridge. With vlan3_bridged=0 and vlan3_multicast=1, vlan3 becomes downstream; with
    // vlan3_bridged=1 it is written as disabled, unless it is in f.bridges.
    bool eligible = nvram_nmatch("0", "%s_bridged", name.c_str()) || contains(f.bridges, name);
    if (eligible && nvram_nmatch("1", "%s_multicast", name.c_str())) {
      strappendf(c.text, "phyint %s downstream  ratelimit 0  threshold 1\n", name.c_str());
      ++c.downstream;
    } else {
      strappendf(c.text, "phyint %s disabled\n", name.c_str());
    }
  }
  c.text += "phyint lo disabled\n";
  return c;
}

int start_igmprt() {
  static const char tag[] = "igmprt";
  std::string face = get_wan_face();
  if (is_proto("disabled") || face.empty()) return 0;
  igmp_facts f;
  f.wan_face = face;
  f.ifaces = getIfLists();
  f.bridges = getIfListB();
  igmp_conf c = build_igmpproxy_conf(f, tag);
  if (write_file(kIgmpConf, c.text) != 0) return op_failed(tag, "start", "cannot write %s", kIgmpConf);
  // Without a receiving interface there is nobody to forward to, so the file stays but no daemon
  // is started.
  if (c.downstream == 0) return 0;
  if (pidof("igmprt") > 0) return 0;
  const char *argv[] = {"igmprt", kIgmpConf, nullptr};
  pid_t pid;
  _log_evalpid(argv, nullptr, 0, &pid);
  return 0;
}

// ---- the DHCP relay ---------------------------------------------------------

// The interfaces of the extra pools whose DHCP is relayed ("fwd"), in index
// order; bad names are left out with a log line. any gets whether some pool
// is relayed at all.
static std::vector<std::string> relayed_pools(const char *tag, bool *any) {
  std::vector<std::string> out;
  *any = false;
  if (!nvram_exists("mdhcpd_count")) return out;
  long count = setting_int(tag, "mdhcpd_count", 0, 64, 0);
  const char *list = nvram_safe_get("mdhcpd");
  char word[128];
  int index = 0;
  foreach_word(word, list, next) {
    if (index >= count) break;
    // The position is taken before any continue, so skipped pools still count towards the limit
    // and the logged number matches the place in the list.
    int at = index++;
    if (!*word) {
      ov_logerr(tag, "mdhcpd: pool %d is too long, left out\n", at + 1);
      continue;
    }
    char ifname[32], state[16];
    if (!fields_fit(word, sizeof(ifname)) || !getentrybyidx(state, sizeof(state), word, 1) || strcmp(state, "fwd") != 0)
      continue;
    *any = true;
    // The any flag is already set here, so a relayed pool with a bad name still makes the relay
    // wanted, and the builder can report a missing client side instead of quietly doing nothing.
    if (!getentrybyidx(ifname, sizeof(ifname), word, 0) || !parse_ifname(ifname)) {
      ov_logerr(tag, "mdhcpd: pool %d has no valid interface name, not relayed\n", at + 1);
      continue;
    }
    out.emplace_back(ifname);
  }
  return out;
}

// The server-side interface by "wan_proto"; "" when the setting it comes
// from is no interface name (logged).
static std::string server_side(const dhcpfwd_facts &f, const char *tag) {
  // An explicit dhcpfwd_ifname wins over everything derived from the protocol.
  if (!nvram_empty("dhcpfwd_ifname")) return setting_ifname(tag, "dhcpfwd_ifname");
  if (is_proto("pppoe")) return "ppp0";
  if (is_proto("3g")) return nvram_match("3gdata", "qmi") ? "wwan0" : "ppp0";
  if (is_proto("pptp") || is_proto("pppoe_dual") || is_proto("l2tp") || is_proto("heartbeat")) return "ppp0";
  if (is_proto("iphone")) return "iph0";
  // Tested after the tunnel protocols: a station WAN that runs pptp still reaches the server
  // through ppp0, not through the station interface.
  if (!f.sta.empty()) return f.sta;
  return setting_ifname(tag, "wan_ifname");
}

dhcpfwd_conf build_dhcpfwd_conf(const dhcpfwd_facts &f, const char *tag) {
  dhcpfwd_conf c;
  if (!f.wet.empty()) return c;
  bool any_pool = false;
  std::vector<std::string> pools = relayed_pools(tag, &any_pool);
  bool lan_on = nvram_matchi("dhcpfwd_enable", 1);
  if (!lan_on && !any_pool) return c;
  // From here on each early return leaves text empty and sets why, which is how start_dhcpfwd
  // tells a relay that cannot run from one that is not wanted.
  c.relay = true;
  std::vector<std::string> clients;
  if (lan_on) {
    std::string lan = setting_ifname(tag, "lan_ifname");
    if (!lan.empty()) clients.push_back(lan);
  }
  for (auto &p : pools) clients.push_back(p);
  std::string server_if = server_side(f, tag);
  std::string server = setting_ipv4(tag, "dhcpfwd_ip");
  if (server.empty()) {
    c.why = "dhcpfwd_ip: no IPv4 address of an upstream DHCP server";
    return c;
  }
  if (clients.empty()) {
    c.why = "no client-side interface";
    return c;
  }
  if (server_if.empty()) {
    c.why = "no server-side interface";
    return c;
  }
  std::string t =
      "user\t\troot\ngroup\t\troot\nchroot\t\t/var/run/dhcp-fwd\nlogfile\t\t/tmp/dhcp-fwd.log\nloglevel\t1\n"
      "pidfile\t\t/var/run/dhcp-fwd.pid\nulimit core\t0\nulimit stack\t64K\nulimit data\t32K\nulimit rss\t200K\n"
      "ulimit nproc\t0\nulimit nofile\t0\nulimit as\t0\n";
  // The first two flags give the side: br0 as client and ppp0 as server become "if br0 true false
  // true" and "if ppp0 false true true", separated by tabs.
  for (auto &i : clients) strappendf(t, "if\t%s\ttrue\tfalse\ttrue\n", i.c_str());
  strappendf(t, "if\t%s\tfalse\ttrue\ttrue\n", server_if.c_str());
  for (auto &i : clients) strappendf(t, "name\t%s\tws-c\n", i.c_str());
  strappendf(t, "server\tip\t%s\n", server.c_str());
  c.text = t;
  return c;
}

// A directory of root's alone, mode 0700: made when missing; one that is
// there must be this user's own directory (no symlink) on a path nobody
// else can change, so what the relay reads there is what this run wrote.
static bool own_dir(const char *path) {
  if (make_dir(path, 0700) != 0 && errno != EEXIST) return false;
  if (dry_run()) return true;
  // lstat examines the entry itself, so a symlink to a directory fails the S_ISDIR test. The mode
  // is set again at the end because a directory that already existed keeps its old one.
  struct stat st;
  if ((lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())) return false;
  return dir_path_trusted(path) && change_mode(path, 0700) == 0;
}

int start_dhcpfwd() {
  static const char tag[] = "dhcpfwd";
  dhcpfwd_facts f;
  // Both lookups may return null, which must not be used to build a std::string; the field then
  // keeps its empty default, meaning none.
  if (const char *w = getWET()) f.wet = w;
  if (const char *s = getSTA()) f.sta = s;
  if (!f.wet.empty()) {
    nvram_set("lan_proto", "static");
    return 0;
  }
  dhcpfwd_conf c = build_dhcpfwd_conf(f, tag);
  if (!c.relay) return 0;
  // Set before the text is checked, so lan_proto becomes static even when the relay turns out to
  // be unable to run.
  nvram_set("lan_proto", "static");
  if (c.text.empty()) return op_failed(tag, "start", "%s, no relay started", c.why.c_str());
  if (!own_dir(kFwdDir) || !own_dir(kFwdRunDir))
    return op_failed(tag, "start", "cannot make %s or %s, no relay started", kFwdDir, kFwdRunDir);
  if (write_file(kFwdConf, c.text) != 0) return op_failed(tag, "start", "cannot write %s, no relay started", kFwdConf);
  log_eval_va("dhcpfwd", "-c", kFwdConf);
  return 0;
}
