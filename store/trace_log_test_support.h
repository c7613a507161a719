// A trace log switched on for a test, on the one day it writes.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "store/trace_log.h"

namespace tlv::store_test {

// Sets the clock to `t` and switches the trace log on in `dir`, named for
// t's day: the log's path.
inline std::string trace_log_on_day(const std::string& dir, std::time_t t) {
  platform::testing::set_clock(t);
  const platform::LocalTime lt = platform::local_time(t);
  char day[16];
  std::snprintf(day, sizeof day, "%04d%02d%02d", lt.year, lt.month, lt.day);
  const std::string log = dir + "/trace" + day + ".log";
  trace_log_set_file(log);
  return log;
}

}  // namespace tlv::store_test
