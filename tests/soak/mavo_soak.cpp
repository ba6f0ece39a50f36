// Long run against the in-process stand-in controller (`make soak`, under AddressSanitizer):
// RPC calls with faults switched on and off (the client reconnects through the public API when
// a fault costs it the connection), and at the same time the real-time channel at 1 kHz with
// subscribers and publishers on several topics. Prints what happened and the peak memory; exits
// non-zero when a call hung, a value came back wrong or a sample arrived twice or out of order.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mavo_interface/error.h"
#include "mavo_interface/rpc.h"
#include "mavo_interface/rtde.h"
#include "mavo_sim.h"
#include "rtde_server.h"

using namespace mavo_interface;
using Clock = std::chrono::steady_clock;

namespace {

const LogHandler kQuiet = [](int, const char*, int, const std::string&) {};

struct RpcFigures {
  long calls = 0, ok = 0, failed = 0, reconnects = 0, wrong = 0, slow = 0;
};

RpcFigures soakRpc(mavo_sim::Sim& sim, long calls) {
  RpcFigures f;
  std::atomic<int> answers{0};
  sim.setMethod("MavoInterface.restartAgv", [&](const nlohmann::json&) { return ++answers; });
  RpcClient client(0);
  client.setLogHandler(kQuiet);
  auto open = [&] {
    client.setRequestTimeout(2000);
    if (client.connect("127.0.0.1", sim.rpcPort()) == 0) client.login("admin", "admin");
  };
  open();
  mavo_sim::Faults& faults = sim.faults();
  for (long i = 0; i < calls; ++i) {
    // One call in 500 meets a fault, in turn: garbage, a close mid-request, a late reply, a
    // reply one byte at a time, a stale reply first.
    const long phase = i % 500 == 499 ? (i / 500) % 5 : -1;
    if (phase == 0) faults.garbage_reply = true;
    if (phase == 1) faults.close_mid_request = true;
    if (phase == 2) faults.reply_delay_ms = 60;
    if (phase == 3) faults.split_every_byte = true;
    if (phase == 4) faults.wrong_id = true;
    client.setRequestTimeout(phase == 1 || phase == 2 ? 30 : 2000);
    const auto started = Clock::now();
    ++f.calls;
    try {
      const int before = answers;
      const int answer = client.restartAgv();
      // Under a late-reply fault the previous call's reply never counts for this one.
      if (answer != answers.load() || answers.load() != before + 1) ++f.wrong;
      ++f.ok;
    } catch (const MavoException&) {
      ++f.failed;
    }
    if (Clock::now() - started > std::chrono::seconds(10)) ++f.slow;
    faults.garbage_reply = false;
    faults.close_mid_request = false;
    faults.reply_delay_ms = 0;
    faults.split_every_byte = false;
    faults.wrong_id = false;
    if (!client.hasConnected()) {
      ++f.reconnects;
      open();
    }
    if (i % 5000 == 0) sim.clearRecords();
  }
  return f;
}

struct RtdeFigures {
  long messages = 0, published = 0, drops = 0, disorder = 0, reconnects = 0;
};

RtdeFigures soakRtde(mavo_sim::Sim& sim, double minutes) {
  RtdeFigures f;
  RtdeClient client(0);
  client.setLogHandler(kQuiet);
  std::atomic<long> messages{0}, drops{0}, disorder{0};
  // One subscriber per topic; each checks its own sample index runs without gaps or repeats.
  std::map<int, long> last_index;
  std::mutex index_mutex;
  auto subscribeAll = [&] {
    for (int t = 0; t < 3; ++t) {
      const std::vector<std::string> names = t == 0   ? std::vector<std::string>{"sample_index", "pose"}
                                             : t == 1 ? std::vector<std::string>{"sample_index", "speed"}
                                                      : std::vector<std::string>{"sample_index", "battery_voltage"};
      const int ch = client.setTopic(false, names, 1000, t);
      if (ch < 0) continue;
      client.subscribe(ch, [&, ch](InputParser& in) {
        const long index = in.popInt64();
        ++messages;
        std::lock_guard<std::mutex> guard(index_mutex);
        auto it = last_index.find(ch);
        if (it != last_index.end()) {
          if (index <= it->second) ++disorder;
          else drops += index - it->second - 1;
        }
        last_index[ch] = index;
      });
    }
  };
  auto open = [&] {
    if (client.connect("127.0.0.1", sim.rtdePort()) != 0 || client.login("", "") != 0) return false;
    std::lock_guard<std::mutex> guard(index_mutex);
    last_index.clear();
    return true;
  };
  if (!open()) return f;
  subscribeAll();
  const int speed = client.setTopic(true, {"speed_command"}, 1000, 0);
  const int note = client.setTopic(true, {"note"}, 1000, 1);
  const auto end = Clock::now() + std::chrono::duration<double>(minutes * 60);
  auto next = Clock::now();
  long tick = 0;
  while (Clock::now() < end) {
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
    if (Clock::now() - next > std::chrono::milliseconds(100)) next = Clock::now();  // a stalled machine
    if (client.publish(speed, [](OutputBuilder& out) { out.push(std::vector<double>{0.0, 0.0}); }) == 0) ++f.published;
    if (client.publish(note, [&](OutputBuilder& out) { out.push(std::string("tick ") + std::to_string(tick)); }) == 0)
      ++f.published;
    if (++tick % 1000 == 0) sim.rtde().clearRecords();
    if (!client.hasConnected()) {
      ++f.reconnects;
      if (open()) subscribeAll();
    }
  }
  client.logout();
  client.disconnect();
  f.messages = messages;
  f.drops = drops;
  f.disorder = disorder;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  long calls = 100000;
  double minutes = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--calls")) calls = std::atol(argv[i + 1]);
    if (!std::strcmp(argv[i], "--minutes")) minutes = std::atof(argv[i + 1]);
  }
  mavo_sim::Sim sim{mavo_sim::SimOptions{}};
  sim.start();
  const auto started = Clock::now();
  RtdeFigures rtde;
  std::thread stream([&] { rtde = soakRtde(sim, minutes); });
  const RpcFigures rpc = soakRpc(sim, calls);
  stream.join();
  sim.stop();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("soak: %.0f s\n", seconds);
  std::printf("rpc:  calls %ld, ok %ld, failed by a fault %ld, reconnects %ld, wrong answers %ld, over 10 s %ld\n",
              rpc.calls, rpc.ok, rpc.failed, rpc.reconnects, rpc.wrong, rpc.slow);
  std::printf("rtde: messages %ld, published %ld, drops %ld, repeated or out of order %ld, reconnects %ld\n",
              rtde.messages, rtde.published, rtde.drops, rtde.disorder, rtde.reconnects);
  std::printf("peak memory: %ld MiB\n", usage.ru_maxrss / 1024);
  return rpc.wrong == 0 && rpc.slow == 0 && rtde.disorder == 0 && rtde.messages > 0 ? 0 : 1;
}
