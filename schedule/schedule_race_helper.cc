// One of several processes adding an entry at the same moment: argv base
// directory, owner, day, start, end and the participants separated by
// commas, and the milliseconds a second's sleep of the store is shortened
// to. It adds once its standard input closes, with the store's real retry
// settings, and says the code, the id and the milliseconds the add took.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "schedule/schedule_crash_test_support.h"
#include "store/install_paths.h"

int main(int argc, char** argv) {
  if (argc < 8) return 2;
  tlv::app_set_directories(argv[1]);
  tlv::schedule_crash::set_clock();
  static const long second_ms = std::atol(argv[7]);
  // The platform's own sleep: the backup directory's watch signals every
  // change there, which would cut a bare usleep short and spend the tries.
  platform::testing::set_sleep_hook(
      [](int seconds) { platform::sleep_milliseconds(static_cast<int>(seconds * second_ms)); });
  tlv::schedule_crash::Fields fields = {
      {"startdate", argv[3]}, {"enddate", argv[3]}, {"starttime", argv[4]}, {"endtime", argv[5]}, {"event", "race"}};
  std::vector<std::string> others;
  for (std::string rest = argv[6]; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    others.push_back(rest.substr(0, comma));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  for (const std::string& u : others) fields.emplace_back("otherto", u.c_str());
  tlv::UserRecord owner;
  owner.load_by_id(std::atoi(argv[2]));
  tlv::UserScheduleEntry e;
  tlv::schedule_crash::fill(e, argv[2], fields, 10, 1);
  char gate;
  while (::read(0, &gate, 1) > 0) {
  }
  timespec t0{}, t1{};
  ::clock_gettime(CLOCK_MONOTONIC, &t0);
  const int rc = e.add(owner, nullptr, &owner, nullptr, false, nullptr);
  ::clock_gettime(CLOCK_MONOTONIC, &t1);
  const long ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
  std::printf("add %d %d %ld\n", rc, e.id(), ms);
  return 0;
}
