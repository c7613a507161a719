// Books facility 6 in a process of its own: argv base directory, user id,
// and a mode.
// - no mode: one of many users booking the same hour at once, through his
//   own entry; it starts when its standard input closes and prints "add <code>".
// - "off" or "on": books 0800-1000 on the first date (after switching the
//   rules off for "off"), says "ready", waits for its standard input to
//   close, books the second date and prints both codes.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "records/app_config.h"
#include "records/user_record.h"
#include "facility/facility_info.h"
#include "schedule/facility_schedule_entry.h"
#include "schedule/user_schedule_entry.h"
#include "store/install_paths.h"

namespace {

void wait_for_gate() {
  char gate;
  while (::read(0, &gate, 1) > 0) {
  }
}

int book_same_hour(const char* user_id) {
  wait_for_gate();
  tlv::UserRecord* user = tlv::app_current_user();
  tlv::UserScheduleEntry entry;
  entry.set_owner(user_id);
  entry.store_retry.tries = 20000;
  for (auto [key, text] : {std::pair{"startdate", "20240110"}, {"enddate", "20240110"}, {"starttime", "1000"},
                           {"endtime", "1100"}, {"event", "meeting"}, {"pids", "6"}}) {
    if (entry.set_field(key, text) != 0) return 4;
  }
  const int rc = entry.add(*user, nullptr, user, nullptr, true, nullptr);
  std::printf("add %d\n", rc);
  return 0;
}

int book_early(const char* date) {
  tlv::FacilityScheduleEntry reservation;
  reservation.set_owner("6");
  reservation.store_retry.tries = 20000;
  for (auto [key, text] : {std::pair{"startdate", date}, {"enddate", date}, {"starttime", "0800"},
                           {"endtime", "1000"}, {"event", "early"}}) {
    if (int rc = reservation.set_field(key, text); rc != 0) return rc;
  }
  tlv::FacilityInfo facility;
  facility.set_id(6);
  return reservation.add(facility, nullptr, tlv::app_current_user(), nullptr, false, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  tlv::app_set_directories(argv[1]);
  // A busy file is tried again after a millisecond, not a second.
  platform::testing::set_sleep_hook([](int) { platform::sleep_milliseconds(1); });
  if (tlv::app_load_config() != 0 || tlv::app_load_user_context(argv[2], "") != 0) return 3;
  if (argc < 6) return book_same_hour(argv[2]);
  if (std::strcmp(argv[3], "off") == 0) tlv::FacilityScheduleEntry().disable_facility_rules();
  const int first = book_early(argv[4]);
  std::printf("ready\n");
  std::fflush(stdout);
  wait_for_gate();
  const int second = book_early(argv[5]);
  std::printf("%d %d\n", first, second);
  return 0;
}
