// The boot and shutdown sequences and the registry rows of the user's
// start-up, shutdown and USB scripts.
#pragma once

// The first step of the boot: /etc/preinit, connection tracking, TCP
// congestion control.
void run_preinit();

int start_init_start();
int start_init_stop();
int start_init_restart();
int start_modules_wait();
int start_modules();
int start_wanup();
int start_run_rc_startup();
int start_run_rc_shutdown();
int start_run_rc_usb();
// Their stops do nothing.
int stop_run_rc_startup();
int stop_run_rc_shutdown();
int stop_run_rc_usb();
int stop_modules();
