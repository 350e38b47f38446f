// The board table: which board is chosen, and LEDs driven through the LED
// class of a temporary directory. No board with GPIO LEDs is chosen here:
// those would reach the host's pins.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/board.h"
#include "platform/file.h"

namespace {
struct board_env {
  std::string old;
  bool had;
  std::string dir;
  explicit board_env(const char *board) {
    const char *v = getenv("SERVICE_BOARD");
    had = v != nullptr;
    if (had) old = v;
    if (board)
      setenv("SERVICE_BOARD", board, 1);
    else
      unsetenv("SERVICE_BOARD");
    std::string tmpl = TEST_TMP_DIR "/leds-XXXXXX";
    dir = mkdtemp(&tmpl[0]);
    board_set_led_dir(dir.c_str());
  }
  ~board_env() {
    board_set_led_dir(nullptr);
    if (had)
      setenv("SERVICE_BOARD", old.c_str(), 1);
    else
      unsetenv("SERVICE_BOARD");
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) {
    }
  }
  // An LED of the class directory, its brightness file holding "-".
  std::string led(const char *name) {
    std::string d = dir + "/" + name;
    mkdir(d.c_str(), 0755);
    std::string f = d + "/brightness";
    EXPECT_EQ(write_file(f.c_str(), "-"), 0);
    return f;
  }
  std::set<std::string> entries() {
    std::set<std::string> out;
    DIR *d = opendir(dir.c_str());
    while (d) {
      struct dirent *de = readdir(d);
      if (!de) break;
      out.insert(de->d_name);
    }
    if (d) closedir(d);
    return out;
  }
};

std::string slurp(const std::string &path) {
  std::string s;
  if (!read_file(path.c_str(), s)) return "<missing>";
  return s;
}
}  // namespace

TEST(Board, Choice) {
  struct {
    const char *env;
    const char *name;
  } cases[] = {
      {nullptr, "sandbox"}, {"", "sandbox"}, {"sandbox", "sandbox"}, {"mt7621", "mt7621"},
      {"ath79", "ath79"},   {"no-such-board", "sandbox"}, {"MT7621", "sandbox"},
  };
  for (auto &c : cases) {
    board_env e(c.env);
    EXPECT_STREQ(board_name(), c.name) << (c.env ? c.env : "(unset)");
  }
}

// The board identifier: the two models of the switch family that carry
// one, none elsewhere; SERVICE_BRAND (digits only) stands for another.
TEST(Board, Identifiers) {
  struct {
    const char *board, *brand_env;
    int brand;
  } cases[] = {
      {"mt7621-101101", nullptr, 0x101101}, {"mt7621-102101", nullptr, 0x102101}, {"mt7621", nullptr, 0},
      {"sandbox", nullptr, 0},              {"sandbox", "1052929", 0x101101},     {"mt7621-101101", "0x1", 0x101101},
  };
  for (auto &c : cases) {
    board_env e(c.board);
    if (c.brand_env) setenv("SERVICE_BRAND", c.brand_env, 1);
    EXPECT_EQ(getRouterBrand(), c.brand) << c.board << " " << (c.brand_env ? c.brand_env : "");
    unsetenv("SERVICE_BRAND");
  }
  // The models are laid out as their family.
  board_env e("mt7621-102101");
  EXPECT_STREQ(board_lan().wan_ifname, "vlan2");
  EXPECT_EQ(board_mtd_index("orvan"), 6);
}

TEST(Board, SandboxHasNoLeds) {
  board_env e(nullptr);
  std::string wan = e.led("green:wan");
  auto before = e.entries();
  for (int id : {0, 1, 4, 11, 12, 17, 18, 99})
    for (int state : {0, 1}) led_control(id, state);
  EXPECT_EQ(slurp(wan), "-");
  EXPECT_EQ(e.entries(), before);
}

TEST(Board, SysfsLeds) {
  board_env e("mt7621");
  std::string wan = e.led("green:wan"), power = e.led("green:power");
  led_control(4, 0);  // 0 lights it
  EXPECT_EQ(slurp(wan), "1");
  EXPECT_EQ(slurp(power), "-");
  led_control(4, 1);  // 1 puts it out
  EXPECT_EQ(slurp(wan), "0");
  led_control(1, 0);
  EXPECT_EQ(slurp(power), "1");
  // An id the board does not have touches nothing.
  auto before = e.entries();
  led_control(99, 0);
  led_control(18, 0);
  EXPECT_EQ(e.entries(), before);
  EXPECT_EQ(slurp(wan), "0");
  EXPECT_EQ(slurp(power), "1");
  // An LED the kernel does not offer is not created.
  led_control(11, 0);
  EXPECT_EQ(e.entries(), before);
}
