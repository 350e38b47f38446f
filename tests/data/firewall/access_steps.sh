# The access-restriction and IPv6 checks in the firewall lab, one sandbox
# run: sourced by bash after lab_steps.sh, prints "=== name" sections.

# "CODE EXIT" of one HTTP request from namespace NS to URL (HOST: an
# optional Host header); a dropped connection gives "000 28".
fetch() {
  local ns=$1 url=$2 host=${3:-}
  local args=(-s -o /dev/null -w '%{http_code}' --connect-timeout 2 -m 4)
  [ -z "$host" ] || args+=(-H "Host: $host")
  ip netns exec "$ns" curl "${args[@]}" "$url"
  echo " $?"
}
isp() { fetch fwclient http://10.99.0.2:8000/ "$@"; }

clear_groups() {
  local n k
  for n in $(seq 1 20); do
    for k in filter_rule filter_tod filter_mac_grp filter_ip_grp filter_dport_grp filter_port_grp filter_p2p_grp \
      filter_web_host filter_web_url tod; do
      nvram unset "$k$n" >/dev/null 2>&1 || true
    done
    nvram unset "tod${n}_enabled" >/dev/null 2>&1 || true
  done
}
restart() { service firewall start >/dev/null 2>&1; }
jumps() { iptables -S lan2wan | grep -c -- '-j grp_' || true; }
state() { cut -c$((2 * $1 - 1)) /tmp/.rule; }

# ---- goldens: the access fixture loaded for real --------------------------
load_settings $D/access.nvram
restart
echo '=== save'
# The timed groups' jumps follow the clock: checked below, not here.
saved | grep -v -e '-A lan2wan -j grp_3$' -e '-A lan2wan -j grp_4$'
echo '=== crontab'
cat /tmp/crontab
echo '=== modes'
stat -c %a /tmp/.rule /tmp/crontab
echo '=== telemetry'
nvram get dnsmasq_ms_telemetry
nvram get dnsmasq_ubnt_telemetry

# ---- real packets -----------------------------------------------------------
nvram unset filter_web_host2
nvram unset filter_web_url2
load_settings $D/basic.nvram
clear_groups
mac=$(ip -n fwclient link show cl0 | awk '/ether/ {print $2}')
restart
echo "=== base"
isp
echo '=== mac'
nvram set filter_rule1='$STAT:1$NAME:mac$$' >/dev/null
nvram set filter_mac_grp1="$mac" >/dev/null
restart
isp
nvram set filter_mac_grp1=02:00:00:00:00:01 >/dev/null
restart
isp
echo '=== range'
clear_groups
nvram set filter_rule1='$STAT:1$NAME:range$$' >/dev/null
nvram set filter_ip_grp1=90-110 >/dev/null
restart
isp
nvram set filter_ip_grp1='101-110 192.168.1.99' >/dev/null
restart
isp
echo '=== port'
clear_groups
nvram set filter_rule1='$STAT:1$NAME:port$$' >/dev/null
nvram set filter_dport_grp1=tcp:8000:8000 >/dev/null
restart
isp
nvram set filter_dport_grp1=tcp:8001:8010 >/dev/null
restart
isp
echo '=== host'
clear_groups
nvram set filter_rule2='$STAT:2$NAME:web$$' >/dev/null
nvram set filter_ip_grp2=100 >/dev/null
nvram set filter_web_host2='blocked.example<&nbsp;>' >/dev/null
restart
isp blocked.example
isp ok.example
echo '=== window'
clear_groups
nvram set filter_rule3='$STAT:1$NAME:window$$' >/dev/null
nvram set filter_ip_grp3=100 >/dev/null
from=$(date -d '-1 min' '+%-H:%-M')
to=$(date -d '+3 min' '+%-H:%-M')
day=$(date -d '-1 min' +%w)
nvram set filter_tod3="$from $to $day" >/dev/null
restart
echo "jumps $(jumps) state $(state 3)"
isp
/sbin/filter del 3
echo "del $? jumps $(jumps) state $(state 3)"
isp
/sbin/filter add 3
echo "add $? jumps $(jumps) state $(state 3)"
isp
/sbin/filter del 3 >/dev/null
service filtersync main
echo "sync $? jumps $(jumps) state $(state 3) marker $(nvram get tod3_enabled)"
isp
later=$(date -d '+10 min' '+%-H:%-M')
end=$(date -d '+20 min' '+%-H:%-M')
nvram set filter_tod3="$later $end $day" >/dev/null
service filtersync main
echo "sync $? jumps $(jumps) state $(state 3) marker '$(nvram get tod3_enabled)'"
isp
/sbin/filter add 0
echo "add 0: $?"
/sbin/filter add 2>&1
echo "usage: $?"
echo '=== ipv6'
clear_groups
ip addr add 2001:db8:99::1/64 dev eth0 nodad
ip -n fwisp addr add 2001:db8:99::2/64 dev wan0 nodad
ip -n fwisp route add 2001:db8:1::/64 via 2001:db8:99::1
ip addr add 2001:db8:1::1/64 dev br0 nodad
ip -n fwclient addr add 2001:db8:1::100/64 dev cl0 nodad
ip -n fwclient route add default via 2001:db8:1::1
ip netns exec fwclient busybox httpd -p 8080 -h /run/fwlab/www
nvram set ipv6_enable=1 >/dev/null
restart
ip netns exec fwisp busybox ping -6 -c 1 -W 2 2001:db8:99::1 >/dev/null 2>&1 && echo "ping answered" || echo "ping lost"
echo "router $(fetch fwisp 'http://[2001:db8:99::1]/')"
echo "client $(fetch fwisp 'http://[2001:db8:1::100]:8080/')"
echo "out $(fetch fwclient 'http://[2001:db8:99::2]:8000/')"
nvram set filter=off >/dev/null
restart
echo "off client $(fetch fwisp 'http://[2001:db8:1::100]:8080/')"
echo '=== save6'
ip6tables-save -t filter | grep -v '^#' | zero_counts

# ---- IPv6 variants, each loaded by a real start ------------------------------
# Each line: a name, then the settings over basic.nvram with IPv6 on.
variants() {
  cat <<'EOV'
log0
log1 log_enable=1 log_level=1 log_dropped=1 log_rejected=1 log_accepted=1
filter_off filter=off
wan_disabled wan_proto=disabled
remote remote_management=1 remote_mgt_ssh=1 remote_mgt_telnet=1 telnetd_enable=1 sshd_port=2222
ipv6in4_endpoint ipv6_typ=ipv6in4 ipv6_tun_end_ipv4=198.51.100.7
ipv6in4_no_endpoint ipv6_typ=ipv6in4 ipv6_tun_end_ipv4=0.0.0.0
openvpn_udp_tun openvpn_enable=1 openvpn_v6netmask=64 openvpn_proto=udp6 openvpn_port=1194 openvpn_tuntap=tun
openvpn_tcp_tap openvpn_enable=1 openvpn_v6netmask=64 openvpn_proto=tcp-server openvpn_port=443 openvpn_tuntap=tap
hostile sshd_port=22;reboot remote_mgt_ssh=1 ipv6_typ=ipv6in4 ipv6_tun_end_ipv4=1.2.3.4/0 openvpn_enable=1 openvpn_v6netmask=64 openvpn_proto=udp openvpn_port=65536 lan_ifname=br0;x
EOV
}
echo '=== variants6'
variant_keys=$(variants | tr ' ' '\n' | grep = | cut -d= -f1 | sort -u)
variants | while read -r name sets; do
  for k in $variant_keys; do nvram unset "$k" >/dev/null 2>&1 || true; done
  load_settings $D/basic.nvram
  nvram set ipv6_enable=1 >/dev/null
  for kv in $sets; do nvram set "$kv" >/dev/null; done
  service firewall start >/dev/null 2>&1
  echo "### $name $?"
  ip6tables-save -t filter | grep -v '^#' | zero_counts
  iptables -S INPUT | grep -e ' -p ipv6 ' -e ' -p 41 ' -e '^-A INPUT -s [0-9./]* -p icmp' || true
done

# ---- hostile access settings: the rest still loads -----------------------------
echo '=== hostile'
load_settings $D/access.nvram
nvram set filter_mac_grp1='00:11:22:33:44:55 -j ACCEPT' >/dev/null
nvram set filter_ip_grp1='1.2.3.4;x 50-x 10-20-30 300 192.168.1.256 20' >/dev/null
nvram set filter_dport_grp1='tcp:80:80" tcp:1:99999 tcp:-1:5 tcp:0:5 udp:7:7' >/dev/null
nvram set filter_rule2='$STAT:2$IF:br0 eth0;reboot -j$$' >/dev/null
nvram set filter_port_grp2='ftp"<&nbsp;>$NAME:003:ssh<&nbsp;>dns' >/dev/null
nvram set filter_web_host2="$(printf 'a"b<&nbsp;>c\\d<&nbsp;>%0200d<&nbsp;>ok.example<&nbsp;>')" >/dev/null
nvram set filter_tod3="$(printf '8:0 17:30 1-5\n* * * * * root /bin/sh')" >/dev/null
service firewall start >/dev/null 2>&1
echo "start $?"
iptables-save | grep -c -e 'reboot' -e '1\.2\.3\.4' -e '99999' -e '-j ACCEPT -j' -e '/bin/sh' -e '000000000' || true
iptables -S grp_1 | grep -c -e '192.168.1.20/32' -e 'dport 7 ' -e '00:11:22:33:44:55' || true
iptables -S advgrp_2 | grep -c -e 'ok.example' -e 'dport 53' || true
grep -c /bin/sh /tmp/crontab || true

# ---- a refused IPv6 load keeps the previous IPv6 ruleset ----------------------
echo '=== refused6'
load_settings $D/basic.nvram
nvram set ipv6_enable=1 >/dev/null
service firewall start >/dev/null 2>&1
ip6tables-save | grep -v '^#' | zero_counts >/run/before6
mkdir -p /run/fwbreak6
cat >/run/fwbreak6/ip6tables-restore <<'EOS'
#!/bin/bash
sed '4a -A INPUT -m nosuchmatch -j ACCEPT' | /usr/sbin/ip6tables-restore "$@"
EOS
chmod 755 /run/fwbreak6/ip6tables-restore
nvram set filter=off >/dev/null
PATH=/run/fwbreak6:$PATH service firewall start >/dev/null 2>&1
echo "start $?"
ip6tables-save | grep -v '^#' | zero_counts | cmp - /run/before6 && echo "kept"
