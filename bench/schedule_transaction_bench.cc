// What the durable commit of one change of several files costs: user 7's
// add of an entry with participants 8, 9 and 10 and facility 6, whose
// schedule files each hold 100, 1,000 or 10,000 entries. "ms_transaction"
// is the add; "syncs_transaction" counts its fdatasync and fsync calls (the
// journal's, the data files', the directories'). "ms_unsynced" is the same
// add with every sync left out, in the same iterations: what the file
// format's work costs apart from the disk's barriers. The durable add's
// floor is bench/schedule_sqlite_floor.py on the same disk. "kb_written"
// is what the durable add handed to write calls (the journal's bytes and
// the data files'), read from /proc/self/io as the floor reads its own.
//
//   schedule_transaction_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "platform/platform.h"
#include "records/app_config.h"
#include "records/user_record.h"
#include "schedule/facility_schedule_entry.h"
#include "schedule/user_schedule_entry.h"
#include "store/backup_file.h"
#include "store/data_store.h"

namespace {

using tlv_bench::seconds_now;

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// n one-off entries spread over the year, from 09:00 to 10:00.
std::string schedule_of(int n, int owner) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "2027%02d%02d", 1 + i % 12, 1 + i % 28);
    text += "object " + std::to_string(i) + "\r\nstartdate=" + date + "\r\nenddate=" + date +
            "\r\nstarttime=0900\r\nendtime=1000\r\nevent=meeting " + std::to_string(i) +
            "\r\ndetail=about the plan of week " + std::to_string(i % 52) + "\r\nentry=" + std::to_string(owner) +
            "\r\ncreuser=" + std::to_string(owner) + "\r\nlevel=0\r\nflag=0\r\nobject dates\r\nend\r\n"
            "object deldates\r\nend\r\nobject otherto\r\nend\r\nobject otherscheduleid\r\nend\r\nend\r\n";
  }
  return text;
}

// The schedules of the owner, the participants and the facility, n entries each.
void lay_out(const tlv_bench::TempInstallation& inst, int n) {
  for (int user : {7, 8, 9, 10}) {
    const std::string dir = "user/" + std::to_string(user) + "/";
    put(inst.data(dir + "info"), "object " + std::to_string(user) + "\r\nName=user" + std::to_string(user) +
                                     "\r\nlevel=0\r\nend\r\n");
    put(inst.data(dir + "schedule"), schedule_of(n, user));
    put(inst.data(dir + "sch/schindex"), "object 1\r\n_lastid=" + std::to_string(n) + "\r\nend\r\n");
  }
  put(inst.data("setubi/plant/6/info"), "object 6\r\nName=Room\r\nend\r\n");
  put(inst.data("setubi/plant/6/schedule"), schedule_of(n, 9));
  put(inst.data("setubi/plant/6/sch/schindex"), "object 1\r\n_lastid=" + std::to_string(n) + "\r\nend\r\n");
}

// The files the add changes: the owner's, each participant's and the facility's.
constexpr const char* kChanged[] = {"user/7/schedule", "user/8/schedule", "user/9/schedule", "user/10/schedule",
                                    "setubi/plant/6/schedule"};


std::uintmax_t size_of(const tlv_bench::TempInstallation& inst, const char* rel) {
  return fs::file_size(inst.data(rel));
}

int add(tlv::UserRecord& owner) {
  tlv::UserScheduleEntry e;
  e.set_owner("7");
  for (auto [key, text] : {std::pair{"startdate", "20270301"}, {"enddate", "20270301"}, {"starttime", "1400"},
                           {"endtime", "1500"}, {"event", "planning"}, {"otherto", "8"}, {"otherto", "9"},
                           {"otherto", "10"}, {"pids", "6"}}) {
    e.set_field(key, text);
  }
  return e.add(owner, nullptr, &owner, nullptr, true, nullptr);
}

void AddWithParticipantsAndFacility(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  tlv_bench::TempInstallation inst("schedule_transaction_bench");
  fs::create_directories(inst.base() + "/data/tmp");
  const tlv_bench::ClockAt today(2027, 1, 2);
  lay_out(inst, n);
  if (tlv::app_load_config() != 0 || tlv::app_load_user_context("7", "") != 0) {
    state.SkipWithError("no user");
    return;
  }
  tlv::UserRecord owner;
  owner.set_id(7);
  double together = 0;
  double unsynced = 0;
  int syncs = 0;  // of the last durable add
  long long written = 0;  // by the durable adds
  int runs = 0;
  for (auto _ : state) {
    // Durable, then without its syncs, in turns first, each on fresh files.
    for (int way = 0; way < 2; ++way) {
      const bool without_syncs = (way + runs) % 2 == 1;
      state.PauseTiming();
      lay_out(inst, n);
      // On the disk before the add, as SQLite's database is before its
      // transactions: the add's syncs then write what the add changed, not
      // the fixture's fresh files.
      if (platform::sync_file_system(inst.base()) != platform::Err::None) {
        state.SkipWithError("the fixture could not be synced");
        break;
      }
      std::uintmax_t sizes[std::size(kChanged)];
      for (std::size_t i = 0; i < std::size(kChanged); ++i) sizes[i] = size_of(inst, kChanged[i]);
      tlv::facility_rules_reset();  // every request starts with empty caches
      tlv::defer_syncs(without_syncs);
      platform::testing::reset_faults();  // and the call counts
      state.ResumeTiming();
      const long long written_before = tlv_bench::bytes_written();
      const double start = seconds_now();
      const int rc = add(owner);
      const double took = seconds_now() - start;
      if (!without_syncs) written += tlv_bench::bytes_written() - written_before;
      tlv::defer_syncs(false);
      (without_syncs ? unsynced : together) += took;
      if (!without_syncs) syncs = platform::testing::calls(platform::testing::Op::Sync);
      if (rc != 0) {
        state.SkipWithError(("the add failed: " + std::to_string(rc)).c_str());
        break;
      }
      bool grew = true;
      for (std::size_t i = 0; runs == 0 && i < std::size(kChanged); ++i) {
        grew = grew && size_of(inst, kChanged[i]) > sizes[i];
      }
      if (!grew) {
        state.SkipWithError("the add left a participant's or the facility's file as it was");
        break;
      }
    }
    ++runs;
  }
  tlv::app_unload_config();
  tlv::facility_rules_reset();
  state.counters["ms_transaction"] = runs > 0 ? together / runs * 1e3 : 0;
  state.counters["ms_unsynced"] = runs > 0 ? unsynced / runs * 1e3 : 0;
  state.counters["syncs_transaction"] = syncs;
  state.counters["kb_written"] = runs > 0 ? static_cast<double>(written) / runs / 1024 : 0;
}

BENCHMARK(AddWithParticipantsAndFacility)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
