// Real-time receive: one message decoded and handed to its subscriber, beside the bare CBOR
// decode of the same bytes; and five topics streamed at 1 kHz by the stand-in controller for
// 10 s, every sample counted by its index, with the polling thread's share of one core.

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "bench_support.h"
#include "mavo_interface/rtde.h"
#include "mavo_sim.h"
#include "rtde/rtde_connection.h"
#include "rtde_server.h"
#include "wait_until.h"

namespace {

using namespace mavo_interface;
using namespace mavo_bench;
using mavo_sim::waitUntil;
using nlohmann::json;

const LogHandler kQuiet = [](int, const char*, int, const std::string&) {};

// Ten values as a topic carries them: an index, six numbers, a pair, a text and a flag.
std::vector<uint8_t> tenValueMessage(int channel) {
  return json::to_cbor(json::array({channel, std::int64_t{123456789}, 24.5, 1.25, -0.5, 0.785398, 0.35, 0.0,
                                    json::array({0.5, -0.1}), "FREE_TO_STATION", true}));
}

// The subscriber reads every value, as an application would.
struct TenValues {
  double sum = 0;
  long calls = 0;
  void operator()(InputParser& in) {
    sum += static_cast<double>(in.popInt64());
    for (int i = 0; i < 6; ++i) sum += in.popDouble();
    sum += in.popVectorDouble().size();
    sum += in.popString().size();
    sum += in.popBool() ? 1 : 0;
    ++calls;
  }
};

void BM_RtdeDispatch(benchmark::State& state) {
  mavo_sim::Sim sim;
  sim.start();
  // A logged-in connection: the TCP receive path drops what arrives while logged out.
  const auto connection = makeRtdeTcp();
  connection->setLogHandler(kQuiet);
  if (connection->connect("127.0.0.1", sim.rtdePort()) != 0 || connection->login("admin", "admin") != 0) {
    state.SkipWithError("connect or login failed");
    return;
  }
  constexpr int kChannel = 7;
  TenValues values;
  connection->subscribe(kChannel, [&values](InputParser& in) { values(in); });
  const std::vector<uint8_t> bytes = tenValueMessage(kChannel);
  constexpr int kBlock = 1000;
  double sdk = 0, base = 0;
  for (auto _ : state) {
    double t0 = threadCpuSeconds();
    for (int i = 0; i < kBlock; ++i) connection->deliver(bytes.data(), bytes.size());
    sdk += threadCpuSeconds() - t0;
    t0 = threadCpuSeconds();
    for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(json::from_cbor(bytes));
    base += threadCpuSeconds() - t0;
  }
  benchmark::DoNotOptimize(values.sum);
  if (values.calls != kBlock * static_cast<long>(state.iterations())) state.SkipWithError("messages lost");
  const double n = static_cast<double>(state.iterations()) * kBlock;
  row(state, "dispatch_us", 1e6 * sdk / n, 1e6 * base / n);
}
BENCHMARK(BM_RtdeDispatch)->Iterations(200)->UseRealTime();

// The id of this process's thread of that name (the polling thread names itself), or -1.
long threadNamed(const std::string& name) {
  long found = -1;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string text;
      if (std::getline(comm, text) && text == name) found = std::stol(entry->d_name);
    }
    ::closedir(dir);
  }
  return found;
}

// CPU seconds a thread of this process has used: the scheduler's nanoseconds where the kernel
// keeps them, else user plus system clock ticks.
double threadCpu(long tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream schedstat(task + "/schedstat");
  unsigned long long ns = 0;
  if (schedstat >> ns) return 1e-9 * static_cast<double>(ns);
  std::ifstream stat(task + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Every sample of one topic by its index: which arrived, and how often in all.
struct Arrivals {
  std::vector<std::uint8_t> seen;
  long total = 0;
  long distinct = 0;
  void add(std::int64_t index) {
    ++total;
    if (index < 0) return;
    if (static_cast<std::size_t>(index) >= seen.size()) seen.resize(static_cast<std::size_t>(index) * 2 + 1024);
    if (!seen[static_cast<std::size_t>(index)]++) ++distinct;
  }
};

void BM_RtdeStream(benchmark::State& state) {
  constexpr int kTopics = 5;
  constexpr double kHz = 1000;
  constexpr auto kWindow = std::chrono::seconds(10);
  mavo_sim::Sim sim;
  sim.start();
  for (auto _ : state) {
    RtdeClient client(0);
    client.setLogHandler(kQuiet);
    if (client.connect("127.0.0.1", sim.rtdePort()) != 0 || client.login("admin", "admin") != 0) {
      state.SkipWithError("connect or login failed");
      return;
    }
    // Touched by the polling thread only, until the stream has stopped and every sample is in.
    std::vector<Arrivals> arrivals(kTopics);
    std::atomic<long> delivered{0};
    const std::vector<std::string> names = {"sample_index", "pose", "speed", "battery_voltage"};
    for (int topic = 0; topic < kTopics; ++topic) {
      // Subscribed before the topic exists, so that its very first sample finds the subscriber.
      client.subscribe(topic, [&arrivals, &delivered, topic](InputParser& in) {
        arrivals[topic].add(in.popInt64());
        benchmark::DoNotOptimize(in.popPose2d());
        benchmark::DoNotOptimize(in.popVectorDouble());
        benchmark::DoNotOptimize(in.popDouble());
        ++delivered;
      });
      if (client.setTopic(false, names, kHz, topic) != topic) {
        state.SkipWithError("setTopic did not give the channel asked for");
        return;
      }
    }
    const long tid = threadNamed("rtde");
    if (tid < 0 || !waitUntil([&] { return delivered >= kTopics * 100; })) {
      state.SkipWithError("no stream");
      return;
    }
    const double cpu0 = threadCpu(tid), wall0 = wallSeconds();
    const long delivered0 = delivered;
    std::this_thread::sleep_for(kWindow);  // the measurement itself, not a wait for an event
    const double cpu1 = threadCpu(tid), wall1 = wallSeconds();
    const long in_window = delivered - delivered0;
    // Stop the stream with the topics still subscribed (a removal drops what is on its way), then
    // send a marker behind the last sample: once it is here, so is everything sent before it.
    constexpr int kMarkerChannel = 99;
    std::atomic<bool> marker{false};
    client.subscribe(kMarkerChannel, [&marker](InputParser&) { marker = true; });
    sim.rtdeFaults().silence = true;
    const auto bytes = json::to_cbor(json::array({kMarkerChannel}));
    sim.rtde().sendToAll(std::string(bytes.begin(), bytes.end()));
    if (!waitUntil([&] { return marker.load(); })) {
      state.SkipWithError("the marker behind the stream never arrived");
      return;
    }
    const auto sent = sim.rtde().samplesSent();
    client.logout();
    client.disconnect();
    long total = 0, distinct = 0;
    for (const auto& a : arrivals) {
      total += a.total;
      distinct += a.distinct;
    }
    row(state, "rtde_cpu_pct", 100 * (cpu1 - cpu0) / (wall1 - wall0), 10);
    row(state, "rtde_delivered", static_cast<double>(distinct), static_cast<double>(sent));
    row(state, "rtde_duplicates", static_cast<double>(total), static_cast<double>(distinct));
    row(state, "rtde_rate_hz", static_cast<double>(in_window) / kTopics / (wall1 - wall0), kHz);
  }
}
BENCHMARK(BM_RtdeStream)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
