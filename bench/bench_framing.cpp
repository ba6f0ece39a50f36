// Package framing: PackageDispatch on 1 MiB payloads beside memcpy of the same bytes, and the
// package rate for 64-byte packages fed one by one and all at once.

#include <cstring>

#include "bench_support.h"

namespace {

using namespace mavo_interface;
using namespace mavo_bench;

// Builds `count` packages in a row, each carrying `payload_size` copies of 'x' under the same
// first argument 1, so every package comes out the same length.
std::vector<uint8_t> stream(std::size_t payload_size, int count) {
  std::vector<uint8_t> bytes;
  const std::string payload(payload_size, 'x');
  for (int i = 0; i < count; ++i) encode(1, payload, bytes);
  return bytes;
}

// Fed in 64 KiB reads, as a socket delivers a large reply.
void BM_Framing1MiB(benchmark::State& state) {
  // Sixteen 1 MiB packages; the added header bytes keep the total from being a whole number of 64
  // KiB chunks.
  const std::vector<uint8_t> bytes = stream(1 << 20, 16);
  std::vector<uint8_t> copy(bytes.size());
  std::size_t seen = 0;
  // The handler only counts payload bytes and keeps the pointer alive, so the timing is the
  // framing alone.
  PackageDispatch dispatch([&](const uint8_t* p, std::size_t n, char) {
    seen += n;
    benchmark::DoNotOptimize(p);
    return 0;
  });
  double sdk = 0, base = 0;
  for (auto _ : state) {
    double t0 = wallSeconds();
    // Package boundaries fall inside chunks, and the last chunk is cut short by the min() to
    // whatever remains.
    for (std::size_t at = 0; at < bytes.size(); at += 65536)
      dispatch.dispatch(bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at));
    sdk += wallSeconds() - t0;
    t0 = wallSeconds();
    // The baseline copies with the same chunking, so both sides pay the same loop and call count.
    for (std::size_t at = 0; at < bytes.size(); at += 65536)
      std::memcpy(copy.data() + at, bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at));
    benchmark::DoNotOptimize(copy.data());
    base += wallSeconds() - t0;
  }
  // Bytes fed over all iterations, in GiB: about 16 MiB times 40 iterations is roughly 0.63 GiB,
  // divided by each side's seconds.
  const double gib = static_cast<double>(bytes.size()) * static_cast<double>(state.iterations()) / (1 << 30);
  row(state, "gib_per_s", gib / sdk, gib / base);
}
BENCHMARK(BM_Framing1MiB)->Iterations(40)->UseRealTime();

void BM_Framing64B(benchmark::State& state) {
  const int count = 65536;
  const std::vector<uint8_t> bytes = stream(64, count);
  // All packages have equal length, so this division gives one whole package, header included.
  const std::size_t package = bytes.size() / count;
  long seen = 0;
  PackageDispatch dispatch([&](const uint8_t*, std::size_t, char) {
    ++seen;
    return 0;
  });
  double one = 0, bulk = 0;
  for (auto _ : state) {
    double t0 = wallSeconds();
    for (std::size_t at = 0; at < bytes.size(); at += package) dispatch.dispatch(bytes.data() + at, package);
    one += wallSeconds() - t0;
    t0 = wallSeconds();
    dispatch.dispatch(bytes.data(), bytes.size());
    bulk += wallSeconds() - t0;
  }
  // 65536 packages times 20 iterations gives about 1.31 million packages for each side.
  const double packages = static_cast<double>(count) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["one_by_one_mpkg_per_s.sdk"] = packages / one;
  state.counters["bulk_mpkg_per_s.sdk"] = packages / bulk;
}
BENCHMARK(BM_Framing64B)->Iterations(20)->UseRealTime();

}  // namespace
