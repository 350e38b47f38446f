# Inside the sandbox with the firewall lab (--setup fwlab): the program
# starts the OpenVPN server in the router's namespace, a real openvpn
# client in the ISP's namespace connects to the WAN address. Routed: the
# client pings the LAN host through the pushed LAN route, the route script
# set "dnsmasq_addifvpn" and the MASQUERADE rule, which a firewall rebuild
# keeps. User and password: the right pair connects, a wrong one is
# refused. Bridged: tap2 joins br0, the DHCP and multicast drops are in
# ebtables' nat table (Debian's nft ebtables) until the stop.
# "openvpn_onwan" picks which wrapper service starts and stops it.
set -u
PKI=$1
"$PKI" /tmp/pki >/dev/null
k=/tmp/pki
echo 1 >/proc/sys/net/ipv4/ip_forward
service defaults start >/dev/null 2>&1
for kv in openvpn_enable=1 openvpn_onwan=0 openvpn_switch=1 openvpn_port=1194 openvpn_proto=udp openvpn_tuntap=tun \
  openvpn_net=10.8.0.0 openvpn_tunmask=255.255.255.0 openvpn_auth=SHA256 openvpn_cipher=AES-256-GCM openvpn_lzo=off \
  openvpn_scramble=off openvpn_tls_btn=3 openvpn_redirgate=2 lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 \
  lan_ifname=br0 openvpn_allowcnwan=1 wan_ifname=eth0 wan_proto=static wan_ipaddr=10.99.0.1 wan_netmask=255.255.255.0 \
  wan_gateway=10.99.0.2 openvpn_dh_btn=0 openvpn_mtu=0 openvpn_tlscip=0 use_crypto=0; do nvram set "$kv"; done
nvram set openvpn_ca="$(cat $k/ca.crt)"
nvram set openvpn_crt="$(cat $k/server.crt)"
nvram set openvpn_key="$(cat $k/server.key)"
nvram set openvpn_dh="$(cat $k/dh.pem)"

# client NAME [EXTRA OPTIONS]: a client in the ISP's namespace; prints
# its address on tun9 once it has one (or "none"), and its log's verdict.
client() {
  local n=$1
  shift
  ip netns exec fwisp openvpn --client --dev tun9 --dev-type "${DEVTYPE:-tun}" --proto udp --remote 10.99.0.1 1194 \
    --ca $k/ca.crt --cert $k/client.crt --key $k/client.key --remote-cert-tls server --cipher AES-256-GCM \
    --auth SHA256 --nobind --log /tmp/client-$n.log "$@" &
  echo $! >/tmp/client-$n.pid
  local a=none
  for _ in $(seq 150); do
    a=$(ip -n fwisp -4 -o addr show tun9 2>/dev/null | awk '{print $4}')
    [ -n "$a" ] && break
    grep -qs AUTH_FAILED /tmp/client-$n.log && break
    sleep 0.1
  done
  # The pool's choice of host is the daemon's: the network is what counts.
  echo "address $(echo "${a:-none}" | sed -E 's/\.[0-9]+\//.x\//')"
  sleep 0.2; grep -os AUTH_FAILED /tmp/client-$n.log | head -1
}
# The LAN host answers a ping through the tunnel (three tries).
ping_lan() {
  for _ in 1 2 3; do
    ip netns exec fwisp busybox ping -c1 -W2 192.168.1.100 >/dev/null && { echo "ping lan ok"; return; }
  done
  echo "ping lan failed"
}
client_stop() {
  kill "$(cat /tmp/client-$1.pid)" 2>/dev/null
  while kill -0 "$(cat /tmp/client-$1.pid)" 2>/dev/null; do sleep 0.05; done
}

echo "=== routed"
service openvpnserversys start; echo "start $?"
# The daemon forks away from its starter: give the process table a moment.
for i in $(seq 50); do pidof openvpnserver >/dev/null && break; sleep 0.1; done
echo "process $(cat /proc/"$(pidof openvpnserver)"/comm)"
echo "link $(readlink /tmp/openvpnserver)"
stat -c '%a %n' /tmp/openvpn/key.pem /tmp/openvpn/openvpn.conf /tmp/openvpn/route-up.sh
client routed
ping_lan
echo "addifvpn $(nvram get dnsmasq_addifvpn)"
iptables-save -t nat | grep -c -- '-A POSTROUTING -s 10.8.0.0/24 -o eth0 -j MASQUERADE' | sed 's/^/masquerade /'
service firewall start >/dev/null 2>&1
iptables-save -t nat | grep -c -- '-A POSTROUTING -s 10.8.0.0/24 -o eth0 -j MASQUERADE' | sed 's/^/after rebuild /'
client_stop routed

echo "=== userpass"
nvram set openvpn_enuserpass=1
nvram set openvpn_userpassnum=2
nvram set 'openvpn_userpass=alice=s3cr*t bob=pw'
service openvpnserversys start; echo "start $?"
stat -c '%a %n' /tmp/openvpn/openvpn-auth /tmp/openvpn/quickAuth.sh
printf 'alice\ns3cr*t\n' >/tmp/right; printf 'alice\ns3crXt\n' >/tmp/wrong
client right --auth-user-pass /tmp/right --auth-retry none
client_stop right
client wrong --auth-user-pass /tmp/wrong --auth-retry none
client_stop wrong
nvram set openvpn_enuserpass=0

echo "=== bridged"
nvram set openvpn_tuntap=tap set openvpn_redirgate=0
nvram set openvpn_dhcpbl=1 set openvpn_blockmulticast=1
nvram set openvpn_gateway=192.168.1.1 set openvpn_mask=255.255.255.0
nvram set openvpn_startip=192.168.1.200
nvram set openvpn_endip=192.168.1.220
service openvpnserversys start; echo "start $?"
sleep 0.3
ip -o link show master br0 | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' '; echo
ebtables -t nat -L | grep -c -- 'tap2.*-j DROP' | sed 's/^/ebtables drops /'
DEVTYPE=tap client bridged
ping_lan
client_stop bridged

echo "=== onwan"
nvram set openvpn_onwan=1
service openvpnserversys stop; pidof openvpnserver >/dev/null && echo "sys stop: still runs"
service openvpnserverwan stop; pidof openvpnserver >/dev/null || echo "wan stop: stopped"
service openvpnserversys start; pidof openvpnserver >/dev/null || echo "sys start: nothing"
service openvpnserverwan start; pidof openvpnserver >/dev/null && echo "wan start: runs"

echo "=== stop"
service openvpnserverwan stop; echo "stop $?"
pidof openvpnserver || echo "no server"
ebtables -t nat -L | grep -c -- 'tap2.*-j DROP' | sed 's/^/ebtables drops /'
ls /tmp/openvpn
