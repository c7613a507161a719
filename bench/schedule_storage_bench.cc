// Adding, modifying and splitting off one day of a weekly series in a
// user's schedule of 1,000, 10,000 and 100,000 entries, beside a plain copy
// of the same file into a new one, timed just before each change. Each
// change takes the file's backup (a copy) and rewrites it once, so
// "time_vs_copy" should stay within a few copies at every size and
// "us_per_entry" stay flat: the change is linear in the file.
//
//   schedule_storage_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "platform/platform.h"
#include "records/user_record.h"
#include "schedule/user_schedule_entry.h"

namespace {

using tlv_bench::seconds_now;

namespace fs = std::filesystem;

constexpr int kWeekly = 1;  // the id of the series the scoped edit splits

// A schedule of n entries as a user's form leaves them: one weekly series,
// then one-off entries spread over the year, each with its lists.
void write_schedule(const tlv_bench::TempInstallation& inst, int n) {
  fs::create_directories(inst.data("user/7/sch"));
  std::ofstream(inst.data("user/7/sch/schindex"), std::ios::binary)
      << "object 1\r\n_lastid=" << n << "\r\nend\r\n";
  std::ofstream out(inst.data("user/7/schedule"), std::ios::binary);
  out << "object 1\r\nstartdate=20270106\r\nenddate=20271229\r\nrepeat=2\r\neveryweek=0\r\neveryweekday=3\r\n"
         "repeatlimit=2\r\nevent=weekly\r\nentry=7\r\ncreuser=7\r\nlevel=0\r\nend\r\n";
  for (int i = 2; i <= n; ++i) {
    const int month = 1 + i % 12;
    const int day = 1 + i % 28;
    char date[16];
    std::snprintf(date, sizeof date, "2027%02d%02d", month, day);
    out << "object " << i << "\r\nstartdate=" << date << "\r\nenddate=" << date << "\r\nstarttime=0900\r\n"
        << "endtime=1000\r\nevent=meeting " << i << "\r\ndetail=about the plan of week " << i % 52
        << "\r\nplace=room " << i % 9 << "\r\nentry=7\r\ncreuser=7\r\nlevel=0\r\nflag=0\r\n"
        << "daycolor=#6464ff\r\nobject dates\r\nend\r\nobject deldates\r\nend\r\nobject otherto\r\nend\r\n"
        << "object otherscheduleid\r\nend\r\nend\r\n";
  }
}

std::unique_ptr<tlv::UserScheduleEntry> entry(const char* event) {
  auto e = std::make_unique<tlv::UserScheduleEntry>();
  e->set_owner("7");
  e->set_field("startdate", "20270301");
  e->set_field("enddate", "20270301");
  e->set_field("starttime", "1400");
  e->set_field("event", event);
  return e;
}

// Times `change` on a fresh schedule of n entries per iteration beside a
// plain copy of that file made just before it, so that both meet the same
// machine; the counter is the ratio of their sums.
void run(benchmark::State& state, const std::function<int(tlv::UserRecord&)>& change) {
  const int n = static_cast<int>(state.range(0));
  tlv_bench::TempInstallation inst("schedule_storage_bench");
  fs::create_directories(inst.base() + "/data/tmp");
  const tlv_bench::ClockAt today(2027, 1, 2);
  tlv::UserRecord owner;
  owner.set_id(7);
  const std::string file = inst.data("user/7/schedule");
  const std::string copy = file + ".copy";
  double file_bytes = 0;
  double copying = 0;
  double changing = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write_schedule(inst, n);
    file_bytes = static_cast<double>(fs::file_size(file));
    // The floor: a copy into a new file, as the store makes its backup.
    const double copy_start = seconds_now();
    (void)platform::copy_file(file, copy, false);
    copying += seconds_now() - copy_start;
    (void)platform::remove_file(copy);
    state.ResumeTiming();
    const double start = seconds_now();
    if (int rc = change(owner); rc != 0) {
      state.SkipWithError(("the change failed: " + std::to_string(rc)).c_str());
      break;
    }
    changing += seconds_now() - start;
    ++runs;
  }
  state.counters["file_bytes"] = file_bytes;
  state.counters["time_vs_copy"] = runs > 0 && copying > 0 ? changing / copying : 0;
  state.counters["us_per_entry"] = runs > 0 ? changing / runs / n * 1e6 : 0;
}

void Add(benchmark::State& state) {
  run(state, [](tlv::UserRecord& owner) { return entry("added")->add(owner, nullptr, &owner, nullptr, true, nullptr); });
}

void Modify(benchmark::State& state) {
  run(state, [](tlv::UserRecord& owner) {
    return entry("moved")->modify(2, owner, 0, &owner, "", "", nullptr, true, nullptr);
  });
}

void ThisDayOfASeries(benchmark::State& state) {
  run(state, [](tlv::UserRecord& owner) {
    auto e = entry("one day");
    for (auto [k, v] : {std::pair{"startdate", "20270106"}, {"enddate", "20271229"}, {"repeat", "2"},
                        {"everyweek", "0"}, {"everyweekday", "3"}, {"repeatlimit", "2"}}) {
      e->set_field(k, v);
    }
    return e->modify(kWeekly, owner, 0, &owner, "1", "20270113", nullptr, true, nullptr);
  });
}

// Two seconds each at least: a first change of 100,000 entries takes more
// than the default half second and would be reported alone, with the cold
// pages of its first reading.
BENCHMARK(Add)->Arg(1000)->Arg(10000)->Arg(100000)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(Modify)->Arg(1000)->Arg(10000)->Arg(100000)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(ThisDayOfASeries)->Arg(1000)->Arg(10000)->Arg(100000)->MinTime(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
