#!/usr/bin/env bash
# What checking dnsmasq's new configuration costs a restart, measured by one
# hyperfine run inside the sandbox (set-up dnslan: br0 and the real dnsmasq):
#   (a) "service dnsmasq restart" as it runs: "dnsmasq --test" first,
#   (b) the same restart with a do-nothing check: a stand-in "dnsmasq" first
#       on PATH that answers --test with 0 at once and execs the real dnsmasq
#       otherwise (a restart without the check, plus one tiny exec),
#   (c) the check alone: "dnsmasq --test -C /tmp/dnsmasq.conf".
# Prints each mean and a - b next to c (the check's cost inside the restart
# against the check's own process time). Figures only; it never fails
# because of one.
#
#   bench/dnsmasq_check.sh [BUILD_DIR]   (default: build/bench; built already)
#
# BENCH_RUNS and BENCH_WARMUP override the run counts. Everything it makes
# stays in the sandbox's /tmp and goes with it.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" != --inside ]; then
  build=$(cd "${1:-$repo/build/bench}" && pwd)
  [ -x "$build/service" ] || { echo "dnsmasq_check.sh: $build/service is missing; build the bench preset first" >&2; exit 2; }
  command -v hyperfine >/dev/null || { echo "dnsmasq_check.sh: hyperfine is not installed" >&2; exit 2; }
  exec "$repo/tests/sandbox/run" --bin "$build/service" --setup dnslan \
    --env BENCH_RUNS="${BENCH_RUNS:-100}" --env BENCH_WARMUP="${BENCH_WARMUP:-5}" \
    -- bash "$repo/bench/dnsmasq_check.sh" --inside
fi

runs=${BENCH_RUNS:-100}
warmup=${BENCH_WARMUP:-5}
unset SERVICE_TRACE
work=/tmp/bench-dnsmasq-check
mkdir -p "$work/bin"
real=$(command -v dnsmasq)
cat >"$work/standin.c" <<C
#include <string.h>
#include <unistd.h>
int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--test") == 0) return 0;
  execv("$real", argv);
  return 127;
}
C
cc -O2 -o "$work/bin/dnsmasq" "$work/standin.c"

service defaults start >/dev/null 2>&1
service dnsmasq start >/dev/null
hyperfine -N --warmup "$warmup" --runs "$runs" --style basic --export-json "$work/r.json" \
  -n "restart, checked" "service dnsmasq restart" \
  -n "restart, do-nothing check" "env PATH=$work/bin:$PATH service dnsmasq restart" \
  -n "check alone" "dnsmasq --test -C /tmp/dnsmasq.conf"
python3 - "$work/r.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ms = lambda name: r[name]["mean"] * 1000
a, b, c = ms("restart, checked"), ms("restart, do-nothing check"), ms("check alone")
print(f"restart with the check {a:.2f} ms, without it {b:.2f} ms: the check adds {a - b:.2f} ms; "
      f"the check alone takes {c:.2f} ms")
PY
