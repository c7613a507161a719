// What one record update and one registration cost, in time and in bytes
// written, beside a plain copy of the same file (the backup every update
// open takes is such a copy, so the ratio shows what the store adds to it).
//
//   store_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "store/data_file.h"
#include "store/data_object.h"
#include "store/data_object_list.h"
#include "store/data_store.h"
#include "store/field_value.h"
#include "store/install_paths.h"
#include "bench/bench_support.h"

namespace {

using tlv_bench::seconds_now;

namespace fs = std::filesystem;


class Installation : public tlv_bench::TempInstallation {
 public:
  Installation() : TempInstallation("store_bench") {}
};

// A record with the single field "name", kept in the file whose path the constructor is given.
// That path is relative to the data directory: the update case passes "recs/data" here and fills
// inst.data("recs/data"). The memo lines of the fixture are neither read nor written by this type.
class Record : public tlv::DataObject {
 public:
  explicit Record(std::string path) : path_(std::move(path)) {}
  int path(std::string& out) const override {
    out = path_;
    return 0;
  }
  int write_fields(tlv::DataFile& file) override { return file.put_value("name", name); }
  int read_fields(tlv::DataFile& file) override { return file.get("name", name); }
  tlv::FieldValue name;

 private:
  std::string path_;
};

// One record to a file. The path is built from id() each time it is asked for, so it names the
// right file only once the record has its id; the path stored in the base stays empty and is not
// used.
class OwnFile : public Record {
 public:
  OwnFile() : Record("") {}
  int path(std::string& out) const override {
    out = tlv::str_path_with_id("idx", id()) + "/info";
    return 0;
  }
};

class Index : public tlv::DataObjectList {
 public:
  int path(std::string& out) const override {
    out = "idx/index";
    return 0;
  }
};

// A data file of about `size` bytes, records of some 100 bytes each.
int write_records(const std::string& path, long long size) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  const std::string memo(70, 'm');
  int id = 0;
  // The loop stops with the first record that reaches the size, so the file runs over by less than
  // one record. For 1,024 bytes, nine records of 101 bytes and two of 103 give 1,115 bytes, and
  // the last id, 11, is also the count returned.
  for (long long written = 0; written < size;) {
    std::string num = std::to_string(++id);
    std::string rec = "object " + num + "\r\nname=n" + num + "\r\nmemo=" + memo + "\r\nend\r\n";
    out << rec;
    written += static_cast<long long>(rec.size());
  }
  return id;
}

// Seconds and bytes of n plain copies of a file.
void plain_copies(const std::string& from, int n, double& seconds, long long& bytes) {
  std::string to = from + ".copy";
  // The byte counter is read before the clock starts and again after it stops, so reading it costs
  // the copies no time. Both results are totals for n copies; the callers divide.
  long long w0 = tlv_bench::bytes_written();
  double t0 = seconds_now();
  // Timed only: a bench's copy is checked by the tests.
  for (int i = 0; i < n; ++i) (void)platform::copy_file(from, to, false);
  seconds = seconds_now() - t0;
  bytes = tlv_bench::bytes_written() - w0;
  (void)platform::remove_file(to);
}

void BM_UpdateOneRecord(benchmark::State& state) {
  Installation inst;
  const long long size = state.range(0);
  int records = write_records(inst.data("recs/data"), size);
  // Ids start at 1, so this one exists whenever there are records: 11 records give 6.
  int middle = records / 2 + 1;
  long long w0 = tlv_bench::bytes_written();
  double t0 = seconds_now();
  int n = 0;
  for (auto _ : state) {
    tlv::DataStore store;
    Record rec("recs/data");
    // Alternating values make each update store a name different from the one before it.
    rec.name.set(n % 2 ? "odd" : "even");
    if (store.update(rec, middle) != 0) state.SkipWithError("update failed");
    ++n;
  }
  double update_seconds = (seconds_now() - t0) / n;
  long long update_bytes = (tlv_bench::bytes_written() - w0) / n;
  double copy_seconds = 0;
  long long copy_bytes = 0;
  // As many copies as there were updates, made after the loop, so that both averages rest on the
  // same count and the copies stay out of the update's figures.
  plain_copies(inst.data("recs/data"), n, copy_seconds, copy_bytes);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(inst.data("recs/data")));
  state.counters["written"] = static_cast<double>(update_bytes);
  state.counters["copy_written"] = static_cast<double>(copy_bytes / n);
  // An update is held to 2.5 copies of its file, in time and in bytes.
  state.counters["time_vs_copy"] = update_seconds / (copy_seconds / n);
  state.counters["bytes_vs_copy"] = static_cast<double>(update_bytes) / (static_cast<double>(copy_bytes) / n);
}
BENCHMARK(BM_UpdateOneRecord)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Arg(100 << 20)
    ->Unit(benchmark::kMillisecond);

// One iteration is a whole run of 10,000 registrations into an installation of its own, so the
// index grows from its first entry to its last within the measured span. The counters use their
// own clock and byte readings, not the library's timer.
void BM_RegisterIndexed10000(benchmark::State& state) {
  constexpr int kCalls = 10000;
  for (auto _ : state) {
    state.PauseTiming();
    Installation inst;
    state.ResumeTiming();
    long long w0 = tlv_bench::bytes_written();
    double t0 = seconds_now();
    for (int i = 0; i < kCalls; ++i) {
      tlv::DataStore store;
      Index index;
      OwnFile rec;
      rec.name.set("x");
      if (store.register_indexed(index, rec) != 0) {
        state.SkipWithError("register failed");
        break;
      }
    }
    double seconds = seconds_now() - t0;
    long long bytes = tlv_bench::bytes_written() - w0;
    state.PauseTiming();
    double copy_seconds = 0;
    long long copy_bytes = 0;
    // The copies are of the finished index, its largest size, while the registrations met it at
    // every size on the way there. The ratios therefore compare an average call with a copy of the
    // full file.
    plain_copies(inst.data("idx/index"), kCalls, copy_seconds, copy_bytes);
    state.counters["index_bytes"] = static_cast<double>(fs::file_size(inst.data("idx/index")));
    state.counters["written_per_call"] = static_cast<double>(bytes) / kCalls;
    state.counters["copy_written"] = static_cast<double>(copy_bytes) / kCalls;
    state.counters["time_vs_copy"] = seconds / copy_seconds;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RegisterIndexed10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
