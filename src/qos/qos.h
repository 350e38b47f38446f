// The QoS service: shaping on the WAN and the queueing devices, the
// service classification and the per-address limits.
#pragma once

// Registry operations ("qos" start and stop; "get_nfmark" main).
int start_qos();
int stop_qos();
int get_nfmark_main(int argc, char **argv);
