// Form decoding of large bodies: many distinct names (in descending order, the
// worst order for a sorted list) and one name repeated, at three sizes, so
// that the growth with the number of pairs shows. The floor is the same body
// cut into pairs and URL-decoded into new texts with no list at all: what any
// decoder must do at least.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "engine/HttpEng.h"

using namespace qv;

namespace {

std::string Body(bool distinct, int pairs) {
  std::string body;
  char pair[32];
  for (int i = 0; i < pairs; ++i) {
    if (distinct)
      std::snprintf(pair, sizeof pair, "n%07d=v&", pairs - i);
    else
      std::snprintf(pair, sizeof pair, "data=%d&", i % 10);
    body += pair;
  }
  return body;
}

void Floor(const std::string& body, benchmark::State& state) {
  for (auto _ : state) {
    size_t start = 0, bytes = 0;
    for (size_t i = 0; i < body.size(); ++i) {
      if (body[i] != '&') continue;
      size_t eq = body.find('=', start);
      std::string name = UrlDecode(body.substr(start, eq - start));
      std::string value = UrlDecode(body.substr(eq + 1, i - eq - 1));
      bytes += name.size() + value.size();
      start = i + 1;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Decode(const std::string& body, benchmark::State& state) {
  for (auto _ : state) {
    TStringList list(true);
    DecodeFormData(list, body.data(), body.size());
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DistinctNames(benchmark::State& state) { Decode(Body(true, static_cast<int>(state.range(0))), state); }
void BM_DistinctNamesFloor(benchmark::State& state) { Floor(Body(true, static_cast<int>(state.range(0))), state); }
void BM_OneNameRepeated(benchmark::State& state) { Decode(Body(false, static_cast<int>(state.range(0))), state); }
void BM_OneNameRepeatedFloor(benchmark::State& state) { Floor(Body(false, static_cast<int>(state.range(0))), state); }

}  // namespace

BENCHMARK(BM_DistinctNames)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctNamesFloor)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneNameRepeated)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneNameRepeatedFloor)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
