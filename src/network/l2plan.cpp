/*
 * Prints or carries out a list of interface and switch steps, both in list order. Each step is its
 * kind and its text arguments, so the same plan can be compared as text or applied to the system.
 */
#include "network/l2plan.h"

#include "network/l2if.h"
#include "platform/netif.h"
#include "platform/run.h"
#include "platform/sysfs.h"

void plan_run(l2_plan &plan, std::vector<std::string> argv) { plan.push_back({l2_step::RUN, std::move(argv)}); }

std::string plan_text(const l2_plan &plan) {
  // Indexed by the step kind, so the order must follow the enum; a new kind needs its entry here
  // and a case in plan_apply.
  static const char *const names[] = {"", "@ifup", "@ifdown", "@hwaddr", "@addif", "@write"};
  std::string out;
  for (const l2_step &s : plan) {
    std::vector<const char *> argv;
    if (s.kind != l2_step::RUN) argv.push_back(names[s.kind]);
    for (const std::string &a : s.args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    out += trace_quote(argv.data());
    out += '\n';
  }
  return out;
}

// A missing argument becomes null: an IFUP step with only "eth0" brings it up with no address or
// netmask passed.
static const char *arg(const l2_step &s, size_t i) { return i < s.args.size() ? s.args[i].c_str() : nullptr; }

void plan_apply(const l2_plan &plan) {
  for (const l2_step &s : plan) {
    switch (s.kind) {
      case l2_step::RUN: {
        argv_builder b;
        for (const std::string &a : s.args) b.add(a);
        // The result is not looked at, so a failed command does not stop the steps behind it.
        b.run();
        break;
      }
      case l2_step::IFUP:
        ifconfig(arg(s, 0), IFUP, arg(s, 1), arg(s, 2));
        break;
      case l2_step::IFDOWN:
        ifconfig(arg(s, 0), 0, nullptr, nullptr);
        break;
      case l2_step::HWADDR:
        set_hwaddr(arg(s, 0), arg(s, 1));
        break;
      case l2_step::ADDIF:
        br_add_interface(arg(s, 0), arg(s, 1));
        break;
      case l2_step::WRITE:
        writestr(arg(s, 0), arg(s, 1));
        break;
    }
  }
}
