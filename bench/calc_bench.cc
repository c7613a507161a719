// Evaluating a chain of calculation parts (each adds 1 to the one after it,
// the last a number part) of 20, 200 and 2,000 parts, beside the floor of
// one sum over as many number parts. Per part the chain should cost a flat
// multiple of the floor: each part is computed once per evaluation.
//
//   calc_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "forms/calc_part.h"
#include "store/numbered_list.h"

namespace {

void add_number(tlv::NumberedRecordList& parts, int id) {
  auto number = std::make_unique<tlv::FormNumberPart>();
  number->set_id(id);
  number->set_field("preval", "1");
  parts.items().push_back(std::move(number));
}

void chain(tlv::NumberedRecordList& parts, int n) {
  for (int id = 1; id <= n; ++id) {
    auto calc = std::make_unique<tlv::FormCalcPart>();
    calc->set_id(id);
    calc->set_field("selval", ("0:" + std::to_string(id + 1) + ",c1").c_str());
    calc->parse_definition();
    parts.items().push_back(std::move(calc));
  }
  add_number(parts, n + 1);
}

void sum(tlv::NumberedRecordList& parts, int n) {
  auto calc = std::make_unique<tlv::FormCalcPart>();
  calc->set_id(1);
  std::string list;
  for (int id = 2; id <= n + 1; ++id) list += std::to_string(id) + ",";
  calc->set_field("selval", list.c_str());
  calc->parse_definition();
  parts.items().push_back(std::move(calc));
  for (int id = 2; id <= n + 1; ++id) add_number(parts, id);
}

template <void (*Build)(tlv::NumberedRecordList&, int)>
void BM_Evaluate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  tlv::NumberedRecordList parts;
  Build(parts, n);
  auto& first = static_cast<tlv::FormCalcPart&>(*parts.items().front());
  for (auto _ : state) {
    first.evaluate(&parts);
    benchmark::DoNotOptimize(first.preval.c_str());
  }
  state.counters["parts"] = n;
  state.counters["per_part"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_TEMPLATE(BM_Evaluate, sum)->Name("BM_SumFloor")->Arg(20)->Arg(200)->Arg(2000);
BENCHMARK_TEMPLATE(BM_Evaluate, chain)->Name("BM_Chain")->Arg(20)->Arg(200)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
