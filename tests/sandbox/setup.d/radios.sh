#!/bin/bash
# Fake radios for the sandbox board, from tests/data/radios/radios.conf (or
# the file RADIOS_CONF names). For each radio it builds the description
# tree the program reads on the "sandbox" board, /run/sandbox/ieee80211/
# phy<P>/ (radio, driver, bands, chains "tx rx", macaddress, device/net/,
# and autochannel and channels when the line gives them), and the
# driver's tuning files under a tmpfs mounted on /sys/kernel/debug (only
# this mount namespace sees it):
#   ath9k: ath9k/ani ath9k/chanbw airtime_flags
#   ath10k, mt76: <driver>/turboqam airtime_flags    brcmfmac: brcmfmac/turboqam
# iw, hostapd and wpa_supplicant become stand-ins (stubs/radio-standin);
# /run/sandbox/sleepers/<daemon> is sleep under a daemon's name.
set -e
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
conf=${RADIOS_CONF:-$here/../../data/radios/radios.conf}
root=/run/sandbox/ieee80211
dbg=/sys/kernel/debug
mkdir -p "$root"
mount -t tmpfs -o mode=0700 debugfs-standin "$dbg"
while read -r line; do
  [[ -z $line || $line == \#* ]] && continue
  declare -A r=()
  for kv in $line; do r[${kv%%=*}]=${kv#*=}; done
  d=$root/phy${r[phy]}
  mkdir -p "$d/device/net"
  echo "${r[radio]}" >"$d/radio"
  echo "${r[driver]}" >"$d/driver"
  echo "${r[chains]/\// }" >"$d/chains"
  echo "${r[bands]}" >"$d/bands"
  echo "${r[mac]}" >"$d/macaddress"
  # The automatic channel answer ("<MHz>:<mask>") and the channel list
  # ("<MHz>:<mask>,..."), each only when the line gives one.
  [ -n "${r[auto]:-}" ] && echo "${r[auto]/:/ }" >"$d/autochannel"
  [ -n "${r[channels]:-}" ] && tr ',:' '\n ' <<<"${r[channels]}" >"$d/channels"
  t=$dbg/ieee80211/phy${r[phy]}
  mkdir -p "$t"
  case ${r[driver]} in
    ath9k) mkdir -p "$t/ath9k"; : >"$t/ath9k/ani"; : >"$t/ath9k/chanbw"; : >"$t/airtime_flags" ;;
    ath10k|mt76) mkdir -p "$t/${r[driver]}"; : >"$t/${r[driver]}/turboqam"; : >"$t/airtime_flags" ;;
    brcmfmac) mkdir -p "$t/brcmfmac"; : >"$t/brcmfmac/turboqam" ;;
  esac
  unset r
done <"$conf"
stubs=${SANDBOX_STUBS:-/run/sandbox/stubs}
for n in iw hostapd wpa_supplicant; do
  install -m 0755 "$here/../stubs/radio-standin" "$stubs/$n"
done
# Sleepers that stand for the daemons: copies of sleep under the daemons'
# names, so the kernel's process name (what stop_process and pidof match)
# and argv[0] (what the daemon check reads) are the daemon's. udhcpc is
# the foreign process of the daemon check's tests.
mkdir -p /run/sandbox/sleepers
for n in hostapd wpa_supplicant udhcpc; do
  install -m 0755 "$(command -v sleep)" "/run/sandbox/sleepers/$n"
done
