// Create, connect, log in and destroy a client in every state, over TCP and the Unix socket,
// many times; with a subscriber busy at the moment of destruction. Every thread a client
// starts is joined by its destructor (the process's thread count comes back), nothing hangs,
// and under AddressSanitizer nothing leaks. Built once per channel (MAVO_LIFECYCLE_CHANNEL), as
// each channel's test holds that channel's Unix socket path.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "mavo_interface/error.h"
#include "mavo_interface/rpc.h"
#include "mavo_interface/rtde.h"
#include "mavo_interface/script.h"
#include "sim_fixture.h"

namespace mavo_interface {
namespace {

constexpr int kRounds = 15;
const LogHandler kQuiet = [](int, const char*, int, const std::string&) {};

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

enum class Stage { kMade, kConnected, kLoggedIn, kBusy };
const Stage kStages[] = {Stage::kMade, Stage::kConnected, Stage::kLoggedIn, Stage::kBusy};

class Lifecycle : public mavo_sim::SimFixture, public ::testing::WithParamInterface<int> {
 protected:
  mavo_sim::SimOptions options() const override {
    mavo_sim::SimOptions o;
    o.rpc_uds = MAVO_LIFECYCLE_CHANNEL == 0;
    o.rtde_uds = MAVO_LIFECYCLE_CHANNEL == 1;
    o.script_uds = MAVO_LIFECYCLE_CHANNEL == 2;
    return o;
  }
  int mode() const { return GetParam(); }
  std::atomic<int> calls_{0};

  void run(Stage stage) {
#if MAVO_LIFECYCLE_CHANNEL != 0
    // What a subscriber touches outlives the client: one may still run while the client goes.
    std::atomic<int> seen{0};
#endif
#if MAVO_LIFECYCLE_CHANNEL == 0
    RpcClient c(mode());
    c.setLogHandler(kQuiet);
    c.setEventHandler([this](int) { ++calls_; });
    if (stage == Stage::kMade) return;
    ASSERT_EQ(c.connect("127.0.0.1", port()), 0);
    c.setRequestTimeout(5000);
    if (stage == Stage::kConnected) return;
    ASSERT_EQ(c.login("admin", "admin"), 0);
    if (stage == Stage::kLoggedIn) return;
    // A session whose last reply came late: it waits in the stream when the client goes.
    c.getRunningInfo();
    faults().reply_delay_ms = 200;
    c.setRequestTimeout(20);
    EXPECT_THROW(c.getRunningInfo(), MavoException);
    faults().reply_delay_ms = 0;
#elif MAVO_LIFECYCLE_CHANNEL == 1
    RtdeClient c(mode());
    c.setLogHandler(kQuiet);
    c.setEventHandler([this](int) { ++calls_; });
    if (stage == Stage::kMade) return;
    ASSERT_EQ(c.connect("127.0.0.1", sim().rtdePort()), 0);
    if (stage == Stage::kConnected) return;
    ASSERT_EQ(c.login("", ""), 0);
    if (stage == Stage::kLoggedIn) return;
    const int ch = c.setTopic(false, {"pose", "sample_index"}, 500, 0);
    ASSERT_GE(ch, 0);
    // Work in the subscriber, so that destruction often lands while one runs.
    c.subscribe(ch, [&seen](InputParser& in) {
      in.popPose2d();
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
      while (std::chrono::steady_clock::now() < until) {
      }
      ++seen;
    });
    ASSERT_TRUE(mavo_sim::waitUntil([&] { return seen > 0; }));
#else
    ScriptClient c(mode());
    c.setLogHandler(kQuiet);
    if (stage == Stage::kMade) return;
    ASSERT_EQ(c.connect("127.0.0.1", sim().scriptPort()), 0);
    if (stage == Stage::kConnected) return;
    ASSERT_EQ(c.login("", ""), 0);
    if (stage == Stage::kLoggedIn) return;
    c.subscribeVariableUpdate([&seen](const std::string&, const std::string&) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
      while (std::chrono::steady_clock::now() < until) {
      }
      ++seen;
    });
    ASSERT_EQ(c.sendString("for i = 1, 200 do x = i end"), 0);
    ASSERT_TRUE(mavo_sim::waitUntil([&] { return seen > 0; }));
#endif
  }
};

TEST_P(Lifecycle, EveryStateManyTimes) {
  const int threads = threadCount();
  for (int round = 0; round < kRounds; ++round) {
    for (Stage stage : kStages) {
      SCOPED_TRACE(static_cast<int>(stage));
      run(stage);
      if (HasFatalFailure()) return;
    }
  }
  // The controller's own threads end with their connections; ours with each client.
  EXPECT_TRUE(mavo_sim::waitUntil([&] { return threadCount() <= threads; })) << threadCount() << " > " << threads;
}

INSTANTIATE_TEST_SUITE_P(Transports, Lifecycle, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 0 ? "Tcp" : "Uds"; });

}  // namespace
}  // namespace mavo_interface
