#!/bin/bash
# A small two-namespace lab for the firewall tests (--setup fwlab).
#
# The sandbox's own network namespace is the router:
#   eth0 (WAN) 10.99.0.1/24  <-> wan0 in namespace "fwisp"    10.99.0.2/24
#   br0 (LAN) 192.168.1.1/24 with eth1 <-> cl0 in "fwclient"  192.168.1.100/24
# The client's default route is the router; the ISP has no route back to
# 192.168.1.0/24, so LAN traffic reaches it only when the router translates
# it. Web servers (busybox httpd): the router on port 80 (its LAN service),
# the ISP on port 8000. Everything lives in the sandbox and ends with it.
set -euo pipefail
www=/run/fwlab/www
mkdir -p "$www"
echo router >"$www/index.html"
mkdir -p "$www/isp"
echo isp >"$www/isp/index.html"

ip netns add fwisp
ip netns add fwclient
ip link add eth0 type veth peer name wan0 netns fwisp
ip link add eth1 type veth peer name cl0 netns fwclient
ip link add br0 type bridge
ip link set eth1 master br0
ip addr add 10.99.0.1/24 dev eth0
ip addr add 192.168.1.1/24 dev br0
ip link set eth0 up
ip link set eth1 up
ip link set br0 up
ip -n fwisp addr add 10.99.0.2/24 dev wan0
ip -n fwisp link set wan0 up
ip -n fwisp link set lo up
ip -n fwclient addr add 192.168.1.100/24 dev cl0
ip -n fwclient link set cl0 up
ip -n fwclient link set lo up
ip -n fwclient route add default via 192.168.1.1

# The servers run in the foreground of their own background job; their
# pids are kept so a test can find them.
busybox httpd -f -p 80 -h "$www" &
echo $! >/run/fwlab/router-httpd.pid
ip netns exec fwisp busybox httpd -f -p 8000 -h "$www/isp" &
echo $! >/run/fwlab/isp-httpd.pid
for _ in {1..200}; do
  ss -Hltn 'sport = :80' | grep -q . && ip netns exec fwisp ss -Hltn 'sport = :8000' | grep -q . && exit 0
  sleep 0.01
done
echo "fwlab: the web servers did not start" >&2
exit 1
