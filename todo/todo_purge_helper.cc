// Second process of the ToDo purge's crash tests: purges owner 5's items
// finished before 2026 and ends itself right before its nth platform call
// (0: never, the calls made are then said), or is SIGKILLed -n microseconds
// after it starts (n below 0).
//   todo_purge_helper <base> <n>
#include <cstdlib>

#include "platform/platform.h"
#include "store/crash_point_test_support.h"
#include "store/install_paths.h"
#include "todo/todo_record.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  tlv::app_set_directories(argv[1]);
  platform::testing::set_sleep_hook([](int) {});
  return tlv::store_test::run_dying_or_killed_at(std::atoi(argv[2]), [] { return tlv::todo_purge("5", 20260101); });
}
