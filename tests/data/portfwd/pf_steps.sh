# Steps of the port-forwarding lab tests, sourced by bash inside the sandbox
# with the firewall lab (--setup fwlab): the LAN host is the client
# namespace fwclient (192.168.1.100), the WAN side the namespace fwisp
# (10.99.0.2), the router's WAN address 10.99.0.1.

# Small servers on the LAN host, each answering with its own name:
# TCP 80, 6003 and 9000, UDP 53. They end with the sandbox.
lan_servers() {
  local p
  for p in 80 6003 9000; do
    ip netns exec fwclient socat -T2 TCP-LISTEN:$p,fork,reuseaddr SYSTEM:"echo lan-tcp-$p" &
  done
  ip netns exec fwclient socat -T2 UDP-RECVFROM:53,fork SYSTEM:"echo lan-udp-53" &
  for _ in {1..300}; do
    [ "$(ip netns exec fwclient ss -Hltn | grep -cE ':(80|6003|9000) ')" = 3 ] &&
      ip netns exec fwclient ss -Hlun | grep -q ':53 ' && return 0
    sleep 0.01
  done
  echo "pf lab: the LAN servers did not start" >&2
  return 1
}

# A server on the WAN side (TCP 7777) that answers with the address a
# connection comes from.
wan_peer_server() {
  ip netns exec fwisp socat -T2 TCP-LISTEN:7777,fork,reuseaddr SYSTEM:'echo "$SOCAT_PEERADDR"' &
  for _ in {1..300}; do
    ip netns exec fwisp ss -Hltn | grep -q ':7777 ' && return 0
    sleep 0.01
  done
  return 1
}

# What a TCP server at ADDR:PORT says to a connection from namespace NS
# (at most a second to connect, three to answer: the answer comes from a
# forked shell, slow on a busy machine), or "closed".
tcp_from() {
  local out
  out=$(timeout 6 ip netns exec "$1" socat -T3 - "TCP:$2:$3,connect-timeout=1" </dev/null 2>/dev/null)
  echo "${out:-closed}"
}

# What a UDP server at ADDR:PORT answers to a datagram from NS, or
# "closed". A datagram has no connection to wait for: it is sent up to
# three times, each waiting two seconds for the answer.
udp_from() {
  local out="" _
  for _ in 1 2 3; do
    out=$(echo ping | timeout 4 ip netns exec "$1" socat -T2 - "UDP:$2:$3" 2>/dev/null)
    [ -z "$out" ] || break
  done
  echo "${out:-closed}"
}

# The router's kernel sends a LAN packet that NAT loopback turns back
# towards the LAN out of the bridge port it came in on (its per-interface
# "loop" setting); this kernel has no such setting, and with bridge
# netfilter the turned packet is bridged, so the LAN port is put in hairpin
# mode instead. Without the loopback masquerade the LAN host still drops
# the packet that seems to come from itself.
kernel_loop_standin() { bridge link set dev eth1 hairpin on; }

# The address on the alias label, "none" when it is not there.
alias_addr() {
  local a
  a=$(ip -4 -o addr show label "$1" | awk '{print $4}')
  echo "${a:-none}"
}
