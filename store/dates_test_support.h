// Test support for code that reads the local time.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>

namespace tlv::testsupport {

// Sets TZ for the life of the object (ctest runs each test in a process of its own).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) saved_ = old;
    set(zone);
  }
  ~ScopedTimeZone() {
    if (had_tz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void set(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string saved_;
};

}  // namespace tlv::testsupport
