#!/usr/bin/env bash
# Radio set-up costs, in one sandbox run with the sandbox board's ports and
# its two fake radios (set-ups ports and radios): the programs one
# "service configurewifi start" runs, from the trace, for one radio without
# virtual interfaces (the second radio disabled) and for two radios with
# two virtual interfaces each, how many of them are a shell, and hyperfine's
# wall time of each. It reports figures; it never fails because of one.
#
#   bench/radios_bench.sh [SERVICE_BINARY]     (default: build/release/service)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$repo/build/release/service}
[ -x "$bin" ] || { echo "radios_bench.sh: $bin is missing; build first" >&2; exit 2; }
out=$(mktemp -d "$repo/build/radios-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT

"$repo/tests/sandbox/run" --bin "$bin" --setup ports --setup radios --out "$out" -- bash -c '
  set -euo pipefail
  service defaults start >/dev/null
  nvram set lan_ifnames=eth1 >/dev/null
  service lan start >/dev/null 2>&1
  one() {
    service configurewifi start >/dev/null 2>&1
    : >/sandbox/trace
    service configurewifi start >/dev/null 2>&1
    runs=$(grep -vc "^op " /sandbox/trace || true)
    shells=$(grep -cE "^(/bin/)?(ba)?sh " /sandbox/trace || true)
    echo "$1: $runs programs run, $shells shells"
    hyperfine -N --warmup 2 --runs 20 --export-json /tmp/h.json "service configurewifi start" >/dev/null 2>&1 &&
      python3 -c "import json; r=json.load(open(\"/tmp/h.json\"))[\"results\"][0]; print(\"  wall: mean %.1f ms, sd %.1f ms\" % (r[\"mean\"]*1000, r[\"stddev\"]*1000))"
  }
  nvram set wlan1_net_mode=disabled >/dev/null
  one "1 radio, no vifs"
  nvram set wlan1_net_mode=mixed set "wlan0_vifs=wlan0.1 wlan0.2" set "wlan1_vifs=wlan1.1 wlan1.2" >/dev/null
  one "2 radios, 4 vifs"
'
