// Shared by the benchmark programs: a monotonic clock, a throw-away
// installation directory that the program's paths point at, and a main that
// reports through the program's own reporter.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "store/install_paths.h"

namespace tlv_bench {

// The library runs in programs that keep the memory they free (see
// platform::keep_freed_memory); every benchmark program runs the same way.
inline const bool kProgramMemory = (platform::keep_freed_memory(), true);

inline double seconds_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The bytes this process has handed to write calls so far.
inline long long bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

// A new directory tlv_<name>_XXXXXX under TMPDIR, made the installation's
// directory, and removed with everything in it at the end.
class TempInstallation {
 public:
  explicit TempInstallation(const char* name) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("tlv_" + std::string(name) + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) base_ = pattern;
    tlv::app_set_directories(base_);
  }
  ~TempInstallation() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  TempInstallation(const TempInstallation&) = delete;
  TempInstallation& operator=(const TempInstallation&) = delete;

  const std::string& base() const { return base_; }
  std::string data(const std::string& rel) const { return base_ + "/data/" + rel; }

 private:
  std::string base_;
};

// The platform clock set to midnight (local time) of the day; cleared at the end.
class ClockAt {
 public:
  ClockAt(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    platform::testing::set_clock(std::mktime(&t));
  }
  ~ClockAt() { platform::testing::set_clock(std::nullopt); }
  ClockAt(const ClockAt&) = delete;
  ClockAt& operator=(const ClockAt&) = delete;
};

// The benchmarks the command line selects, reported through a Reporter.
template <class Reporter>
int run_with_reporter(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tlv_bench
