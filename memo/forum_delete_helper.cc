// Second process of the forum deletion's crash tests: deletes forum 3 and
// ends itself right before its nth platform call (0: never, the calls made
// are then said), or is SIGKILLed -n microseconds after it starts (n below 0).
//   forum_delete_helper <base> <n>
#include <cstdlib>

#include "memo/forum.h"
#include "platform/platform.h"
#include "store/crash_point_test_support.h"
#include "store/install_paths.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  tlv::app_set_directories(argv[1]);
  platform::testing::set_sleep_hook([](int) {});
  return tlv::store_test::run_dying_or_killed_at(std::atoi(argv[2]), [] {
    tlv::ForumRecord forum;
    return tlv::forum_delete_forum(forum, 3);
  });
}
