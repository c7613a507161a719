// Data file format throughput on files of 1, 10 and 100 MB: parsing, the
// whole rewrite, and the in-place rewrite of the first record (the whole
// tail moves) against the last one; and on a 3 MB schedule of short lines
// (many fields and empty lists per record), parsing, freeing and the whole
// rewrite. After the runs a table gives each figure as a ratio to a plain
// copy of the same file, so that it does not depend on the machine's disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <map>
#include <vector>
#include <string>
#include <utility>

#include "bench/bench_support.h"
#include "platform/platform.h"
#include "store/data_file.h"
#include "store/data_format.h"

namespace {

class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tlvbenchXXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

BenchDir& dir() {
  static BenchDir d;
  return d;
}

// Records of the kind the system stores: short fields, a Shift_JIS subject,
// a two-line memo, an attachment list.
std::string make_file(std::int64_t bytes) {
  std::string out;
  out.reserve(static_cast<std::size_t>(bytes) + 512);
  for (int id = 1; static_cast<std::int64_t>(out.size()) < bytes; ++id) {
    std::string n = std::to_string(id);
    out += "object " + n + "\r\n";
    out += "subject=\x8C\x8F\x96\xBC " + n + "\r\n";  // kenmei (subject)
    out += "entry=12\r\ncretime=20240601123456\r\nflag=1\r\n";
    out += "memo=first line of the memo, with a = sign\r\n\tsecond line \x95\x5C\x83\x5C\r\n";
    out += "object attach\r\n_item=file" + n + ".txt\r\nend\r\n";
    out += "end\r\n";
  }
  return out;
}

// A user's schedule: one-off entries of short fields and four empty lists.
std::string make_schedule(std::int64_t bytes) {
  std::string out;
  out.reserve(static_cast<std::size_t>(bytes) + 512);
  for (int id = 1; static_cast<std::int64_t>(out.size()) < bytes; ++id) {
    char date[16];
    std::snprintf(date, sizeof date, "2027%02d%02d", 1 + id % 12, 1 + id % 28);
    std::string n = std::to_string(id);
    out += "object " + n + "\r\nstartdate=" + date + "\r\nenddate=" + date + "\r\nstarttime=0900\r\n";
    out += "endtime=1000\r\nevent=meeting " + n + "\r\ndetail=about the plan of week " + std::to_string(id % 52);
    out += "\r\nplace=room " + std::to_string(id % 9) + "\r\nentry=7\r\ncreuser=7\r\nlevel=0\r\nflag=0\r\n";
    out += "daycolor=#6464ff\r\nobject dates\r\nend\r\nobject deldates\r\nend\r\nobject otherto\r\nend\r\n";
    out += "object otherscheduleid\r\nend\r\nend\r\n";
  }
  return out;
}

enum Shape { kMail = 0, kSchedule = 1 };

// The test file of `mb` megabytes of one shape, written once.
const std::string& data_path(int mb, int shape = kMail) {
  static std::map<std::pair<int, int>, std::string> paths;
  auto it = paths.find({mb, shape});
  if (it != paths.end()) return it->second;
  std::string path = dir().file("data" + std::to_string(mb) + "_" + std::to_string(shape));
  const std::int64_t bytes = static_cast<std::int64_t>(mb) << 20;
  // A file not written fails the bench's reads.
  (void)platform::write_file(path, shape == kSchedule ? make_schedule(bytes) : make_file(bytes));
  return paths.emplace(std::pair{mb, shape}, path).first->second;
}

const std::string& bench_path(const benchmark::State& state) {
  return data_path(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

std::int64_t size_of(const std::string& path) {
  platform::Stat st;
  platform::stat_path(path, st);
  return st.size;
}

bool open_into(tlv::DataFile& file, const std::string& path) {
  platform::File handle;
  if (platform::open_file(path, platform::Share::U, platform::Disposition::OpenExisting, handle) !=
      platform::Err::None) {
    return false;
  }
  file.set_handle(std::move(handle));
  return true;
}

// The benchmark's file opened and parsed into `file`.
bool open_parsed(benchmark::State& state, tlv::DataFile& file, const std::string& path) {
  if (open_into(file, path) && tlv::read_data_file(file) == 0) return true;
  state.SkipWithError("setup failed");
  return false;
}

void BM_PlainCopy(benchmark::State& state) {
  const std::string& from = bench_path(state);
  std::string to = dir().file("copy");
  // Timed only: a bench's copy is checked by the tests.
  for (auto _ : state) (void)platform::copy_file(from, to, false);
  state.SetBytesProcessed(size_of(from) * static_cast<std::int64_t>(state.iterations()));
  (void)platform::remove_file(to);
}

void BM_Parse(benchmark::State& state) {
  const std::string& path = bench_path(state);
  for (auto _ : state) {
    state.PauseTiming();
    tlv::DataFile file;
    if (!open_into(file, path)) state.SkipWithError("open failed");
    state.ResumeTiming();
    if (tlv::read_data_file(file) != 0) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(file.record_count());
    state.PauseTiming();
    file.reset();  // freeing the records is not the parse
    state.ResumeTiming();
  }
  state.SetBytesProcessed(size_of(path) * static_cast<std::int64_t>(state.iterations()));
}

// Freeing the parsed records (and closing the file) alone.
void BM_Free(benchmark::State& state) {
  const std::string& path = bench_path(state);
  for (auto _ : state) {
    state.PauseTiming();
    tlv::DataFile file;
    if (!open_into(file, path) || tlv::read_data_file(file) != 0) state.SkipWithError("parse failed");
    state.ResumeTiming();
    file.reset();
  }
  state.SetBytesProcessed(size_of(path) * static_cast<std::int64_t>(state.iterations()));
}

// A whole rewrite with every record unchanged since the read.
void BM_WholeRewrite(benchmark::State& state) {
  const std::string& path = bench_path(state);
  tlv::DataFile file;
  if (!open_parsed(state, file, path)) return;
  for (auto _ : state) {
    if (tlv::rewrite_data_file(file, tlv::RewriteMode::Whole) != 0) state.SkipWithError("rewrite failed");
  }
  state.SetBytesProcessed(size_of(path) * static_cast<std::int64_t>(state.iterations()));
}

// Rewrites one record in place, 16 bytes longer and shorter again by turns,
// so that every iteration moves the bytes after it.
void in_place(benchmark::State& state, bool first) {
  const std::string& path = bench_path(state);
  tlv::DataFile file;
  if (!open_parsed(state, file, path)) return;
  if (first) {
    file.rewind();
  } else {
    file.last_record();
  }
  const std::string id = file.current()->id;
  bool longer = false;
  for (auto _ : state) {
    longer = !longer;
    file.put("pad", longer ? "0123456789" : "", true);
    if (tlv::rewrite_data_file(file, tlv::RewriteMode::InPlace, id) != 0) state.SkipWithError("rewrite failed");
  }
  if (longer) {  // leave the file as it was for the next run
    file.put("pad", "", true);
    tlv::rewrite_data_file(file, tlv::RewriteMode::InPlace, id);
  }
  // Per saved record, the bytes of the whole file: what a rewrite of the whole
  // file would have to write.
  state.SetBytesProcessed(size_of(path) * static_cast<std::int64_t>(state.iterations()));
}

void BM_InPlaceFirstRecord(benchmark::State& state) { in_place(state, true); }
void BM_InPlaceLastRecord(benchmark::State& state) { in_place(state, false); }

// A whole rewrite after a change to every tenth record: those are written
// by the formatter, the others from the bytes read.
void BM_WholeRewriteChanged(benchmark::State& state) {
  const std::string& path = bench_path(state);
  tlv::DataFile file;
  if (!open_parsed(state, file, path)) return;
  bool longer = false;
  for (auto _ : state) {
    longer = !longer;
    int i = 0;
    for (file.rewind(); !file.at_end(); file.next_record(), ++i) {
      if (i % 10 == 0) file.put("pad", longer ? "0123456789" : "", true);
    }
    if (tlv::rewrite_data_file(file, tlv::RewriteMode::Whole) != 0) state.SkipWithError("rewrite failed");
  }
  state.SetBytesProcessed(size_of(path) * static_cast<std::int64_t>(state.iterations()));
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({1, kMail})->Args({10, kMail})->Args({100, kMail});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

void all_shapes(benchmark::internal::Benchmark* b) {
  sizes(b);
  b->Args({3, kSchedule});
}

BENCHMARK(BM_PlainCopy)->Apply(all_shapes);
BENCHMARK(BM_Parse)->Apply(all_shapes);
BENCHMARK(BM_Free)->Apply(all_shapes);
BENCHMARK(BM_WholeRewrite)->Apply(all_shapes);
BENCHMARK(BM_WholeRewriteChanged)->Apply(all_shapes);
BENCHMARK(BM_InPlaceFirstRecord)->Apply(sizes);
BENCHMARK(BM_InPlaceLastRecord)->Apply(sizes);

// The console output, then each benchmark's bytes per second as a ratio to
// the plain copy of the same size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto rate = run.counters.find("bytes_per_second");
      if (run.error_occurred || rate == run.counters.end()) continue;
      std::string name = run.benchmark_name();  // e.g. BM_Parse/10/0/min_time:2.000/real_time
      std::size_t slash = name.find('/');
      std::size_t second = name.find('/', slash + 1);
      std::string mb = name.substr(slash + 1, second - slash - 1);
      std::string shape = name.substr(second + 1, name.find('/', second + 1) - second - 1);
      std::string size = mb + (shape == "1" ? " sch" : "");
      rows_.push_back({name.substr(0, slash), size, rate->second.value});
      if (name.substr(0, slash) == "BM_PlainCopy") copy_[size] = rate->second.value;
    }
  }
  void Finalize() override {
    std::printf("\n%-24s %8s %12s %10s\n", "benchmark", "MB", "MB/s", "x copy");
    for (const Row& r : rows_) {
      double copy = copy_.count(r.size) ? copy_[r.size] : 0;
      std::printf("%-24s %8s %12.1f %10.3f\n", r.name.c_str(), r.size.c_str(), r.rate / 1048576.0,
                  copy > 0 ? r.rate / copy : 0.0);
    }
    ConsoleReporter::Finalize();
  }

 private:
  struct Row {
    std::string name, size;
    double rate;
  };
  std::vector<Row> rows_;
  std::map<std::string, double> copy_;
};

}  // namespace

int main(int argc, char** argv) { return tlv_bench::run_with_reporter<RatioReporter>(argc, argv); }
