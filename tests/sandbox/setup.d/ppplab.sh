#!/bin/bash
# The PPP lab (--setup ppplab): the router lab (lab.sh) and, in its ISP
# namespace, an L2TP network server (a real xl2tpd, userspace mode, as
# "[lns default]" on 10.64.0.1:1701) and a PPPoE access concentrator
# (rp-pppoe's pppoe-server on isp0, name "isp-ac", service "internet").
# Both run under names of their own, copies of the programs, so that the
# router's stops (by name) never reach them, and are ended by pid when the
# sandbox's command ends. The router's xl2tpd, started with no arguments,
# reads /etc/xl2tpd/xl2tpd.conf: linked to the file the program writes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/lab.sh"
lab=/run/lab
ppp=/run/ppplab
mkdir -p "$ppp"

cp -L "$(command -v xl2tpd)" "$ppp/isp-xl2tpd"
cat >"$ppp/lns.conf" <<CONF
[global]
port = 1701
listen-addr = 10.64.0.1
[lns default]
ip range = 10.99.0.10-10.99.0.20
local ip = 10.99.0.1
require authentication = no
pppoptfile = $ppp/lns.options
length bit = yes
CONF
echo "noauth" >"$ppp/lns.options"
ip netns exec isp "$ppp/isp-xl2tpd" -D -c "$ppp/lns.conf" -p "$ppp/lns.pid" -C "$ppp/lns-control" \
  >"$ppp/lns.log" 2>&1 &
echo $! >"$ppp/lns.xpid"

cp -L "$(command -v pppoe-server)" "$ppp/isp-pppoe-server"
ip netns exec isp "$ppp/isp-pppoe-server" -F -I isp0 -C isp-ac -S internet >"$ppp/pppoe.log" 2>&1 &
echo $! >"$ppp/pppoe.xpid"

mkdir -p /etc/xl2tpd /var/run
ln -sf /tmp/xl2tpd/xl2tpd.conf /etc/xl2tpd/xl2tpd.conf

# Ready when the LNS has bound its port.
for _ in {1..200}; do
  ip netns exec isp ss -Hlun 'sport = :1701' 2>/dev/null | grep -q . && break
  sleep 0.01
done

mkdir -p /run/sandbox/teardown.d
cat >/run/sandbox/teardown.d/ppplab <<'DOWN'
#!/bin/bash
for f in /run/ppplab/lns.xpid /run/ppplab/pppoe.xpid; do
  pid=$(cat "$f" 2>/dev/null) || continue
  [[ $pid =~ ^[0-9]+$ ]] && kill "$pid" 2>/dev/null
done
exit 0
DOWN
chmod 755 /run/sandbox/teardown.d/ppplab
