# Inside the sandbox: every golden configuration of the OpenVPN server and
# client handed to the real daemon, each in a network namespace of its own
# for three seconds (the signal at the end for the daemon alone, not the
# route script it then runs), with a real PKI at the paths the files name and
# do-nothing scripts in place of the route and client scripts. The files
# with "scramble" are left out (Debian's daemon lacks the option); a copy
# of one with an unknown option shows that a refusal is seen.
# Prints "=== NAME" and the daemon's verdict lines for each.
set -u
G=$1 PKI=$2
"$PKI" /tmp/pki >/dev/null
mkdir -p /tmp/openvpn/ccd /tmp/openvpncl /tmp/pc
k=/tmp/pki
cp $k/dh.pem $k/ca.crt $k/ca.crl $k/ta.key $k/static.key /tmp/openvpn/
cp $k/server.crt /tmp/openvpn/cert.pem; cp $k/server.key /tmp/openvpn/key.pem; cp $k/server.p12 /tmp/openvpn/cert.p12
cp $k/ca.crt $k/client.crt $k/client.key $k/ta.key $k/static.key /tmp/openvpncl/
cp $k/client.p12 /tmp/openvpncl/cert.p12
printf 'user\npass\n' >/tmp/openvpncl/credentials
for s in /tmp/openvpn/clcon.sh /tmp/openvpn/cldiscon.sh /tmp/openvpn/route-up.sh /tmp/openvpn/route-down.sh \
  /tmp/openvpn/quickAuth.sh /tmp/openvpncl/route-up.sh /tmp/openvpncl/route-down.sh; do
  printf '#!/bin/sh\nexit 0\n' >"$s"; chmod 700 "$s"
done
names=()
for f in "$G"/*.conf; do
  n=$(basename "$f" .conf)
  case $n in *scramble*) continue ;; esac
  # Its messages to standard output instead of the system log.
  sed '/^syslog$/d' "$f" >/tmp/pc/$n.conf
  names+=("$n")
done
{ cat /tmp/pc/srv_routed.conf; echo "no-such-option 1"; } >/tmp/pc/control_bad.conf
names+=(control_bad)
for n in "${names[@]}"; do
  unshare -n timeout --foreground 3 openvpn --config /tmp/pc/$n.conf >/tmp/pc/$n.out 2>&1 &
done
wait
for n in "${names[@]}"; do
  echo "=== $n"
  grep -E 'Options error|Unrecognized option|Initialization Sequence Completed|UDPv4 link remote|Exiting due to fatal error' /tmp/pc/$n.out |
    sed -E 's/^[0-9-]+ [0-9:]+ //' | sort -u
done
