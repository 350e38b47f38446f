// The board layer: what differs between router models lives in tables here.
#pragma once

// State 0 lights the LED, 1 puts it out. On a board without that LED the
// request is logged and nothing else happens.
void led_control(int id, int state);
// The name of the board this program runs on ("sandbox" on a PC).
const char *board_name();
