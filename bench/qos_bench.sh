#!/usr/bin/env bash
# Shaping start costs, in one sandbox run with the firewall lab (set-up
# fwlab: a fresh network namespace, the host is never touched):
#   - the tc batch of a router-sized client list (120 per-address entries:
#     600 client classes on each shaped device), loaded as one "tc -batch"
#     and as one tc run per line;
#   - the programs one "service qos start" runs, from the trace, for 3
#     clients and 3 services, 300 clients, 300 services.
# It reports figures; it never fails because of one.
#
#   bench/qos_bench.sh [SERVICE_BINARY]     (default: build/release/service)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$repo/build/release/service}
[ -x "$bin" ] || { echo "qos_bench.sh: $bin is missing; build first" >&2; exit 2; }
out=$(mktemp -d "$repo/build/qos-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT

"$repo/tests/sandbox/run" --bin "$bin" --setup fwlab --out "$out" -- bash -c '
  set -euo pipefail
  real=$(command -v tc)
  mkdir -p /run/tckeep
  # A tc that keeps a copy of the shaping batch it is given.
  printf "#!/bin/bash\nif [ \"\$*\" = \"-batch -\" ]; then tee /run/batch.tc | %s -batch -; exit \$?; fi\nexec %s \"\$@\"\n" "$real" "$real" >/run/tckeep/tc
  chmod 755 /run/tckeep/tc
  clients() {  # n m: n IP entries, m services
    local ips="" svcs="" i
    for ((i = 0; i < $1; i++)); do ips+="10.$((i / 250 + 1)).$((i % 250)).1 1000 2000 500 30 |"; done
    for ((i = 0; i < ${2:-3}; i++)); do svcs+="svc$i tcp $((10000 + i)):$((10000 + i)) 20 | "; done
    nvram set "svqos_ips=$ips" set "svqos_svcs=$svcs" >/dev/null
  }
  nvram set wan_proto=static set wan_ifname=eth0 set wan_ipaddr=10.99.0.1 set lan_ifname=br0 \
    set wshaper_enable=1 set wshaper_dev=WAN set wshaper_uplink=20000 set wshaper_downlink=50000 >/dev/null
  clients 120
  PATH=/run/tckeep:$PATH service qos start
  lines=$(wc -l </run/batch.tc)
  classes=$(tc class show dev eth0 | wc -l)
  devs=$(awk "{print \$4}" /run/batch.tc | sort -u | tr "\n" " ")
  wipe() { for d in $devs; do tc qdisc del dev $d root 2>/dev/null || true; tc qdisc del dev $d ingress 2>/dev/null || true; done; }
  ms() { echo $(( ($2 - $1) / 1000000 )); }
  wipe; t0=$(date +%s%N); tc -batch /run/batch.tc; t1=$(date +%s%N)
  wipe; t2=$(date +%s%N)
  while IFS= read -r l; do eval "tc $l"; done </run/batch.tc
  t3=$(date +%s%N)
  echo "batch: $lines lines, $classes classes on eth0; one tc -batch: $(ms $t0 $t1) ms; one tc per line: $(ms $t2 $t3) ms"
  # Every client gets every service rule of its own (clients x services x
  # 4 rules): the large cases grow one list at a time.
  for nm in "3 3" "300 3" "3 300"; do
    clients $nm
    set -- $nm
    n=$1 m=$2
    service qos start >/dev/null
    : >/sandbox/trace
    t0=$(date +%s%N); service qos start; t1=$(date +%s%N)
    runs=$(grep -vc "^op " /sandbox/trace || true)
    echo "start with $n clients and $m services: $runs programs run, $(ms $t0 $t1) ms"
  done
'
