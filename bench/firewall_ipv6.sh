#!/usr/bin/env bash
# IPv6 firewall start costs, in one sandbox run with the firewall lab (a
# fresh network namespace: the host is never touched): the programs one
# "service firewall start" runs with IPv6 on, from the trace (the IPv6
# tables are one ip6tables-restore, not one ip6tables run per rule), and
# the time that one load takes against the time the same rules take as
# single ip6tables runs. It reports figures; it never fails because of one.
#
#   bench/firewall_ipv6.sh [SERVICE_BINARY]     (default: build/release/service)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$repo/build/release/service}
[ -x "$bin" ] || { echo "firewall_ipv6.sh: $bin is missing; build first" >&2; exit 2; }
out=$(mktemp -d "$repo/build/fw6-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT

"$repo/tests/sandbox/run" --bin "$bin" --setup fwlab --out "$out" -- bash -c '
  set -euo pipefail
  D=$1
  . $D/lab_steps.sh
  load_settings $D/basic.nvram
  nvram set ipv6_enable=1 >/dev/null
  service firewall start >/dev/null 2>&1 || true
  : >/sandbox/trace
  service firewall start >/dev/null 2>&1 || true
  echo "procs $(grep -c . /sandbox/trace)"
  echo "ip6tables $(grep -c "^ip6tables " /sandbox/trace || true)"
  echo "ip6restore $(grep -c "^ip6tables-restore" /sandbox/trace || true)"
  ip6tables-save -t filter | grep "^-A" >/run/rules6
  echo "rules $(wc -l </run/rules6)"
  ip6tables-save -t filter | grep -v "^#" >/run/table6
  ms() { echo $(( ($2 - $1) / 1000 )); }
  t0=$(date +%s%N); for i in 1 2 3 4 5; do ip6tables-restore /run/table6; done; t1=$(date +%s%N)
  echo "restore_us $(( $(ms $t0 $t1) / 5 ))"
  t0=$(date +%s%N)
  ip6tables -F; while read -r line; do eval "ip6tables $line"; done </run/rules6
  t1=$(date +%s%N)
  echo "single_us $(ms $t0 $t1)"
' bash "$repo/tests/data/firewall" >"$out/figures"

awk '
  $1 == "procs" { printf "programs run by one firewall start with IPv6 on: %d\n", $2 }
  $1 == "ip6tables" { printf "  single ip6tables runs: %d\n", $2 }
  $1 == "ip6restore" { printf "  ip6tables-restore runs: %d\n", $2 }
  $1 == "rules" { printf "IPv6 filter rules: %d\n", $2 }
  $1 == "restore_us" { printf "one ip6tables-restore of the table: %.1f ms\n", $2 / 1000 }
  $1 == "single_us" { printf "the same rules as single ip6tables runs: %.1f ms\n", $2 / 1000 }
' "$out/figures"
