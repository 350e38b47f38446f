// A switch or VLAN programming sequence as data: the builders turn settings
// into a plan, the apply step carries it out in order. Tests compare a
// plan's text with golden files.
#pragma once
#include <string>
#include <vector>

struct l2_step {
  enum kind_t {
    RUN,     // args: a command's argument vector
    IFUP,    // args: interface [address [netmask]]: up (address 0.0.0.0 clears it)
    IFDOWN,  // args: interface
    HWADDR,  // args: interface, MAC
    ADDIF,   // args: bridge, interface
    WRITE,   // args: path, text (a /proc/switch file)
  };
  kind_t kind;
  std::vector<std::string> args;
};
using l2_plan = std::vector<l2_step>;

void plan_run(l2_plan &plan, std::vector<std::string> argv);
// One line a step: a command as the trace quotes it; the others as
// "@ifup", "@ifdown", "@hwaddr", "@addif" or "@write" and their arguments.
std::string plan_text(const l2_plan &plan);
// Carries the steps out; failures are logged and the sequence goes on.
void plan_apply(const l2_plan &plan);
