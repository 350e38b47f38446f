#!/bin/bash
# The sandbox board's two wired ports: eth0 (WAN) and eth1 (LAN), each a
# veth device whose peer (eth0-peer, eth1-peer) stays in this namespace, up.
# The ports get fixed MACs so runs compare the same addresses:
#   eth0 02:5e:00:00:00:01, eth1 02:5e:00:00:00:02
# The VLAN and bonding tools become stand-ins that make their interfaces as
# veth devices (stubs/l2-standin).
set -e
mac=(02:5e:00:00:00:01 02:5e:00:00:00:02)
for i in 0 1; do
  ip link add "eth$i" address "${mac[$i]}" type veth peer name "eth$i-peer"
  ip link set "eth$i-peer" up
done
stubs=${SANDBOX_STUBS:-/run/sandbox/stubs}
src=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../stubs/l2-standin
for n in vconfig insmod rmmod ifenslave; do
  install -m 0755 "$src" "$stubs/$n"
done
