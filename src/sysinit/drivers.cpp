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

const char kUsbHost[] =
    "nls_base usb-common usbcore ehci-hcd ehci-platform ehci-fsl ehci-pci usb-uhci uhci-hcd usb-ohci ohci-hcd "
    "ohci-pci xhci-hcd xhci-pci xhci-plat-hcd xhci-mtk dwc_otg usb-libusual fsl-mph-dr-of phy-mxs-usb extcon-core "
    "extcon ci_hdrc ci13xxx_imx usbmisc_imx ci_hdrc_imx phy-qcom-dwc3 dwc3-of-simple dwc3 dwc3-qcom phy-qcom-hsusb "
    "phy-qcom-ssusb phy-qcom-ipq806x-usb phy-qcom-ipq806x-sata phy-qcom-ipq4019-usb";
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
const char kPppStop[] = "pppoe pppox ppp_mppe ppp_synctty ppp_async ppp_deflate bsd_comp ppp_generic slhc crc-ccitt";
const char kPptpStop[] =
    "nf_nat_pptp nf_conntrack_pptp nf_nat_proto_gre nf_conntrack_proto_gre ip_nat_pptp ip_nat_proto_gre "
    "ip_conntrack_pptp ip_conntrack_proto_gre";

// Unloaded one by one when USB is switched off, the file systems last.
const char *const usb_teardown[] = {
    "phy-qcom-hsusb", "phy-qcom-ssusb", "phy-qcom-ipq806x-sata", "phy-qcom-ipq806x-usb", "phy-qcom-ipq4019-usb",
    "dwc3-qcom", "dwc3", "dwc3-of-simple", "phy-qcom-dwc3", "usblp", "printer", "usb-storage", "sr_mod", "cdrom",
    "sd_mod", "t10-pi", "scsi_wait_scan", "scsi_mod", "scsi_common", "usbmisc_imx", "ci13xxx_imx", "ci_hdrc",
    "extcon", "phy-mxs-usb", "fsl-mph-dr-of", "ehci-fsl", "usb-libusual", "dwc_otg", "xhci-mtk", "xhci-pci",
    "xhci-plat-hcd", "xhci-hcd", "usb-ohci", "ohci-pci", "ohci-hcd", "uhci-hcd", "usb-uhci", "ehci-pci",
    "ehci-platform", "ehci-hcd", "fsl-mph-dr-of", "usbcore", "usb-common", "xfs", "msdos", "vfat", "fat", "ext3",
    "jbd", "ext2", "mbcache", "fuse", "antfs", "ntfs3",
};

// The services whose daemons use USB storage.
const char *const storage_services[] = {"cron", "samba3", "nfs", "rsync", "dlna", "ftpsrv", "lighttpd", "transmission"};

const int usb_leds[] = {19, 20, 14, 15};

}  // namespace

const char *const pci_net_candidates[] = {
    "hv_netvsc", "vmxnet3", "virtio_net", "3c574_cs", "3c589_cs", "3c59x", "8139cp", "8139too", "8390", "acenic",
    "altera_tse", "alx", "amd-xgbe", "amd8111e", "atl1", "atl1c", "atl1e", "atl2", "axnet_cs", "be2net", "bna",
    "bnx2x", "bnxt_en", "cassini", "cnic", "cpsw_ale", "cxgb4", "de2104x", "de4x5", "dl2k", "dmfe", "dnet",
    "dwc-xlgmac", "dwmac-intel", "dwmac-loongson", "e100", "e1000", "e1000e", "e1000gcu", "e1000gbe", "ec_bhf", "ena",
    "enc28j60", "encx24j600-regmap", "encx24j600", "enic", "epic100", "et131x", "ethoc", "fealnx", "fm10k",
    "fmvj18x_cs", "forcedeth", "genet", "hamachi", "hp100", "hinic", "i40e", "i40evf", "iavf", "ice", "igb", "igc",
    "ionic", "igbvf", "ipg", "ixgb", "ixgbe", "ixgbevf", "jme", "ks8842", "ks8851", "ks8851_mll", "ks8851_common",
    "ks8851_par", "ks8851_spi", "ksz884x", "lan743x", "libcxgb", "ll_temac", "macb", "mana", "mlx4_core", "mlx4_en",
    "mlx5_core", "mlxsw_i2c", "mlxsw_minimal", "mlxsw_pci", "mse102x", "myri10ge", "natsemi", "nb8800", "ne2k-pci",
    "netxen_nic", "nfp", "ngbe", "niu", "nmclan_cs", "ns83820", "pcnet32", "pcnet_cs", "qed", "qede", "qla3xxx",
    "qlcnic", "qlge", "r6040", "r8169", "r8125", "s2io", "rmnet", "samsung-sxgbe", "sc92031", "sfc", "sis190",
    "sis900", "skge", "sk98lin", "sky2", "smc91c92_cs", "smsc911x", "smsc9420", "starfire", "stmmac", "sundance",
    "sungem", "sunhme", "tehuti", "tg3", "tlan", "tulip", "txgbe", "typhoon", "uli526x", "via-rhine", "via-velocity",
    "vxge", "w5100", "w5300", "winbond-840", "xilinx_emac", "xilinx_emaclite", "xirc2ps_cs", "xircom_cb",
    "yellowfin", nullptr,
};

const char *const usb_net_candidates[] = {
    "asix", "ax88179_178a", "catc", "ch9200", "cx82310_eth", "dm9601", "gl620a", "int51x1", "kalmia", "kaweth",
    "lan78xx", "lg-vl600", "mcs7830", "net1080", "pegasus", "plusb", "r8152", "rtl8150", "sierra_net", "smsc75xx",
    "smsc95xx", "sr9700", "sr9800", "usbnet", "zaurus", nullptr,
};

bool usb_mntpoint_ok(const char *name) {
  size_t n = strlen(name);
  if (n == 0 || n > 63 || name[0] == '-' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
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
    if (mount_fs("none", "/proc/bus/usb", "usbfs", 0, nullptr) != 0)
      ov_logerr("usb", "no usbfs on /proc/bus/usb: %s\n", strerror(errno));
    return;
  }
  for (int led : usb_leds) led_control(led, 1);
  if (boot) return;
  for (const char *svc : storage_services) eval_va("stopservice", svc);
  const char *mnt = nvram_default_get("usb_mntpoint", "mnt");
  if (usb_mntpoint_ok(mnt)) {
    std::string path = std::string("/") + mnt;
    eval_va("umount", path.c_str());
  } else {
    ov_logerr("usb", "usb_mntpoint is not one directory name, nothing is unmounted\n");
  }
  for (const char *m : usb_teardown) rmmod(m);
  for (const char *svc : storage_services) eval_va("startservice_f", svc);
}

int start_drivers() {
  usb_drivers(1);
  return 0;
}

int start_drivers_net() {
  usb_drivers(0);
  return 0;
}

std::string pci_fingerprint(const std::string &devices) {
  // "BUS\tVENDORDEVICE\tIRQ ..." a line: the second field, as a number;
  // the whole list counts, however long.
  std::string ids;
  size_t pos = 0;
  while (pos < devices.size()) {
    size_t end = devices.find('\n', pos);
    if (end == std::string::npos) end = devices.size();
    std::string line = devices.substr(pos, end - pos);
    pos = end + 1;
    char bus[32], id[32];
    unsigned long v;
    char *e = nullptr;
    if (sscanf(line.c_str(), "%31s %31s", bus, id) != 2) continue;
    v = strtoul(id, &e, 16);
    if (*e) continue;
    strappendf(ids, "%lx ", v);
  }
  return ids.empty() ? "" : md5_hex(ids);
}

std::string file_fingerprint(const std::string &text) { return text.empty() ? "" : md5_hex(text); }

static bool has_word(const char *list, const char *word) {
  char w[64];
  foreach_word(w, list, next) if (strcmp(w, word) == 0) return true;
  return false;
}

std::string probe_drivers(const char *const *candidates, const driver_probe &p, const char *recorded) {
  std::string found;
  int base = p.eth_count();
  for (const char *const *c = candidates; *c; ++c) {
    if (p.loaded && p.loaded(*c)) {
      if (has_word(recorded, *c)) {
        if (!found.empty()) found += ' ';
        found += *c;
      }
      continue;
    }
    if (!p.load(*c)) {
      p.unload(*c);
      continue;
    }
    int now = p.eth_count();
    if (now > base) {
      if (!found.empty()) found += ' ';
      found += *c;
      base = now;
    } else {
      p.unload(*c);
    }
  }
  return found;
}

std::string known_drivers(const char *recorded, const char *const *candidates) {
  std::string out;
  char word[64];
  foreach_word(word, recorded, next) {
    bool known = false;
    for (const char *const *c = candidates; *c && word[0]; ++c)
      if (strcmp(*c, word) == 0) known = true;
    if (!known) {
      ov_logerr("detectdrivers", "a recorded driver is no candidate of its bus, not loaded\n");
      continue;
    }
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

void detect_drivers(const char *bus_file, const char *fp_key, const char *drv_key, const char *const *candidates,
                    bool use_insmod) {
  std::string text;
  if (!read_file(bus_file, text)) return;
  std::string fp = strstr(bus_file, "/pci/") ? pci_fingerprint(text) : file_fingerprint(text);
  if (fp.empty()) return;
  auto load = [use_insmod](const char *m) { return (use_insmod ? insmod(m) : modprobe(m)) == 0; };
  auto unload = [use_insmod](const char *m) {
    if (use_insmod)
      rmmod(m);
    else
      modprobe_remove(m);
  };
  if (nvram_match(fp_key, fp.c_str()) && !nvram_empty(drv_key)) {
    std::string known = known_drivers(nvram_safe_get(drv_key), candidates);
    char word[64];
    foreach_word(word, known.c_str(), next) load(word);
    return;
  }
  std::string recorded = nvram_safe_get(drv_key);
  nvram_set(drv_key, "");
  driver_probe p{[](const char *m) { return module_loaded(m); }, load, unload, [] { return getifcount("eth"); }};
  std::string found = probe_drivers(candidates, p, recorded.c_str());
  nvram_set(drv_key, found.c_str());
  nvram_set(fp_key, fp.c_str());
  if (nvram_commit() != 0) ov_logerr("detectdrivers", "the drivers found could not be committed\n");
}

int start_detectdrivers() {
  nvram_set("usb_detected", "0");
  nvram_set("pci_detected", "0");
  detect_drivers("/proc/bus/pci/devices", "pci_detected", "pcidrivers", pci_net_candidates, false);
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

int start_vpn_modules() {
  unload_pptp_helpers();
  if (!nvram_matchi("pptp_pass", 1)) return 0;
  // Each pair: the new kernel's name and the old one's; one of them loads.
  static const char *const steps[][3] = {
      {"nf_conntrack_proto_gre", "ip_conntrack_proto_gre", "nf_conntrack_proto_gre"},
      {"nf_nat_proto_gre", "ip_nat_proto_gre", "nf_nat_proto_gre"},
      {"nf_conntrack_pptp", "ip_conntrack_pptp", "nf_conntrack_pptp"},
      {"nf_nat_pptp", "ip_nat_pptp", "nf_nat_pptp"},
  };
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
    const char *key;
    const char *paths[3];
  };
  static const knob knobs[] = {
      {"ip_conntrack_max", {"ipv4/ip_conntrack_max", "ipv4/netfilter/ip_conntrack_max", "nf_conntrack_max"}},
      {"ip_conntrack_tcp_timeouts",
       {"ipv4/netfilter/ip_conntrack_tcp_timeout_established", "netfilter/nf_conntrack_tcp_timeout_established",
        nullptr}},
      {"ip_conntrack_udp_timeouts",
       {"ipv4/netfilter/ip_conntrack_udp_timeout", "netfilter/nf_conntrack_udp_timeout", nullptr}},
  };
  for (const knob &k : knobs) {
    const char *v = nvram_get(k.key);
    if (!v || !*v) continue;
    long n;
    if (!parse_int_in(v, 0, 999999999, &n)) {
      ov_logerr("conntrack", "%s is not a number, left as it is\n", k.key);
      continue;
    }
    // The old and the new kernel's names: the ones this kernel lacks are
    // passed over.
    for (const char *p : k.paths) {
      if (!p) continue;
      std::string full = std::string("/proc/sys/net/") + p;
      if (f_exists(full.c_str())) writeprocsysnet(p, v);
    }
  }
  return 0;
}
