// IPv6 in the router lab, one sandbox run: the ISP's ISC dhcpd -6 delegates
// a /56 to the router's DHCPv6 client (Debian's dhcp6c behind the lab's
// stand-in), radvd advertises the prefix on br0 and the LAN client takes a
// SLAAC address and pings the ISP; a repeated state event restarts
// nothing; a second radvd start reloads the one running radvd; dhcp6s
// leases the first sequential address to a client dhcp6c; the 6in4 tunnel
// comes up on a WAN restart (the ip stand-in makes its device, the rest is
// the real ip); the golden DHCPv6 files go through Debian's own parsers.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "e2e_util.h"
#include "text_util.h"

namespace {
// The script prints "=== name" lines, which split its output into the parts the test picks with
// part(), and mostly "key=value" lines inside them. There is no set -e: a wait_for that gives up
// after 150 tries, at least 15 seconds of sleeping, only writes to standard error and the script
// goes on, so a step that never completed shows up as a missing or wrong value in a later check.
// The order of the steps matters, since each works on the state the ones before it left.
const char *script = R"SH(
set -u
in_client() { ip netns exec client "$@"; }
# The main radvd processes (not its privilege-separated worker).
radvd_main() { for p in $(pidof radvd); do pp=$(awk '{print $4}' /proc/$p/stat); [ "$(cat /proc/$pp/comm)" = radvd ] || echo $p; done; }
wait_for() { for _ in $(seq 150); do eval "$1" && return 0; sleep 0.1; done; echo "timeout: $1" >&2; return 1; }
$LAB v6-up
service defaults start 2>/dev/null
nvram set et0macaddr=02:00:00:0a:00:01
nvram set ipv6_enable=1; nvram set ipv6_typ=ipv6pd; nvram set ipv6_pf_len=56; nvram set radvd_enable=1
service init_start start >/dev/null 2>&1
wait_for '[ -n "$(nvram get ipv6_prefix)" ] && pidof radvd >/dev/null'
echo "=== pd"
for k in wanup ipv6_prefix ipv6_rtr_addr ipv6_get_dns lan_hwaddr; do echo "$k=$(nvram get $k)"; done
echo "br0_mac=$(cat /sys/class/net/br0/address)"
ip -6 -o addr show dev br0 scope global | awk '{print "br0_addr=" $4}'
echo "radvd_count=$(radvd_main | wc -l)"
grep '^ia-pd' /run/lab/dhcpd6.leases | sed 's/^/lease=/'
grep iaprefix /run/lab/dhcpd6.leases | sed 's/^ */lease_prefix=/'
# The ISP routes its delegated prefixes to the router's link-local address.
ll=$(ip -6 -o addr show dev eth0 scope link | awk '{print $4}' | cut -d/ -f1)
ip -n isp -6 route add 2001:db8:100::/40 via "$ll" dev isp0
wait_for 'in_client ip -6 -o addr show dev cl0 scope global | grep -v tentative | grep -q 2001:db8:1ff:0:'
in_client ip -6 -o addr show dev cl0 scope global | awk '{print "client_addr=" $4}'
in_client ip -6 route show default | sed 's/ expires [0-9]*sec//; s/^/client_route=/'
in_client rdisc6 -1 cl0 | sed 's/^ */rdisc=/'
in_client busybox ping -6 -c 1 -W 2 2001:db8:0:1::1 >/dev/null 2>&1 && echo ping=ok || echo ping=fail
echo "=== again"
# The same values once more: nothing restarts.
before=$(wc -l < /sandbox/trace)
env -i REASON=NBI new_domain_name_servers="2001:db8:0:1::53 " /sbin/dhcp6c-state; echo "rc=$?"
tail -n +$((before + 1)) /sandbox/trace | sed 's/^/trace=/'
echo "=== radvd twice"
pid="$(radvd_main) $(pidof radvd)"
nvram set ipv6_mtu=1400
service radvd start; echo "rc=$?"
service radvd start; echo "rc=$?"
sleep 0.5
echo "pids_before=$pid"
echo "pids_after=$(radvd_main) $(pidof radvd)"
grep -c 'AdvLinkMTU 1400;' /tmp/radvd.conf | sed 's/^/mtu1400=/'
grep -c 'radvd: config reloaded' /sandbox/messages | sed 's/^/reloaded=/'
in_client rdisc6 -1 cl0 | grep MTU | sed 's/^ */rdisc=/'
echo "=== dhcp6s"
nvram set dhcp6s_enable=1; nvram set dhcp6s_seq_ips=1
service dhcp6s start; echo "rc=$?"
service radvd start >/dev/null 2>&1
grep -c 'AdvManagedFlag on;' /tmp/radvd.conf | sed 's/^/managed=/'
cat > /tmp/cl6.conf <<'EOF6'
interface cl0 {
 send ia-na 0;
 send rapid-commit;
};
id-assoc na 0 { };
EOF6
in_client sh -c 'mkdir -p /var/lib/dhcpv6 && mount -t tmpfs cl /var/lib/dhcpv6 && mount -t tmpfs cl /run &&
  exec /usr/sbin/dhcp6c -c /tmp/cl6.conf -p /tmp/cl6.pid cl0'
wait_for 'in_client ip -6 -o addr show dev cl0 | grep -q "2001:db8:1ff::1000/"'
in_client ip -6 -o addr show dev cl0 | grep -q "2001:db8:1ff::1000/" && echo lease=2001:db8:1ff::1000
[ -s /tmp/cl6.pid ] && kill "$(cat /tmp/cl6.pid)"
echo "=== 6in4"
nvram set ipv6_typ=ipv6in4; nvram set ipv6_tun_end_ipv4=10.64.0.1
nvram set ipv6_tun_client_addr=2001:db8:f::2; nvram set ipv6_tun_client_addr_pref=64
nvram set ipv6_mtu=; nvram set wan_mtu=1500; nvram set ipv6_pf_len=64
service wan_redial start >/dev/null 2>&1
wait_for 'ip -6 route show 2000::/3 | grep -q ip6tun'
echo "wan_ip=$(nvram get wan_ipaddr)"
sed 's/^/tunnel=/' /sandbox/ip-tunnel.log
ip -o link show ip6tun | grep -o 'mtu [0-9]*\|,UP' | sed 's/^/link=/'
ip -6 -o addr show dev ip6tun scope global | awk '{print "tun_addr=" $4}'
ip -6 route show 2000::/3 | sed 's/^/tun_route=/'
echo "=== parsed"
# The golden client and server files through Debian's own parsers (the
# daemons run briefly in the lab and are ended by the timeout).
for f in $GOLDEN/dhcp6s-*.conf; do
  out=$(timeout 2 /usr/sbin/dhcp6s -f -D -c "$f" br0 2>&1)
  case $out in *"configure_pool"*) r=ok ;; *) r=refused ;; esac
  case $out in *"syntax error"*|*"failed to parse"*) r=refused ;; esac
  echo "$(basename "$f")=$r"
done
# The client's check runs in the client namespace (the router's client
# holds its control port here), which gets a br0 of its own for the file's
# prefix interface.
in_client ip link add br0 type veth peer name brx0
for f in $GOLDEN/dhcp6c-*.conf; do
  out=$(in_client timeout 1 /usr/sbin/dhcp6c -f -D -p /tmp/check.pid -c "$f" lo 2>&1)
  case $out in *"configure_pool: called"*) r=ok ;; *) r=refused ;; esac
  case $out in *"syntax error"*|*"fatal parse"*) r=refused ;; esac
  echo "$(basename "$f")=$r"
  echo "$out" | grep -v cfdebug | sed "s|^|$(basename "$f"): |" | head -3
done
echo "=== end"
)SH";

// Turns the "key=value" lines of one part into a map and skips lines without "=". The split is at
// the first "=", so a value may hold more of them. The first line of a key wins: a part that
// prints several "rc=" or "rdisc=" lines keeps only the first here, and the test looks for the
// others in the raw text.
std::map<std::string, std::string> values(const std::string &text) {
  std::map<std::string, std::string> m;
  for (const std::string &l : lines_of(text)) {
    size_t eq = l.find('=');
    if (eq != std::string::npos && !m.count(l.substr(0, eq))) m[l.substr(0, eq)] = l.substr(eq + 1);
  }
  return m;
}

// The bytes of a C-escaped string as dhcpd writes DUIDs ("\000\003...").
std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The cast matters because isdigit is undefined for negative values, which a plain char can
    // hold.
    if (s[i] == '\\' && i + 3 < s.size() + 1 && isdigit(static_cast<unsigned char>(s[i + 1]))) {
      // Three octal digits make one byte: "\003" gives "003", read in base 8 as 3. Adding 3 to i
      // leaves it on the last digit and the loop's own step moves past it.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else if (s[i] == '\\' && i + 1 < s.size()) {
      // A backslash before something other than a digit stands for that character itself, as in an
      // escaped quote or backslash.
      out += s[++i];
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string hex_colons(const std::string &bytes) {
  std::string out;
  char b[4];
  // The loop variable is unsigned so that a byte such as 0xff is formatted as "ff"; as a negative
  // char it would widen to ffffffff and be cut to fit b.
  for (unsigned char c : bytes) {
    snprintf(b, sizeof(b), "%02x", c);
    if (!out.empty()) out += ':';
    out += b;
  }
  return out;
}

// The modified EUI-64 interface identifier of a MAC, as ip prints it.
std::string eui64(const std::string &mac) {
  unsigned m[6];
  // An address that does not parse gives "?", so the comparison in the test fails visibly instead
  // of using unset numbers.
  if (sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6) return "?";
  char out[40];
  // Flips the universal/local bit of the first byte and puts ff:fe between the two halves of the
  // MAC. For 02:5e:00:00:00:02 the groups are 005e, 00ff, fe00 and 0002, and %x drops the leading
  // zeros: "5e:ff:fe00:2".
  snprintf(out, sizeof(out), "%x:%x:%x:%x", ((m[0] ^ 2) << 8) | m[1], (m[2] << 8) | 0xff, 0xfe00 | m[3],
           (m[4] << 8) | m[5]);
  return out;
}
}  // namespace

TEST(Ipv6LabE2E, DelegationAdvertisementsDhcp6sAndTheTunnel) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string out = e2e_tmpdir("ipv6-lab");
  std::string labctl = std::string(TEST_DATA_DIR) + "/../sandbox/lab/labctl";
  // LAB and GOLDEN must be handed in here: the script runs under set -u, so it would stop at the
  // first use of either one if it were unset.
  cmd_result r = run_in_sandbox({"/bin/bash", "-c", script},
                                {"--out", out, "--setup", "lab", "--link", "/tmp/dhcpc", "--env", "LAB=" + labctl,
                                 "--env", std::string("GOLDEN=") + TEST_DATA_DIR + "/golden/ipv6"});
  // The script ends with an echo, so the status does not tell whether a command in the middle
  // failed; it catches a run that was cut short. The checks below judge the single steps.
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  std::string log = slurp(out + "/messages");

  // The map is not const because operator[] is used on it: a key the script never printed reads as
  // an empty string and fails its check with a message.
  auto pd = values(part(r.out, "pd"));
  EXPECT_EQ(pd["wanup"], "1");
  EXPECT_EQ(pd["ipv6_prefix"], "2001:db8:1ff::") << r.out << log;
  // The LAN takes subnet 0 of the delegated /56. That single zero group is written as "0", because
  // the usual text form shortens only runs of two or more zero groups to "::".
  std::string addr = "2001:db8:1ff:0:" + eui64(pd["br0_mac"]);
  EXPECT_EQ(pd["br0_addr"], addr + "/64") << r.out;
  EXPECT_EQ(pd["ipv6_rtr_addr"], addr);
  EXPECT_EQ(pd["ipv6_get_dns"], "2001:db8:0:1::53");
  EXPECT_EQ(pd["radvd_count"], "1");
  EXPECT_EQ(pd["lease_prefix"], "iaprefix 2001:db8:1ff::/56 {");
  // The ISP knows the router by the DUID 00:03:00:01:<LAN MAC> (after the
  // four bytes of the IAID).
  std::smatch m;
  // The match keeps iterators into the searched string, so it needs a string that stays alive
  // until m[1] has been read.
  std::string lease = pd["lease"];
  // The greedy ".*" runs to the last quote of the line, so an escaped quote inside the DUID does
  // not cut it short.
  ASSERT_TRUE(std::regex_search(lease, m, std::regex("\"(.*)\""))) << lease;
  // Unescaping has to come before the cut: the IAID is four bytes, but it can take up to sixteen
  // characters in its escaped form.
  EXPECT_EQ(hex_colons(unescape(m[1].str()).substr(4)), "00:03:00:01:02:00:00:0a:00:01") << lease;
  // The client's SLAAC address, default route through the router, the
  // advertised prefix, DNS server and MTU; traffic to the ISP.
  EXPECT_EQ(pd["client_addr"].rfind("2001:db8:1ff:0:", 0), 0u) << r.out;
  EXPECT_NE(pd["client_route"].find("default via fe80::"), std::string::npos) << r.out;
  // The raw part is needed here, as values() would keep just the first of the many "rdisc=" lines.
  std::string ra = part(r.out, "pd");
  for (const char *want : {"rdisc=Prefix                   : 2001:db8:1ff::/64",
                           "rdisc=Recursive DNS server     : 2001:db8:0:1::53",
                           "rdisc=MTU                      :         1480 bytes (valid)",
                           "rdisc=Stateful address conf.    :           No",
                           "rdisc=Stateful other conf.      :          Yes"})
    EXPECT_TRUE(has_line(ra, want)) << want << "\n" << ra;
  EXPECT_EQ(pd["ping"], "ok");
  // What the client ran and handed its script.
  EXPECT_EQ(lines_of(slurp(out + "/dhcp6c.argv"))[0], "-c /tmp/dhcp6c.conf -T LL eth0 ");
  std::string env = slurp(out + "/dhcp6c-state.env");
  EXPECT_TRUE(has_line(env, "REASON=NBI")) << env;
  EXPECT_TRUE(has_line(env, "new_domain_name_servers=2001:db8:0:1::53 ")) << env;

  std::string again = part(r.out, "again");
  EXPECT_TRUE(has_line(again, "rc=0")) << again;
  EXPECT_EQ(again.find("trace="), std::string::npos) << again;  // nothing ran

  auto twice = values(part(r.out, "radvd twice"));
  // Both starts print "rc=", and the map holds only the first of them, so the lines are counted in
  // the text.
  EXPECT_EQ(count_of(part(r.out, "radvd twice"), "rc=0"), 2);
  // Each string holds the main process and everything pidof finds, so the worker process has to
  // survive the reloads as well.
  EXPECT_EQ(twice["pids_after"], twice["pids_before"]);
  EXPECT_EQ(twice["mtu1400"], "1");
  // The count covers the log from the beginning of the run, so the two starts of this part account
  // for all the reloads up to here.
  EXPECT_EQ(twice["reloaded"], "2");
  EXPECT_EQ(twice["rdisc"], "MTU                      :         1400 bytes (valid)");

  auto s = values(part(r.out, "dhcp6s"));
  EXPECT_EQ(s["rc"], "0") << log;
  EXPECT_EQ(s["managed"], "1");
  // The script prints this line only after finding the address on cl0, with the "/" behind it in
  // the pattern so that a longer address such as ::10001 does not match.
  EXPECT_EQ(s["lease"], "2001:db8:1ff::1000") << r.out << log;

  std::string tun = part(r.out, "6in4");
  auto t = values(tun);
  EXPECT_TRUE(has_line(tun, "tunnel=ip tunnel add ip6tun mode sit ttl 64 local " + t["wan_ip"] + " remote 10.64.0.1"))
      << tun;
  // The old device has to be deleted before the new one is added, so the order of the two recorded
  // calls is checked too.
  EXPECT_LT(index_of(tun, "tunnel=ip tunnel del ip6tun"), index_of(tun, "tunnel=ip tunnel add ip6tun mode sit ttl 64 local " + t["wan_ip"] + " remote 10.64.0.1"));
  // The 1500 bytes of wan_mtu less the 20 bytes of the outer IPv4 header. The script empties
  // ipv6_mtu first, or the 1400 of the radvd part would still be set.
  EXPECT_TRUE(has_line(tun, "link=mtu 1480")) << tun;
  EXPECT_TRUE(has_line(tun, "link=,UP")) << tun;
  EXPECT_EQ(t["tun_addr"], "2001:db8:f::2/64");
  EXPECT_EQ(t["tun_route"].rfind("2000::/3 dev ip6tun", 0), 0u) << tun;

  // Debian's dhcp6c refuses "send raw-option": that golden is checked as
  // text only (and its refusal shows the check can fail).
  auto parsed = values(part(r.out, "parsed"));
  for (const char *f : {"dhcp6s-seq.conf", "dhcp6s-dnsmasq.conf", "dhcp6s-hosts.conf", "dhcp6c-56.conf",
                        "dhcp6c-64.conf", "dhcp6c-0.conf"})
    EXPECT_EQ(parsed[f], "ok") << f << "\n" << part(r.out, "parsed");
  EXPECT_EQ(parsed["dhcp6c-auth.conf"], "refused");
}
