#!/bin/bash
# The routing daemons and relays (--setup routing, after --setup lab when
# traffic is wanted): FRR reads the routing files, Debian's dhcrelay relays
# DHCP, the rest records.
#   - FRR checks that its vty group holds the user the daemons run as: root
#     joins "frrvty" in the sandbox's /etc (and "frr" is made where missing).
#   - watchquagga (not in Debian): records its argv in /sandbox/watchquagga.argv
#     and starts FRR's zebra and each daemon named after "zebra" with
#     "-d -f /tmp/<name>.conf -u root -g root -i /var/run/<name>.pid".
#   - dhcpfwd (not in Debian): reads the file after -c strictly (the header
#     lines, "if <name> <clients> <servers> <bcast>", "name", "server ip";
#     any other line fails it with "dhcpfwd: bad line N"), copies it to
#     /sandbox/dhcp-fwd.conf and runs "dhcrelay -4 -d -iu <server side>
#     -id <client side>... <server ip>" in the background.
#   - igmprt, olsrd and ipvsadm: recording stubs (no multicast routing, no
#     olsrd package, no IP virtual server in this kernel).
set -euo pipefail
getent group frr >/dev/null || groupadd -r frr
getent passwd frr >/dev/null || useradd -r -g frr -d /nonexistent -s /usr/sbin/nologin frr
getent group frrvty >/dev/null || groupadd -r frrvty
usermod -a -G frrvty root
mkdir -p /var/run/frr /var/log/frr
d=/run/sandbox/stubs
for name in igmprt olsrd ipvsadm; do
  cp "$(dirname "$0")/../stubs/stub" "$d/$name"
  chmod 755 "$d/$name"
done
cat >"$d/watchquagga" <<'EOF'
#!/bin/bash
printf '%q ' "$@" >>/sandbox/watchquagga.argv; echo >>/sandbox/watchquagga.argv
daemons=()
seen=""
for a in "$@"; do
  if [ -n "$seen" ]; then daemons+=("$a"); fi
  [ "$a" = zebra ] && seen=1
done
[ -n "$seen" ] || exit 1
for n in zebra "${daemons[@]}"; do
  case "$n" in zebra|ospfd|ospf6d|bgpd|ripd) ;; *) echo "watchquagga: unknown daemon $n" >&2; exit 1 ;; esac
  /usr/lib/frr/$n -d -f "/tmp/$n.conf" -u root -g root -i "/var/run/$n.pid" >>/sandbox/frr.log 2>&1 || exit 1
done
EOF
cat >"$d/dhcpfwd" <<'EOF'
#!/bin/bash
[ "${1:-}" = -c ] && [ -n "${2:-}" ] || { echo "dhcpfwd: usage: dhcpfwd -c FILE" >&2; exit 1; }
conf=$2
clients=() servers=() server_ip="" n=0
while IFS= read -r line || [ -n "$line" ]; do
  n=$((n + 1))
  IFS=$'\t' read -r -a w <<<"$line"
  case "$line" in
    $'user\t\troot'|$'group\t\troot'|$'chroot\t\t/var/run/dhcp-fwd'|$'logfile\t\t/tmp/dhcp-fwd.log'|$'loglevel\t1'|$'pidfile\t\t/var/run/dhcp-fwd.pid') continue ;;
    $'ulimit core\t0'|$'ulimit stack\t64K'|$'ulimit data\t32K'|$'ulimit rss\t200K'|$'ulimit nproc\t0'|$'ulimit nofile\t0'|$'ulimit as\t0') continue ;;
  esac
  if [ "${w[0]:-}" = if ] && [ ${#w[@]} -eq 5 ] && [[ ${w[1]} =~ ^[A-Za-z0-9._-]{1,15}$ ]]; then
    case "${w[2]}:${w[3]}:${w[4]}" in
      true:false:true) clients+=("${w[1]}") ;;
      false:true:true) servers+=("${w[1]}") ;;
      *) echo "dhcpfwd: bad line $n" >&2; exit 1 ;;
    esac
  elif [ "${w[0]:-}" = name ] && [ ${#w[@]} -eq 3 ] && [ "${w[2]}" = ws-c ]; then
    :
  elif [ "${w[0]:-}" = server ] && [ ${#w[@]} -eq 3 ] && [ "${w[1]}" = ip ] && [[ ${w[2]} =~ ^[0-9.]+$ ]]; then
    server_ip=${w[2]}
  else
    echo "dhcpfwd: bad line $n" >&2; exit 1
  fi
done <"$conf"
[ ${#clients[@]} -gt 0 ] && [ ${#servers[@]} -eq 1 ] && [ -n "$server_ip" ] || { echo "dhcpfwd: incomplete" >&2; exit 1; }
cp "$conf" /sandbox/dhcp-fwd.conf
args=(-4 -d -iu "${servers[0]}")
for c in "${clients[@]}"; do args+=(-id "$c"); done
args+=("$server_ip")
printf '%q ' "${args[@]}" >/sandbox/dhcrelay.argv
setsid dhcrelay "${args[@]}" </dev/null >>/sandbox/dhcrelay.log 2>&1 &
EOF
chmod 755 "$d/watchquagga" "$d/dhcpfwd"
