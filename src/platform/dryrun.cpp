#include "platform/dryrun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

static int g_on = -1;  // -1: not read yet
static int g_depth = 0;
static int g_reads = 0;

bool dry_run() {
  if (g_on < 0) {
    const char *v = getenv("SERVICE_DRY_RUN");
    g_on = v && strcmp(v, "1") == 0;
    const char *d = getenv("SERVICE_DRY_RUN_DEPTH");
    if (g_on && d && *d >= '0' && *d <= '9' && !d[1]) g_depth = *d - '0';
  }
  return g_on == 1;
}

int dry_depth() { return g_depth; }

void dry_run_on() {
  setenv("SERVICE_DRY_RUN", "1", 1);
  g_on = 1;
}

void dry_line(const char *fmt, ...) {
  std::string text;
  va_list ap;
  va_start(ap, fmt);
  vstrappendf(text, fmt, ap);
  va_end(ap);
  // One line each, whatever a value holds: control bytes (a tab aside) as
  // \xHH, as the trace writes them.
  static const char hex[] = "0123456789abcdef";
  std::string line(static_cast<size_t>(g_depth) * 4, ' ');
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      line += "\\x";
      line += hex[c >> 4];
      line += hex[c & 15];
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '\n';
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

static std::set<std::string> &gone() {
  static std::set<std::string> s;
  return s;
}
void dry_gone(const char *name) {
  if (name) gone().insert(name);
}
bool dry_is_gone(const char *name) { return name && gone().count(name) > 0; }

void dry_run_off() {
  unsetenv("SERVICE_DRY_RUN");
  g_on = 0;
  gone().clear();
}

dry_nest::dry_nest() { ++g_depth; }
dry_nest::~dry_nest() { --g_depth; }

dry_reads::dry_reads() { ++g_reads; }
dry_reads::~dry_reads() { --g_reads; }
bool dry_reads_now() { return g_reads > 0; }

// ---- the diff -------------------------------------------------------------

namespace {
struct text_lines {
  std::vector<std::string_view> lines;
  bool last_has_newline = true;
};

text_lines split_lines(std::string_view t) {
  text_lines out;
  size_t pos = 0;
  while (pos < t.size()) {
    size_t end = t.find('\n', pos);
    if (end == std::string_view::npos) {
      out.lines.push_back(t.substr(pos));
      out.last_has_newline = false;
      break;
    }
    out.lines.push_back(t.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}


// One step of the edit script: ' ' kept, '-' removed, '+' added; the
// line's index in the old (kept, removed) or new (added) text.
struct edit {
  char op;
  size_t a, b;  // index in old, index in new (the other side's position)
};

// The edit script by the longest common subsequence of the middle (after
// the common head and tail); a middle too large for the table is replaced
// whole.
std::vector<edit> edits(const std::vector<std::string_view> &a, const std::vector<std::string_view> &b) {
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  std::vector<edit> out;
  for (size_t i = 0; i < head; ++i) out.push_back({' ', i, i});
  size_t n = a.size() - head - tail, m = b.size() - head - tail;
  if (n * m <= 16u * 1024 * 1024) {
    // lcs[i][j]: the LCS length of a[head+i..] and b[head+j..].
    std::vector<unsigned> lcs((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> unsigned & { return lcs[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;)
      for (size_t j = m; j-- > 0;)
        at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    size_t i = 0, j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && a[head + i] == b[head + j]) {
        out.push_back({' ', head + i, head + j});
        ++i, ++j;
      } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
        out.push_back({'-', head + i, head + j});  // removals first, as diff writes them
        ++i;
      } else {
        out.push_back({'+', head + i, head + j});
        ++j;
      }
    }
  } else {
    for (size_t i = 0; i < n; ++i) out.push_back({'-', head + i, head});
    for (size_t j = 0; j < m; ++j) out.push_back({'+', head + n, head + j});
  }
  for (size_t k = 0; k < tail; ++k) out.push_back({' ', a.size() - tail + k, b.size() - tail + k});
  return out;
}

void range(std::string &out, size_t start, size_t count) {
  // diff's convention: an empty range names the line before it.
  if (count == 0)
    strappendf(out, "%zu,0", start);
  else if (count == 1)
    strappendf(out, "%zu", start + 1);
  else
    strappendf(out, "%zu,%zu", start + 1, count);
}
}  // namespace

std::string unified_diff(std::string_view old_text, std::string_view new_text, const char *path) {
  if (old_text == new_text) return "";
  text_lines a = split_lines(old_text), b = split_lines(new_text);
  // A last line that differs only in its newline is a changed line.
  std::vector<edit> es = edits(a.lines, b.lines);
  if (a.last_has_newline != b.last_has_newline) {
    // Make the two last lines differ so that the script changes them.
    for (edit &e : es) {
      bool a_last = !a.lines.empty() && e.a == a.lines.size() - 1;
      bool b_last = !b.lines.empty() && e.b == b.lines.size() - 1;
      if (e.op == ' ' && a_last && b_last) e.op = '=';  // split below
    }
    std::vector<edit> fixed;
    for (const edit &e : es) {
      if (e.op == '=') {
        fixed.push_back({'-', e.a, e.b});
        fixed.push_back({'+', e.a + 1, e.b});
      } else {
        fixed.push_back(e);
      }
    }
    es.swap(fixed);
  }
  std::string out = strfmt("--- %s\n+++ %s\n", path, path);
  const size_t ctx = 3;
  size_t k = 0;
  while (k < es.size()) {
    while (k < es.size() && es[k].op == ' ') ++k;
    if (k == es.size()) break;
    size_t start = k >= ctx ? k - ctx : 0;
    // Extend over changes closer than 2*ctx kept lines apart.
    size_t end = k;
    for (;;) {
      while (end < es.size() && es[end].op != ' ') ++end;
      size_t keep = end;
      while (keep < es.size() && es[keep].op == ' ') ++keep;
      if (keep < es.size() && keep - end <= 2 * ctx) {
        end = keep;
        continue;
      }
      end = std::min(es.size(), end + ctx);
      break;
    }
    size_t a0 = es[start].a, b0 = es[start].b;
    size_t na = 0, nb = 0;
    for (size_t i = start; i < end; ++i) {
      if (es[i].op != '+') ++na;
      if (es[i].op != '-') ++nb;
    }
    out += "@@ -";
    range(out, a0, na);
    out += " +";
    range(out, b0, nb);
    out += " @@\n";
    for (size_t i = start; i < end; ++i) {
      const edit &e = es[i];
      bool from_old = e.op != '+';
      const std::vector<std::string_view> &ls = from_old ? a.lines : b.lines;
      size_t idx = from_old ? e.a : e.b;
      out += e.op;
      out.append(ls[idx].data(), ls[idx].size());
      out += '\n';
      bool last = from_old ? idx == a.lines.size() - 1 && !a.last_has_newline
                           : idx == b.lines.size() - 1 && !b.last_has_newline;
      if (last) out += "\\ No newline at end of file\n";
    }
    k = end;
  }
  return out;
}

static std::string::size_type count_lines(std::string_view t) {
  size_t n = 0;
  for (char c : t) n += c == '\n';
  if (!t.empty() && t.back() != '\n') ++n;
  return n;
}

// The current file (reads stay real); false when it cannot be read.
static bool current(const char *path, std::string &out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

void dry_file(const char *path, std::string_view content, mode_t mode) {
  std::string old;
  if (!current(path, old)) {
    dry_line("file %s %04o: new, %zu lines", path, static_cast<unsigned>(mode & 07777), count_lines(content));
    return;
  }
  // Removed above (and still there, as a dry run removes nothing): written
  // anew, shown against what it held.
  const char *anew = dry_is_gone(strfmt("file:%s", path).c_str()) ? " (written anew after its removal)" : "";
  std::string diff = unified_diff(old, content, path);
  if (diff.empty()) {
    dry_line("file %s %04o: unchanged%s", path, static_cast<unsigned>(mode & 07777), anew);
    return;
  }
  dry_line("file %s %04o: changed%s", path, static_cast<unsigned>(mode & 07777), anew);
  dry_nest in;
  size_t pos = 0;
  while (pos < diff.size()) {
    size_t end = diff.find('\n', pos);
    dry_line("%.*s", static_cast<int>(end - pos), diff.data() + pos);
    pos = end + 1;
  }
}
