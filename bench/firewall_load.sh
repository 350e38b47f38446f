#!/usr/bin/env bash
# Ruleset generation against loading, side by side in one run: the
# in-process generation time of the large configuration's ruleset
# (bench_firewall, tests/data/firewall/large.nvram) and the time the real
# iptables-restore takes to load the same text, both inside one sandbox run
# (a fresh network namespace: the host's tables are never touched). Prints both means and the ratio (the aim is
# generation under 10% of the load). It reports figures; it never fails
# because of one.
#
#   bench/firewall_load.sh [BUILD_DIR]     (default: build/bench; built already)
#
# BENCH_LOADS overrides the number of loads (default 20).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build/bench}" && pwd)
loads=${BENCH_LOADS:-20}
bench=$build/bench/bench_firewall
[ -x "$bench" ] || { echo "firewall_load.sh: $bench is missing; build the bench preset first" >&2; exit 2; }
[[ $loads =~ ^[1-9][0-9]*$ ]] || { echo "firewall_load.sh: BENCH_LOADS must be a positive number" >&2; exit 2; }
case $build in *[[:space:]]*) echo "firewall_load.sh: the build path must not hold spaces" >&2; exit 2 ;; esac

work=$build/firewall-load
rm -rf "$work"
mkdir -p "$work"

# One sandbox run holds both sides: the generator's log lines go to the
# sandbox's own syslog and the loads to its own network namespace.
sandbox_opts=()
[ -x "$build/service" ] && sandbox_opts=(--bin "$build/service")
"$repo/tests/sandbox/run" "${sandbox_opts[@]}" --out "$work" -- bash -c '
  set -euo pipefail
  bench=$1 loads=$2 rules=/sandbox/large.ipt
  "$bench" --write "$rules"
  echo "lines $(wc -l <"$rules") $(wc -c <"$rules")"
  # Generation: the mean real time of one build, in microseconds.
  "$bench" --benchmark_format=csv --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
    awk -F, "\$1 ~ /_mean\"?\$/ { print \"gen\", \$3 }"
  # Loading: each load replaces the three tables, as the firewall start does.
  iptables-restore "$rules"
  total=0
  for ((i = 0; i < loads; i++)); do
    t0=$(date +%s%N); iptables-restore "$rules"; t1=$(date +%s%N)
    total=$((total + (t1 - t0) / 1000))
  done
  echo "load $((total / loads))"' bash "$bench" "$loads" >"$work/figures"

awk '
  $1 == "lines" { printf "ruleset: %d lines, %d bytes\n", $2, $3 }
  $1 == "gen" { g = $2 }
  $1 == "load" { l = $2 }
  END {
    printf "generation: %.1f us (mean of 5 benchmark repetitions)\n", g
    printf "iptables-restore load: %.1f us (mean of the loads)\n", l
    printf "generation / load: %.2f%% (aim: under 10%%)\n", 100 * g / l
  }' "$work/figures"
