#!/bin/bash
# The SoftEther VPN components where the router keeps them (--setup
# softether): Debian installs each under /usr/libexec/softether/<name>/
# with its own hamcore.se2 and no lang.config; the router's single
# directory /usr/libexec/softethervpn/ is made of links in the /usr
# overlay, with a placeholder lang.config. /run/softether is the
# components' run-time directory.
set -euo pipefail
d=/usr/libexec/softethervpn
mkdir -p "$d" /run/softether
for c in vpnserver vpnclient vpnbridge; do
  ln -sf /usr/libexec/softether/$c/$c "$d/$c"
done
ln -sf /usr/libexec/softether/vpnserver/hamcore.se2 "$d/hamcore.se2"
: >"$d/lang.config"
echo softether > /sandbox/setup.log
