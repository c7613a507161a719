// One of many processes filing, replacing and removing the reminders of its
// own ToDo item in the same minutes as the others: argv base directory,
// worker number. It starts when its standard input closes and prints the
// code of each step.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "alarm/alarm_spool.h"
#include "store/install_paths.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  tlv::app_set_directories(argv[1]);
  const int worker = std::atoi(argv[2]);
  // A busy index is tried again after a millisecond, not a second.
  platform::testing::set_sleep_hook([](int) { platform::sleep_milliseconds(1); });
  char gate;
  while (::read(0, &gate, 1) > 0) {
  }
  const std::string user = std::to_string(worker % 4 + 1);
  const std::string query = "uid=" + user + "&id=" + std::to_string(worker);
  tlv::AlarmSettings first;
  first.set_field("alarm", "1");
  first.set_field("alarmtime", "60");
  first.set_field("alarmcnt", "3");
  tlv::AlarmSettings second = first;
  second.set_field("alarmcnt", "2");
  int failures = 0;
  const auto step = [&](const char* name, int rc) {
    std::printf("%s %d\n", name, rc);
    if (rc != 0) ++failures;
  };
  tlv::AlarmEntry work;
  work.set_retry({.tries = 20000, .wait_seconds = 1});
  work.recipients.set((user + ",9").c_str());
  work.subject.set(query.c_str());
  step("add", work.add_series(tlv::kAlarmEntryType, tlv::kAlarmKindTodo, user.c_str(), query.c_str(), "20261215",
                              "1000", first));
  step("replace", work.replace_series(tlv::kAlarmEntryType, tlv::kAlarmKindTodo, user.c_str(), query.c_str(),
                                      "20261215", first, "20261216", "1000", second));
  if (worker % 3 == 0) {
    step("remove", work.remove_series(tlv::kAlarmEntryType, tlv::kAlarmKindTodo, user.c_str(), query.c_str(),
                                      "20261216", second, nullptr));
  }
  return failures == 0 ? 0 : 1;
}
