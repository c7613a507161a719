// Parsing HTML into the rich-text document's lines and building the HTML
// back, for documents of 100, 1,000 and 10,000 lines, beside the floor of one
// escaping pass over the same HTML. Lines that start a line each make a
// block of their own; lines that continue the one before make one long
// block. Per line every operation should cost a flat multiple of the floor.
//
//   htmledit_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <string>

#include "forms/html_edit_document.h"
#include "forms/html_text.h"

namespace {

// n lines, every third bold, every fifth a link; `joined` lines continue
// the line before.
void make_lines(tlv::HtmlEditDocument& doc, int n, bool joined) {
  for (int i = 0; i < n; ++i) {
    doc.add_part("2");
    tlv::HtmlEditLine& line = *doc.line(doc.count() - 1);
    line.set("Name", ("line " + std::to_string(i) + " a<b & c").c_str());
    if (i % 3 == 0) line.set("bold", "1");
    if (i % 5 == 0) {
      line.set("Url", "https://example.com/page");
      line.set("urlflg", "1");
    }
    line.set("inskind", joined && i > 0 ? "2" : "1");
  }
}

std::string html_of(int n, bool joined) {
  tlv::HtmlEditDocument doc;
  make_lines(doc, n, joined);
  doc.build_html();
  return doc.source();
}

void counters(benchmark::State& state, int n) {
  state.counters["lines"] = n;
  state.counters["per_line"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <bool Joined>
void BM_Floor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string html = html_of(n, Joined);
  std::string out;
  for (auto _ : state) {
    tlv::htmledit_escape_line(html.c_str(), out);
    benchmark::DoNotOptimize(out.data());
  }
  counters(state, n);
}

template <bool Joined>
void BM_Parse(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string html = html_of(n, Joined);
  for (auto _ : state) {
    tlv::HtmlEditDocument doc;
    doc.parse(html.c_str());
    benchmark::DoNotOptimize(doc.count());
  }
  counters(state, n);
}

template <bool Joined>
void BM_Build(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  tlv::HtmlEditDocument doc;
  make_lines(doc, n, Joined);
  for (auto _ : state) {
    doc.build_html();
    benchmark::DoNotOptimize(doc.source().data());
  }
  counters(state, n);
}

BENCHMARK_TEMPLATE(BM_Floor, false)->Name("BM_Floor/blocks")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_Parse, false)->Name("BM_Parse/blocks")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_Build, false)->Name("BM_Build/blocks")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_Floor, true)->Name("BM_Floor/joined")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_Parse, true)->Name("BM_Parse/joined")->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_Build, true)->Name("BM_Build/joined")->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
