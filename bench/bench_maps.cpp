// Large maps: a 2048 x 2048 grid reply read into MapInfo beside the JSON library's parse plus
// get<MapInfo>() of the same text, the peak memory of that read, and a map written into a
// request beside dump() of the same record.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench_support.h"
#include "mavo_interface/type.h"
#include "types/large_records.h"

// Every allocation of the process is counted, so that the read's peak shows whoever allocates.
namespace {
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};
void* counted(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  const long long live = g_live += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void uncounted(void* p) {
  if (!p) return;
  g_live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using namespace mavo_interface;
using namespace mavo_bench;
using nlohmann::json;

std::string gridReply(const MapInfo& map) {
  return json{{"id", "k3Jd9aQx-1a2B-c3D4"}, {"jsonrpc", "2.0"}, {"result", map}}.dump();
}

void BM_GridMapRead(benchmark::State& state) {
  const MapInfo map = largeMap(2048);
  std::string reply = gridReply(map);
  reply.reserve(reply.size() + 64);  // as the connector leaves it
  const double text_mib = static_cast<double>(reply.size()) / (1 << 20);

  // Peak memory of one read, beside the text it reads.
  {
    MapInfo result;
    const long long before = g_live.load();
    g_peak = before;
    if (!large_records::readResult(reply, result) || result.data != map.data) {
      state.SkipWithError("the fast path did not take the regular reply");
      return;
    }
    row(state, "peak_mib", text_mib + static_cast<double>(g_peak.load() - before) / (1 << 20), text_mib);
  }
  double sdk = 0, base = 0;
  for (auto _ : state) {
    double t0 = wallSeconds();
    {
      MapInfo result;
      benchmark::DoNotOptimize(large_records::readResult(reply, result));
    }
    sdk += wallSeconds() - t0;
    t0 = wallSeconds();
    {
      const MapInfo result = json::parse(reply).at("result").get<MapInfo>();
      benchmark::DoNotOptimize(result.data.data());
    }
    base += wallSeconds() - t0;
    malloc_trim(0);
  }
  const double n = static_cast<double>(state.iterations());
  row(state, "read_ms", 1e3 * sdk / n, 1e3 * base / n);
  state.counters["reply_mib"] = text_mib;
}
BENCHMARK(BM_GridMapRead)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GridMapWrite(benchmark::State& state) {
  MapAllInfo all;
  all.map = largeMap(2048);
  const json tree = all.map;
  const json all_tree = all;
  std::string out;
  large_records::appendJson(out, all.map);
  std::string all_out;
  large_records::appendJson(all_out, all);
  if (out != tree.dump() || all_out != all_tree.dump()) {
    state.SkipWithError("written bytes differ from the JSON library's");
    return;
  }
  double sdk = 0, base = 0;
  for (auto _ : state) {
    double t0 = wallSeconds();
    {
      std::string text;
      large_records::appendJson(text, all.map);
      benchmark::DoNotOptimize(text.data());
    }
    sdk += wallSeconds() - t0;
    t0 = wallSeconds();
    benchmark::DoNotOptimize(tree.dump());
    base += wallSeconds() - t0;
  }
  const double n = static_cast<double>(state.iterations());
  row(state, "write_ms", 1e3 * sdk / n, 1e3 * base / n);
}
BENCHMARK(BM_GridMapWrite)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
