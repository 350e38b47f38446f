#!/bin/bash
# The router lab (--setup lab): eth0 towards an ISP namespace running a real
# DHCP server, eth1 towards a client namespace. See lab/labctl and the
# README. The lab is taken down by pid when the sandbox's command ends.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/lab/labctl" up
mkdir -p /run/sandbox/teardown.d
printf '#!/bin/bash\nexec %q down\n' "$here/lab/labctl" >/run/sandbox/teardown.d/lab
chmod 755 /run/sandbox/teardown.d/lab
