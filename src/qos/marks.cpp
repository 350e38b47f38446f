#include "qos/marks.h"

#include <cstring>

#include "platform/fmt.h"

const int qos_levels[5] = {100, 10, 20, 30, 40};

int qos_level_prio(int level) {
  switch (level) {
    case 100: return 15;
    case 10: return 13;
    case 20: return 11;
    case 30: return 9;
    case 40: return 3;
    default: return 0;
  }
}

int qos_class_minor(int n) {
  if (n < 0 || n > 9999) return -1;
  int minor = 0, shift = 0;
  for (; n; n /= 10, shift += 4) minor |= (n % 10) << shift;
  return minor;
}

const char *qos_nfmark(char *buf, int n) {
  int m = qos_class_minor(n);
  if (m < 0) {
    buf[0] = 0;
    return nullptr;
  }
  ov_snprintf(buf, QOS_MARK_TEXT, "0x%x/0x%x", m, QOS_MARK_MASK);
  return buf;
}

const char *get_tcfmark(char *buf, int level, int which) {
  int m = qos_class_minor(level);
  buf[0] = 0;
  if (m < 0 || (which != 1 && which != 2)) return nullptr;
  ov_snprintf(buf, QOS_MARK_TEXT, "0x%x", which == 1 ? m : QOS_MARK_MASK);
  return buf;
}

const char *get_NFServiceMark(char *buf, const char *service, long n) {
  buf[0] = 0;
  if (!service) return nullptr;
  if (!strcmp(service, "QOS")) return n >= 0 && n <= 9999 ? qos_nfmark(buf, static_cast<int>(n)) : nullptr;
  unsigned long value, mask;
  if (!strcmp(service, "FORWARD") && n >= 1 && n <= 15) {
    value = static_cast<unsigned long>(n) << 16;
    mask = 0xf0000;
  } else if (!strcmp(service, "HOTSPOT") && n >= 1 && n <= 255) {
    value = static_cast<unsigned long>(n) << 24;
    mask = 0xff000000UL;
  } else {
    return nullptr;
  }
  ov_snprintf(buf, QOS_MARK_TEXT, "0x%lx/0x%lx", value, mask);
  return buf;
}

// The classic BPF words used here (linux/filter.h).
enum : uint16_t {
  LD_W_ABS = 0x20,   // A = packet word at k (k in the ancillary area: skb fields)
  ALU_AND_K = 0x54,  // A &= k
  ALU_OR_K = 0x44,   // A |= k
  JEQ_K = 0x15,      // A == k ? jt : jf
  RET_K = 0x06,      // return k
  RET_A = 0x16,      // return A
};
// The ancillary offset of the packet mark (SKF_AD_OFF + SKF_AD_MARK).
static const uint32_t kMarkOffset = 0xfffff000u + 20;

std::string bpf_text(const std::vector<bpf_insn> &prog) {
  std::string t = strfmt("%zu", prog.size());
  for (const auto &i : prog) strappendf(t, ",%u %u %u %u", i.code, i.jt, i.jf, i.k);
  return t;
}

std::vector<bpf_insn> bpf_mark_match(uint32_t value, uint32_t mask) {
  return {{LD_W_ABS, 0, 0, kMarkOffset},
          {ALU_AND_K, 0, 0, mask},
          {JEQ_K, 0, 1, value & mask},
          {RET_K, 0, 0, 0xffffffffu},  // matched: the filter's classid
          {RET_K, 0, 0, 0}};           // not matched
}

std::vector<bpf_insn> bpf_mark_to_class(uint32_t major, uint32_t mask) {
  return {{LD_W_ABS, 0, 0, kMarkOffset},
          {ALU_AND_K, 0, 0, mask},
          {JEQ_K, 2, 0, 0},  // no mark: not matched
          {ALU_OR_K, 0, 0, major << 16},
          {RET_A, 0, 0, 0},  // the class id major:minor
          {RET_K, 0, 0, 0}};
}
