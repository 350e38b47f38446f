// Kernel modules: the USB stack and its classes, the network adapters'
// drivers found by probing, the PPP stack, the PPTP pass-through helpers
// and the connection-tracking limits.
#pragma once
#include <functional>
#include <string>

// The USB stack: loaded at boot (boot 1) or on demand; without "usb_enable"
// taken down again outside the boot (the storage services around it).
void usb_drivers(int boot);
int start_drivers();
int start_drivers_net();
int start_detectdrivers();
int start_pppmodules();
int stop_pppmodules();
int start_vpn_modules();
int stop_vpn_modules();
int start_conntrack();

// The candidate driver modules of a bus, tried in order: one text, each
// name ended by a NUL, an empty name after the last.
extern const char pci_net_candidates[];
extern const char usb_net_candidates[];

// Probes the network drivers of a bus: bus_file is the kernel's device list
// ("/proc/bus/pci/devices", "/proc/bus/usb/devices"), fp_key and drv_key
// the settings of its fingerprint and of the drivers found. With the same
// devices as last time the drivers found then are loaded again; otherwise
// every candidate is tried and kept when it adds an "eth" interface.
void detect_drivers(const char *bus_file, const char *fp_key, const char *drv_key, const char *candidates,
                    bool use_insmod);

// The pure parts, for tests.
// The fingerprint of a PCI device list: every line's vendor and device
// field, the whole list; "" when it names no device.
std::string pci_fingerprint(const std::string &devices);
// The fingerprint of any other bus file's text ("" for an empty one).
std::string file_fingerprint(const std::string &text);
// The effects a probe runs through.
struct driver_probe {
  std::function<bool(const char *)> loaded;  // loaded before the probe
  std::function<bool(const char *)> load;    // true when the module loaded
  std::function<void(const char *)> unload;
  std::function<int()> eth_count;            // interfaces named "eth..."
};
// Tries each candidate: the space-separated list of those that added an
// interface (the others are unloaded again). A candidate loaded before the
// probe is left loaded and kept when it is in recorded (the drivers found
// before): loading it again adds nothing, and unloading it would take its
// adapter away.
std::string probe_drivers(const char *candidates, const driver_probe &p, const char *recorded = "");
// The drivers recorded under the key that are candidates of the bus: a
// word that is none (a path, an option) is left out and logged.
std::string known_drivers(const char *recorded, const char *candidates);
// A mount point name of "usb_mntpoint": one path component.
bool usb_mntpoint_ok(const char *name);
