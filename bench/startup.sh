#!/usr/bin/env bash
# Whole-run start-up cost, measured by one hyperfine run on this machine:
#   (a) a do-nothing dynamically linked C program (the floor for any process),
#   (b) "service sshd start" on its skip path: the dependency settings are
#       unchanged since the recorded state and a process named "dropbear"
#       is alive, so the dispatcher looks and does nothing,
#   (c) "nvram get lan_ipaddr" from a fresh process on a 3,000-key store.
# Prints each mean and the ratios b/a and c/a (the aim is at most 2x). It
# reports figures; it never fails because of one.
#
#   bench/startup.sh [BUILD_DIR]      (default: build/bench; built already)
#
# Everything it makes stays in BUILD_DIR/startup: the store
# (NVRAM_LIVE_DIR/NVRAM_FLASH_DIR), the do-nothing program and the stand-in
# "dropbear" (a copy of sleep), which is ended by its id on exit.
# BENCH_RUNS and BENCH_WARMUP override the run counts.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build/bench}" && pwd)
runs=${BENCH_RUNS:-1000}
warmup=${BENCH_WARMUP:-100}
service=$build/service
fill=$build/bench/bench_fill_store
for f in "$service" "$fill"; do
  [ -x "$f" ] || { echo "startup.sh: $f is missing; build the bench preset first" >&2; exit 2; }
done
command -v hyperfine >/dev/null || { echo "startup.sh: hyperfine is not installed" >&2; exit 2; }
case $build in *[[:space:]]*) echo "startup.sh: the build path must not hold spaces" >&2; exit 2 ;; esac

work=${BENCH_WORK:-$build/startup}
rm -rf "$work"
mkdir -p "$work/live" "$work/flash" "$work/bin"
chmod 0700 "$work/live"  # the store uses only a private live directory
export NVRAM_LIVE_DIR=$work/live NVRAM_FLASH_DIR=$work/flash
unset SERVICE_TRACE

# (a) the floor
printf 'int main(void) { return 0; }\n' >"$work/noop.c"
cc -O2 -o "$work/noop" "$work/noop.c"

# The program acts as the nvram command when started under that name.
ln -s "$service" "$work/bin/nvram"

# A live process named "dropbear": a copy of sleep, ended by its id.
cp -L /bin/sleep "$work/dropbear"
"$work/dropbear" 86400 &
dropbear_pid=$!
trap 'kill "$dropbear_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ "$(cat "/proc/$dropbear_pid/comm" 2>/dev/null)" = dropbear ] && break
  sleep 0.1
done

# The store, the recorded state of sshd's dependency list and the check that
# its process is seen, all through the store's and the process table's own
# calls: "service sshd start" is run only once they say it will skip.
names=("a noop")
cmds=("$work/noop")
fill_status=0
"$fill" sshd || fill_status=$?
[ "$fill_status" -eq 1 ] && exit 1
if [ "$fill_status" -ne 0 ]; then
  echo "startup.sh: sshd is not on its skip path; (b) not measured" >&2
elif "$service" sshd start >/dev/null 2>&1; then
  names+=("b service sshd start (skip)")
  cmds+=("$service sshd start")
else
  echo "startup.sh: 'service sshd start' exited with status $?; (b) not measured" >&2
fi
got=$("$work/bin/nvram" get lan_ipaddr 2>/dev/null || true)
if [ "$got" = "192.168.1.1" ]; then
  names+=("c nvram get lan_ipaddr")
  cmds+=("$work/bin/nvram get lan_ipaddr")
else
  echo "startup.sh: 'nvram get lan_ipaddr' printed '$got', not 192.168.1.1; (c) not measured" >&2
fi

args=()
for i in "${!cmds[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
# -N: no shell in between, so each figure is one exec of the program.
hyperfine -N --warmup "$warmup" --runs "$runs" --style basic \
  --export-json "$work/startup.json" --export-csv "$work/startup.csv" "${args[@]}"

echo
echo "start-up figures (mean +- stddev, median; $runs runs after $warmup warm-up runs):"
if command -v python3 >/dev/null; then
  python3 - "$work/startup.json" <<'EOF'
import json, sys
res = json.load(open(sys.argv[1]))["results"]
for r in res:
    print("  %-30s %8.1f us +- %6.1f us, median %8.1f us" %
          (r["command"], r["mean"] * 1e6, r["stddev"] * 1e6, r["median"] * 1e6))
base = res[0]["mean"]
for r in res[1:]:
    print("  ratio %s/a %10.2fx   (aim: at most 2x)" % (r["command"].split()[0], r["mean"] / base))
EOF
else
  # No python3 (a bare machine): the same from hyperfine's CSV. The names
  # hold no commas, so a plain split is exact.
  awk -F, 'NR == 1 { next }
    { printf "  %-30s %8.1f us +- %6.1f us, median %8.1f us\n", $1, $2 * 1e6, $3 * 1e6, $4 * 1e6
      n++; name[n] = $1; mean[n] = $2 }
    END { for (i = 2; i <= n; i++) {
            split(name[i], w, " ")
            printf "  ratio %s/a %10.2fx   (aim: at most 2x)\n", w[1], mean[i] / mean[1] } }' \
    "$work/startup.csv"
fi
