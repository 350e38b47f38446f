// Kernel modules for the detected hardware.
#pragma once

// The USB stack: loaded at boot (boot 1) or on demand.
void usb_drivers(int boot);
