// Script receive: a batch of 1000 "updateVariable" events cut into messages and delivered to
// the subscriber, beside parsing the same objects with the JSON library alone.

#include "bench_support.h"
#include "script/script_batch.h"

namespace {

using namespace mavo_interface;
using namespace mavo_bench;
using nlohmann::json;

// Each event is one dumped object on its own line, and kBatchEnd closes the batch.
void BM_ScriptBatch(benchmark::State& state) {
  std::vector<std::string> objects;
  std::string batch;
  for (int i = 0; i < 1000; ++i) {
    objects.push_back(json{{"event", "updateVariable"}, {"name", "v" + std::to_string(i)}, {"type", "number"},
                           {"value", i * 0.5}}
                          .dump());
    batch += objects.back();
    batch += "\n";
  }
  batch += kBatchEnd;
  long delivered = 0;
  // One decoder serves every iteration, and each feed hands it a complete batch.
  ScriptBatchDecoder decoder(false);
  decoder.setVariableUpdate([&](const std::string& name, const std::string& value) {
    benchmark::DoNotOptimize(name.data());
    benchmark::DoNotOptimize(value.data());
    ++delivered;
  });
  const LogHandler quiet = [](int, const char*, int, const std::string&) {};
  double sdk = 0, base = 0;
  for (auto _ : state) {
    double t0 = threadCpuSeconds();
    decoder.feed(batch.data(), batch.size(), quiet);
    sdk += threadCpuSeconds() - t0;
    t0 = threadCpuSeconds();
    // The baseline parses the same objects already split, so it does no line cutting.
    for (const std::string& o : objects) benchmark::DoNotOptimize(json::parse(o));
    base += threadCpuSeconds() - t0;
  }
  // Every batch must yield 1000 updates: after 100 iterations, anything below 100000 means events
  // were dropped.
  if (delivered != 1000 * static_cast<long>(state.iterations())) state.SkipWithError("events lost");
  const double n = static_cast<double>(state.iterations());
  row(state, "batch_ms", 1e3 * sdk / n, 1e3 * base / n);
}
BENCHMARK(BM_ScriptBatch)->Iterations(100)->UseRealTime();

}  // namespace
