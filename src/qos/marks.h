// The mark layout that the marking rules and the class filters share.
//
// A packet's QoS mark is the low 16 bits of its netfilter mark and equals
// the minor number of its class under the root "1:". tc reads a class id's
// minor in hexadecimal ("1:213" is 0x213), so the mark of level or client
// number n is n's decimal digits read as hexadecimal: level 10 marks 0x10
// for class "1:10", client number 213 marks 0x213 for "1:213". Mark 0 (the
// base mark) is a packet not classified yet. The bits above stay free for
// the other mark services (FORWARD in bits 16-19, HOTSPOT in bits 24-31)
// and the firewall's WAN-priority bit 0x100000.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum { QOS_MARK_MASK = 0xffff, QOS_MARK_TEXT = 32 };

// The five levels in the order their classes are made.
extern const int qos_levels[5];
// The filter priority of a level for IPv4 (IPv6 is one more); 0 for no level.
int qos_level_prio(int level);

// The class minor of number n (0 to 9999), -1 past that.
int qos_class_minor(int n);
// The mark text of number n ("0x213/0xffff"), usable after --set-mark and
// --mark; null (buf empty) when n has no class minor.
const char *qos_nfmark(char *buf, int n);
// With which 1 the level's mark value ("0x10"), with 2 its mask ("0xffff").
const char *get_tcfmark(char *buf, int level, int which);
// The text of mark n of a mark service ("FORWARD" 1 to 15, "HOTSPOT" 1 to
// 255, "QOS" as qos_nfmark); null when the service or n is out of range.
const char *get_NFServiceMark(char *buf, const char *service, long n);

// A classic BPF instruction and the text cls_bpf takes after "bytecode":
// the count, then "code jt jf k" per instruction, comma-separated.
struct bpf_insn {
  uint16_t code;
  uint8_t jt, jf;
  uint32_t k;
};
std::string bpf_text(const std::vector<bpf_insn> &prog);
// The program that matches a packet whose mark, and mask, equals value (the
// filter's own classid then applies).
std::vector<bpf_insn> bpf_mark_match(uint32_t value, uint32_t mask);
// The program that sends a packet to class major:(mark & mask); a packet
// with no such bits set is not matched.
std::vector<bpf_insn> bpf_mark_to_class(uint32_t major, uint32_t mask);
