// The RPC channel against every way a controller or the network can fail, over TCP and the Unix
// socket: each row switches one fault on, makes one call, checks the documented outcome (code,
// event, connection state) and that no call hangs; then the fault goes away and the same client
// (reconnected through the public API where the connection was lost) gets correct answers,
// each exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mavo_interface/error.h"
#include "mavo_interface/rpc.h"
#include "sim_fixture.h"
#include "transports.h"

namespace mavo_interface {
namespace {

using mavo_sim::Faults;
using mavo_sim::waitUntil;


constexpr int kTimeoutMs = 300;

struct Cell {
  const char* what;
  std::function<void(Faults&)> set;  // switches the fault on
  std::vector<int> codes;            // what the call may end with; {0}: it succeeds
  bool lost;                         // the connection is gone afterwards (event 1 raised once)
  int request_bytes = 0;             // > 0: the call carries a payload this large
};

template <class Transport>
class RpcFaultMatrix : public mavo_sim::SimFixture {
 protected:
  static constexpr bool kTcp = Transport::kMode == 0;
  mavo_sim::SimOptions options() const override {
    mavo_sim::SimOptions o;
    o.rpc_uds = !kTcp;
    return o;
  }
  void configure(mavo_sim::Sim& sim) override { install(sim); }
  void install(mavo_sim::Sim& sim) {
    sim.setMethod("MavoInterface.restartAgv", [this](const nlohmann::json&) { return ++answers_; });
    sim.setMethod("MavoInterface.setAgvControllerParametersFile",
                  [this](const nlohmann::json&) { return ++answers_; });
  }
  int connect(RpcClient& c) { return c.connect(kTcp ? "127.0.0.1" : "", kTcp ? port() : 0); }
  void open(RpcClient& c) {
    ASSERT_EQ(connect(c), 0);
    c.setRequestTimeout(kTimeoutMs);
    ASSERT_EQ(c.login("admin", "admin"), 0);
  }
  // One call, its code (0 on success), and the answer number it got.
  int call(RpcClient& c, int request_bytes, int& answer) {
    try {
      answer = request_bytes > 0 ? c.setAgvControllerParametersFile(std::string(request_bytes, 'p')) : c.restartAgv();
      return 0;
    } catch (const MavoException& e) {
      return e.code();
    }
  }
  // After the fault: the same client, reconnected if it has to be, answers each call once.
  void carriesOn(RpcClient& c) {
    if (!c.hasConnected()) {
      c.setRequestTimeout(5000);
      ASSERT_EQ(connect(c), 0);
      ASSERT_EQ(c.login("admin", "admin"), 0);
    }
    c.setRequestTimeout(5000);
    for (int i = 0; i < 3; ++i) {
      const int before = answers_;
      int answer = 0;
      ASSERT_EQ(call(c, 0, answer), 0);
      // A late reply of the faulty call is never taken for this one's.
      EXPECT_EQ(answer, answers_.load());
      EXPECT_EQ(answers_.load(), before + 1);
    }
  }

  std::atomic<int> answers_{0};
};

TYPED_TEST_SUITE_P(RpcFaultMatrix);

TYPED_TEST_P(RpcFaultMatrix, EachFaultEndsCleanlyAndTheClientCarriesOn) {
  const std::vector<Cell> cells = {
      // A close: end of stream (-6 once the deadline passes) or, when the controller drops
      // unread input, a reset (-7) at once; either way the connection is found lost.
      {"peer closes mid-request", [](Faults& f) { f.close_mid_request = true; }, {-6, -7}, true},
      {"peer goes silent", [](Faults& f) { f.reply_delay_ms = 2000; }, {-6}, false},
      {"peer stops reading a large request", [](Faults& f) { f.stop_reading = true; }, {-6}, true, 16 << 20},
      {"garbage reply", [](Faults& f) { f.garbage_reply = true; }, {-14}, false},
      {"oversized length announced", [](Faults& f) { f.huge_length = true; }, {-6}, false},
      {"reply that streams without end", [](Faults& f) { f.endless_reply = true; }, {-7}, true},
      {"reply one byte at a time", [](Faults& f) { f.split_every_byte = true; }, {0}, false},
      {"stale reply with another id first", [](Faults& f) { f.wrong_id = true; }, {0}, false},
      {"connection closed after the login", [](Faults& f) { f.fail_after_packages = 0; }, {-6, -7}, true},
  };
  for (const Cell& cell : cells) {
    SCOPED_TRACE(cell.what);
    mavo_test::LogCapture log;
    std::vector<int> events;
    std::mutex events_mutex;
    {
      RpcClient client(TypeParam::kMode);
      client.setLogHandler(log.handler());
      client.setEventHandler([&](int e) {
        std::lock_guard<std::mutex> guard(events_mutex);
        events.push_back(e);
      });
      client.setMaxReplySize(1 << 20);
      this->open(client);
      cell.set(this->faults());
      const auto started = std::chrono::steady_clock::now();
      int answer = 0;
      const int code = this->call(client, cell.request_bytes, answer);
      // Bounded: the deadline plus the time a loaded machine needs to notice.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
      EXPECT_NE(std::find(cell.codes.begin(), cell.codes.end(), code), cell.codes.end()) << code;
      if (cell.lost) {
        EXPECT_FALSE(client.hasConnected());
        std::lock_guard<std::mutex> guard(events_mutex);
        EXPECT_EQ(events, std::vector<int>{1});
      }
      this->faults().close_mid_request = false;
      this->faults().reply_delay_ms = 0;
      this->faults().stop_reading = false;
      this->faults().garbage_reply = false;
      this->faults().huge_length = false;
      this->faults().endless_reply = false;
      this->faults().split_every_byte = false;
      this->faults().wrong_id = false;
      this->faults().fail_after_packages = -1;
      // A silent peer's late reply arrives while the next call waits: it is recognised and dropped.
      this->carriesOn(client);
    }
    EXPECT_TRUE(waitUntil([&] { return this->sim().connectionsOpen() == 0; }));
  }
}

TYPED_TEST_P(RpcFaultMatrix, RefusedConnectionAndRestartedController) {
  mavo_test::LogCapture log;  // outlives the client, which logs until it is gone
  RpcClient client(TypeParam::kMode);
  client.setLogHandler(log.handler());
  this->open(client);
  int answer = 0;
  ASSERT_EQ(this->call(client, 0, answer), 0);
  this->sim().stop();
  // Down: the next call fails with a transport code; connecting again is refused with -8.
  const int code = this->call(client, 0, answer);
  EXPECT_TRUE(code == -1 || code == -5 || code == -6 || code == -7) << code;
  EXPECT_EQ(this->connect(client), -8);
  // Back (over TCP on a new port, as a restarted controller may be): reconnect and carry on.
  this->sim().start();
  this->carriesOn(client);
}

REGISTER_TYPED_TEST_SUITE_P(RpcFaultMatrix, EachFaultEndsCleanlyAndTheClientCarriesOn,
                            RefusedConnectionAndRestartedController);
using mavo_test::Transports;
INSTANTIATE_TYPED_TEST_SUITE_P(Both, RpcFaultMatrix, Transports);

}  // namespace
}  // namespace mavo_interface
