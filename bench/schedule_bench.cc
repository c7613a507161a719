// Filing reminders across one day (a hundred per user) and loading,
// filtering and sorting a ToDo list, at 1,000 and 10,000 items, each beside
// reading the same files: the "per_item_vs_read" counter is the time per
// item over the time per item of the plain reading, so 10x the items should
// cost at most 11x when both stay near their ratio.
//
//   schedule_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "records/user_record.h"
#include "alarm/alarm_spool.h"
#include "todo/todo_list.h"
#include "store/install_paths.h"
#include "bench/bench_support.h"

namespace {

using tlv_bench::seconds_now;

namespace fs = std::filesystem;

class Installation : public tlv_bench::TempInstallation {
 public:
  Installation() : TempInstallation("schedule_bench") { fs::create_directories(base() + "/data/tmp"); }
};

// Reads every file below the data directory: the floor of any operation on them.
double read_all(const std::string& base) {
  const double start = seconds_now();
  std::size_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(base + "/data")) {
    if (!entry.is_regular_file()) continue;
    std::string text;
    if (platform::read_file(entry.path().string(), text) == platform::Err::None) bytes += text.size();
  }
  benchmark::DoNotOptimize(bytes);
  return seconds_now() - start;
}

void FileRemindersAcrossADay(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double filing = 0;
  double reading = 0;
  for (auto _ : state) {
    Installation inst;
    tlv::AlarmSettings settings;
    settings.set_field("alarm", "1");
    settings.set_field("alarmtime", "1");
    // Every minute of the day holds a reminder already, so that both sizes
    // take the same path (backups of existing files).
    for (int m = 0; m < 1440; ++m) {
      const std::string user = std::to_string(100000 + m / 60);
      char time[8];
      std::snprintf(time, sizeof time, "%02d%02d", m / 60, m % 60);
      tlv::AlarmEntry work;
      work.recipients.set(user.c_str());
      work.add_series(tlv::kAlarmEntryType, tlv::kAlarmKindTodo, user.c_str(), "uid=0&id=0", "20261215", time,
                      settings);
    }
    const double start = seconds_now();
    for (int i = 0; i < n; ++i) {
      const std::string user = std::to_string(i / 100 + 1);
      const std::string query = "uid=" + user + "&id=" + std::to_string(i);
      char time[8];
      std::snprintf(time, sizeof time, "%02d%02d", (i % 1440) / 60, i % 1440 % 60);
      tlv::AlarmEntry work;
      work.recipients.set(user.c_str());
      work.subject.set("reminder");
      if (work.add_series(tlv::kAlarmEntryType, tlv::kAlarmKindTodo, user.c_str(), query.c_str(), "20261215", time,
                          settings) != 0) {
        state.SkipWithError("filing failed");
        return;
      }
    }
    filing += seconds_now() - start;
    reading += read_all(inst.base());
  }
  state.counters["per_item_vs_read"] = filing / reading;
  state.counters["us_per_item"] = filing / state.iterations() / n * 1e6;
}
BENCHMARK(FileRemindersAcrossADay)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

void LoadFilterSortTodoList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Installation inst;
  fs::create_directories(inst.base() + "/data/user/5/todo");
  std::ofstream out(inst.base() + "/data/user/5/todo/todo", std::ios::binary);
  for (int i = 1; i <= n; ++i) {
    out << "object " << i << "\r\nsubject=item " << (i * 7919) % n << "\r\nmemo=a memo line\r\nimportant="
        << i % 5 << "\r\ncomplete=" << i % 3 % 2 << "\r\nedate=202612" << 10 + i % 20 << "\r\nentry=" << (i % 4 ? 5 : 0)
        << "\r\nowninfo=1\r\nend\r\n";
  }
  out.close();
  tlv::UserRecord viewer;
  viewer.set_id(5);
  double loading = 0;
  double reading = 0;
  for (auto _ : state) {
    tlv::TodoList list;
    tlv::TodoRecord prototype;
    const double start = seconds_now();
    const int rc = list.load("5", prototype, nullptr, nullptr, "0", "1", "edate", "1", "item", viewer);
    loading += seconds_now() - start;
    if (rc != 0) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(list.count());
    reading += read_all(inst.base());
  }
  state.counters["per_item_vs_read"] = loading / reading;
  state.counters["us_per_item"] = loading / state.iterations() / n * 1e6;
}
BENCHMARK(LoadFilterSortTodoList)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
