// Second process for the tag tests:
//   tag_helper <base> <user> <n>
// waits until its standard input ends, then adds n tags for the user and
// writes the id of each on a line of its own. Waits between tries sleep a
// millisecond, not a second. Exit status 1 when an add fails.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "records/tag.h"
#include "store/data_store.h"
#include "store/install_paths.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  tlv::app_set_directories(argv[1]);
  platform::testing::set_sleep_hook([](int) { platform::sleep_milliseconds(1); });
  char c;
  while (platform::stdin_read(&c, 1) > 0) {
  }
  const int n = std::atoi(argv[3]);
  for (int i = 0; i < n; ++i) {
    tlv::DataStore store;
    store.set_tries(100000);
    tlv::TagItem tag;
    tag.subject.set(("from " + std::to_string(platform::process_id())).c_str());
    if (tag.tag_add(1, argv[2], nullptr, &store) != 0 || store.commit_all() != 0) return 1;
    platform::stdout_write(std::to_string(tag.id()) + "\n");
  }
  return 0;
}
