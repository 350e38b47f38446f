// The dial-in servers, Tor, privoxy and the RADIUS server with the real
// binary and the real daemons in one sandbox run (dnslan set-up: br0 and a
// LAN client; an "isp" namespace with a web server is added here):
//  - pptpd started from the generated files accepts a TCP connection on
//    1723 from the client;
//  - pppoe-server (Debian's lacks the router's -k) is a recording stub, its
//    command line read back;
//  - the PPTP and PPPoE hook scripts run as pppd runs them against a veth
//    named like a PPP link: records, firewall rules, the RADIUS rate limit
//    from a fake attribute file as real qdiscs, and twenty down-scripts of
//    each server at once leaving exact totals;
//  - tor listens on the LAN address with its nat rules in place, a restart
//    leaves one copy of each;
//  - privoxy serves a LAN client as a proxy and, transparent, takes its
//    plain web requests (the web server sees the router, not the client),
//    except those of the excluded source;
//  - radiusd from the copied tree answers radtest: accept with the limits,
//    reject for a wrong password and an expired user, silence for a client
//    it does not know.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {
// A plain substring test, not tied to line starts or ends, so the checks below put "\n" into the
// wanted text where a longer line could match by accident.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The part of out between the heading line "# name" and the next line that begins with "# ", or ""
// when the heading is missing. The name must fill the rest of its line, so "pptp" does not find "#
// pptpd". Output of a section must not itself begin a line with "# ", or the section would be cut
// there.
std::string section(const std::string &out, const std::string &name) {
  size_t at = out.find("# " + name + "\n");
  if (at == std::string::npos) return "";
  // Skips "# ", the name and the newline. With "# tor\nstatus=0\n# privoxy\n", at goes from 0 to
  // 6, end is 14, and the result is the 9 characters "status=0\n".
  at += name.size() + 3;
  // The newline before the next heading is kept, so the last line of a section can still be
  // matched with its "\n".
  size_t end = out.find("\n# ", at);
  return out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// One shell run whose sections share state: the nvram settings, the eth0 link to the isp
// namespace, the web server's log and the ppp0 link all carry over, so their order matters.
// Standard error is merged into standard output, so an unexpected message can break the checks for
// adjacent lines. The web log is emptied while the server holds it open at its old offset, which
// leaves a run of NUL bytes at the front; the tr calls strip them before grep reads it.
const char script[] = R"SH(
set +e
exec 2>&1
service defaults start >/dev/null 2>&1
nv() { for kv in "$@"; do nvram set "$kv" >/dev/null; done; }
ip -n lanclient addr add 192.168.1.2/24 dev eth0
ip -n lanclient addr add 192.168.1.3/24 dev eth0
ip -n lanclient route add default via 192.168.1.1
# The ISP side: a web server on 10.99.0.2 port 80 that logs who asked.
ip netns add isp
ip link add eth0 type veth peer name eth0 netns isp
ip addr add 10.99.0.1/24 dev eth0; ip link set eth0 up
ip -n isp addr add 10.99.0.2/24 dev eth0; ip -n isp link set eth0 up; ip -n isp link set lo up
ip -n isp route add default via 10.99.0.1
echo 1 > /proc/sys/net/ipv4/ip_forward
mkdir -p /tmp/www; echo isp-page > /tmp/www/index.html
# Not a child of this shell: the waits below are for the hook scripts only.
( ip netns exec isp /usr/bin/python3 -m http.server 80 --bind 10.99.0.2 -d /tmp/www > /tmp/isp-web.log 2>&1 & )
nv wan_ifname=eth0 wan_proto=static wan_ipaddr=10.99.0.1 wan_netmask=255.255.255.0 lan_ipaddr=192.168.1.1

echo '# pptpd'
nv pptpd_enable=1 pptpd_conn=4 pptpd_lip=192.168.1.1 pptpd_rip=192.168.1.200-203 pptpd_mtu=1450 pptpd_mru=1450 \
  pptpd_auth='alice * secret *'
service pptpd start; echo status=$?
sleep 0.3
ss -ltn | grep -q ':1723 ' && echo listening
ip netns exec lanclient timeout 3 bash -c 'exec 3<>/dev/tcp/192.168.1.1/1723 && echo connected'
stat -c '%a %n' /tmp/pptpd/chap-secrets /tmp/pptpd /tmp/pptpd/ip-up
service pptpd main reload; echo main-status=$?

echo '# pppoe'
nv pppoeserver_enabled=1 pppoeserver_interface=br0 pppoeserver_sessionlimit=1 pppoeserver_clcount=8 \
  pppoeserver_pool=10.10.0.10 filter=on pppoeradius_enabled=1 pppoeserver_authserverip=10.0.0.5 \
  pppoeserver_authserverport=1812 pppoeserver_acctserverport=1813 pppoeserver_sharedkey=k1
service pppoeserver start; echo status=$?
grep '^pppoe-server' /sandbox/stubs.log
stat -c '%a %n' /tmp/pppoeserver /tmp/pppoeserver/radius/servers /tmp/pppoeserver/ip-up.sh
iptables -S FORWARD | grep -c 'ppp+'

echo '# hooks'
ip link add ppp0 type veth peer name ppp0peer
ip link set ppp0 up; ip link set ppp0peer up
printf 'User-Name alice\nRP-Upstream-Speed-Limit 512\nrp-downstream-speed-limit 1024\n' > /var/run/radattr.ppp0
PPPD_PID=12 PEERNAME=bob /tmp/pppoeserver/ip-up.sh ppp0 /dev/pts/1 0 10.10.0.1 10.10.0.12 '' 2>/dev/null
PPPD_PID=123 PEERNAME=bobby /tmp/pppoeserver/ip-up.sh ppp1 /dev/pts/2 0 10.10.0.1 10.10.0.13 '' 2>/dev/null
cat /tmp/pppoe_connected
iptables -S INPUT | grep -- '-i ppp0 '
tc qdisc show dev ppp0 | sed 's/ refcnt [0-9]*//'
for i in $(seq 20); do
  PPPD_PID=12 PEERNAME=bob CONNECT_TIME=3 BYTES_SENT=1000 BYTES_RCVD=5000 /tmp/pppoeserver/ip-down.sh ppp0 x 0 a b '' >/dev/null 2>&1 &
  PPPD_PID=123 PEERNAME=bobby CONNECT_TIME=1 BYTES_SENT=1 BYTES_RCVD=2 /tmp/pppoeserver/ip-down.sh ppp1 x 0 a b '' >/dev/null 2>&1 &
done
wait
echo peer-db:; cat /tmp/pppoe_peer.db
echo connected:; cat /tmp/pppoe_connected
# The PPTP scripts the same way.
PPPD_PID=12 PEERNAME=bob /tmp/pptpd/ip-up ppp0 /dev/pts/1 0 192.168.1.1 192.168.1.200 pptp-param >/dev/null 2>&1
PPPD_PID=123 PEERNAME=bobby /tmp/pptpd/ip-up ppp1 /dev/pts/2 0 192.168.1.1 192.168.1.201 pptp-param >/dev/null 2>&1
echo pptp-connected:; cat /tmp/pptp_connected
for i in $(seq 20); do
  PPPD_PID=12 PEERNAME=bob CONNECT_TIME=3 BYTES_SENT=2048 BYTES_RCVD=4096 /tmp/pptpd/ip-down ppp0 x 0 a b '' >/dev/null 2>&1 &
  PPPD_PID=123 PEERNAME=bobby CONNECT_TIME=1 BYTES_SENT=1024 BYTES_RCVD=0 /tmp/pptpd/ip-down ppp1 x 0 a b '' >/dev/null 2>&1 &
done
wait
echo pptp-peer-db:; sort /tmp/pptp_peer.db
echo pptp-connected-after:; cat /tmp/pptp_connected
service pptpd stop >/dev/null; pidof pptpd || echo pptpd-gone

echo '# tor'
nv tor_enable=1 tor_transparent=1 tor_relay=1 tor_id=lab1 tor_bwrate=100
service tor start; echo status=$?
for i in $(seq 50); do ss -ltn | grep -q '192.168.1.1:9040 ' && break; sleep 0.1; done
ss -ltn | grep -o '192.168.1.1:90[45]0' | sort -u
ss -lun | grep -o '192.168.1.1:5353' | sort -u
service tor restart -f >/dev/null; echo restart=$?
iptables-save -t nat | grep -c 'to-destination 192.168.1.1:9040'
iptables-save -t filter | grep -c 'dport 9001'
service tor stop >/dev/null
# Tor's rules stay until the firewall is rebuilt; the rebuild is not part
# of this run, so they go here.
iptables -t nat -F PREROUTING; iptables -D INPUT -p tcp -i eth0 --dport 9001 -j ACCEPT

echo '# privoxy'
nv privoxy_enable=1 privoxy_maxclient=16 http_lanport=80
service privoxy start; echo status=$?
for i in $(seq 30); do ss -ltn | grep -q '192.168.1.1:8118 ' && break; sleep 0.1; done
ip netns exec lanclient curl -s -m 5 -x 192.168.1.1:8118 http://10.99.0.2/
nv privoxy_transp_enable=1 privoxy_transp_exclude=192.168.1.3
service privoxy start; echo status=$?
for i in $(seq 30); do ss -ltn | grep -q '192.168.1.1:8118 ' && break; sleep 0.1; done
: > /tmp/isp-web.log
ip netns exec lanclient curl -s -m 5 --interface 192.168.1.2 http://10.99.0.2/
ip netns exec lanclient curl -s -m 5 --interface 192.168.1.3 http://10.99.0.2/
sleep 0.2
echo web-log:; tr -d '\000' < /tmp/isp-web.log | grep -o '^[0-9.]* '
iptables-save -t nat | grep -c 'to-destination 192.168.1.1:8118'
service privoxy start >/dev/null
iptables-save -t nat | grep -c 'to-destination 192.168.1.1:8118'
service privoxy stop >/dev/null
iptables-save -t nat | grep -c '8118' 

echo '# chilli'
# chilli is not in Debian: a stand-in that records its command line and
# stays up as "chilli" (a script's process carries the script's name).
cat > /usr/sbin/chilli <<'STANDIN'
#!/bin/bash
printf '%s\n' "$CHILLISTATEDIR $*" >> /tmp/chilli.argv
( exec >/dev/null 2>&1 </dev/null; sleep 30; : ) &
exit 0
STANDIN
chmod 755 /usr/sbin/chilli
nv chilli_enable=0 hotss_enable=1 hotss_operatorid=op42 hotss_locationid=7 hotss_interface=wlan9 \
  hotss_regurl=http://10.99.0.2/up.php wl0_hwaddr=00:11:22:33:44:55 hotss_remotekey=
: > /tmp/isp-web.log
service chilli start; echo status=$?
echo enable=$(nvram get chilli_enable) def=$(nvram get chilli_def_enable) ssid=$(nvram get wl0_ssid)
key=$(nvram get hotss_remotekey); echo key-len=${#key}
service chilli start >/dev/null 2>&1
sleep 0.3
echo registrations=$(tr -d '\000' < /tmp/isp-web.log | grep -c 'GET /up.php')
tr -d '\000' < /tmp/isp-web.log | grep -o 'GET /up.php[^ ]*' | head -1 | sed "s/$key/KEY/"
head -1 /tmp/chilli.argv
stat -c '%a %n' /tmp/chilli /tmp/chilli/hotss.conf /tmp/chilli/ip-up.sh
DEV=tun0 NET=192.168.182.0 MASK=255.255.255.0 /tmp/chilli/ip-up.sh >/dev/null 2>&1
DEV=tun0 NET=192.168.182.0 MASK=255.255.255.0 /tmp/chilli/ip-up.sh >/dev/null 2>&1
iptables -S | grep -E 'tun0|wlan9' | sort
iptables -t nat -S POSTROUTING | grep 192.168.182.0
DEV=tun0 NET=192.168.182.0 MASK=255.255.255.0 /tmp/chilli/ip-down.sh >/dev/null 2>&1
echo left=$( (iptables -S; iptables -t nat -S) | grep -c -E 'tun0|192.168.182.0|wlan9')
nv hotss_enable=0
service chilli start; echo off-enable=$(nvram get chilli_enable); pidof chilli || echo chilli-gone
nv chilli_enable=1 chilli_interface=br0 fon_userlist='guest=pw1 bad' chilli_additional="$(printf 'coaport 3799\r\nswapoctets\r\n')"
service chilli start >/dev/null 2>&1
nvram get chilli_additional | od -c | grep -c '\\r'
stat -c '%a %n' /tmp/chilli/chilli.conf /tmp/chilli/fonusers.local
cat /tmp/chilli/fonusers.local
ls /tmp/chilli/hotss.conf 2>/dev/null || echo no-hotss-conf
tail -1 /tmp/chilli.argv

echo '# radius'
# Debian's tree where the router keeps it, its daemon under the router's name,
# running as root as the router's does.
rm -rf /etc/freeradius.debian; mv /etc/freeradius /etc/freeradius.debian; cp -a /etc/freeradius.debian/3.0 /etc/freeradius
sed -i -e '/^[[:space:]]*user = /d' -e '/^[[:space:]]*group = /d' /etc/freeradius/radiusd.conf
ln -sf /usr/sbin/freeradius /usr/sbin/radiusd
mkdir -p /jffs/etc/freeradius/db
printf '1\talice\tpw-alice\t1024\t512\t0\n1\told\tpw-old\t0\t0\t20000\n' > /jffs/etc/freeradius/db/users
printf '1\t192.168.1.0/24\ttesting123\n' > /jffs/etc/freeradius/db/clients
nv radius_enabled=1 radius_passphrase=lab-key-1
start=$(date +%s%N)
service freeradius start; echo status=$?
echo cert-ms=$(( ($(date +%s%N) - start) / 1000000 ))
ls /jffs/etc/freeradius/certs/server.pem && echo have-cert
grep -c 'private_key_password = "lab-key-1"' /jffs/etc/freeradius/mods-available/eap
for i in $(seq 50); do ss -lun | grep -q ':1812 ' && break; sleep 0.1; done
ip netns exec lanclient radtest alice pw-alice 192.168.1.1 0 testing123 0 192.168.1.2 2>&1 | grep -E 'Received|WISPr|RP-'
ip netns exec lanclient radtest alice wrong 192.168.1.1 0 testing123 0 192.168.1.2 2>&1 | grep -E 'Received'
ip netns exec lanclient radtest old pw-old 192.168.1.1 0 testing123 0 192.168.1.2 2>&1 | grep -E 'Received'
echo 'User-Name = "alice", User-Password = "pw-alice"' | ip netns exec isp radclient -x -r 1 -t 2 10.99.0.1:1812 auth testing123 2>&1 | grep -oE 'Received|No reply' | sort -u
nv radius_enabled=0
service freeradius start; pidof radiusd || echo radiusd-gone
echo '# end'
)SH";

// The script runs once and does no judging itself; it only prints, and the checks below read each
// section of that output. They are mostly EXPECTs, so one daemon's failure still leaves the
// results of the others visible.
TEST(DialinPrivacyE2E, RealDaemonsAndHookScripts) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  for (const char *p : {"pptpd", "tor", "privoxy", "freeradius", "radtest", "curl"})
    if (run_cmd({"sh", "-c", std::string("command -v ") + p}).status != 0) GTEST_SKIP() << p << " is not installed";
  std::string out = e2e_tmpdir("dialin-privacy");
  auto t0 = std::chrono::steady_clock::now();
  cmd_result r = run_in_sandbox({"bash", "-c", script}, {"--out", out, "--setup", "dnslan", "--stub", "pppoe-server"});
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string &o = r.out;
  // Kept in the test report only; no check depends on the duration.
  RecordProperty("wall_seconds", std::to_string(secs));
  // With "set +e" a failed step does not stop the script, and its exit status is that of the last
  // echo. The end mark is what shows that it got through all its sections, so without it the rest
  // is not worth checking.
  ASSERT_TRUE(contains(o, "# end")) << o << r.err;

  std::string pptp = section(o, "pptpd");
  EXPECT_TRUE(contains(pptp, "status=0")) << pptp;
  EXPECT_TRUE(contains(pptp, "listening")) << pptp;
  // Printed by a bash inside the client's namespace once its /dev/tcp connection opens, so this
  // covers the path over br0, where "listening" only reads the socket table.
  EXPECT_TRUE(contains(pptp, "connected")) << pptp;
  EXPECT_TRUE(contains(pptp, "600 /tmp/pptpd/chap-secrets")) << pptp;
  // The exact exit code of "service pptpd main reload". Its "main-" label keeps the line distinct
  // from the status of the start.
  EXPECT_TRUE(contains(pptp, "main-status=22")) << pptp;

  std::string pppoe = section(o, "pppoe");
  EXPECT_TRUE(contains(pppoe, "status=0")) << pppoe;
  // The settings read back as arguments: pppoeserver_interface gives -I, lan_ipaddr -L, the
  // session limit 1 -x, the client count 8 -N and the pool -R. As one string it fixes the order of
  // the arguments too.
  EXPECT_TRUE(contains(pppoe, "pppoe-server -k -I br0 -L 192.168.1.1 -i -x 1 -N 8 -R 10.10.0.10 -X "
                              "/var/run/pppoeserver.pid"))
      << pppoe;
  // The newline ties the mode to the directory itself; without it the line of a file below the
  // directory, such as ip-up.sh, could match.
  EXPECT_TRUE(contains(pppoe, "700 /tmp/pppoeserver\n")) << pppoe;
  EXPECT_TRUE(contains(pppoe, "600 /tmp/pppoeserver/radius/servers")) << pppoe;
  // The count from grep -c, alone on its line; the newlines keep a digit inside another line from
  // matching.
  EXPECT_TRUE(contains(pppoe, "\n2\n")) << "the two wide ppp+ rules with a DHCP WAN: " << pppoe;

  std::string hooks = section(o, "hooks");
  // Tab-separated: pppd's pid, the interface, the peer's address (the script's fifth argument) and
  // the user. 12 is a prefix of 123 and bob of bobby, so a hook that matched its records loosely
  // would mix the two sessions up here or in the totals.
  EXPECT_TRUE(contains(hooks, "12\tppp0\t10.10.0.12\tbob\n123\tppp1\t10.10.0.13\tbobby\n")) << hooks;
  EXPECT_TRUE(contains(hooks, "-A INPUT -i ppp0 -j ACCEPT")) << hooks;
  // The rate is the 1024 of "rp-downstream-speed-limit", written in lower case in the attribute
  // file while the upstream one is in mixed case. Downstream traffic leaves through ppp0, hence
  // the root qdisc; upstream arrives on it, hence the ingress one.
  EXPECT_TRUE(contains(hooks, "root rate 1024Kbit burst 128Kb lat 50ms")) << hooks;
  // Only the presence of the ingress qdisc is checked, not the upstream 512.
  EXPECT_TRUE(contains(hooks, "qdisc ingress ffff: parent ffff:fff1")) << hooks;
  // Seconds, bytes sent and bytes received, summed over twenty down-scripts: bob has 20 x 3 = 60,
  // 20 x 1000 = 20000 and 20 x 5000 = 100000. A lost update among the parallel scripts would leave
  // a smaller total. The scripts race, so either user's row may come first.
  EXPECT_TRUE(contains(hooks, "peer-db:\n60\t\t20000\t\t100000\t\tbob\n20\t\t20\t\t40\t\tbobby\n") ||
              contains(hooks, "peer-db:\n20\t\t20\t\t40\t\tbobby\n60\t\t20000\t\t100000\t\tbob\n"))
      << hooks;
  // Nothing between the two labels means that the file exists and is empty: a leftover record, or
  // cat's error for a missing file, would stand there.
  EXPECT_TRUE(contains(hooks, "connected:\npptp-connected:")) << "both sessions ended: " << hooks;
  // Unlike the PPPoE records these are separated by spaces and carry the ipparam, "pptp-param",
  // before the user.
  EXPECT_TRUE(contains(hooks, "pptp-connected:\n12 ppp0 192.168.1.200 pptp-param bob\n"
                              "123 ppp1 192.168.1.201 pptp-param bobby\n"))
      << hooks;
  // Here the traffic is counted in units of 1024 bytes: bob sent 20 x 2048 = 40960, which is 40,
  // and received 20 x 4096 = 81920, which is 80. The script sorts this file, so one order is
  // enough.
  EXPECT_TRUE(contains(hooks, "pptp-peer-db:\nbob 60 40 80\nbobby 20 20 0\n")) << hooks;
  EXPECT_TRUE(contains(hooks, "pptp-connected-after:\npptpd-gone")) << hooks;

  std::string tor = section(o, "tor");
  EXPECT_TRUE(contains(tor, "status=0")) << tor;
  // The script's "sort -u" fixes the order of the two TCP ports and folds repeats.
  EXPECT_TRUE(contains(tor, "192.168.1.1:9040\n192.168.1.1:9050\n")) << tor;
  EXPECT_TRUE(contains(tor, "192.168.1.1:5353\n")) << tor;
  // The first count is of nat rules leading to port 9040, the second of filter rules for port
  // 9001. A restart that added its rules without removing the old ones would give 2.
  EXPECT_TRUE(contains(tor, "restart=0\n1\n1\n")) << "one copy of each rule after a restart: " << tor;

  std::string px = section(o, "privoxy");
  // The first status and the page come from the explicit proxy request, the second status from the
  // start with the transparent mode on.
  EXPECT_TRUE(contains(px, "status=0\nisp-page\nstatus=0\n")) << px;
  EXPECT_TRUE(contains(px, "web-log:\n10.99.0.1 \n192.168.1.3 \n")) << "through privoxy, then excluded: " << px;
  EXPECT_TRUE(contains(px, "\n1\n1\n0\n")) << "one rule, still one after a second start, none after the stop: " << px;

  std::string ch = section(o, "chilli");
  // The start turns chilli_enable from 0 to 1 because hotss_enable is set, and chilli_def_enable
  // holds the earlier 0. The SSID is built from the operator op42 and the location 7. The key
  // differs from run to run as far as this test knows, so only its length is compared.
  EXPECT_TRUE(contains(ch, "status=0\nenable=1 def=0 ssid=HotSpotService-op42_7\nkey-len=12\n")) << ch;
  // Counted after two starts, with the web log emptied before the first.
  EXPECT_TRUE(contains(ch, "registrations=1\n")) << "a stored key: no second registration: " << ch;
  // The MAC is wl0_hwaddr with dashes in place of the colons. The script replaces the key's value
  // by KEY so that the line can be compared.
  EXPECT_TRUE(contains(ch, "GET /up.php?mac=00-11-22-33-44-55&operator=op42&location=7&remotekey=KEY\n")) << ch;
  EXPECT_TRUE(contains(ch, "/var/run/chilli1 --statedir=/var/run/chilli1 --pidfile=/var/run/chilli1/chilli.pid -c "
                           "/tmp/chilli/hotss.conf\n"))
      << ch;
  EXPECT_TRUE(contains(ch, "700 /tmp/chilli\n600 /tmp/chilli/hotss.conf\n700 /tmp/chilli/ip-up.sh\n")) << ch;
  // The lines are sorted as text, so this checks which rules exist and that none is doubled, not
  // their order within a chain.
  EXPECT_TRUE(contains(ch, "-A FORWARD -i tun0 -j ACCEPT\n-A FORWARD -o tun0 -j ACCEPT\n"
                           "-A INPUT ! -s 192.168.182.0/24 -i wlan9 -j DROP\n-A INPUT -i tun0 -j ACCEPT\n"))
      << "one copy of each after two up-scripts: " << ch;
  EXPECT_TRUE(contains(ch, "-A POSTROUTING -s 192.168.182.0/24 -o eth0 -j SNAT --to-source 10.99.0.1\n")) << ch;
  // A single down-script must clear the filter and nat rules even though the up-script ran twice.
  EXPECT_TRUE(contains(ch, "left=0\n")) << ch;
  EXPECT_TRUE(contains(ch, "off-enable=0\nchilli-gone\n")) << ch;
  // The leading 0 counts the od lines that show a carriage return in the stored setting. Of the
  // list "guest=pw1 bad" only the entry with a "=" reaches the user file, and the hotss.conf of
  // the earlier mode is gone.
  EXPECT_TRUE(contains(ch, "\n0\n600 /tmp/chilli/chilli.conf\n600 /tmp/chilli/fonusers.local\nguest:pw1\nno-hotss-conf\n"))
      << "carriage returns cleaned and stored back: " << ch;
  EXPECT_TRUE(contains(ch, "-c /tmp/chilli/chilli.conf\n")) << ch;

  std::string rad = section(o, "radius");
  EXPECT_TRUE(contains(rad, "status=0")) << rad;
  EXPECT_TRUE(contains(rad, "have-cert")) << rad;
  EXPECT_TRUE(contains(rad, "\n1\n")) << "the passphrase in the eap module: " << rad;
  EXPECT_TRUE(contains(rad, "Received Access-Accept")) << rad;
  // The user's row holds 1024 and 512. The WISPr attribute carries 1024 x 1024 = 1048576, while
  // the RP one below carries its 512 unchanged.
  EXPECT_TRUE(contains(rad, "WISPr-Bandwidth-Max-Down = 1048576")) << rad;
  EXPECT_TRUE(contains(rad, "RP-Upstream-Speed-Limit = 512")) << rad;
  size_t rejects = 0;
  // Stepping at by one moves the search past the match just found; without it the loop would find
  // the same one forever.
  for (size_t at = 0; (at = rad.find("Received Access-Reject", at)) != std::string::npos; ++at) ++rejects;
  EXPECT_EQ(rejects, 2u) << "wrong password and expired user: " << rad;
  EXPECT_TRUE(contains(rad, "No reply")) << "unlisted client: " << rad;
  // With radius_enabled=0 the "start" operation leaves no daemon running. pidof can look for
  // "radiusd" because the script links Debian's freeradius under that name.
  EXPECT_TRUE(contains(rad, "radiusd-gone")) << rad;
}
}  // namespace
