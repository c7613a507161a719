// What the conversion run costs over growing numbers of users who all have
// only old settings (each gets a copied top menu setting and new portal
// indexes 3 and 4): wall time, peak memory and files opened, beside cp -a of
// the same data tree as the floor of the I/O the run must do. Both run as
// child processes, measured alike. The time per user must stay flat; the
// BigO line of the output fits the times to N.
//
//   convert_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

double seconds_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string record(const std::string& id, const std::vector<std::string>& lines, const std::string& tail = "") {
  std::string out = "object " + id + "\r\n";
  for (const std::string& l : lines) out += l + "\r\n";
  return out + tail + "end\r\n";
}

// The data directory of an earlier version's installation with `users`
// users, each with their info and old settings and nothing else.
void write_old_installation(const fs::path& data, int users) {
  write_file(data / "module/setting",
             record("1", {"row=50", "save=12", "maillink=2", "menucolor=3", "menurefresh=1", "refreshtime=10",
                          "helplocale=0", "log=20040812093000", "portalsetting=1", "topmessage=ようこそ"},
                    "object hideicon\r\n_item=10\r\nend\r\n"));
  write_file(data / "user/setting", record("1", {"row=50", "save=12", "nochgitem=menucolor,imageuse"}));
  write_file(data / "timecard/setting", record("1", {"timeunit=15", "weekrest=0000001"}));
  write_file(data / "topmenu/setting", record("1", {"info=2", "mail=3", "memo=3", "sch=2", "schgrp=2"}));
  write_file(data / "topmenu/portalindex3", record("1", {"_item=5", "_item=10", "_item=9"}));
  std::vector<std::string> index{"_lastid=" + std::to_string(users)};
  for (int id = 1; id <= users; ++id) {
    std::string n = std::to_string(id);
    index.push_back("_item=" + n);
    fs::path dir = data / "user" / n;
    write_file(dir / "info", record(n, {"Name=利用者 " + n, "UserID=u" + n, "Mail=u" + n + "@example.jp", "level=1",
                                        "Group=1", "Tel1=03-1234-" + n},
                                    "object assigngroup\r\n_item=1\r\nend\r\n"));
    write_file(dir / "setting", record("1", {"row=30", "maillink=1", "menucolor=2", "javascript=1"},
                                       "object hideicon\r\n_item=10\r\nend\r\n"));
  }
  write_file(data / "user/index", record("1", index));
  fs::create_directories(data / "tmp");
}

long count_files(const fs::path& dir) {
  long n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) ++n;
  return n;
}

struct ChildResult {
  bool ok = false;
  double seconds = 0;
  double cpu_seconds = 0;  // user and system
  long peak_kb = 0;
  std::string output;
};

// Runs a program to its end: wall time, peak resident memory, its output.
ChildResult run_child(const std::vector<std::string>& args) {
  ChildResult r;
  int out[2];
  if (::pipe(out) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  double t0 = seconds_now();
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return r;
  }
  char buf[256];
  for (long n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = seconds_now() - t0;
  r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  r.peak_kb = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

class Workspace {
 public:
  explicit Workspace(int users) {
    std::string pattern = (fs::temp_directory_path() / "tlv_convert_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    base_ = pattern;
    write_old_installation(master() / "data", users);
  }
  ~Workspace() {
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }
  bool ok() const { return !base_.empty(); }
  fs::path master() const { return fs::path(base_) / "master"; }
  fs::path run() const { return fs::path(base_) / "run"; }

 private:
  std::string base_;
};

void BM_ConvertOldSettingsUsers(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  Workspace ws(users);
  if (!ws.ok()) {
    state.SkipWithError("no workspace");
    return;
  }
  const long tree_files = count_files(ws.master());
  double run_seconds = 0, copy_seconds = 0, run_cpu = 0, copy_cpu = 0;
  long run_peak = 0, copy_peak = 0, opened = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(ws.run(), ec);
    // The copy is the floor and also lays out the tree the run converts.
    ChildResult copy = run_child({"cp", "-a", ws.master().string(), ws.run().string()});
    ChildResult run = run_child({TLV_CONVERT_RUN, ws.run().string()});
    if (!copy.ok || !run.ok) {
      state.SkipWithError("copy or run failed");
      break;
    }
    if (read_file(ws.run() / "data/cvv41status").find("status=1\r\n") == std::string::npos ||
        !fs::exists(ws.run() / "data/user" / std::to_string(users) / "topmenu/portalindex4")) {
      state.SkipWithError("the run did not convert every user");
      break;
    }
    state.SetIterationTime(run.seconds);
    run_seconds += run.seconds;
    copy_seconds += copy.seconds;
    run_cpu += run.cpu_seconds;
    copy_cpu += copy.cpu_seconds;
    run_peak = std::max(run_peak, run.peak_kb);
    copy_peak = std::max(copy_peak, copy.peak_kb);
    opened = std::atol(run.output.c_str() + run.output.find(' ') + 1);
  }
  const double n = static_cast<double>(state.iterations());
  state.SetComplexityN(users);
  state.counters["users"] = users;
  state.counters["run_s"] = run_seconds / n;
  state.counters["copy_s"] = copy_seconds / n;
  state.counters["vs_copy"] = run_seconds / copy_seconds;
  state.counters["us_per_user"] = run_seconds / n / users * 1e6;
  // Processor time per user: flat when the run is linear, whatever the disk does.
  state.counters["cpu_us_per_user"] = run_cpu / n / users * 1e6;
  state.counters["cpu_vs_copy"] = run_cpu / copy_cpu;
  state.counters["peak_kb"] = static_cast<double>(run_peak);
  state.counters["copy_peak_kb"] = static_cast<double>(copy_peak);
  state.counters["opened"] = static_cast<double>(opened);
  // cp -a opens every file of the tree once to read and once to write.
  state.counters["copy_opened"] = static_cast<double>(2 * tree_files);
}
BENCHMARK(BM_ConvertOldSettingsUsers)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(3)
    ->UseManualTime()
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
