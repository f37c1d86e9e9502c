// Compose conversion of a 50-service document in process: the loader alone (limits check, tree,
// services), and the loader with the conversion into a container group and its JSON answer, as
// the endpoint does it without HTTP. run.sh measures the endpoint itself.
//
//   compose_bench [--benchmark_repetitions=5 ...]

#include <benchmark/benchmark.h>

#include <string>

#include "base/api/ui/compose_conversion.h"
#include "bench/compose/document.h"
#include "lib/compose/compose.h"
#include "lib/compose/limits.h"
#include "lib/json/json.h"

namespace {

using namespace skyvane;

const std::string& document() {
  static const std::string doc = bench::ComposeDocument();
  return doc;
}

void BM_LimitsCheck(benchmark::State& state) {
  for (auto _ : state) {
    auto failure = compose::CheckLimits(document(), compose::Limits{});
    if (failure) state.SkipWithError(failure->Text().c_str());
    benchmark::DoNotOptimize(failure);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void BM_Load(benchmark::State& state) {
  for (auto _ : state) {
    auto project = compose::Load(document());
    if (!project) state.SkipWithError(project.error().Text().c_str());
    benchmark::DoNotOptimize(project);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

void BM_LoadConvertEncode(benchmark::State& state) {
  for (auto _ : state) {
    auto project = compose::Load(document());
    if (!project) {
      state.SkipWithError(project.error().Text().c_str());
      break;
    }
    std::string body = json::EncodeLine(api::ui::ContainerGroupFromCompose(*project, false));
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}

}  // namespace

BENCHMARK(BM_LimitsCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Load)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadConvertEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
