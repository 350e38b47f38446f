/*
 * Loads and removes the kernel modules for USB, network adapters, PPP and PPTP, and writes the
 * connection-tracking limits. Network drivers are found by trial: detect_drivers reduces a bus's
 * device list to a fingerprint, compares it with the one in nvram, and either reloads the recorded
 * drivers or has probe_drivers try the candidates. The probe reaches the system through the
 * functions in driver_probe, which keeps it free of direct module calls. Module lists come in two
 * forms: space-separated text handed over whole, and NUL-separated names walked one at a time.
 */
#include "sysinit/drivers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/file.h"
#include "platform/fmt.h"
#include "platform/log.h"
#include "platform/md5crypt.h"
#include "platform/modules.h"
#include "platform/nvram.h"
#include "platform/run.h"
#include "platform/sysfs.h"
#include "platform/system.h"
#include "platform/values.h"
#include "platform/words.h"

namespace {

// The order matters: usb-common and usbcore stand before the host controller drivers that need
// them, and ehci-hcd before its platform and PCI parts. The list mixes drivers for different chips
// and kernel generations.
const char kUsbHost[] =
    "nls_base usb-common usbcore ehci-hcd ehci-platform ehci-fsl ehci-pci usb-uhci uhci-hcd usb-ohci ohci-hcd "
    "ohci-pci xhci-hcd xhci-pci xhci-plat-hcd xhci-mtk dwc_otg usb-libusual fsl-mph-dr-of phy-mxs-usb extcon-core "
    "extcon ci_hdrc ci13xxx_imx usbmisc_imx ci_hdrc_imx phy-qcom-dwc3 dwc3-of-simple dwc3 dwc3-qcom phy-qcom-hsusb "
    "phy-qcom-ssusb phy-qcom-ipq806x-usb phy-qcom-ipq806x-sata phy-qcom-ipq4019-usb";
// scsi_mod stands before sd_mod, sr_mod and usb-storage, which are built on it.
const char kUsbStorage1[] =
    "bsg scsi_common scsi_mod scsi_wait_scan crct10dif_common crct10dif_generic crct10dif-arm-ce crc-t10dif crc64 "
    "crc64-rocksoft crc64-rocksoft_generic crct-t10dif t10-pi sd_mod cdrom sr_mod usb-storage libata sata_mv "
    "ehci-orion";
const char kUsbStorage2[] =
    "libahci libahci_platform ahci ahci_platform ahci_platforms ahci_imx ahci_mvebu mmc_core pwrseq_emmc "
    "pwrseq_simple mmc_block sdhci sdhci-pltfm sdhci-esdhc-imx sdhci-pxav3";
const char kUsbPrinter[] = "printer usblp";
const char kUsbIp[] = "usbip_common_mod usbip usbip-core usbip-host vhci-hcd";
const char kUsbNetBase[] = "usb-common nls_base usbcore usbnet cdc_ether cdc_ncm dcd-wdm";
const char kPppStart[] =
    "zlib_inflate zlib_deflate slhc crc-ccitt ppp_generic bsd_comp ppp_deflate ppp_async ppp_synctty ppp_mppe "
    "pppox pppoe";
// Roughly the start list backwards, since the kernel refuses to remove a module that another still
// uses: pppoe goes before pppox, and ppp_generic after the parts that sit on it. The two zlib
// modules are not in this list and stay loaded.
const char kPppStop[] = "pppoe pppox ppp_mppe ppp_synctty ppp_async ppp_deflate bsd_comp ppp_generic slhc crc-ccitt";
// Within each kernel generation's names the NAT helpers go first, because they use the
// connection-tracking ones.
const char kPptpStop[] =
    "nf_nat_pptp nf_conntrack_pptp nf_nat_proto_gre nf_conntrack_proto_gre ip_nat_pptp ip_nat_proto_gre "
    "ip_conntrack_pptp ip_conntrack_proto_gre";

// Unloaded one by one when USB is switched off, the file systems last (each
// name ended by a NUL, an empty name after the last).
const char usb_teardown[] =
    "phy-qcom-hsusb\0" "phy-qcom-ssusb\0" "phy-qcom-ipq806x-sata\0" "phy-qcom-ipq806x-usb\0" "phy-qcom-ipq4019-usb\0"
    "dwc3-qcom\0" "dwc3\0" "dwc3-of-simple\0" "phy-qcom-dwc3\0" "usblp\0" "printer\0" "usb-storage\0" "sr_mod\0"
    "cdrom\0" "sd_mod\0" "t10-pi\0" "scsi_wait_scan\0" "scsi_mod\0" "scsi_common\0" "usbmisc_imx\0" "ci13xxx_imx\0"
    "ci_hdrc\0" "extcon\0" "phy-mxs-usb\0" "fsl-mph-dr-of\0" "ehci-fsl\0" "usb-libusual\0" "dwc_otg\0" "xhci-mtk\0"
    "xhci-pci\0" "xhci-plat-hcd\0" "xhci-hcd\0" "usb-ohci\0" "ohci-pci\0" "ohci-hcd\0" "uhci-hcd\0" "usb-uhci\0"
    "ehci-pci\0" "ehci-platform\0" "ehci-hcd\0" "fsl-mph-dr-of\0" "usbcore\0" "usb-common\0" "xfs\0" "msdos\0" "vfat\0"
    "fat\0" "ext3\0" "jbd\0" "ext2\0" "mbcache\0" "fuse\0" "antfs\0" "ntfs3\0";

// The services whose daemons use USB storage.
const char storage_services[][13] = {"cron", "samba3", "nfs", "rsync", "dlna", "ftpsrv", "lighttpd", "transmission"};

const int usb_leds[] = {19, 20, 14, 15};

}  // namespace

// Each name needs its own \0, or it joins with the next one. The last name's \0 and the literal's
// own closing NUL make the empty name that ends the walk. Order counts as well: when two drivers
// would serve one adapter, the earlier one claims it and the later one adds no interface.
const char pci_net_candidates[] =
    "hv_netvsc\0" "vmxnet3\0" "virtio_net\0" "3c574_cs\0" "3c589_cs\0" "3c59x\0" "8139cp\0" "8139too\0" "8390\0"
    "acenic\0" "altera_tse\0" "alx\0" "amd-xgbe\0" "amd8111e\0" "atl1\0" "atl1c\0" "atl1e\0" "atl2\0" "axnet_cs\0"
    "be2net\0" "bna\0" "bnx2x\0" "bnxt_en\0" "cassini\0" "cnic\0" "cpsw_ale\0" "cxgb4\0" "de2104x\0" "de4x5\0" "dl2k\0"
    "dmfe\0" "dnet\0" "dwc-xlgmac\0" "dwmac-intel\0" "dwmac-loongson\0" "e100\0" "e1000\0" "e1000e\0" "e1000gcu\0"
    "e1000gbe\0" "ec_bhf\0" "ena\0" "enc28j60\0" "encx24j600-regmap\0" "encx24j600\0" "enic\0" "epic100\0" "et131x\0"
    "ethoc\0" "fealnx\0" "fm10k\0" "fmvj18x_cs\0" "forcedeth\0" "genet\0" "hamachi\0" "hp100\0" "hinic\0" "i40e\0"
    "i40evf\0" "iavf\0" "ice\0" "igb\0" "igc\0" "ionic\0" "igbvf\0" "ipg\0" "ixgb\0" "ixgbe\0" "ixgbevf\0" "jme\0"
    "ks8842\0" "ks8851\0" "ks8851_mll\0" "ks8851_common\0" "ks8851_par\0" "ks8851_spi\0" "ksz884x\0" "lan743x\0"
    "libcxgb\0" "ll_temac\0" "macb\0" "mana\0" "mlx4_core\0" "mlx4_en\0" "mlx5_core\0" "mlxsw_i2c\0" "mlxsw_minimal\0"
    "mlxsw_pci\0" "mse102x\0" "myri10ge\0" "natsemi\0" "nb8800\0" "ne2k-pci\0" "netxen_nic\0" "nfp\0" "ngbe\0" "niu\0"
    "nmclan_cs\0" "ns83820\0" "pcnet32\0" "pcnet_cs\0" "qed\0" "qede\0" "qla3xxx\0" "qlcnic\0" "qlge\0" "r6040\0"
    "r8169\0" "r8125\0" "s2io\0" "rmnet\0" "samsung-sxgbe\0" "sc92031\0" "sfc\0" "sis190\0" "sis900\0" "skge\0"
    "sk98lin\0" "sky2\0" "smc91c92_cs\0" "smsc911x\0" "smsc9420\0" "starfire\0" "stmmac\0" "sundance\0" "sungem\0"
    "sunhme\0" "tehuti\0" "tg3\0" "tlan\0" "tulip\0" "txgbe\0" "typhoon\0" "uli526x\0" "via-rhine\0" "via-velocity\0"
    "vxge\0" "w5100\0" "w5300\0" "winbond-840\0" "xilinx_emac\0" "xilinx_emaclite\0" "xirc2ps_cs\0" "xircom_cb\0"
    "yellowfin\0";

const char usb_net_candidates[] =
    "asix\0" "ax88179_178a\0" "catc\0" "ch9200\0" "cx82310_eth\0" "dm9601\0" "gl620a\0" "int51x1\0" "kalmia\0"
    "kaweth\0" "lan78xx\0" "lg-vl600\0" "mcs7830\0" "net1080\0" "pegasus\0" "plusb\0" "r8152\0" "rtl8150\0"
    "sierra_net\0" "smsc75xx\0" "smsc95xx\0" "sr9700\0" "sr9800\0" "usbnet\0" "zaurus\0";

// The caller puts "/" in front of this name and unmounts the result, so an empty name would mean
// the root itself. "mnt" passes; "mnt/usb", ".." and a name of 64 characters do not.
bool usb_mntpoint_ok(const char *name) {
  size_t n = strlen(name);
  if (n == 0 || n > 63 || name[0] == '-' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would otherwise
  // be negative and be refused as control characters.
  for (const char *p = name; *p; ++p)
    if (*p == '/' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return false;
  return true;
}

void usb_drivers(int boot) {
  fprintf(stderr, "[USB] checking...\n");
  if (nvram_matchi("usb_enable", 1)) {
    for (int led : usb_leds) led_control(led, 0);
    insmod(kUsbHost);
    if (nvram_matchi("usb_storage", 1)) {
      insmod(kUsbStorage1);
      insmod(kUsbStorage2);
    }
    if (nvram_matchi("usb_printer", 1)) insmod(kUsbPrinter);
    if (nvram_matchi("usb_ip", 1)) {
      insmod(kUsbIp);
      eval_va("usbipd", "-D");
    }
    // A failed mount is logged and otherwise ignored; the modules loaded above stay.
    if (mount_fs("none", "/proc/bus/usb", "usbfs", 0, nullptr) != 0)
      ov_logerr("usb", "no usbfs on /proc/bus/usb: %s\n", strerror(errno));
    return;
  }
  for (int led : usb_leds) led_control(led, 1);
  // With USB disabled, a boot call ends here and nothing is stopped, unmounted or removed.
  if (boot) return;
  // The daemons stop first, because files they hold open on the storage would make the unmount
  // fail as busy; the unmount in turn comes before the module removal, because a mounted file
  // system pins its module.
  for (const char *svc : storage_services) eval_va("stopservice", svc);
  const char *mnt = nvram_default_get("usb_mntpoint", "mnt");
  if (usb_mntpoint_ok(mnt)) {
    std::string path = std::string("/") + mnt;
    eval_va("umount", path.c_str());
  } else {
    ov_logerr("usb", "usb_mntpoint is not one directory name, nothing is unmounted\n");
  }
  // Steps over a name and its NUL and stops at the empty name. The list puts device and host
  // drivers before usbcore, which cannot go while they use it.
  for (const char *m = usb_teardown; *m; m += strlen(m) + 1) rmmod(m);
  // The services come back even when the mount point was refused, since they also serve storage
  // that is not on USB.
  for (const char *svc : storage_services) eval_va("startservice_f", svc);
}

// Passes the boot flag, so it can load the USB stack but does not take it down; start_drivers_net
// passes 0 and does both.
int start_drivers() {
  usb_drivers(1);
  return 0;
}

int start_drivers_net() {
  usb_drivers(0);
  return 0;
}

// Two fields are read and just the second is hashed, so a changed bus position, IRQ or address
// does not by itself look like new hardware. The line "0008 80861533 10" adds "80861533 " to the
// text that is hashed. The order of the devices does count.
std::string pci_fingerprint(const std::string &devices) {
  // "BUS\tVENDORDEVICE\tIRQ ..." a line: the second field, as a number;
  // the whole list counts, however long.
  std::string ids;
  size_t pos = 0;
  while (pos < devices.size()) {
    size_t end = devices.find('\n', pos);
    // A last line without a newline is still taken.
    if (end == std::string::npos) end = devices.size();
    std::string line = devices.substr(pos, end - pos);
    pos = end + 1;
    char bus[32], id[32];
    unsigned long v;
    char *e = nullptr;
    if (sscanf(line.c_str(), "%31s %31s", bus, id) != 2) continue;
    v = strtoul(id, &e, 16);
    // An id with anything but hexadecimal digits in it drops its line from the fingerprint.
    if (*e) continue;
    strappendf(ids, "%lx ", v);
  }
  return ids.empty() ? "" : md5_hex(ids);
}

// Hashes the text as it is, so a change anywhere in it, such as a new device number after
// replugging, gives another fingerprint.
std::string file_fingerprint(const std::string &text) { return text.empty() ? "" : md5_hex(text); }

// Compares whole words: "e100" is not found in a list that holds just "e1000".
static bool has_word(const char *list, const char *word) {
  char w[64];
  foreach_word(w, list, next) if (strcmp(w, word) == 0) return true;
  return false;
}

// A driver is judged by the count of eth interfaces before and after it loads. With a count of 1,
// a driver that raises it to 2 is kept and 2 becomes the new base; the next one, which loads but
// leaves the count at 2, is unloaded again.
std::string probe_drivers(const char *candidates, const driver_probe &p, const char *recorded) {
  std::string found;
  int base = p.eth_count();
  for (const char *c = candidates; *c; c += strlen(c) + 1) {
    // An empty loaded function is allowed and means that no candidate counts as loaded beforehand;
    // calling it unchecked would throw.
    if (p.loaded && p.loaded(c)) {
      if (has_word(recorded, c)) {
        if (!found.empty()) found += ' ';
        found += c;
      }
      continue;
    }
    if (!p.load(c)) {
      // Unloads after a failed load too, as modprobe may already have brought in modules that the
      // candidate depends on.
      p.unload(c);
      continue;
    }
    int now = p.eth_count();
    if (now > base) {
      if (!found.empty()) found += ' ';
      found += c;
      // Without the new base, each later driver that merely loads would seem to have added an
      // interface.
      base = now;
    } else {
      p.unload(c);
    }
  }
  return found;
}

// Stands between the stored setting and the module loader: a word passes when it equals a
// candidate in full. A record of "e1000e ./x.ko" comes back as "e1000e", with the second word
// logged. Order and repeated words are kept.
std::string known_drivers(const char *recorded, const char *candidates) {
  std::string out;
  char word[64];
  foreach_word(word, recorded, next) {
    bool known = false;
    for (const char *c = candidates; *c && word[0]; c += strlen(c) + 1)
      if (strcmp(c, word) == 0) known = true;
    if (!known) {
      ov_logerr("detectdrivers", "a recorded driver is no candidate of its bus, not loaded\n");
      continue;
    }
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

void detect_drivers(const char *bus_file, const char *fp_key, const char *drv_key, const char *candidates,
                    bool use_insmod) {
  std::string text;
  // An unreadable list, or one without a device, ends the call with the recorded drivers and
  // fingerprint untouched.
  if (!read_file(bus_file, text)) return;
  std::string fp = strstr(bus_file, "/pci/") ? pci_fingerprint(text) : file_fingerprint(text);
  if (fp.empty()) return;
  auto load = [use_insmod](const char *m) { return (use_insmod ? insmod(m) : modprobe(m)) == 0; };
  // The unloading has to match the loading: modprobe also handles dependencies, plain insmod and
  // rmmod handle just the named module.
  auto unload = [use_insmod](const char *m) {
    if (use_insmod)
      rmmod(m);
    else
      modprobe_remove(m);
  };
  // Matching hardware is not enough, a driver must be on record too. A probe that found none is
  // therefore repeated at the next call.
  if (nvram_match(fp_key, fp.c_str()) && !nvram_empty(drv_key)) {
    std::string known = known_drivers(nvram_safe_get(drv_key), candidates);
    char word[64];
    foreach_word(word, known.c_str(), next) load(word);
    return;
  }
  // Copied before the next line empties the setting; the probe needs the old list to recognise
  // drivers that are loaded already.
  std::string recorded = nvram_safe_get(drv_key);
  nvram_set(drv_key, "");
  driver_probe p{[](const char *m) { return module_loaded(m); }, load, unload, [] { return getifcount("eth"); }};
  std::string found = probe_drivers(candidates, p, recorded.c_str());
  // Drivers and fingerprint are stored together once the probe is over, so the fingerprint vouches
  // for a finished list.
  nvram_set(drv_key, found.c_str());
  nvram_set(fp_key, fp.c_str());
  if (nvram_commit() != 0) ov_logerr("detectdrivers", "the drivers found could not be committed\n");
}

int start_detectdrivers() {
  // "0" cannot equal an MD5 text, so the calls below take the probing path even on unchanged
  // hardware. The driver lists are left alone, since the probe uses them to keep drivers that are
  // loaded already.
  nvram_set("usb_detected", "0");
  nvram_set("pci_detected", "0");
  detect_drivers("/proc/bus/pci/devices", "pci_detected", "pcidrivers", pci_net_candidates, false);
  // The USB base modules go in first because the adapter drivers build on usbnet and usbcore.
  // usbnet is a candidate as well and then counts as loaded before the probe.
  insmod(kUsbNetBase);
  detect_drivers("/proc/bus/usb/devices", "usb_detected", "usbdrivers", usb_net_candidates, true);
  return 0;
}

int start_pppmodules() {
  insmod(kPppStart);
  return 0;
}

int stop_pppmodules() {
  rmmod(kPppStop);
  return 0;
}

static void unload_pptp_helpers() {
  rmmod(kPptpStop);
  ov_loginfo("vpn modules", "vpn modules successfully unloaded\n");
}

// The stop forgets the recorded "pptp_pass", so that the next firewall
// start loads the helpers again. The start's own unload keeps it: the
// firewall starts this service when the setting changed, and a record
// cleared by every start would reload the helpers (dropping the tracked
// PPTP connections) on every firewall start.
int stop_vpn_modules() {
  unload_pptp_helpers();
  nvram_delstates("pptp_pass");
  return 0;
}

// Unloads first in either case, so a pptp_pass other than 1 leaves the helpers out and the call
// still succeeds.
int start_vpn_modules() {
  unload_pptp_helpers();
  if (!nvram_matchi("pptp_pass", 1)) return 0;
  // Each pair: the new kernel's name and the old one's; one of them loads.
  static const char steps[][3][23] = {
      {"nf_conntrack_proto_gre", "ip_conntrack_proto_gre", "nf_conntrack_proto_gre"},
      {"nf_nat_proto_gre", "ip_nat_proto_gre", "nf_nat_proto_gre"},
      {"nf_conntrack_pptp", "ip_conntrack_pptp", "nf_conntrack_pptp"},
      {"nf_nat_pptp", "ip_nat_pptp", "nf_nat_pptp"},
  };
  // One of the two names is expected to fail on a given kernel, so an error is logged when both
  // do. The tracking helpers load before the NAT helpers that need them, and the third column is
  // the name for the log.
  for (const auto &s : steps) {
    int failed_new = insmod(s[0]);
    int failed_old = insmod(s[1]);
    if (failed_new == 0 || failed_old == 0)
      ov_loginfo("vpn modules", "%s successfully loaded\n", s[2]);
    else
      ov_logerr("vpn modules", "%s could not be loaded\n", s[2]);
  }
  return 0;
}

int start_conntrack() {
  struct knob {
    char key[26];
    // Relative to /proc/sys/net. The width is exact for the longest path, 51 characters and its
    // NUL, as the key's is for 25 and a NUL.
    char paths[3][52];  // unused ones empty
  };
  static const knob knobs[] = {
      {"ip_conntrack_max", {"ipv4/ip_conntrack_max", "ipv4/netfilter/ip_conntrack_max", "nf_conntrack_max"}},
      {"ip_conntrack_tcp_timeouts",
       {"ipv4/netfilter/ip_conntrack_tcp_timeout_established", "netfilter/nf_conntrack_tcp_timeout_established"}},
      {"ip_conntrack_udp_timeouts", {"ipv4/netfilter/ip_conntrack_udp_timeout", "netfilter/nf_conntrack_udp_timeout"}},
  };
  for (const knob &k : knobs) {
    const char *v = nvram_get(k.key);
    // An unset or empty setting leaves the kernel's own limit in force.
    if (!v || !*v) continue;
    long n;
    // The number is parsed as a check; what gets written is the setting's text. 0 and 999999999
    // are both accepted.
    if (!parse_int_in(v, 0, 999999999, &n)) {
      ov_logerr("conntrack", "%s is not a number, left as it is\n", k.key);
      continue;
    }
    // The old and the new kernel's names: the ones this kernel lacks are
    // passed over.
    for (const char *p : k.paths) {
      if (!*p) continue;
      std::string full = std::string("/proc/sys/net/") + p;
      if (f_exists(full.c_str())) writeprocsysnet(p, v);
    }
  }
  return 0;
}
