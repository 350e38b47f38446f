# Steps the QoS lab tests share (sourced inside the sandbox, fwlab set-up).
lab_settings() {
  nvram set wan_proto=static set wan_ifname=eth0 set wan_ipaddr=10.99.0.1 set lan_ifname=br0 \
    set wshaper_enable=1 set wshaper_dev=WAN set wshaper_uplink=2000 set wshaper_downlink=8000 set qos_type=0 >/dev/null
}
# What shaping holds: root and ingress disciplines, classes, filters (the
# minor numbers only: handles and counters differ from run to run).
qdiscs() { tc qdisc show | awk '$2 == "htb" || $2 == "ingress" {print $2, $3, $5}' | sort; }
classes() { tc class show dev "$1" | awk '{print $3}' | sort -V | tr '\n' ' '; echo; }
level_filters() { tc filter show dev "$1" | grep -o 'pref [0-9]* bpf.*flowid 1:[0-9]*' | awk '{print $2, $NF}' | sort -n | tr '\n' ' '; echo; }
hooks() {
  for t in iptables-save ip6tables-save; do
    echo "$t $($t -t mangle | grep -c -- '-A PREROUTING -j FILTER_IN') $($t -t mangle | grep -c -- '-A POSTROUTING -j FILTER_OUT')"
  done
}
# A tc that puts a failing line in the middle of the shaping batch: the
# lines before it are made, as tc -batch does.
failing_tc() {
  local real
  real=$(command -v tc)
  mkdir -p /run/tcwrap
  cat >/run/tcwrap/tc <<EOS
#!/bin/bash
if [ "\$*" = "-batch -" ]; then
  in=\$(cat); n=\$(printf '%s\n' "\$in" | wc -l)
  { printf '%s\n' "\$in" | head -n \$((n / 2)); echo "qdisc add dev nosuchdev0 root handle 1: htb"
    printf '%s\n' "\$in" | tail -n +\$((n / 2 + 1)); } | $real -batch -
  exit \$?
fi
exec $real "\$@"
EOS
  chmod 755 /run/tcwrap/tc
}
# iperf3 in the client namespace against the ISP's servers; prints the
# received rate in kbit/s.
rate_of() { python3 -c 'import json,sys; print(int(json.load(open(sys.argv[1]))["end"]["sum_received"]["bits_per_second"] / 1000))' "$1" 2>/dev/null || echo 0; }
iperf() {  # out-file port [iperf3 options...]
  local out=$1 port=$2 try
  shift 2
  # A server still closing the last test refuses the next one ("the server
  # is busy"): a refusal is tried again, a measured rate never is.
  for try in 1 2 3; do
    ip netns exec fwclient timeout 10 iperf3 -c 10.99.0.2 -p "$port" -t 3 -J "$@" >"$out" 2>/dev/null
    grep -q '"error"' "$out" || return 0
    sleep 1
  done
}
# The router forwards and translates; a second LAN address for a free
# client; two iperf3 servers at the ISP.
traffic_lab() {
  echo 1 >/proc/sys/net/ipv4/ip_forward
  iptables -t nat -A POSTROUTING -o eth0 -j MASQUERADE
  ip -n fwclient addr add 192.168.1.101/24 dev cl0
  for p in 5201 5202; do ip netns exec fwisp iperf3 -s -D -p $p; done
  for _ in {1..100}; do
    [ "$(ip netns exec fwisp ss -Hltn 'sport >= :5201 and sport <= :5202' | wc -l)" = 2 ] && return 0
    sleep 0.05
  done
  echo "the iperf3 servers did not start" >&2
  return 1
}
