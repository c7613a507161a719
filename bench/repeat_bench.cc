// The double-booking test of one new entry against an owner's file of 100,
// 1,000 and 10,000 entries with mixed repeat rules over a year, beside the
// floor of reading the same file (parsing it and reading each record's
// summary fields). The ratio should stay flat: the test is linear in the
// entries.
//
//   repeat_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "schedule/schedule_entry.h"
#include "store/data_file.h"
#include "store/data_format.h"

namespace {

// One year of entries: one-offs, daily, weekly, monthly, n-th weekday,
// every N days and months, explicit dates; times in office hours.
std::string owner_file(int entries) {
  std::mt19937 rng(42);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string out;
  for (int id = 1; id <= entries; ++id) {
    const int month = pick(1, 12);
    const int day = pick(1, 28);
    const std::string date = "2024" + std::string(month < 10 ? "0" : "") + std::to_string(month) +
                             (day < 10 ? "0" : "") + std::to_string(day);
    const int hour = pick(8, 17);
    out += "object " + std::to_string(id) + "\r\nstartdate=" + date + "\r\n";
    out += "starttime=" + std::string(hour < 10 ? "0" : "") + std::to_string(hour) + "00\r\n";
    out += "endtime=" + std::string(hour + 1 < 10 ? "0" : "") + std::to_string(hour + 1) + "00\r\n";
    out += "event=meeting " + std::to_string(id) + "\r\ndetail=room and agenda\r\nentry=3\r\n";
    switch (id % 7) {
      case 0: out += "enddate=" + date + "\r\n"; break;
      case 1: out += "repeat=1\r\nrepeatlimit=2\r\nenddate=20241231\r\n"; break;
      case 2: out += "repeat=2\r\neveryweek=0\r\neveryweekday=" + std::to_string(pick(0, 6)) + "\r\nrepeatlimit=2\r\nenddate=20241231\r\n"; break;
      case 3: out += "repeat=3\r\neverymonth=" + std::to_string(pick(1, 31)) + "\r\nrepeatlimit=1\r\n"; break;
      case 4: out += "repeat=2\r\neveryweek=" + std::to_string(pick(1, 6)) + "\r\neveryweekday=" + std::to_string(pick(0, 6)) + "\r\nrepeatlimit=2\r\nenddate=20241231\r\n"; break;
      case 5: out += "repeat=5\r\nintervalkind=" + std::string(pick(0, 1) ? "d" : "m") + "\r\ninterval=" + std::to_string(pick(2, 9)) + "\r\nrepeatlimit=2\r\nenddate=20241231\r\n"; break;
      default: out += "repeat=4\r\nrepeatlimit=1\r\nobject dates\r\n_item=" + date + "\r\n_item=20241224\r\nend\r\n"; break;
    }
    out += "object deldates\r\n_item=20240101\r\nend\r\nend\r\n";
  }
  return out;
}

// The new entry: every Tuesday 0700-0730 of the year, which meets nothing, so
// every record is compared.
void new_entry(tlv::ScheduleEntry& e) {
  e.set_field("startdate", "20240101");
  e.set_field("repeat", "2");
  e.set_field("everyweek", "0");
  e.set_field("everyweekday", "2");
  e.set_field("repeatlimit", "2");
  e.set_field("enddate", "20241231");
  e.set_field("starttime", "0700");
  e.set_field("endtime", "0730");
  e.set_id(999999);
}

void BM_ReadFile(benchmark::State& state) {
  const std::string text = owner_file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tlv::DataFile file;
    tlv::read_data_text(file, text);
    tlv::ScheduleEntry scratch;
    scratch.summary_only = true;
    for (file.rewind(); !file.at_end(); file.next_record()) {
      scratch.clear();
      scratch.read_fields(file);
      benchmark::DoNotOptimize(scratch.startdate.c_str());
    }
  }
  state.counters["entries"] = static_cast<double>(state.range(0));
  state.counters["per_entry"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DoubleBooking(benchmark::State& state) {
  const std::string text = owner_file(static_cast<int>(state.range(0)));
  tlv::ScheduleEntry e;
  new_entry(e);
  int rc = 0;
  for (auto _ : state) {
    tlv::DataFile file;
    tlv::read_data_text(file, text);
    rc = e.check_conflicts(file);
    benchmark::DoNotOptimize(rc);
  }
  if (rc != 0) state.SkipWithError("the new entry met an entry of the file");
  state.counters["entries"] = static_cast<double>(state.range(0));
  state.counters["per_entry"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ReadFile)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleBooking)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
