# Inside the sandbox with the firewall lab (--setup fwlab): a real OpenVPN
# server on the ISP's side (a copy of the daemon named isp-openvpn, so the
# router's stop of "openvpn" leaves it alone) pushing the default route and
# a DNS server; the program starts the client on the router. The LAN host
# sends UDP to 10.200.0.1, an address of the ISP's namespace reached by the
# router's default route; the ISP counts what arrives on its WAN link
# (wan0) and what arrives through the tunnel (tun8).
set -u
PKI=$1
"$PKI" /tmp/pki >/dev/null
k=/tmp/pki
echo 1 >/proc/sys/net/ipv4/ip_forward
ip route add default via 10.99.0.2
ip -n fwisp addr add 10.200.0.1/32 dev lo
ip -n fwclient addr add 192.168.1.101/24 dev cl0
cp /usr/sbin/openvpn /tmp/isp-openvpn
ip netns exec fwisp /tmp/isp-openvpn --server 10.9.0.0 255.255.255.0 --topology subnet --dev tun8 --proto udp \
  --port 1194 --ca $k/ca.crt --cert $k/server.crt --key $k/server.key --dh $k/dh.pem --cipher AES-256-GCM \
  --auth SHA256 --keepalive 10 60 --push "redirect-gateway def1" --push "dhcp-option DNS 10.9.0.1" \
  --log /tmp/isp-vpn.log &
isp_pid=$!
ip netns exec fwisp iptables -A INPUT -i wan0 -p udp --dport 9999
ip netns exec fwisp iptables -A INPUT -i tun8 -p udp --dport 9999

service defaults start >/dev/null 2>&1
for kv in openvpncl_enable=1 openvpncl_remoteip=10.99.0.2 openvpncl_remoteport=1194 openvpncl_proto=udp \
  openvpncl_tuntap=tun openvpncl_cipher=AES-256-GCM openvpncl_auth=SHA256 openvpncl_lzo=off openvpncl_scramble=off \
  openvpncl_tls_btn=3 openvpncl_tlscip=0 openvpncl_mtu=0 openvpncl_nat=1 openvpncl_killswitch=1 openvpncl_spbr=0 \
  openvpncl_certtype=1 openvpncl_fw=1 wan_ifname=eth0 wan_proto=static wan_ipaddr=10.99.0.1 \
  wan_netmask=255.255.255.0 wan_gateway=10.99.0.2 wan_dns=10.99.0.53 lan_ifname=br0 lan_ipaddr=192.168.1.1 \
  lan_netmask=255.255.255.0 use_crypto=0; do nvram set "$kv"; done
nvram set openvpncl_ca="$(cat $k/ca.crt)"
nvram set openvpncl_client="$(cat $k/client.crt)"
nvram set openvpncl_key="$(cat $k/client.key)"
printf 'nameserver 10.99.0.53\n' >/tmp/resolv.dnsmasq

# send SOURCE...: one datagram from each LAN source, then what the ISP
# counted since the last call: "wan N tun N".
send() {
  ip netns exec fwisp iptables -Z INPUT
  for s in "$@"; do
    echo x | ip netns exec fwclient socat -u - UDP4-SENDTO:10.200.0.1:9999,bind="$s" 2>/dev/null
  done
  sleep 0.3
  ip netns exec fwisp iptables -nvxL INPUT | awk '$3 == "17" || $3 == "udp" {printf "%s %s ", ($5 == "wan0" ? "wan" : "tun"), $1} END {print ""}'
}
up() { # waits for the tunnel's address on the router
  for _ in $(seq 100); do
    ip -4 -o addr show tun1 2>/dev/null | grep -q 10.9.0 && { echo "tunnel up"; sleep 0.3; return; }
    sleep 0.1
  done
  echo "tunnel not up"
}
down() { # the client daemon dies (killed by its pid), the tunnel goes
  local p
  p=$(pidof openvpn)
  kill "$p"
  while kill -0 "$p" 2>/dev/null; do sleep 0.05; done
  echo "client killed"
}

echo "=== general"
service openvpn start; echo "start $?"
up
stat -c '%a %n' /tmp/openvpncl/client.key /tmp/openvpncl/openvpn.conf /tmp/openvpncl/route-up.sh /tmp/openvpncl_fw.sh
echo "dns $(cat /tmp/resolv.dnsmasq) get_dns $(nvram get openvpn_get_dns)"
echo "up: $(send 192.168.1.100)"
down
echo "down: $(send 192.168.1.100)"
echo "dns $(cat /tmp/resolv.dnsmasq)"
service firewall start >/dev/null 2>&1
echo "rebuilt: $(send 192.168.1.100)"
service openvpn stop >/dev/null; echo "stopped"
echo "dns $(cat /tmp/resolv.dnsmasq) get_dns $(nvram get openvpn_get_dns || echo unset)"
echo "after stop: $(send 192.168.1.100)"

echo "=== mode1"
nvram set openvpncl_spbr=1
nvram set openvpncl_route=192.168.1.100
service openvpn start; echo "start $?"
up
ip rule show | grep -c 'from 192.168.1.100 lookup 10' | sed 's/^/rules /'
echo "listed up: $(send 192.168.1.100)"
echo "unlisted up: $(send 192.168.1.101)"
down
echo "listed down: $(send 192.168.1.100)"
echo "unlisted down: $(send 192.168.1.101)"
ip route show table 10 | grep -c '^prohibit default' | sed 's/^/prohibit /'
service openvpn stop >/dev/null; echo "stopped"
ip rule show | grep -c 'lookup 10' | sed 's/^/rules /'

echo "=== mode2"
nvram set openvpncl_spbr=2
nvram set openvpncl_route=192.168.1.101
service openvpn start; echo "start $?"
up
echo "listed up: $(send 192.168.1.101)"
echo "unlisted up: $(send 192.168.1.100)"
down
echo "listed down: $(send 192.168.1.101)"
echo "unlisted down: $(send 192.168.1.100)"
service openvpn stop >/dev/null; echo "stopped"
iptables -S FORWARD | grep -c -- '-o eth0 -j DROP$\|vpn-pbr' | sed 's/^/left /'
iptables -nL vpn-pbr >/dev/null 2>&1 && echo "chain left" || echo "no chain"

kill "$isp_pid"
wait "$isp_pid" 2>/dev/null
exit 0
