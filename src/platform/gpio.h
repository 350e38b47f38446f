// General-purpose I/O pins through the board layer. A board without GPIO
// (the sandbox on a PC) logs the request and does nothing else.
#pragma once

// Drives pin as an output at value (0 or 1). 0, or -1 when the board has
// no such pin.
int set_gpio(int pin, int value);
// The level of pin (0 or 1), or -1 when the board has no such pin.
int get_gpio(int pin);
// The directory of the kernel's GPIO class ("/sys/class/gpio"); tests point
// it at a directory of their own. Null restores the default.
void gpio_set_class_dir(const char *dir);
