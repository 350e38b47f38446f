// Small readers of built text and command output, shared by the tests.
#pragma once
#include <string>
#include <vector>

// The lines of text, without their newlines.
inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Index of the first line equal to want, -1 when there is none.
inline int index_of(const std::string &text, const std::string &want) {
  auto l = lines_of(text);
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i] == want) return static_cast<int>(i);
  return -1;
}

inline bool has_line(const std::string &text, const std::string &want) { return index_of(text, want) >= 0; }

inline bool has_line(const std::vector<std::string> &lines, const std::string &want) {
  for (auto &l : lines)
    if (l == want) return true;
  return false;
}

// How often what stands in text.
inline int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The lines that start with prefix.
inline std::vector<std::string> with_prefix(const std::string &text, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &l : lines_of(text))
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// The text between the line "=== name" and the next "=== " line.
inline std::string part(const std::string &out, const std::string &name) {
  std::string mark = "=== " + name + "\n";
  size_t at = out.find(mark);
  if (at == std::string::npos) return "";
  at += mark.size();
  size_t end = out.find("=== ", at);
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The text between the line "# <name>" and the next "# " line (an empty
// section gives ""); "<no section NAME>" when the mark is missing, so that a
// failed comparison says which.
inline std::string section_text(const std::string &out, const std::string &name) {
  std::string mark = "# " + name + "\n";
  size_t at = out.find(mark);
  if (at == std::string::npos) return "<no section " + name + ">";
  at += mark.size();
  size_t end = out.find("\n# ", at - 1);
  return out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// True when each line of want is found in text, each after the one before.
inline bool lines_in_order(const std::string &text, const std::vector<std::string> &want) {
  size_t pos = 0;
  for (const std::string &w : want) {
    size_t at = text.find(w + "\n", pos);
    if (at == std::string::npos) return false;
    pos = at + w.size();
  }
  return true;
}

// The lines between the line "# <from>" and the next "# " line.
inline std::vector<std::string> section(const std::string &text, const std::string &from) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string &l : lines_of(text)) {
    if (l.rfind("# ", 0) == 0) {
      in = l == "# " + from;
      continue;
    }
    if (in) out.push_back(l);
  }
  return out;
}
