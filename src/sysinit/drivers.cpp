#include "sysinit/drivers.h"

#include "platform/log.h"

// The USB driver set comes with the kernel-module work; until then the step
// says so in the log and the boot goes on.
void usb_drivers(int boot) { ov_loginfo("service", "usb_drivers(%d) is not built yet\n", boot); }
