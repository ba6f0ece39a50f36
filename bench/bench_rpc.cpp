// Round trips of vehicle operations against the stand-in controller on this machine, and the
// pieces on the hot path of every request: framing, decoding, the JSON conversions.
#include <benchmark/benchmark.h>

#include "common/package_dispatch.h"
#include "mavo_interface/rpc.h"
#include "mavo_sim.h"

namespace {

using namespace mavo_interface;

struct Session {
  explicit Session(int mode) : sim(options(mode)), client(mode) {
    sim.start();
    client.setLogHandler([](int, const char*, int, const std::string&) {});
    client.connect(mode == 0 ? "127.0.0.1" : "", mode == 0 ? sim.rpcPort() : 0);
    client.setRequestTimeout(2000);
    client.login("admin", "admin");
  }
  static mavo_sim::SimOptions options(int mode) {
    mavo_sim::SimOptions o;
    o.rpc_uds = mode == 1;
    return o;
  }
  mavo_sim::Sim sim;
  RpcClient client;
};

// One small request and its integer reply: the latency floor of the channel.
void BM_SmallRequest(benchmark::State& state) {
  Session s(static_cast<int>(state.range(0)));
  s.sim.setMethod("MavoInterface.restartAgv", [](const nlohmann::json&) { return 0; });
  for (auto _ : state) benchmark::DoNotOptimize(s.client.restartAgv());
  state.SetLabel(state.range(0) == 0 ? "tcp" : "uds");
}
BENCHMARK(BM_SmallRequest)->Arg(0)->Arg(1)->UseRealTime();

// A reply of about 1 MiB (a large occupancy grid): gathered across many 10 KiB reads.
void BM_LargeReply(benchmark::State& state) {
  Session s(0);
  const int side = 1024;
  MapInfo info;
  info.header.id = "m";
  info.width = side;
  info.height = side;
  info.data.assign(static_cast<std::size_t>(side) * side, 0);
  const nlohmann::json reply = info;
  s.sim.setMethod("MavoInterface.getGridMapFromAgv", [reply](const nlohmann::json&) { return reply; });
  const Header header;
  for (auto _ : state) benchmark::DoNotOptimize(s.client.getGridMapFromAgv(header));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.dump().size()));
}
BENCHMARK(BM_LargeReply)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DispatchPackages(benchmark::State& state) {
  std::vector<uint8_t> stream;
  const std::string payload(static_cast<std::size_t>(state.range(0)), 'x');
  for (int i = 0; i < 64; ++i) encode(1, payload, stream);
  PackageDispatch dispatch([](const uint8_t*, std::size_t, char) { return 0; });
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += 10240)
      dispatch.dispatch(stream.data() + at, std::min<std::size_t>(10240, stream.size() - at));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_DispatchPackages)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace
