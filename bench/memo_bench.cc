// What the page header's two memo indicators cost as the data grows: the
// forum unread count (forum index, forum records, article lists, articles
// and read marks) and the phone memo list load, for 1, 100 and 10,000
// records, each beside a plain read of the same files in the same run.
// "vs_read" is the ratio to that floor; "ns_per_record" shows whether the
// cost grows linearly.
//
//   memo_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "memo/forum_unread.h"
#include "memo/phone_memo.h"
#include "platform/platform.h"
#include "records/user_record.h"
#include "store/install_paths.h"
#include "bench/bench_support.h"

namespace {

using tlv_bench::seconds_now;

namespace fs = std::filesystem;

class Installation : public tlv_bench::TempInstallation {
 public:
  Installation() : TempInstallation("memo_bench") {}
  void put(const std::string& rel, const std::string& bytes) {
    const std::string path = data(rel);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    files_.push_back(path);
  }
  // Reads every file written, as the floor.
  std::size_t read_all() const {
    std::size_t bytes = 0;
    std::string content;
    for (const std::string& f : files_) {
      platform::read_file(f, content);
      bytes += content.size();
    }
    return bytes;
  }

 private:
  std::vector<std::string> files_;
};

std::string index_text(int first, int last) {
  std::string out = "object 1\r\n";
  for (int i = first; i <= last; ++i) out += "_item=" + std::to_string(i) + "\r\n";
  return out + "end\r\n";
}

std::string stamp(int k) {
  char text[32];
  std::snprintf(text, sizeof text, "2026%02d%02d%02d%02d00", 1 + k / 40000 % 12, 1 + k / 1440 % 28, k / 60 % 24,
                k % 60);
  return text;
}

// n articles in forums of 100 (the last one smaller); the user has read the
// older half of each forum, so that every forum counts.
void forum_tree(Installation& inst, int n) {
  inst.put("user/1/info", "object 1\r\nName=u1\r\nlevel=0\r\nend\r\n");
  const int forums = (n + 99) / 100;
  inst.put("discussion/index", index_text(1, forums));
  for (int f = 1; f <= forums; ++f) {
    const int articles = std::min(100, n - (f - 1) * 100);
    const std::string dir = "discussion/" + std::to_string(f);
    inst.put(dir + "/info", "object " + std::to_string(f) + "\r\nfstatus=1\r\nftype=1\r\naccesskind=3\r\nend\r\n");
    inst.put(dir + "/index", index_text(1, articles));
    for (int a = 1; a <= articles; ++a) {
      inst.put(dir + "/" + std::to_string(a), "object " + std::to_string(a) + "\r\nentry=2\r\ncretime=" +
                                                  stamp(f * 100 + a) + "\r\ntitle=subject\r\nmemo=text\r\nend\r\n");
    }
    inst.put("user/1/discussion/" + std::to_string(f) + "/index", index_text(1, articles / 2));
  }
}

void memo_file(Installation& inst, int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    text += "object " + std::to_string(i) + "\r\ncretime=" + stamp(i) +
            "\r\nwhom=caller\r\nrequest=call back\r\nTel=03-0000-0000\r\nentry=2\r\nread=" +
            std::to_string(i % 2) + "\r\nopen=0\r\nend\r\n";
  }
  inst.put("user/1/memo/memo", text);
}

// Times `run` and the plain read of the installation's files, each
// iteration, and reports their ratio and the time per record.
template <class Run>
void measure(benchmark::State& state, const Installation& inst, Run&& run) {
  double seconds = 0;
  double floor_seconds = 0;
  long iterations = 0;
  for (auto _ : state) {
    const double t0 = seconds_now();
    benchmark::DoNotOptimize(inst.read_all());
    const double t1 = seconds_now();
    if (!run()) state.SkipWithError("the load failed");
    const double t2 = seconds_now();
    floor_seconds += t1 - t0;
    seconds += t2 - t1;
    ++iterations;
  }
  state.counters["vs_read"] = seconds / floor_seconds;
  state.counters["ns_per_record"] =
      seconds / static_cast<double>(iterations) * 1e9 / static_cast<double>(state.range(0));
}

void BM_ForumUnreadCount(benchmark::State& state) {
  Installation inst;
  forum_tree(inst, static_cast<int>(state.range(0)));
  tlv::UserRecord user;
  user.load_by_id(1);
  measure(state, inst, [&] {
    tlv::ForumIndex index;
    int count = 0;
    const bool ok = tlv::forum_unread(&user, &index, nullptr, &count) == 0;
    benchmark::DoNotOptimize(count);
    return ok;
  });
}
BENCHMARK(BM_ForumUnreadCount)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PhoneMemoListLoad(benchmark::State& state) {
  Installation inst;
  memo_file(inst, static_cast<int>(state.range(0)));
  tlv::UserRecord user;
  user.load_by_id(1);
  measure(state, inst, [&] {
    tlv::PhoneMemoList list;
    tlv::PhoneMemo prototype;
    const bool ok = list.load("1", prototype, "5", nullptr, nullptr, &user) == 0;
    benchmark::DoNotOptimize(list.count());
    return ok;
  });
}
BENCHMARK(BM_PhoneMemoListLoad)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
