// A facility reservation checked against a facility file of 100, 1,000 and
// 10,000 reservations over a year, beside reading the same file: the
// reservation is made by a user the rules bind (window, use time, limit,
// holidays and rest days) and is either refused as a double booking of the
// year's last reservation or stored in a free evening slot. The
// "per_item_vs_read" counter is the time per reservation in the file over
// the time per reservation of the plain reading; it stays flat when the
// check is linear. At the end the program prints, per case, the time per
// reservation in the file at each size over that at 100.
//
//   facility_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/bench_support.h"
#include "platform/platform.h"
#include "records/app_config.h"
#include "records/user_record.h"
#include "facility/facility_info.h"
#include "schedule/facility_schedule_entry.h"

namespace {

using tlv_bench::seconds_now;

namespace fs = std::filesystem;

// Microseconds per reservation in the file, by case and size.
std::map<std::string, std::map<int, double>>& results() {
  static std::map<std::string, std::map<int, double>> r;
  return r;
}

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Day `index` (0: Tuesday 1 January) of 2030 at the hour, local time.
std::time_t day_of_2030(int index, int hour, std::string* date) {
  std::tm t{};
  t.tm_year = 130;
  t.tm_mday = 1 + index;
  t.tm_hour = hour;
  t.tm_isdst = -1;
  const std::time_t at = std::mktime(&t);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &t);
  if (date != nullptr) *date = text;
  return at;
}

// The year 2030; the clock stands at 06:00 on its first day.
class FacilityYear : public tlv_bench::TempInstallation {
 public:
  explicit FacilityYear(int n) : TempInstallation("facility_bench") {
    fs::create_directories(base() + "/data/tmp");
    put(data("user/8/info"), "object 8\r\nName=booker\r\nlevel=0\r\nend\r\n");
    put(data("setubi/plant/6/info"), "object 6\r\nName=Room\r\nstarttime=0700\r\nendtime=2200\r\nusetime=3\r\n"
                                     "reservlimit=13\r\nholidayuse=0\r\nend\r\n");
    put(data("schedule/holiday/2030"), "object 1\r\nmonth=1\r\nday=14\r\nName=holiday\r\nend\r\n");
    // n reservations of 20 minutes from 08:00, spread evenly over the
    // year's days, the last one on 31 December.
    const int per_day = (n + 364) / 365;
    std::string text;
    for (int i = 0; i < n; ++i) {
      const int day_index = static_cast<int>(static_cast<long long>(i) * 365 / n);
      std::string date;
      day_of_2030(i == n - 1 ? 364 : day_index, 12, &date);
      const int minutes = 8 * 60 + (i % per_day) * 20;
      char times[64];
      std::snprintf(times, sizeof times, "starttime=%02d%02d\r\nendtime=%02d%02d\r\n", minutes / 60, minutes % 60,
                    (minutes + 20) / 60, (minutes + 20) % 60);
      text += "object " + std::to_string(i + 1) + "\r\nstartdate=" + date + "\r\nenddate=" + date + "\r\n" + times +
              "event=meeting " + std::to_string(i) + "\r\nentry=9\r\nend\r\n";
    }
    put(data("setubi/plant/6/schedule"), text);
    std::ifstream in(data("setubi/plant/6/schedule"), std::ios::binary);
    file_ = std::string(std::istreambuf_iterator<char>(in), {});
    last_start_ = text.substr(text.rfind("starttime=") + 10, 4);
  }
  // The facility file as it was written.
  void restore() const { put(data("setubi/plant/6/schedule"), file_); }
  const std::string& last_start() const { return last_start_; }

 private:
  std::string file_;
  std::string last_start_;
};

double read_facility_file(const FacilityYear& year) {
  const double start = seconds_now();
  std::string text;
  platform::read_file(year.data("setubi/plant/6/schedule"), text);
  benchmark::DoNotOptimize(text.size());
  return seconds_now() - start;
}

int reserve(const char* start, const char* end) {
  tlv::FacilityScheduleEntry reservation;
  reservation.set_owner("6");
  reservation.store_retry.tries = 1;
  for (auto [key, text] : {std::pair{"startdate", "20301231"}, {"enddate", "20301231"}, {"starttime", start},
                           {"endtime", end}, {"event", "checked"}}) {
    reservation.set_field(key, text);
  }
  tlv::FacilityInfo facility;
  facility.set_id(6);
  return reservation.add(facility, nullptr, tlv::app_current_user(), nullptr, false, nullptr);
}

void CheckReservation(benchmark::State& state, bool refused) {
  const int n = static_cast<int>(state.range(0));
  FacilityYear year(n);
  platform::testing::set_clock(day_of_2030(0, 6, nullptr));
  if (tlv::app_load_config() != 0 || tlv::app_load_user_context("8", "") != 0) {
    state.SkipWithError("no user");
    return;
  }
  const std::string& last = year.last_start();
  const int expected = refused ? tlv::kEntryOverlaps : 0;
  double checking = 0;
  double reading = 0;
  for (auto _ : state) {
    // Every request starts with empty caches.
    tlv::facility_rules_reset();
    const double start = seconds_now();
    const int rc = refused ? reserve(last.c_str(), (last.substr(0, 2) + "50").c_str()) : reserve("2000", "2100");
    checking += seconds_now() - start;
    if (rc != expected) {
      state.SkipWithError(("reservation answered " + std::to_string(rc)).c_str());
      break;
    }
    reading += read_facility_file(year);
    if (!refused) year.restore();
  }
  tlv::app_unload_config();
  platform::testing::set_clock(std::nullopt);
  tlv::facility_rules_reset();
  state.counters["per_item_vs_read"] = checking / reading;
  const double per_item = checking / static_cast<double>(state.iterations()) / n * 1e6;
  state.counters["us_per_item"] = per_item;
  results()[refused ? "refused as a double booking" : "stored"][n] = per_item;
}

void RefusedAsDoubleBooking(benchmark::State& state) { CheckReservation(state, true); }
void StoredInAFreeSlot(benchmark::State& state) { CheckReservation(state, false); }

BENCHMARK(RefusedAsDoubleBooking)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(StoredInAFreeSlot)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, sizes] : results()) {
    if (sizes.count(100) == 0 || sizes.at(100) <= 0) continue;
    for (const auto& [n, per_item] : sizes) {
      std::printf("%s: per reservation at %d / at 100 = %.2f\n", name.c_str(), n, per_item / sizes.at(100));
    }
  }
  return 0;
}
