#!/usr/bin/env bash
# OpenVPN client start costs with policy routing, in one sandbox run with
# the firewall lab: the programs one "service openvpn start" runs (from the
# trace) with 1 and with 200 policy lines, each time over 1000 rules of
# table 10 left from before, how many of them are ip, and the wall time of
# the start and of the stop that empties table 10 again. It reports
# figures; it never fails because of one.
#
#   bench/openvpn_policy_bench.sh [SERVICE_BINARY]   (default: build/release/service)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$repo/build/release/service}
[ -x "$bin" ] || { echo "openvpn_policy_bench.sh: $bin is missing; build first" >&2; exit 2; }
out=$(mktemp -d "$repo/build/openvpn-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT

"$repo/tests/sandbox/run" --bin "$bin" --setup fwlab --out "$out" -- bash -c '
  set -u
  service defaults start >/dev/null 2>&1
  for kv in openvpncl_enable=1 openvpncl_remoteip=10.99.0.2 openvpncl_remoteport=1194 openvpncl_proto=udp \
    openvpncl_tuntap=tun openvpncl_spbr=1 openvpncl_killswitch=1 wan_ifname=eth0 wan_proto=static \
    wan_gateway=10.99.0.2 use_crypto=0; do nvram set "$kv" >/dev/null; done
  old_rules() { for i in $(seq 1000); do echo "rule add from 10.1.$((i / 250)).$((i % 250 + 1)) table 10"; done | ip -batch -; }
  wall() {
    hyperfine -i --runs 5 --prepare "$2" --export-json /tmp/h.json "$1" >/dev/null 2>&1 &&
      python3 -c "import json; r=json.load(open(\"/tmp/h.json\"))[\"results\"][0]; print(\"  %s: mean %.1f ms, sd %.1f ms\" % (\"$3\", r[\"mean\"]*1000, r[\"stddev\"]*1000))"
  }
  one() {
    nvram set openvpncl_route="$(for i in $(seq "$1"); do echo "192.168.$((i / 250 + 2)).$((i % 250 + 1))"; done)" >/dev/null
    service openvpn stop >/dev/null 2>&1
    old_rules
    : >/sandbox/trace
    service openvpn start >/dev/null 2>&1
    runs=$(grep -vc "^op " /sandbox/trace || true)
    ips=$(grep -c "^ip " /sandbox/trace || true)
    echo "$1 policy lines over 1000 old rules: $runs programs run, $ips of them ip; $(ip rule show | grep -c "lookup 10") rules now"
    wall "service openvpn start" "service openvpn stop >/dev/null 2>&1; true" "start"
    wall "service openvpn stop" "service openvpn start >/dev/null 2>&1; ip rule show | grep -q . ; true" "stop"
  }
  one 1
  one 200
'
