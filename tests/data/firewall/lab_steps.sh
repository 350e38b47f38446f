# Steps the firewall end-to-end tests run inside the sandbox with the
# firewall lab (--setup fwlab); sourced by bash.

# Stores the "key=value" lines of a settings fixture ('#' lines skipped).
load_settings() {
  local line
  while IFS= read -r line; do
    [ -z "$line" ] || [ "${line:0:1}" = "#" ] && continue
    nvram set "$line" >/dev/null
  done <"$1"
}

# "open" when a web server answers at ADDR:PORT from namespace NS (one
# connection attempt, at most a second to connect), else "closed".
probe() {
  local ns=$1 addr=$2 port=$3 out
  out=$(printf 'GET / HTTP/1.0\r\n\r\n' | timeout 3 ip netns exec "$ns" busybox nc -w 1 "$addr" "$port" 2>/dev/null)
  case "$out" in
    *router* | *isp*) echo open ;;
    *) echo closed ;;
  esac
}

# One ping from NS, at most a second: "open" or "closed".
ping_from() {
  ip netns exec "$1" busybox ping -c 1 -W 1 "$2" >/dev/null 2>&1 && echo open || echo closed
}

# Chain counters as zero: they count the lab's own traffic.
zero_counts() { sed 's/\[[0-9]*:[0-9]*\]$/[0:0]/'; }
# The loaded IPv4 tables without the comment lines (they hold times).
saved() { iptables-save | grep -v '^#' | zero_counts; }

# An iptables-restore first on PATH that adds a line the kernel refuses
# after line 5 of the firewall's rules file, then runs the real one: a load
# that fails as a real one does.
break_next_load() {
  local dir=/run/fwbreak
  mkdir -p "$dir"
  cat >"$dir/iptables-restore" <<'EOS'
#!/bin/bash
if [ "$1" = /tmp/.ipt ]; then
  sed -i '5a -A PREROUTING -m nosuchmatch -j ACCEPT' /tmp/.ipt
fi
exec /usr/sbin/iptables-restore "$@"
EOS
  chmod 755 "$dir/iptables-restore"
  export PATH="$dir:$PATH"
}
mend_next_load() { export PATH="${PATH#/run/fwbreak:}"; }
