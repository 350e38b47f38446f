// The board layer: what differs between router models lives in tables here.
#pragma once

// State 0 lights the LED, 1 puts it out. On a board without that LED the
// request is logged and nothing else happens.
void led_control(int id, int state);
// The name of the board this program runs on: the environment variable
// SERVICE_BOARD when it names a board of the table, else "sandbox" (a PC,
// no LEDs).
const char *board_name();
// The directory of the kernel's LED class ("/sys/class/leds"); tests point
// it at a directory of their own. Null restores the default.
void board_set_led_dir(const char *dir);
