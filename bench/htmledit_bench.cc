// Parsing HTML into the rich-text document's lines, freeing the parsed
// document, and building the HTML back, for documents of 100, 1,000, 10,000
// and 100,000 lines, beside the floor of one escaping pass over the same
// HTML.
// Lines that start a line each make a block of their own; lines that
// continue the one before make one long block. Every line has the same bytes
// at every size, so 10x the lines is 10x the work.
//
// Each iteration is one round over the four sizes, 100,000 lines of each (a
// thousand documents of 100 lines, a hundred of 1,000, ten of 10,000, one of
// 100,000), the order of the sizes turning from round to round, so that a
// busy machine slows every size alike. The counters are the median time per
// line of each size and the medians of each round's ratios: "x10_1k" is a
// 1,000-line document over a 100-line one, "x10_10k" 10,000 lines over
// 1,000, "x10_100k" 100,000 over 10,000. A linear operation keeps all near
// 10; the table at the end marks any above 11.
//
//   htmledit_bench [--benchmark_filter=Build]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "forms/html_edit_document.h"
#include "forms/html_text.h"

namespace {

using tlv_bench::seconds_now;

constexpr std::array<int, 4> kSizes = {100, 1000, 10000, 100000};
constexpr int kLinesPerRound = 100000;
constexpr int kRounds = 7;
constexpr double kLinearLimit = 11.0;

// n lines, every third bold, every fifth a link; `joined` lines continue
// the line before. Numbered with six digits so that no size has longer
// lines than another.
void make_lines(tlv::HtmlEditDocument& doc, int n, bool joined) {
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<tlv::FormPart> made = doc.new_part();
    made->set_id(i + 1);
    doc.items().push_back(std::move(made));
    tlv::HtmlEditLine& line = *doc.line(i);
    char name[32];
    std::snprintf(name, sizeof name, "line %06d a<b & c", i);
    line.set_field("Name", name);
    if (i % 3 == 0) line.set_field("bold", "1");
    if (i % 5 == 0) {
      line.set_field("Url", "https://example.com/page");
      line.set_field("urlflg", "1");
    }
    line.set_field("inskind", joined && i > 0 ? "2" : "1");
  }
}

// The documents of each size, their lines and the HTML built from them.
struct Sizes {
  std::array<tlv::HtmlEditDocument, kSizes.size()> docs;
  std::array<std::string, kSizes.size()> html;
};

Sizes& sizes(bool joined) {
  static std::map<bool, std::unique_ptr<Sizes>> made;
  std::unique_ptr<Sizes>& s = made[joined];
  if (!s) {
    s = std::make_unique<Sizes>();
    for (std::size_t k = 0; k < kSizes.size(); ++k) {
      make_lines(s->docs[k], kSizes[k], joined);
      s->docs[k].build_html();
      s->html[k] = s->docs[k].source();
    }
  }
  return *s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs op(size index), which returns the seconds it timed, for every size
// in each round and sets the counters.
template <class Op>
void rounds(benchmark::State& state, Op&& op) {
  std::array<std::vector<double>, kSizes.size()> per_line;
  std::size_t turn = 0;
  for (auto _ : state) {
    for (std::size_t j = 0; j < kSizes.size(); ++j) {
      const std::size_t k = (turn + j) % kSizes.size();
      const int repeats = kLinesPerRound / kSizes[k];
      double seconds = 0;
      for (int r = 0; r < repeats; ++r) seconds += op(k);
      per_line[k].push_back(seconds / kLinesPerRound);
    }
    ++turn;
  }
  // Each round's own ratios: the sizes of one round ran within a fraction
  // of a second of each other, so a load that comes and goes moves them less
  // than it moves the medians of each size.
  std::vector<double> x1k;
  std::vector<double> x10k;
  std::vector<double> x100k;
  for (std::size_t r = 0; r < per_line[0].size(); ++r) {
    x1k.push_back(10 * per_line[1][r] / per_line[0][r]);
    x10k.push_back(10 * per_line[2][r] / per_line[1][r]);
    x100k.push_back(10 * per_line[3][r] / per_line[2][r]);
  }
  state.counters["ns_100"] = median(per_line[0]) * 1e9;
  state.counters["ns_1k"] = median(per_line[1]) * 1e9;
  state.counters["ns_10k"] = median(per_line[2]) * 1e9;
  state.counters["ns_100k"] = median(per_line[3]) * 1e9;
  state.counters["x10_1k"] = median(x1k);
  state.counters["x10_10k"] = median(x10k);
  state.counters["x10_100k"] = median(x100k);
}

// Times f alone.
template <class F>
double timed(F&& f) {
  const double start = seconds_now();
  f();
  return seconds_now() - start;
}

template <bool Joined>
void BM_Floor(benchmark::State& state) {
  Sizes& s = sizes(Joined);
  std::string out;
  rounds(state, [&](std::size_t k) {
    return timed([&] {
      tlv::htmledit_escape_line(s.html[k].c_str(), out);
      benchmark::DoNotOptimize(out.data());
    });
  });
}

std::unique_ptr<tlv::HtmlEditDocument> parsed(benchmark::State& state, const std::string& html, int lines,
                                              double* seconds) {
  auto doc = std::make_unique<tlv::HtmlEditDocument>();
  *seconds = timed([&] {
    if (doc->parse(html.c_str()) != 0) state.SkipWithError("parse failed");
  });
  if (doc->count() != lines) state.SkipWithError("parse made other lines");
  return doc;
}

// The document is freed after the clock stops: BM_Free times that.
template <bool Joined>
void BM_Parse(benchmark::State& state) {
  Sizes& s = sizes(Joined);
  rounds(state, [&](std::size_t k) {
    double seconds = 0;
    parsed(state, s.html[k], kSizes[k], &seconds);
    return seconds;
  });
}

template <bool Joined>
void BM_Free(benchmark::State& state) {
  Sizes& s = sizes(Joined);
  rounds(state, [&](std::size_t k) {
    double unused = 0;
    std::unique_ptr<tlv::HtmlEditDocument> doc = parsed(state, s.html[k], kSizes[k], &unused);
    return timed([&] { doc.reset(); });
  });
}

template <bool Joined>
void BM_Build(benchmark::State& state) {
  Sizes& s = sizes(Joined);
  rounds(state, [&](std::size_t k) {
    return timed([&] {
      if (s.docs[k].build_html() != 0) state.SkipWithError("build failed");
      benchmark::DoNotOptimize(s.docs[k].source().data());
    });
  });
  for (std::size_t k = 0; k < kSizes.size(); ++k) {
    if (s.docs[k].source() != s.html[k]) state.SkipWithError("a build differs from the first");
  }
}

BENCHMARK_TEMPLATE(BM_Floor, false)->Name("BM_Floor/blocks")->Iterations(kRounds);
BENCHMARK_TEMPLATE(BM_Parse, false)->Name("BM_Parse/blocks")->Iterations(kRounds);
BENCHMARK_TEMPLATE(BM_Free, false)->Name("BM_Free/blocks")->Iterations(kRounds);
BENCHMARK_TEMPLATE(BM_Build, false)->Name("BM_Build/blocks")->Iterations(kRounds);
BENCHMARK_TEMPLATE(BM_Floor, true)->Name("BM_Floor/joined")->Iterations(kRounds);
BENCHMARK_TEMPLATE(BM_Parse, true)->Name("BM_Parse/joined")->Iterations(kRounds);
BENCHMARK_TEMPLATE(BM_Free, true)->Name("BM_Free/joined")->Iterations(kRounds);
BENCHMARK_TEMPLATE(BM_Build, true)->Name("BM_Build/joined")->Iterations(kRounds);

// The console output, then the ratios of every benchmark in one table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      auto a = run.counters.find("x10_1k");
      auto b = run.counters.find("x10_10k");
      auto c = run.counters.find("x10_100k");
      if (a != run.counters.end() && b != run.counters.end() && c != run.counters.end()) {
        rows_.push_back({run.run_name.function_name, a->second.value, b->second.value, c->second.value});
      }
    }
  }
  void Finalize() override {
    std::printf("\n%-18s %8s %8s %9s\n", "10x the lines", "1k/100", "10k/1k", "100k/10k");
    for (const Row& r : rows_) {
      const bool linear = r.x1k <= kLinearLimit && r.x10k <= kLinearLimit && r.x100k <= kLinearLimit;
      std::printf("%-18s %7.2fx %7.2fx %8.2fx  %s\n", r.name.c_str(), r.x1k, r.x10k, r.x100k,
                  linear ? "linear" : "ABOVE 11x");
    }
    ConsoleReporter::Finalize();
  }

 private:
  struct Row {
    std::string name;
    double x1k, x10k, x100k;
  };
  std::vector<Row> rows_;
};

}  // namespace

int main(int argc, char** argv) { return tlv_bench::run_with_reporter<RatioReporter>(argc, argv); }
