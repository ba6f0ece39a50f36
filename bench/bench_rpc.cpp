// The RPC path: a getAgvDetails round trip through the SDK beside a raw blocking ping-pong of
// the same bytes against the same minimal responder, and the client's own CPU per call beside
// the JSON work it cannot avoid. Then the footprint of an idle client and of one holding a
// 2048 x 2048 map.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>

#include "bench_support.h"
#include "types/record_samples.h"
#include "mavo_interface/rpc.h"
#include "mavo_interface/rtde.h"
#include "mavo_interface/script.h"
#include "mavo_sim.h"
#include "rpc/mavo_interface_impl.h"

namespace {

using namespace mavo_interface;
using namespace mavo_bench;
using nlohmann::json;

std::string agvDetailsResult() { return json(mavo_interface::samples::Sample<AgvDetails>::object()).dump(); }

std::unique_ptr<RpcClient> connectedClient(int port, int mode) {
  auto client = std::make_unique<RpcClient>(mode);
  client->setLogHandler([](int, const char*, int, const std::string&) {});
  if (client->connect(mode == 0 ? "127.0.0.1" : "", mode == 0 ? port : 0) != 0)
    throw std::runtime_error("connect failed");
  client->setRequestTimeout(2000);
  client->login("admin", "admin");
  return client;
}

// Latency rows compare wall time per round trip; the CPU row compares the client's CPU per call
// with the least a call can cost: the raw exchange of the same bytes plus one request dump and
// one reply parse and conversion by the JSON library. (The difference of the two exchanges alone
// is within the noise of the kernel's accounting once the transport costs about what the raw one
// does, and can come out negative.)
void BM_RoundTrip(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const std::string result = agvDetailsResult();
  const OneProcessor pinned;  // before the responder, whose threads inherit it
  std::unique_ptr<Responder> responder;
  try {
    responder = std::make_unique<Responder>(mode == 1, result);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  auto client = connectedClient(responder->port(), mode);
  const int raw = responder->connectRaw();
  const std::string method = "MavoInterface.getAgvDetails";
  const std::string id = "k3Jd9aQx-1a2B-c3D4";
  const std::vector<uint8_t> request =
      frame(json{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}}.dump());
  const std::string reply_text = json{{"id", id}, {"jsonrpc", "2.0"}, {"result", json::parse(result)}}.dump();
  std::string reply;

  auto rawCall = [&] {
    writeAll(raw, request.data(), request.size());
    readPackage(raw, reply);
  };
  for (int i = 0; i < 200; ++i) {
    client->getAgvDetails();
    rawCall();
  }
  std::vector<double> sdk_wall, raw_wall;
  double sdk_cpu = 0, raw_cpu = 0, floor_cpu = 0;
  long floor_runs = 0;
  bool sdk_first = true;
  long turns = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const double c0 = threadCpuSeconds();
      const double w0 = wallSeconds();
      if (sdk_first == (turn == 0)) {
        benchmark::DoNotOptimize(client->getAgvDetails());
        sdk_wall.push_back(wallSeconds() - w0);
        sdk_cpu += threadCpuSeconds() - c0;
      } else {
        rawCall();
        raw_wall.push_back(wallSeconds() - w0);
        raw_cpu += threadCpuSeconds() - c0;
      }
    }
    sdk_first = !sdk_first;
    // The floor in batches: the CPU clock costs about as much as the work itself.
    if (++turns % 64 == 0) {
      const double c0 = threadCpuSeconds();
      for (int i = 0; i < 64; ++i) {
        benchmark::DoNotOptimize(json{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}}.dump());
        benchmark::DoNotOptimize(json::parse(reply_text).at("result").get<AgvDetails>());
      }
      floor_cpu += threadCpuSeconds() - c0;
      floor_runs += 64;
    }
  }
  ::close(raw);
  const double n = static_cast<double>(sdk_wall.size());
  row(state, "p50_us", 1e6 * percentile(sdk_wall, 0.5), 1e6 * percentile(raw_wall, 0.5));
  row(state, "p99_us", 1e6 * percentile(sdk_wall, 0.99), 1e6 * percentile(raw_wall, 0.99));
  const double floor_us = 1e6 * floor_cpu / static_cast<double>(std::max(1L, floor_runs));
  row(state, "cpu_us", 1e6 * sdk_cpu / n, 1e6 * raw_cpu / n + floor_us);
  state.counters["raw_cpu_us"] = 1e6 * raw_cpu / n;
  state.counters["json_floor_us"] = floor_us;
  state.SetLabel(mode == 0 ? "tcp" : "uds");
}
BENCHMARK(BM_RoundTrip)->Arg(0)->Arg(1)->Iterations(4000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same call without the transport: the operation, the JSON-RPC layer and the conversion
// over a connector that answers from memory. What it costs beyond the JSON library's own work
// is the SDK's bookkeeping: ids, request text, the check of the reply, the copies.
class MemoryConnector : public IClientConnector {
 public:
  explicit MemoryConnector(std::string reply) : reply_(std::move(reply)) {}
  std::string Send(std::string request) override {
    benchmark::DoNotOptimize(request.data());
    return reply_;
  }

 private:
  std::string reply_;
};

void BM_RpcLayer(benchmark::State& state) {
  const std::string id = "k3Jd9aQx-1a2B-c3D4";
  const std::string method = "MavoInterface.getAgvDetails";
  const std::string reply_text = json{{"id", id}, {"jsonrpc", "2.0"}, {"result", json::parse(agvDetailsResult())}}.dump();
  MavoInterfaceImpl impl(std::make_shared<MemoryConnector>(reply_text), false);
  double sdk = 0, base = 0;
  for (auto _ : state) {
    double c0 = threadCpuSeconds();
    for (int i = 0; i < 64; ++i) benchmark::DoNotOptimize(impl.getAgvDetails());
    sdk += threadCpuSeconds() - c0;
    c0 = threadCpuSeconds();
    for (int i = 0; i < 64; ++i) {
      benchmark::DoNotOptimize(json{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}}.dump());
      benchmark::DoNotOptimize(json::parse(reply_text).at("result").get<AgvDetails>());
    }
    base += threadCpuSeconds() - c0;
  }
  const double n = 64.0 * static_cast<double>(state.iterations());
  row(state, "cpu_us", 1e6 * sdk / n, 1e6 * base / n);
}
BENCHMARK(BM_RpcLayer)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The responder in a process of its own, so that neither its buffers nor its threads count as
// the client's.
class ChildResponder {
 public:
  explicit ChildResponder(const std::string& result) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      Responder responder(false, result);
      const int port = responder.port();
      writeAll(fds[1], &port, sizeof port);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    readAll(fds[0], &port_, sizeof port_);
    ::close(fds[0]);
  }
  ~ChildResponder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Resident memory and threads that a client adds to the process: idle (connected and logged
// in) and holding the result of a 2048 x 2048 grid map request, after the allocator has given
// back what the request no longer uses.
void BM_Footprint(benchmark::State& state) {
  ChildResponder responder(json(largeMap(2048)).dump());
  for (auto _ : state) {
    malloc_trim(0);
    const long rss0 = procStatus("VmRSS"), threads0 = procStatus("Threads");
    auto client = connectedClient(responder.port(), 0);
    const long rss1 = procStatus("VmRSS"), threads1 = procStatus("Threads");
    {
      const MapInfo map = client->getGridMapFromAgv(Header{});
      benchmark::DoNotOptimize(map.data.data());
      malloc_trim(0);
      row(state, "map_rss_kib", static_cast<double>(procStatus("VmRSS") - rss0), static_cast<double>(map.data.size()) / 1024.0);
    }
    state.counters["idle_rss_kib.sdk"] = static_cast<double>(rss1 - rss0);
    state.counters["idle_threads.sdk"] = static_cast<double>(threads1 - threads0);
  }
}
BENCHMARK(BM_Footprint)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same for the real-time and script clients, against the stand-in controller (started
// before the first figure is taken, so that its threads do not count).
template <class Client>
void idleFootprint(benchmark::State& state, const std::string& name, int (mavo_sim::Sim::*port)() const) {
  mavo_sim::Sim sim;
  sim.start();
  for (auto _ : state) {
    malloc_trim(0);
    const long rss0 = procStatus("VmRSS"), threads0 = procStatus("Threads");
    Client client(0);
    client.setLogHandler([](int, const char*, int, const std::string&) {});
    if (client.connect("127.0.0.1", (sim.*port)()) != 0) {
      state.SkipWithError("connect failed");
      return;
    }
    client.login("admin", "admin");
    state.counters[name + "_idle_rss_kib.sdk"] = static_cast<double>(procStatus("VmRSS") - rss0);
    state.counters[name + "_idle_threads.sdk"] = static_cast<double>(procStatus("Threads") - threads0);
  }
}
void BM_FootprintRtde(benchmark::State& state) { idleFootprint<RtdeClient>(state, "rtde", &mavo_sim::Sim::rtdePort); }
void BM_FootprintScript(benchmark::State& state) {
  idleFootprint<ScriptClient>(state, "script", &mavo_sim::Sim::scriptPort);
}
BENCHMARK(BM_FootprintRtde)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FootprintScript)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
