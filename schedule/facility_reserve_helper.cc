// One of many users booking facility 6 for the same hour at once: argv base
// directory, user id. It starts when its standard input closes and prints
// the code of the add.
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"
#include "records/app_config.h"
#include "records/user_record.h"
#include "schedule/user_schedule_entry.h"
#include "store/install_paths.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  tlv::app_set_directories(argv[1]);
  // A busy file is tried again after a millisecond, not a second.
  platform::testing::set_sleep_hook([](int) { ::usleep(1000); });
  if (tlv::app_load_config() != 0 || tlv::app_load_user_context(argv[2], "") != 0) return 3;
  char gate;
  while (::read(0, &gate, 1) > 0) {
  }
  tlv::UserRecord* user = tlv::app_current_user();
  tlv::UserScheduleEntry entry;
  entry.set_owner(argv[2]);
  entry.store_tries = 20000;
  for (auto [key, text] : {std::pair{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "1000"},
                           {"endtime", "1100"}, {"event", "meeting"}, {"pids", "6"}}) {
    if (entry.set_field(key, text) != 0) return 4;
  }
  const int rc = entry.add(*user, nullptr, user, nullptr, true, nullptr);
  std::printf("add %d\n", rc);
  return 0;
}
