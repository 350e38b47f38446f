# Inside the sandbox with --setup softether: the program starts Debian's
# vpnserver from the router's install directory; with an empty
# configuration setting nothing is loaded and nothing waits; with a
# configuration (the server's own, its hub renamed) vpncmd loads it and
# the server then lists the new hub; the stop ends it.
set -u
nvram set setherserver_enable=1
echo "=== empty"
s=$(date +%s%N)
service softether start >/dev/null; echo "start $?"
e=$(( ($(date +%s%N) - s) / 1000000 ))
[ "$e" -lt 2500 ] && echo "no wait" || echo "waited ${e} ms"
pidof vpnserver >/dev/null && echo "server runs"
readlink /jffs/var/softethervpn/vpnserver /jffs/var/softethervpn/hamcore.se2 /jffs/var/softethervpn/lang.config
grep -c vpncmd /sandbox/trace | sed 's/^/vpncmd runs /'
echo "=== loaded"
for _ in $(seq 100); do ss -Hltn 'sport = :443' | grep -q . && break; sleep 0.1; done
timeout 20 vpncmd localhost /SERVER /CMD ConfigGet //tmp//base.config </dev/null >/dev/null
sed 's/declare DEFAULT/declare LABHUB/' /tmp/base.config >/tmp/lab.config
nvram set sether_config="$(cat /tmp/lab.config)"
service softether start >/dev/null; echo "start $?"
stat -c '%a %n' /tmp/vpn_server.config
grep vpncmd /sandbox/trace | sed 's/ => .*//'
for _ in $(seq 50); do timeout 20 vpncmd localhost /SERVER /CMD HubList </dev/null | grep -q LABHUB && break; sleep 0.2; done
timeout 20 vpncmd localhost /SERVER /CMD HubList </dev/null | grep 'Virtual Hub Name' | tr -s ' '
echo "=== stop"
service softether stop >/dev/null; echo "stop $?"
pidof vpnserver || echo "no server"
