// One of many processes adding an entry to the same user's schedule: argv
// base directory, worker number. It starts when its standard input closes
// and prints the code of the add and the id it got.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "records/user_record.h"
#include "schedule/user_schedule_entry.h"
#include "store/install_paths.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  tlv::app_set_directories(argv[1]);
  const int worker = std::atoi(argv[2]);
  // A busy file is tried again after a millisecond, not a second.
  platform::testing::set_sleep_hook([](int) { platform::sleep_milliseconds(1); });
  char gate;
  while (::read(0, &gate, 1) > 0) {
  }
  tlv::UserRecord user;
  user.set_id(7);
  tlv::UserScheduleEntry entry;
  entry.set_owner("7");
  entry.store_retry.tries = 20000;
  const std::string day = std::to_string(20240101 + worker);
  entry.set_field("startdate", day.c_str());
  entry.set_field("enddate", day.c_str());
  entry.set_field("event", ("worker " + std::to_string(worker)).c_str());
  const int rc = entry.add(user, nullptr, &user, nullptr, true, nullptr);
  std::printf("add %d %d\n", rc, entry.id());
  return rc == 0 ? 0 : 1;
}
