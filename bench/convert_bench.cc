// What the conversion run costs over growing numbers of users who all have
// only old settings (each gets a copied top menu setting and new portal
// indexes 3 and 4), beside cp -a of the same data tree followed by a sync of
// its file system as the floor of the I/O the run must do: wall time and peak memory (both run as child
// processes, measured alike), and what the run opened, created and moved per
// user. Prints the ratios the run is held to and what each open is for.
//
//   TMPDIR=/dev/shm convert_bench
//
// The trees are made in TMPDIR: a memory file system keeps other processes'
// disk traffic out of the figures (and removing 500,000 files from a disk
// mounted with discard takes many minutes).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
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

// Files and bytes of the tree, the floor's I/O: cp -a reads and writes
// each file once.
void tree_size(const fs::path& dir, long& files, long& bytes) {
  files = bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    ++files;
    bytes += static_cast<long>(e.file_size());
  }
}

struct ChildResult {
  bool ok = false;
  double seconds = 0;
  double cpu_seconds = 0;  // user and system
  std::string output;
};

// Runs a program to its end: wall and processor time, and its output.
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


constexpr int kUsers[] = {1000, 10000, 100000};
constexpr std::size_t kSizes = std::size(kUsers);

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// What the run's output lines count ("open <path> <n>", "<name> <n>").
std::map<std::string, long> run_counts(const std::string& output) {
  std::map<std::string, long> out;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    out[line.substr(0, space)] = std::atol(line.c_str() + space + 1);
  }
  return out;
}

// Why the run opens each file: the conversion of one user needs each once.
const std::map<std::string, std::string>& open_purposes() {
  static const std::map<std::string, std::string> purposes{
      {"open user/<id>/info", "the user's record, read as the user list reads it"},
      {"open user/<id>/setting", "old settings? (opened read-only and closed)"},
      {"open user/<id>/topmenu/setting", "the user's copy of the top menu setting, created"},
      {"open user/<id>/topmenu/portalindex3", "the user's portal list 3, created"},
      {"open user/<id>/topmenu/portalindex4", "the user's portal list 4, created"},
      {"open tmp/<temp>", "the store's backups (none for a file it creates: that carries a mark)"},
      {"missing", "opens of files not there: the read opens of the user's topmenu/setting and portal "
                  "lists 3 and 4, and the creation of topmenu/setting finding its directory missing"},
      {"mkdir", "the user's topmenu directory"},
      {"remove", "the backups, removed when their store commits"},
  };
  return purposes;
}

struct SizeResult {
  std::vector<double> run_s, copy_s, vs_copy, cpu_vs_copy;
  long run_peak_kb = 0;
  long tree_files = 0, tree_bytes = 0;
  std::map<std::string, long> counts;
};

void print_summary(const SizeResult (&r)[kSizes], const std::vector<double>& tenfold,
                   const std::vector<double>& cpu_tenfold) {
  const SizeResult& small = r[0];
  const SizeResult& mid = r[1];
  std::printf("\n(medians of %zu interleaved pairs; processor time: user and system)\n", mid.vs_copy.size());
  std::printf("run over %d users / cp -a of the tree: %.2f wall, %.2f processor (at most 2)\n", kUsers[1],
              median(mid.vs_copy), median(mid.cpu_vs_copy));
  std::printf("run over %d users / over %d: %.2f wall, %.2f processor (at most 11)\n", kUsers[2], kUsers[1],
              median(tenfold), median(cpu_tenfold));
  std::printf("peak memory over %d users / over %d: %.2f (at most 1.5); %.1f MB over %d (under 16 MB)\n",
              kUsers[1], kUsers[0], static_cast<double>(mid.run_peak_kb) / static_cast<double>(small.run_peak_kb),
              static_cast<double>(mid.run_peak_kb) / 1024.0, kUsers[1]);
  const double users = kUsers[1];
  std::printf("\nper user over %d users      run   cp -a  what for\n", kUsers[1]);
  for (const auto& [key, count] : mid.counts) {
    const bool per_user = key.find("<id>") != std::string::npos || key == "open tmp/<temp>" || key == "missing" ||
                          key == "mkdir" || key == "remove";
    if (!per_user) continue;
    auto purpose = open_purposes().find(key);
    double floor = key == "mkdir" ? 1.0 : key == "missing" || key == "remove" ? 0.0 : -1.0;
    if (key == "open user/<id>/info" || key == "open user/<id>/setting") floor = 2.0;  // read, then created
    std::string floor_text = floor < 0 ? "-" : std::to_string(static_cast<int>(floor));
    std::printf("  %-34s %5.2f  %5s  %s\n", key.c_str(), static_cast<double>(count) / users, floor_text.c_str(),
                purpose == open_purposes().end() ? "(not expected)" : purpose->second.c_str());
  }
  const double tree_per_user = static_cast<double>(mid.tree_bytes) / users;
  auto count = [&](const char* key) { auto it = mid.counts.find(key); return it == mid.counts.end() ? 0L : it->second; };
  std::printf("  %-34s %5.0f  %5.0f  the user's info and old settings; cp -a copies them\n", "bytes read",
              static_cast<double>(count("read_bytes")) / users, tree_per_user);
  std::printf("  %-34s %5.0f  %5.0f  the three new files\n", "bytes written",
              static_cast<double>(count("written_bytes")) / users, tree_per_user);
  std::printf("  once per run: ");
  for (const auto& [key, n] : mid.counts) {
    if (key.rfind("open ", 0) == 0 && key.find('<') == std::string::npos) std::printf("%s %ld  ", key.c_str() + 5, n);
  }
  std::printf("\n");
}

// The three sizes in turn in every iteration, each as a pair of cp -a of
// its tree and the run over the copy, so that the ratios compare runs made
// under the same load of a shared machine.
void BM_ConvertRunsBesideCopy(benchmark::State& state) {
  std::vector<std::unique_ptr<Workspace>> spaces;
  SizeResult results[kSizes];
  for (std::size_t i = 0; i < kSizes; ++i) {
    spaces.push_back(std::make_unique<Workspace>(kUsers[i]));
    if (!spaces.back()->ok()) {
      state.SkipWithError("no workspace");
      return;
    }
    tree_size(spaces.back()->master(), results[i].tree_files, results[i].tree_bytes);
  }
  std::vector<double> tenfold, cpu_tenfold, cpu_last(kSizes);
  for (auto _ : state) {
    double total = 0;
    for (std::size_t i = 0; i < kSizes; ++i) {
      const Workspace& ws = *spaces[i];
      SizeResult& r = results[i];
      std::error_code ec;
      fs::remove_all(ws.run(), ec);
      // The copy is the floor and also lays out the tree the run converts;
      // the run syncs its file system once before its outcome, so the floor
      // does too (TLV_CONVERT_FLOOR_SYNC=0 leaves the sync out).
      const char* floor_sync = std::getenv("TLV_CONVERT_FLOOR_SYNC");
      ChildResult copy = floor_sync != nullptr && std::string(floor_sync) == "0"
                             ? run_child({"cp", "-a", ws.master().string(), ws.run().string()})
                             : run_child({"sh", "-c", "cp -a \"$0\" \"$1\" && sync -f \"$1\"",
                                          ws.master().string(), ws.run().string()});
      ChildResult run = run_child({TLV_CONVERT_RUN, ws.run().string()});
      if (!copy.ok || !run.ok) {
        state.SkipWithError("copy or run failed");
        return;
      }
      if (read_file(ws.run() / "data/cvv41status").find("status=1\r\n") == std::string::npos ||
          !fs::exists(ws.run() / "data/user" / std::to_string(kUsers[i]) / "topmenu/portalindex4")) {
        state.SkipWithError("the run did not convert every user");
        return;
      }
      r.run_s.push_back(run.seconds);
      r.copy_s.push_back(copy.seconds);
      r.vs_copy.push_back(run.seconds / copy.seconds);
      r.cpu_vs_copy.push_back(run.cpu_seconds / copy.cpu_seconds);
      r.counts = run_counts(run.output);
      r.run_peak_kb = std::max(r.run_peak_kb, r.counts["peak_kb"]);
      total += run.seconds;
      cpu_last[i] = run.cpu_seconds;
    }
    tenfold.push_back(results[2].run_s.back() / results[1].run_s.back());
    cpu_tenfold.push_back(cpu_last[2] / cpu_last[1]);
    state.SetIterationTime(total);
  }
  for (std::size_t i = 0; i < kSizes; ++i) {
    const std::string n = std::to_string(kUsers[i]);
    state.counters["run_s_" + n] = median(results[i].run_s);
    state.counters["vs_copy_" + n] = median(results[i].vs_copy);
    state.counters["cpu_vs_copy_" + n] = median(results[i].cpu_vs_copy);
    state.counters["peak_kb_" + n] = static_cast<double>(results[i].run_peak_kb);
  }
  print_summary(results, tenfold, cpu_tenfold);
}
BENCHMARK(BM_ConvertRunsBesideCopy)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
