#!/bin/bash
# One fake radio on the older wireless-extensions driver for the sandbox
# board: radio 0 in the description tree (/run/sandbox/ieee80211/phy0/ with
# the "legacy" marker), its driver's tuning files /proc/sys/dev/wifi0/ in
# the sandbox's writable /proc/sys copy, its recorded scan results, and wlanconfig as a stand-in
# (stubs/wlanconfig-standin) that makes and deletes veth devices. iwpriv
# and iwconfig are recording stubs already; wrt-radauth becomes one here;
# hostapd and wpa_supplicant are the radio stand-ins (stubs/radio-standin).
set -e
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
d=/run/sandbox/ieee80211/phy0
mkdir -p "$d/device/net"
echo 0 >"$d/radio"
echo ath_pci >"$d/driver"
: >"$d/legacy"
# The driver's answer to the scan-results request: two networks (the
# survey's do80211priv reads it on the sandbox board).
cp "$here/../../data/radios/legacy_scanresults" "$d/scanresults"
mkdir -p /proc/sys/dev/wifi0
for f in pollingmode maxvaps distance dynack_count csma intmit noise_immunity ofdm_weak_det diversity \
  rxantenna txantenna powerfix; do
  : >"/proc/sys/dev/wifi0/$f"
done
stubs=${SANDBOX_STUBS:-/run/sandbox/stubs}
install -m 0755 "$here/../stubs/wlanconfig-standin" "$stubs/wlanconfig"
install -m 0755 "$here/../stubs/stub" "$stubs/wrt-radauth"
for n in hostapd wpa_supplicant; do
  install -m 0755 "$here/../stubs/radio-standin" "$stubs/$n"
done
mkdir -p /run/sandbox/sleepers
for n in hostapd wpa_supplicant; do
  install -m 0755 "$(command -v sleep)" "/run/sandbox/sleepers/$n"
done
