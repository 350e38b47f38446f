#!/usr/bin/env bash
# The measuring half of bench/table.sh, run inside the sandbox (never by
# hand): the program is /sbin/rc with its links, the store at its router
# paths, and whatever this starts ends with the sandbox.
#
#   table_inner.sh procs    BUILD_DIR   the skip path (a small and a host-sized
#                                       process table), nvram get, its peak RSS
#   table_inner.sh firewall BUILD_DIR   the firewall start (--setup fwlab)
#
# Figures go to /sandbox: NAME.N.json (hyperfine, round N of a pair),
# rows (one line per row: key, what, the two sides, the aim; tab-separated),
# rss (peak RSS in kB: "a N" noop, "b N" nvram get), fw-programs (the
# programs one firewall start runs), procs.NAME (the process count of a row).
set -euo pipefail
mode=$1
build=$2
runs=${BENCH_RUNS:-1000}
rounds=${BENCH_ROUNDS:-10}
warmup=${BENCH_WARMUP:-20}
out=/sandbox
noop=$build/table-noop
repo=$(cd "$(dirname "$0")/.." && pwd)
# The trace costs each run of a program a file append; the router runs
# without it.
unset SERVICE_TRACE

# pair KEY RUNS A B: hyperfine runs A and B in $rounds rounds of RUNS/$rounds
# each, their order swapped every round, so that both sides see the same
# machine; the rounds' run times are put together afterwards.
pair() {
  local key=$1 total=$2 a=$3 b=$4 per i
  per=$(((total + rounds - 1) / rounds))
  [ "$per" -ge 2 ] || per=2
  local order
  for ((i = 0; i < rounds; i++)); do
    order=(-n a "$a" -n b "$b")
    ((i % 2 == 0)) || order=(-n b "$b" -n a "$a")
    # Its warnings (outliers on a busy machine) are kept, not printed.
    hyperfine -N --style none --warmup "$warmup" --runs "$per" --export-json "$out/$key.$i.json" \
      "${order[@]}" >/dev/null 2>>"$out/hyperfine.log" || { cat "$out/hyperfine.log" >&2; exit 1; }
  done
}

row() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$out/rows"; }
procs() { local n=0 p; for p in /proc/[0-9]*; do n=$((n + 1)); done; echo "$n"; }

case $mode in
procs)
  # A live "dropbear" (a copy of sleep) with its pid file, and sshd's
  # dependency state recorded: "service sshd start" then does nothing.
  mkdir -p /tmp/bench
  cp /bin/sleep /tmp/bench/dropbear
  /tmp/bench/dropbear 86400 &
  echo $! >/var/run/dropbear.pid
  for _ in $(seq 100); do
    [ "$(cat "/proc/$(cat /var/run/dropbear.pid)/comm" 2>/dev/null)" = dropbear ] && break
    sleep 0.02
  done
  NVRAM_LIVE_DIR=/tmp/nvram NVRAM_FLASH_DIR=/nvram "$build/bench/bench_fill_store" sshd >/dev/null
  /sbin/service sshd start
  [ "$(/sbin/nvram get lan_ipaddr)" = 192.168.1.1 ]

  procs >"$out/procs.skip_small"
  pair skip_small "$runs" "$noop" "/sbin/service sshd start"
  row skip_small "service sshd start, skip path, $(cat "$out/procs.skip_small") processes" noop "service sshd start" "<= 1.3x"

  # A host-sized process table: copies of sleep up to about 190 processes.
  cp /bin/sleep /tmp/bench/filler
  fillers=()
  while [ "$(procs)" -lt 190 ]; do
    /tmp/bench/filler 86400 &
    fillers+=($!)
  done
  procs >"$out/procs.skip_large"
  pair skip_large "$runs" "$noop" "/sbin/service sshd start"
  row skip_large "service sshd start, skip path, $(cat "$out/procs.skip_large") processes" noop "service sshd start" "<= 1.5x"
  kill "${fillers[@]}"
  wait "${fillers[@]}" 2>/dev/null || true

  pair nvram_get "$runs" "$noop" "/sbin/nvram get lan_ipaddr"
  row nvram_get "nvram get, 3,000-key store" noop "nvram get lan_ipaddr" "<= 1.25x"

  # Peak RSS (the kernel's maximum resident set at exit, VmHWM), both
  # sides in turn.
  for ((i = 0; i < ${BENCH_RSS_RUNS:-100}; i++)); do
    /usr/bin/time -f "a %M" -a -o "$out/rss" "$noop"
    /usr/bin/time -f "b %M" -a -o "$out/rss" /sbin/nvram get lan_ipaddr >/dev/null
  done
  ;;
firewall)
  D=$repo/tests/data/firewall
  . "$D/lab_steps.sh"
  load_settings "$D/large.nvram"
  # The first start with no module loaded (the sandbox's list is empty)
  # names the modules; from then on all of them are listed as loaded.
  SERVICE_TRACE=/sandbox/trace /sbin/service firewall start
  sed -n 's/^insmod \([^ ]*\) => .*/\1/p' /sandbox/trace | tr - _ | sort -u |
    while read -r m; do echo "$m 16384 0 - Live 0x0000000000000000"; done >/tmp/all.modules
  export PROC_MODULES=/tmp/all.modules
  # One start with that list asks the kernel what it can do (the answers are
  # kept per module list); the start after it is the steady state counted.
  /sbin/service firewall start
  : >/sandbox/trace
  SERVICE_TRACE=/sandbox/trace /sbin/service firewall start
  grep -v '^op ' /sandbox/trace | sed 's/ => .*//' >"$out/fw-programs"
  # The ruleset the start loads, loaded alone by iptables-restore.
  cp /tmp/.ipt /tmp/bench-large.ipt
  pair firewall "${BENCH_FW_RUNS:-100}" "iptables-restore /tmp/bench-large.ipt" "/sbin/service firewall start"
  row firewall "service firewall start, large fixture, all modules loaded" \
    "iptables-restore of its ruleset" "service firewall start" "<= 1.15x"
  ;;
*)
  echo "table_inner.sh: unknown mode $mode" >&2
  exit 2
  ;;
esac
