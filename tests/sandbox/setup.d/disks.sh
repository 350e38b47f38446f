#!/bin/bash
# Disks for the storage tests, on real filesystem images. Installs
# `disktool` (stubs/disktool, on PATH) that tests drive inside the run:
#   disktool part NAME FS [LABEL]    an image of FS at /dev/NAME (block path)
#   disktool disc NAME FS1 [FS2]     a whole disc with an MBR: /dev/NAME and its
#                                    partitions /dev/NAME1, NAME2 (one loop each,
#                                    by offset: this kernel scans no loop partitions)
#   disktool usb HOST DEVPATH FS1 [LABEL1] FS2 [LABEL2]
#                                    /dev/scsi/hostHOST/bus0/target0/lun0/{disc,part1,part2}
#                                    and /sys/DEVPATH/hostHOST
#   disktool raw NAME MIB            an empty image of MIB MiB at /dev/NAME
#   disktool image NAME               the image file behind /dev/NAME
# FS: ext4 xfs btrfs fat16 fat32 exfat ntfs swap ext2 none. Images are
# sparse files under /sandbox/disks; each loop it attaches is listed in
# /run/sandbox/disks/loops. The device nodes are made in the sandbox's own
# /dev with the loops' numbers. A tmpfs over /sys/devices/platform holds the
# USB device paths, one over /sys/block the files the program writes there
# (read_ahead_kb, device/queue_depth, md/*), so they read back.
# mdadm becomes stubs/md-standin (this kernel has no MD).
# The teardown unmounts what the images carry, forgets the Btrfs devices
# and detaches every loop it made.
set -e
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
stubs=${SANDBOX_STUBS:-/run/sandbox/stubs}
mkdir -p /run/sandbox/disks /sandbox/disks
: >/run/sandbox/disks/loops
[ -e /dev/loop-control ] || mknod -m 0600 /dev/loop-control c 10 237
[ -e /dev/btrfs-control ] || mknod -m 0600 /dev/btrfs-control c 10 234
mkdir -p /dev/mapper
mount -t tmpfs -o mode=0755,size=1m sandbox-usbdev /sys/devices/platform
mount -t tmpfs -o mode=0755,size=1m sandbox-block /sys/block
# The router keeps disktype in /usr/sbin; Debian in /usr/bin.
[ -e /usr/sbin/disktype ] || ln -s "$(command -v disktype)" /usr/sbin/disktype
install -m 0755 "$here/../stubs/disktool" "$stubs/disktool"
install -m 0755 "$here/../stubs/md-standin" "$stubs/mdadm"
mkdir -p /run/sandbox/teardown.d
cat >/run/sandbox/teardown.d/disks <<'TD'
#!/bin/bash
# Unmount what sits on the loops, forget Btrfs devices, detach the loops.
while read -r loop; do
  [ -n "$loop" ] || continue
  rdev=$(stat -c '%t:%T' "$loop" 2>/dev/null) || continue
  maj=$((16#${rdev%:*})); min=$((16#${rdev#*:}))
  awk -v d="$maj:$min" '$3 == d {print $5}' /proc/self/mountinfo | sort -r | while read -r m; do
    umount -l "$m" 2>/dev/null || true
  done
done </run/sandbox/disks/loops
btrfs device scan --forget >/dev/null 2>&1 || true
while read -r loop; do
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
done </run/sandbox/disks/loops
exit 0
TD
chmod 0755 /run/sandbox/teardown.d/disks
