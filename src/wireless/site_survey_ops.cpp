// The site survey over nl80211: the scan is triggered with iw, then the
// channel survey and the scan results are fetched as generic netlink
// dumps (platform/unl.h) and turned into the table of
// wireless/site_survey.h, which is written to "/tmp/site_survey".
#include <net/if.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <cstdio>

#include "platform/file.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/unl.h"
#include "platform/values.h"
#include "wireless/radio_hw.h"
#include "wireless/site_survey.h"
#include "wireless/site_survey_ops.h"

namespace {

const char kTag[] = "site_survey";
const char kSurveyFile[] = "/tmp/site_survey";

// nl80211's numbers, as the kernel's interface fixes them.
enum {
  CMD_GET_SCAN = 32,
  CMD_GET_SURVEY = 50,
  ATTR_IFINDEX = 3,
  ATTR_BSS = 47,
  ATTR_SURVEY_INFO = 84,
  // The MAX values set the size of the parse arrays, one slot more than the highest type. An
  // attribute number above its MAX would index past the array, so raise MAX along with it.
  ATTR_MAX = 100,
  SURVEY_FREQUENCY = 1,
  SURVEY_NOISE = 2,
  SURVEY_TIME = 4,
  SURVEY_TIME_BUSY = 5,
  SURVEY_MAX = 16,
  BSS_BSSID = 1,
  BSS_FREQUENCY = 2,
  BSS_BEACON_INTERVAL = 4,
  BSS_CAPABILITY = 5,
  BSS_IES = 6,
  BSS_SIGNAL_MBM = 7,
  BSS_BEACON_IES = 11,
  BSS_MAX = 32,
};

// An attribute of exactly n bytes, else none.
nlattr *sized(nlattr **tb, int type, int n) { return tb[type] && nla_len(tb[type]) == n ? tb[type] : nullptr; }

// tb needs ATTR_MAX + 1 slots. Parsing clears them first, so after success a null slot means the
// attribute did not come.
bool top_attrs(nl_msg *msg, nlattr **tb) {
  genlmsghdr *g = static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(msg)));
  return nla_parse(tb, ATTR_MAX, genlmsg_attrdata(g, 0), genlmsg_attrlen(g, 0), nullptr) == 0;
}

// arg is the survey_tables to fill. NL_SKIP is returned in all cases, so one unusable message does
// not stop the dump from going on to the next channel.
int on_survey(nl_msg *msg, void *arg) {
  nlattr *tb[ATTR_MAX + 1], *si[SURVEY_MAX + 1];
  if (!top_attrs(msg, tb) || !tb[ATTR_SURVEY_INFO]) return NL_SKIP;
  if (nla_parse_nested(si, SURVEY_MAX, tb[ATTR_SURVEY_INFO], nullptr) != 0) return NL_SKIP;
  survey_reply s;
  // The nla_get calls do not check the length themselves; sized does it first, and a value of
  // another size counts as absent.
  if (nlattr *a = sized(si, SURVEY_FREQUENCY, 4)) s.has_frequency = true, s.frequency = nla_get_u32(a);
  if (nlattr *a = sized(si, SURVEY_NOISE, 1)) s.has_noise = true, s.noise = static_cast<int8_t>(nla_get_u8(a));
  if (nlattr *a = sized(si, SURVEY_TIME, 8)) s.has_active = true, s.active = nla_get_u64(a);
  if (nlattr *a = sized(si, SURVEY_TIME_BUSY, 8)) s.has_busy = true, s.busy = nla_get_u64(a);
  survey_add(*static_cast<survey_tables *>(arg), s);
  return NL_SKIP;
}

// The shortest each BSS attribute may be: a shorter one fails the whole BSS
// (a longer one is ignored where it is read).
nla_policy *bss_policy() {
  // Static storage starts zeroed, so attribute types not set below, the element blobs among them,
  // get no length check from the parser.
  static nla_policy p[BSS_MAX + 1];
  static bool made = false;
  if (!made) {
    p[BSS_BSSID].minlen = 6;
    p[BSS_FREQUENCY].type = NLA_U32;
    p[3].type = NLA_U64;  // the TSF
    p[BSS_BEACON_INTERVAL].type = NLA_U16;
    p[BSS_CAPABILITY].type = NLA_U16;
    p[BSS_SIGNAL_MBM].type = NLA_U32;
    made = true;
  }
  return p;
}

// arg is the survey_collection, whose channels must be filled already. A message without a BSS, or
// with one that fails to parse, is still handed on with its flag cleared, so that survey_scan_add
// can write the error line.
int on_scan(nl_msg *msg, void *arg) {
  survey_collection &c = *static_cast<survey_collection *>(arg);
  nlattr *tb[ATTR_MAX + 1], *bss[BSS_MAX + 1];
  scan_reply b;
  if (!top_attrs(msg, tb) || !tb[ATTR_BSS]) {
    b.has_bss = false;
  } else if (nla_parse_nested(bss, BSS_MAX, tb[ATTR_BSS], bss_policy()) != 0) {
    b.parsed = false;
  } else {
    if (nlattr *a = sized(bss, BSS_BSSID, 6)) b.has_bssid = true, nla_memcpy(b.bssid, a, 6);
    if (nlattr *a = sized(bss, BSS_FREQUENCY, 4)) b.has_frequency = true, b.frequency = nla_get_u32(a);
    if (nlattr *a = sized(bss, BSS_BEACON_INTERVAL, 2)) b.has_beacon_interval = true, b.beacon_interval = nla_get_u16(a);
    if (nlattr *a = sized(bss, BSS_CAPABILITY, 2)) b.has_capability = true, b.capability = nla_get_u16(a);
    if (nlattr *a = sized(bss, BSS_SIGNAL_MBM, 4))
      b.has_signal = true, b.signal_mbm = static_cast<int32_t>(nla_get_u32(a));
    // Elements vary in length and may contain zero bytes, so they are copied by attribute length
    // with no size test; parse_survey_ies checks the contents.
    if (bss[BSS_IES]) {
      b.has_ies = true;
      b.ies.assign(static_cast<const char *>(nla_data(bss[BSS_IES])), static_cast<size_t>(nla_len(bss[BSS_IES])));
    }
    if (bss[BSS_BEACON_IES]) {
      b.has_beacon_ies = true;
      b.beacon_ies.assign(static_cast<const char *>(nla_data(bss[BSS_BEACON_IES])),
                          static_cast<size_t>(nla_len(bss[BSS_BEACON_IES])));
    }
  }
  survey_scan_add(c.table, c.count, c.channels, b, c.err);
  return NL_SKIP;
}

int dump(unl &h, int cmd, unsigned ifindex, unl_handler handler, void *arg) {
  nl_msg *m = unl_genl_msg(&h, cmd, true);
  if (!m) return -1;
  // Until unl_request takes the message it belongs to this function, so a failed put has to free
  // it here.
  if (nla_put_u32(m, ATTR_IFINDEX, ifindex) < 0) {
    nlmsg_free(m);
    return -1;
  }
  return unl_request(&h, m, handler, arg);
}

}  // namespace

// If the netlink layer cannot be opened the tables come back with their defaults, noise -95 and
// times 0, so a caller needs ok to tell that from a real answer.
survey_tables survey_channels(const char *ifname, bool *ok) {
  survey_tables t;
  unl h;
  *ok = false;
  if (unl_genl_init(&h, "nl80211") != 0) return t;
  *ok = dump(h, CMD_GET_SURVEY, if_nametoindex(ifname), on_survey, &t) >= 0;
  unl_free(&h);
  return t;
}

survey_collection survey_collect(const char *ifname) {
  survey_collection c;
  c.table = survey_table();
  unl h;
  if (unl_genl_init(&h, "nl80211") != 0) {
    c.ok = false;
    return c;
  }
  unsigned idx = if_nametoindex(ifname);
  // The channel survey comes first because on_scan copies its values into the records as they
  // arrive. Its failure is only logged: the records then carry the defaults.
  if (dump(h, CMD_GET_SURVEY, idx, on_survey, &c.channels) < 0) ov_logerr(kTag, "%s: no channel survey\n", ifname);
  // Without scan results the collection is marked as failed, but the table is still returned with
  // 256 records.
  if (dump(h, CMD_GET_SCAN, idx, on_scan, &c) < 0) {
    ov_logerr(kTag, "%s: no scan results\n", ifname);
    c.ok = false;
  }
  unl_free(&h);
  return c;
}

int nl80211_site_survey(const char *ifname) {
  // The name becomes an argument of iw and is looked up as an interface, so it is checked before
  // either use.
  if (!parse_ifname(ifname)) return -1;
  // The scan itself; what iw prints is not used.
  const char *scan[] = {"iw", "dev", ifname, "scan", nullptr};
  (void)_evalpid(scan, "/dev/null", 30, nullptr);
  survey_collection c = survey_collect(ifname);
  // The file is written whether or not the fetch succeeded, with whatever records were filled. A
  // write failure is logged and does not change the return value.
  if (write_file(kSurveyFile, survey_file_bytes(c.table), 0644) != 0)
    ov_logerr(kTag, "%s cannot be written\n", kSurveyFile);
  fputs(c.err.c_str(), stderr);
  fputs(survey_listing(c.table).c_str(), stderr);
  return 0;
}

// The survey of a radio on the older wireless-extension drivers: the
// driver scans, its results come through the private request.
static int legacy_site_survey(const char *ifname) {
  const char *scan[] = {"iwlist", ifname, "scan", nullptr};
  (void)_evalpid(scan, "/dev/null", 30, nullptr);
  std::vector<unsigned char> buf(24576);
  int len = do80211priv(ifname, 0x89f9, buf.data(), buf.size());
  if (len < 0) {
    fputs("unable to get scan results\n", stderr);
    return -1;
  }
  // An entry has a fixed part of 64 bytes, so 63 or fewer cannot hold one.
  if (len <= 63) return -1;  // no entry: no file
  std::vector<site_survey_record> table = survey_legacy_table();
  // The count is not needed: the table started zeroed, and the listing stops at the first record
  // without a frequency.
  survey_legacy_walk(table, buf.data(), static_cast<size_t>(len));
  if (write_file(kSurveyFile, survey_file_bytes(table), 0644) != 0) ov_logerr(kTag, "%s cannot be written\n", kSurveyFile);
  fputs(survey_legacy_listing(table).c_str(), stderr);
  return 0;
}

int site_survey_main(int argc, char **argv) {
  (void)remove_file(kSurveyFile);
  // The earlier file is already gone at this point, so a run that fails below leaves no old
  // results behind.
  const char *display = nvram_safe_get("wifi_display");
  const char *ifname = argc > 1 ? argv[1] : display;
  // An argument takes the place of wifi_display as the interface, but the setting still chooses
  // the driver path below. With an argument given, an empty setting is accepted and a malformed
  // one is refused.
  if (!parse_ifname(ifname) || (argc > 1 && !parse_ifname(display) && *display)) {
    fprintf(stderr, "%s: not an interface name\n", argv[0]);
    return 1;
  }
  if (!is_mac80211(display)) return legacy_site_survey(ifname);
  return nl80211_site_survey(ifname);
}
