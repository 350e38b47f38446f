// The shaping plan built directly: golden plans for the usual set-ups, the
// mark layout and the bytecode of the class filters, the hooks that a
// repeated start must not stack, and every hostile value in every shaping
// setting.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "golden.h"
#include "hostile_values.h"
#include "settings_fixture.h"

#include "platform/nvram.h"
#include "qos/marks.h"
#include "qos/plan.h"

namespace {
const std::string data_dir = TEST_DATA_DIR "/qos/";
const std::string golden_dir = TEST_DATA_DIR "/golden/qos/";

// The firewall lab: WAN eth0, LAN bridge br0 with its port eth1, the
// interfaces of the client entries.
qos_facts lab_facts() {
  qos_facts f;
  f.wan = "eth0";
  f.wan_addr = "10.99.0.1";
  f.ifaces = {"br0", "eth0", "eth1", "eth2", "eth3", "eth4"};
  f.bridge_ports = {"eth1", "eth3"};
  return f;
}

std::string dump(const qos_plan &p) {
  std::string t;
  auto section = [&](const char *name, const std::string &body) {
    t += std::string("## ") + name + "\n" + body;
    if (!body.empty() && body.back() != '\n') t += "\n";
  };
  std::string s;
  for (const auto &l : p.log) s += l + "\n";
  section("log", s);
  s = strfmt("start_sfe=%d stop_sfe=%d shaping=%d\n", p.start_sfe, p.stop_sfe, p.shaping);
  section("flags", s);
  s.clear();
  for (const auto &w : p.proc) s += w.first + " = " + w.second + "\n";
  section("proc", s);
  section("modules", p.modules);
  section("links", p.links);
  section("tc", p.tc);
  s.clear();
  for (const auto &d : p.devices) s += d + "\n";
  section("devices", s);
  section("mangle", p.mangle_on ? qos_mangle_text(p.mangle, p.hooks, "") : "");
  section("mangle6", p.mangle6.empty() ? "" : qos_mangle_text(p.mangle6, p.hooks6, ""));
  s.clear();
  for (const auto &d : p.down) s += "down " + d + "\n";
  for (const auto &d : p.bring_up) s += "up " + d + "\n";
  section("interfaces", s);
  section("/tmp/aqos_macs", p.aqos_macs);
  section("/tmp/aqos_ips", p.aqos_ips);
  return t;
}

class QosPlan : public ::testing::Test {
 protected:
  void SetUp() override { nvram_use_memory(); }
};

TEST_F(QosPlan, GoldenPlans) {
  struct {
    const char *settings, *golden;
    bool extensions;  // layer7, ipp2p, ndpi, hfsc, fq_codel there
    const char *classifier = "bpf";
  } cases[] = {
      {"wan_defaults.txt", "wan_defaults.plan", false}, {"lan_mode.txt", "lan_mode.plan", false},
      {"ipv6.txt", "ipv6.plan", false},                 {"edge_lists.txt", "edge_lists.plan", true},
      {"clients.txt", "clients.plan", false},           {"hfsc_fq_codel.txt", "hfsc_fq_codel.plan", false},
      {"hfsc_fq_codel.txt", "hfsc_fq_codel_there.plan", true},
      // A kernel with the fw classifier and no bpf: one filter per class.
      {"ipv6.txt", "ipv6_fw.plan", false, "fw"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.golden);
    nvram_use_memory();
    ASSERT_EQ(load_settings_file(data_dir + c.settings), "");
    qos_facts f = lab_facts();
    f.classifier = c.classifier;
    if (c.extensions) {
      f.layer7 = f.ipp2p = f.ndpi = true;
      f.qdiscs = {"htb", "hfsc", "pfifo", "fq_codel"};
    }
    expect_golden_file(golden_dir + c.golden, dump(build_qos_plan(f)));
  }
}

TEST_F(QosPlan, ShapingOffAndUnusableWan) {
  struct {
    const char *settings, *why;
    bool sfe_start, shaping;
  } cases[] = {
      {"wshaper_enable=0\n", "off: the fast path starts, nothing else", true, false},
      {"wshaper_enable=1\nwshaper_dev=WAN\nwan_proto=disabled\nwshaper_uplink=1\nwshaper_downlink=1\n",
       "WAN disabled", false, false},
      {"wshaper_enable=1\nwshaper_dev=WAN\nwan_proto=dhcp\neth2_mode=wet\nwshaper_uplink=1\nwshaper_downlink=1\n",
       "a client bridge", false, false},
      {"wshaper_enable=1\nwshaper_dev=WAN\nwan_proto=dhcp\nwshaper_uplink=1000\n", "no downlink", false, false},
      {"wshaper_enable=1\nwshaper_dev=LAN\nwan_proto=disabled\nwshaper_uplink=1\nwshaper_downlink=1\n",
       "LAN mode goes on with the WAN disabled", false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    nvram_use_memory();
    std::string path = std::string(TEST_TMP_DIR) + "/qos_settings.txt";
    ASSERT_EQ(write_file(path.c_str(), c.settings), 0);
    ASSERT_EQ(load_settings_file(path), "");
    qos_plan p = build_qos_plan(lab_facts());
    EXPECT_EQ(p.start_sfe, c.sfe_start);
    EXPECT_EQ(p.stop_sfe, !c.sfe_start);
    EXPECT_EQ(p.shaping, c.shaping);
    if (!c.shaping) {
      EXPECT_EQ(p.tc, "");
      EXPECT_FALSE(p.mangle_on);
    }
  }
  // Without a classifier that matches the mark nothing is shaped.
  nvram_use_memory();
  ASSERT_EQ(load_settings_file(data_dir + "wan_defaults.txt"), "");
  qos_facts none = lab_facts();
  none.classifier = "";
  qos_plan p = build_qos_plan(none);
  EXPECT_FALSE(p.shaping);
  EXPECT_EQ(p.tc, "");
  ASSERT_FALSE(p.log.empty());
  EXPECT_NE(p.log.back().find("neither the bpf nor the fw classifier"), std::string::npos);
  // The default discipline: only where the knob exists, the kind is there
  // and the congestion control is not bbr.
  nvram_use_memory();
  nvram_set("wshaper_enable", "0");
  qos_facts f = lab_facts();
  f.default_qdisc_file = true;
  EXPECT_TRUE(build_qos_plan(f).proc.empty()) << "no sfq in this kernel";
  f.qdiscs.push_back("sfq");
  ASSERT_EQ(build_qos_plan(f).proc.size(), 1u);
  EXPECT_EQ(build_qos_plan(f).proc[0].first, "/proc/sys/net/core/default_qdisc");
  nvram_set("tcp_congestion_control", "bbr");
  EXPECT_TRUE(build_qos_plan(f).proc.empty());
}

TEST(QosMarks, LayoutAndBytecode) {
  char b[QOS_MARK_TEXT];
  EXPECT_STREQ(qos_nfmark(b, 0), "0x0/0xffff");
  EXPECT_STREQ(qos_nfmark(b, 10), "0x10/0xffff");
  EXPECT_STREQ(qos_nfmark(b, 100), "0x100/0xffff");
  EXPECT_STREQ(qos_nfmark(b, 213), "0x213/0xffff");
  EXPECT_STREQ(qos_nfmark(b, 9999), "0x9999/0xffff");
  EXPECT_EQ(qos_nfmark(b, 10000), nullptr) << "no class minor past 4 hex digits";
  EXPECT_EQ(qos_nfmark(b, -1), nullptr);
  EXPECT_STREQ(get_tcfmark(b, 40, 1), "0x40");
  EXPECT_STREQ(get_tcfmark(b, 40, 2), "0xffff");
  EXPECT_EQ(get_tcfmark(b, 40, 3), nullptr);
  EXPECT_STREQ(get_NFServiceMark(b, "FORWARD", 1), "0x10000/0xf0000");
  EXPECT_STREQ(get_NFServiceMark(b, "HOTSPOT", 2), "0x2000000/0xff000000");
  EXPECT_STREQ(get_NFServiceMark(b, "QOS", 10), "0x10/0xffff");
  EXPECT_EQ(get_NFServiceMark(b, "FORWARD", 16), nullptr);
  EXPECT_EQ(get_NFServiceMark(b, "NOSUCH", 1), nullptr);
  // The firewall's WAN-priority bit stays outside every service's mask.
  EXPECT_EQ(0x100000 & (0xffff | 0xf0000 | 0xff000000u), 0u);
  // The two programs as they were measured on this kernel.
  EXPECT_EQ(bpf_text(bpf_mark_match(0x10, 0xffff)),
            "5,32 0 0 4294963220,84 0 0 65535,21 0 1 16,6 0 0 4294967295,6 0 0 0");
  EXPECT_EQ(bpf_text(bpf_mark_to_class(1, 0xffff)),
            "6,32 0 0 4294963220,84 0 0 65535,21 2 0 0,68 0 0 65536,22 0 0 0,6 0 0 0");
  // A mark value outside the mask can never match: the value is masked too.
  EXPECT_EQ(bpf_mark_match(0x10010, 0xffff)[2].k, 0x10u);
}

// Two starts give one hook each: a hook the kernel holds is not added
// again, one it lacks is; the chains of this program are flushed by their
// declaration and need no such check.
TEST_F(QosPlan, HooksAreAddedOnlyWhenMissing) {
  std::vector<qos_hook> hooks = {{"PREROUTING", "-j FILTER_IN", true},
                                 {"POSTROUTING", "-j FILTER_OUT", true},
                                 {"INPUT", "-i eth3 -j IMQ --todev 0", false}};
  std::string body = "*mangle\n:FILTER_IN - [0:0]\n";
  EXPECT_EQ(qos_mangle_text(body, hooks, ""),
            body + "-I PREROUTING 1 -j FILTER_IN\n-I POSTROUTING 1 -j FILTER_OUT\n-A INPUT -i eth3 -j IMQ --todev 0\nCOMMIT\n");
  std::string saved = "*mangle\n:PREROUTING ACCEPT [0:0]\n-A PREROUTING -j FILTER_IN\n-A INPUT -i eth3 -j IMQ --todev 0\n"
                      "-A POSTROUTING -j FILTER_OUTX\nCOMMIT\n";
  EXPECT_EQ(qos_mangle_text(body, hooks, saved), body + "-I POSTROUTING 1 -j FILTER_OUT\nCOMMIT\n");
  // The same hook twice in one plan (two LAN-mode entries naming one
  // interface) is added once.
  hooks.push_back(hooks[2]);
  EXPECT_EQ(qos_mangle_text(body, hooks, saved), body + "-I POSTROUTING 1 -j FILTER_OUT\nCOMMIT\n");
}

// Long lists: class numbers past the last four-digit class are logged and
// left out, the rest is built.
TEST_F(QosPlan, ClassNumbersPastTheLastAreLeftOut) {
  std::string ips;
  for (int i = 0; i < 990; ++i) ips += strfmt("10.%d.%d.1 100 100 100 30 |", i / 200 + 1, i % 200);
  nvram_set("wshaper_enable", "1");
  nvram_set("wshaper_dev", "WAN");
  nvram_set("wshaper_uplink", "1000");
  nvram_set("wshaper_downlink", "1000");
  nvram_set("lan_ifname", "br0");
  nvram_set("svqos_ips", ips.c_str());
  qos_plan p = build_qos_plan(lab_facts());
  EXPECT_NE(p.tc.find("classid 1:9990 "), std::string::npos);
  EXPECT_EQ(p.tc.find("classid 1:10000"), std::string::npos);
  int past = 0;
  for (const auto &l : p.log) past += l.find("past the last class number") != std::string::npos;
  EXPECT_EQ(past, 990 - 979);  // bases 210 to 9990 fit
}

// The words of text that a value would have had to make: the marker, or a
// run of 'Q' that is no whole run of the value (a cut value).
std::string bad_output(const std::string &text, const std::string &value) {
  if (text.find("INJECTED") != std::string::npos) return "the marker reached the plan";
  std::multiset<size_t> whole;
  auto runs = [](const std::string &s) {
    std::multiset<size_t> r;
    for (size_t i = 0; i < s.size();) {
      size_t j = i;
      while (j < s.size() && s[j] == 'Q') ++j;
      if (j - i > 1) r.insert(j - i);
      i = j > i ? j : i + 1;
    }
    return r;
  };
  whole = runs(value);
  for (size_t n : runs(text))
    if (!whole.count(n)) return "a cut value";
  return "";
}

TEST_F(QosPlan, HostileValuesInEverySetting) {
  const char *keys[] = {"wshaper_enable", "wshaper_dev", "wshaper_uplink", "wshaper_downlink", "svqos_aqd",
                        "svqos_svcs",     "svqos_pkts",  "svqos_macs",     "svqos_ips",        "svqos_devs",
                        "svqos_port1bw",  "svqos_port2prio", "wan_mtu",    "lan_ifname",       "qos_type"};
  std::vector<std::string> values = hostile_values();
  for (const auto &d : dangerous_values()) values.push_back(d);
  // Each value also inside a list entry, in the place of each field.
  std::vector<std::string> entries;
  for (const auto &v : hostile_values()) {
    entries.push_back("http tcp " + v + " 20");
    entries.push_back(v + " tcp 80:80 20");
    entries.push_back("http " + v + " 80:80 20");
    entries.push_back("http tcp 80:80 " + v);
    entries.push_back(v + " 100 200 x 50 20");
    entries.push_back("02:00:00:00:00:51 " + v + " 200 x 50 20");
    entries.push_back("eth2 100 200 50 " + v + " none");
    entries.push_back("eth2 100 200 50 10 " + v);
  }
  expect_listed(keys, "the shaping planner");
  for (const char *key : keys)
    for (const auto &list : {values, entries})
      for (const auto &v : list) {
        SCOPED_TRACE(std::string(key) + " = " + v);
        nvram_use_memory();
        ASSERT_EQ(load_settings_file(data_dir + "clients.txt"), "");
        nvram_set("bcmdebug", "1");
        nvram_set("portprio_support", "1");
        nvram_set(key, v.c_str());
        qos_plan p = build_qos_plan(lab_facts());
        std::string all = p.tc + p.links + p.mangle + p.mangle6 + p.modules + p.aqos_macs + p.aqos_ips;
        for (const auto &w : p.proc) all += w.first + w.second;
        for (const auto &h : p.hooks) all += h.rule;
        EXPECT_EQ(bad_output(all, v), "");
        EXPECT_EQ(p.tc.find('\r'), std::string::npos);
      }
}
}  // namespace
