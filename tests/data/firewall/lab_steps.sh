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

# "closed" when the INPUT chain lets nothing in that no rule lets in: its
# policy is DROP or its last rule an unconditional DROP; "open" otherwise,
# "error" when it cannot be read. A chain found open is read once more and
# only counts as open when it is open again: a listing by iptables-nft that
# races with a load replacing the table can, rarely, come back as the bare
# policy line (about once in five thousand reads during rebuilds; datagrams
# flooded at the router through hundreds of rebuilds never got in). An
# open chain is appended, as first read, to the file $INPUT_OPEN_LOG names.
input_closed_once() {
  input_read=$(iptables -S INPUT 2>/dev/null) || return 2
  case "$input_read" in
    "-P INPUT DROP"*) return 0 ;;
  esac
  [ "${input_read##*$'\n'}" = "-A INPUT -j DROP" ]
}
input_state() {
  local first
  input_closed_once
  case $? in
    0) echo closed; return ;;
    2) echo error; return ;;
  esac
  first=$input_read
  if input_closed_once; then
    echo closed
    return
  fi
  echo open
  [ -z "${INPUT_OPEN_LOG:-}" ] || printf '%s\n---\n' "$first" >>"$INPUT_OPEN_LOG"
}

# Chain counters as zero: they count the lab's own traffic.
zero_counts() { sed 's/\[[0-9]*:[0-9]*\]$/[0:0]/'; }
# The loaded IPv4 tables without the comment lines (they hold times).
saved() { iptables-save | grep -v '^#' | zero_counts; }

# An iptables-restore first on PATH that refuses the next COUNT whole loads
# (default 1) as a real one does: it adds a line the kernel refuses after
# line 4 of the text it is given and runs the real one. Loads with
# --noflush (the feature probes) and later loads pass unchanged.
break_next_load() {
  local dir=/run/fwbreak
  mkdir -p "$dir"
  echo "${1:-1}" >"$dir/count"
  cat >"$dir/iptables-restore" <<'EOS'
#!/bin/bash
n=$(cat /run/fwbreak/count)
if [ $# -eq 0 ] && [ "$n" -gt 0 ]; then
  echo $((n - 1)) >/run/fwbreak/count
  sed '4a -A PREROUTING -m nosuchmatch -j ACCEPT' | /usr/sbin/iptables-restore
  exit
fi
exec /usr/sbin/iptables-restore "$@"
EOS
  chmod 755 "$dir/iptables-restore"
  export PATH="$dir:$PATH"
}
mend_next_load() { export PATH="${PATH#/run/fwbreak:}"; }

# An iptables-restore first on PATH that makes the next COUNT whole loads
# (default 1) wait SECONDS before the real one runs, as a load that hangs
# does. Every whole load that succeeds appends "$FWTAG loaded" to
# /run/fwslow/loads (FWTAG: a name the test gives each start); a load
# killed while it waits loads nothing. Feature probes (--noflush) pass
# unchanged.
slow_next_load() {
  local dir=/run/fwslow
  mkdir -p "$dir"
  echo "${2:-1}" >"$dir/count"
  echo "$1" >"$dir/seconds"
  : >"$dir/loads"
  cat >"$dir/iptables-restore" <<'EOS'
#!/bin/bash
if [ $# -eq 0 ]; then
  n=$(cat /run/fwslow/count)
  if [ "$n" -gt 0 ]; then
    echo $((n - 1)) >/run/fwslow/count
    sleep "$(cat /run/fwslow/seconds)"
  fi
  /usr/sbin/iptables-restore
  st=$?
  [ $st -ne 0 ] || echo "${FWTAG:-?} loaded" >>/run/fwslow/loads
  exit $st
fi
exec /usr/sbin/iptables-restore "$@"
EOS
  chmod 755 "$dir/iptables-restore"
  export PATH="$dir:$PATH"
}
