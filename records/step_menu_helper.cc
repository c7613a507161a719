// Second process for the step menu tests:
//   step_menu_helper <base> <n>
// waits until its standard input ends, then adds n user-defined steps and
// writes the number of each on a line of its own. Waits between tries sleep
// a millisecond, not a second. Exit status 1 when an add fails.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "records/step_menu.h"
#include "store/data_store.h"
#include "store/install_paths.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  tlv::app_set_directories(argv[1]);
  platform::testing::set_sleep_hook([](int) { platform::sleep_milliseconds(1); });
  char c;
  while (platform::stdin_read(&c, 1) > 0) {
  }
  const int n = std::atoi(argv[2]);
  for (int i = 0; i < n; ++i) {
    tlv::DataStore store;
    store.set_tries(100000);
    tlv::StepMenu menu;
    if (menu.add_step(12, &store) != 0) return 1;
    platform::stdout_write(std::string(menu.step_number_text()) + "\n");
  }
  return 0;
}
