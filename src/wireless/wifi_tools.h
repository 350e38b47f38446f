// Small tools around the radios: mesh tuning after the mesh is up, the VHT
// capability text, the antenna-alignment beeper and LED, the security
// LEDs and the policy routing over two wireless links (services
// "mesh_params", "vhtcaps", "beep", "ledtracking", "ses_led_control",
// "duallink"). Each has a pure part that tests call directly.
#pragma once
#include <string>
#include <utility>
#include <vector>

int mesh_params_main(int argc, char **argv);
int vhtcaps_main(int argc, char **argv);
int beep_main(int argc, char **argv);
int ledtracking_main(int argc, char **argv);
int start_ses_led_control();
int start_duallink();

// One step of a plan: a command (argv), or a pause of pause_ms when argv is
// empty.
struct tool_step {
  std::vector<std::string> argv;
  int pause_ms = 0;
};

// The mesh parameter commands of ifname, in the fixed order; each unset
// parameter's default goes to store. A value that is not of its
// parameter's kind skips that command, logged by key.
void set_mesh_params_plan(const char *ifname, std::vector<tool_step> &plan,
                          std::vector<std::pair<std::string, std::string>> &store, std::vector<std::string> &logs);
// The whole mesh tuning over the radios: a 3 s pause per enabled radio,
// then its mesh interfaces (the radio's own and its virtual ones).
std::vector<tool_step> mesh_params_plan(int radios, std::vector<std::pair<std::string, std::string>> &store,
                                        std::vector<std::string> &logs);
int set_mesh_params(const char *ifname);
int set_mesh_param(const char *ifname, const char *param, const char *def);

// One round of the beeper or the LED: the line for standard error, then
// the GPIO actions in order (value -1: no change) each followed by its
// wait in ms.
struct blink_round {
  std::string message;
  std::vector<std::pair<int, int>> actions;
};
// assoc: the station has an associated peer; snr of that link.
blink_round beep_step(bool assoc, int snr, int polarity);
// state: the LED's state, changed by the round.
blink_round ledtracking_step(int snr, int snr_max, int polarity, int gpio, int &state);

// The duallink commands for "duallink" = role ("master" or "slave"; any
// other role: none), from the links' addresses; a link whose address, mask
// or parent is not an IPv4 address gets no routes, logged by key.
std::vector<std::vector<std::string>> duallink_plan(const std::string &role, std::vector<std::string> &logs);

// The security LEDs to light: (LED id, 0) after both are put out.
std::vector<std::pair<int, int>> ses_led_plan(int radios);
