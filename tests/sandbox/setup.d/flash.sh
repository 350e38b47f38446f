#!/bin/bash
# The flash partition "orvan" as a disk image: the disks set-up (loops, the
# teardown), then an ext2 image at /dev/mtdblock/3, where the sandbox
# board's table puts it, and one at /dev/mtdblock/6 for the mt7621 board's
# row (SERVICE_BOARD=mt7621), whose jffs2 mount this kernel refuses for real.
set -e
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
[ -x "${SANDBOX_STUBS:-/run/sandbox/stubs}/disktool" ] || bash "$here/disks.sh"
tool=${SANDBOX_STUBS:-/run/sandbox/stubs}/disktool
"$tool" part mtdblock/3 ext2
"$tool" part mtdblock/6 ext2
