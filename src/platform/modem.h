// The USB modem's devices: which control path and data device the modem
// that is plugged in offers.
#pragma once

// Sets "3gcontrol" (the AT control tty, or "qmi", "qmiraw", "hso") and
// "3gdata" (the data tty, or "sierradirectip", "qmi", "mbim") for the modem
// found. A QMI modem is one with "/dev/cdc-wdm0"; otherwise a serial modem
// whose first port is "/dev/ttyUSB0" is controlled and dialled there. On the
// "sandbox" board the answer is the file "/run/sandbox/modem" (first line
// the control, second the data device) that a test puts there. Nothing
// found: both empty.
void get3GControlDevice();
