#!/usr/bin/env bash
# The fast-path figures in one table: each row sets a whole run of the
# program against what it is compared with, measured side by side on this
# machine (hyperfine -N: no shell in between; the runs of both sides in
# interleaved rounds, so both see the same load), with min and median of
# each side, their ratios and the aim. Then the programs one firewall start
# runs, the peak RSS of "nvram get" against the do-nothing program, and the
# stripped armhf binary against its size budget. Figures are reported,
# never asserted; other work on the machine makes them noisy.
#
#   bench/table.sh [BUILD_DIR]      (default: build/bench; built already)
#
# Everything runs inside the sandbox (tests/sandbox/run, as root): the
# store at its router paths, a stand-in "dropbear" with its pid file in
# /var/run, a host-sized process table made of sleeping copies, and the
# firewall lab for the firewall start.
#   BENCH_RUNS      runs of each side of a row (default 1000)
#   BENCH_FW_RUNS   runs of each side of the firewall row (default 100:
#                   a run takes a quarter of a second)
#   BENCH_RSS_RUNS  peak RSS samples of each side (default 100)
#   BENCH_ROUNDS    interleaved rounds a row's runs are split into (default 10)
set -euo pipefail

# The size budget of the stripped armhf program, in bytes: shaping, the dry
# run, access restrictions, IPv6, the radios, the access points and the
# administration daemons (about 438 KB); the PPP connections and mobile
# broadband (about 25 KB); the station supplicant, the radio tools and the
# site survey, whose generic netlink comes from the statically linked libnl
# (about 70 KB of the 94 KB those added); the routing daemons and relays
# (about 25 KB), USB storage and arrays (about 32 KB), the VPNs, the dial-in
# servers and portals (about 59 KB) and the file servers (SMB, FTP, DLNA,
# BitTorrent, printing: about 34 KB), the legacy radios and the listing of
# every setting (about 48 KB, packed without relocations): 865 KB. The
# exception runtime and the unwinder left out since then, the radios'
# nl80211 capabilities and the relocation-free tables added: about 853 KB. A
# subsystem that lands raises it by what it needs, said in its note;
# anything else that makes the program cross it is bloat to look at.
SIZE_BUDGET=868352

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build/bench}" && pwd)
service=$build/service
for f in "$service" "$build/bench/bench_fill_store"; do
  [ -x "$f" ] || { echo "table.sh: $f is missing; build the bench preset first" >&2; exit 2; }
done
for t in hyperfine python3 cc; do
  command -v "$t" >/dev/null || { echo "table.sh: $t is not installed" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "table.sh: /usr/bin/time (GNU time) is not installed" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "table.sh: needs root (the sandbox)" >&2; exit 2; }
case $build in *[[:space:]]*) echo "table.sh: the build path must not hold spaces" >&2; exit 2 ;; esac

work=$build/table
rm -rf "$work"
mkdir -p "$work/procs" "$work/firewall"
# The floor: a do-nothing dynamically linked C program.
printf 'int main(void) { return 0; }\n' >"$work/noop.c"
cc -O2 -o "$build/table-noop" "$work/noop.c"

pass=()
for v in BENCH_RUNS BENCH_FW_RUNS BENCH_RSS_RUNS BENCH_ROUNDS BENCH_WARMUP; do
  [ -z "${!v:-}" ] || pass+=(--env "$v=${!v}")
done
"$repo/tests/sandbox/run" --bin "$service" --out "$work/procs" "${pass[@]}" -- \
  bash "$repo/bench/table_inner.sh" procs "$build"
"$repo/tests/sandbox/run" --bin "$service" --out "$work/firewall" --setup fwlab "${pass[@]}" -- \
  bash "$repo/bench/table_inner.sh" firewall "$build"

# The stripped armhf program (the cross build, when its toolchain is here).
size=""
if command -v arm-linux-gnueabihf-g++ >/dev/null; then
  (cd "$repo" && cmake --preset armhf >/dev/null && cmake --build --preset armhf --target service -- -j4 >/dev/null)
  arm-linux-gnueabihf-strip -o "$work/service.armhf" "$repo/build/armhf/service"
  size=$(stat -c %s "$work/service.armhf")
fi

# Pages the loader writes at each start to relocate the program's data
# (one copy-on-write fault each), for the program and the do-nothing one.
relocs=$(python3 "$repo/bench/reloc_pages.py" "$service")
relocs_noop=$(python3 "$repo/bench/reloc_pages.py" "$build/table-noop")

python3 - "$work" "$size" "$SIZE_BUDGET" "$relocs" "$relocs_noop" <<'PY'
import glob, json, os, statistics, sys

work, size, budget = sys.argv[1], sys.argv[2], int(sys.argv[3])
relocs, relocs_noop = sys.argv[4], sys.argv[5]

def times(d, key):
    a, b = [], []
    for f in sorted(glob.glob(os.path.join(d, key + ".*.json"))):
        for r in json.load(open(f))["results"]:
            (a if r["command"] == "a" else b).extend(r["times"])
    return a, b

rows = []
for d in ("procs", "firewall"):
    path = os.path.join(work, d, "rows")
    if os.path.exists(path):
        for line in open(path):
            key, what, side_a, side_b, aim = line.rstrip("\n").split("\t")
            a, b = times(os.path.join(work, d), key)
            rows.append((what, side_a, side_b, a, b, aim, "ms" if d == "firewall" else "us"))

def fmt(v, unit):
    return "%.1f" % (v * 1e3) if unit == "ms" else "%.0f" % (v * 1e6)

print()
print("| What | A | A min / median | B | B min / median | ratio B/A min / median | aim | runs |")
print("|---|---|---|---|---|---|---|---|")
for what, side_a, side_b, a, b, aim, unit in rows:
    if not a or not b:
        print("| %s | %s | - | %s | - | not measured | %s | 0 |" % (what, side_a, side_b, aim))
        continue
    amin, amed, bmin, bmed = min(a), statistics.median(a), min(b), statistics.median(b)
    print("| %s | %s | %s / %s %s | %s | %s / %s %s | %.2fx / %.2fx | %s | %d |" % (
        what, side_a, fmt(amin, unit), fmt(amed, unit), unit, side_b, fmt(bmin, unit), fmt(bmed, unit), unit,
        bmin / amin, bmed / amed, aim, min(len(a), len(b))))

progs_path = os.path.join(work, "firewall", "fw-programs")
if os.path.exists(progs_path):
    progs = [l.strip() for l in open(progs_path) if l.strip()]
    mods = sum(1 for p in progs if p.split()[0] in ("insmod", "rmmod", "modprobe"))
    print("| programs run by service firewall start, all modules loaded | | | | %d (%s) | %d module tools | <= 3 | 1 |" % (
        len(progs), ", ".join(progs), mods))

rss_path = os.path.join(work, "procs", "rss")
if os.path.exists(rss_path):
    a, b = [], []
    for line in open(rss_path):
        w = line.split()
        if len(w) == 2 and w[1].isdigit():
            (a if w[0] == "a" else b).append(int(w[1]))
    if a and b:
        print("| peak RSS (VmHWM), nvram get | noop | %d / %d kB | nvram get lan_ipaddr | %d / %d kB | %.2fx / %.2fx | <= 1.5x | %d |" % (
            min(a), statistics.median(a), min(b), statistics.median(b),
            min(b) / min(a), statistics.median(b) / statistics.median(a), min(len(a), len(b))))

print("| data pages relocated at start | noop | %s | service | %s | | informative | |" % (relocs_noop, relocs))

if size:
    s = int(size)
    print("| stripped armhf binary | budget | %d bytes | service | %d bytes | %.2f of the budget | %s | |" % (
        budget, s, s / budget, "within" if s <= budget else "OVER the budget"))
else:
    print("| stripped armhf binary | budget | %d bytes | service | not built (no arm-linux-gnueabihf toolchain) | | | |" % budget)
PY
