#!/bin/bash
# The LAN side for the DNS and DHCP server: the bridge br0 with the router's
# LAN address, and a LAN client in the namespace "lanclient" whose eth0
# (MAC 02:00:00:00:00:42) hangs on the bridge through the veth end lanp0.
# The router image's fixed files the server reads go into /etc.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data="$here/../../data/golden/dns/etc"

ip link add br0 type bridge
ip link set br0 address 02:00:00:00:00:01
ip addr add 192.168.1.1/24 dev br0
ip link set br0 up

ip netns add lanclient
ip link add lanp0 type veth peer name eth0 netns lanclient
ip link set lanp0 master br0
ip link set lanp0 up
ip -n lanclient link set lo up
ip -n lanclient link set eth0 address 02:00:00:00:00:42
ip -n lanclient link set eth0 up

cp "$data/rfc6761.conf" /etc/rfc6761.conf
# The recursive resolver's root hints and trust anchor, from the distribution.
mkdir -p /etc/unbound
cp /usr/share/dns/root.hints /etc/unbound/named.cache
cp /usr/share/dns/root.key /etc/unbound/root.key
# The client's DHCP event script: each event and its lease as one line.
cat > /tmp/udhcpc-event.sh <<'SCRIPT'
#!/bin/sh
echo "$1 ip=$ip lease=$lease hostname=$hostname router=$router dns=$dns" >> /tmp/udhcpc-events
[ "$1" = bound ] && ip addr add "$ip/${mask:-24}" dev "$interface"
exit 0
SCRIPT
chmod 0755 /tmp/udhcpc-event.sh
echo dnslan > /sandbox/setup.log
