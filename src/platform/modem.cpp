/*
 * Probes for the modem's control and data devices and records both in the settings store.
 */
#include "platform/modem.h"

#include <cstring>
#include <string>

#include "platform/board.h"
#include "platform/file.h"
#include "platform/nvram.h"
#include "platform/sysfs.h"

void get3GControlDevice() {
  std::string control, data;
  if (strcmp(board_name(), "sandbox") == 0) {
    std::string text;
    if (read_file("/run/sandbox/modem", text)) {
      // Without a newline the whole text becomes the control and data stays empty.
      size_t eol = text.find('\n');
      control = text.substr(0, eol);
      if (eol != std::string::npos) {
        size_t end = text.find('\n', eol + 1);
        data = text.substr(eol + 1, end == std::string::npos ? std::string::npos : end - eol - 1);
      }
    }
  } else if (f_exists("/dev/cdc-wdm0")) {
    control = data = "qmi";
  } else if (f_exists("/dev/ttyUSB0")) {
    control = data = "/dev/ttyUSB0";
  }
  // Written even when empty, so values from a modem since removed do not linger.
  nvram_set("3gcontrol", control.c_str());
  nvram_set("3gdata", data.c_str());
}
