// The real-time channel against a failing controller, over TCP and the Unix socket: each row
// switches one fault on while a topic streams, checks what the application sees (event 1 once
// for a lost connection, an Error record for a broken message, never a crash), switches it off
// and checks the stream carries on (after a reconnect through the public API, topics registered
// anew, where the connection was lost) with every sample once and in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mavo_interface/rtde.h"
#include "rtde_server.h"
#include "sim_fixture.h"
#include "transports.h"

namespace mavo_interface {
namespace {

using mavo_sim::RtdeFaults;
using mavo_sim::waitUntil;


// Sample indices as the subscriber saw them, one list per connection.
struct Stream {
  std::mutex mutex;
  std::vector<std::vector<int64_t>> runs{1};
  void add(int64_t index) {
    std::lock_guard<std::mutex> guard(mutex);
    runs.back().push_back(index);
  }
  void newRun() {
    std::lock_guard<std::mutex> guard(mutex);
    runs.emplace_back();
  }
  std::size_t count() {
    std::lock_guard<std::mutex> guard(mutex);
    return runs.back().size();
  }
  // Within a connection, no sample twice and none out of order.
  bool ordered() {
    std::lock_guard<std::mutex> guard(mutex);
    for (const auto& run : runs)
      for (std::size_t i = 1; i < run.size(); ++i)
        if (run[i] <= run[i - 1]) return false;
    return true;
  }
};

template <class Transport>
class RtdeFaultMatrix : public mavo_sim::SimFixture {
 protected:
  mavo_sim::SimOptions options() const override {
    mavo_sim::SimOptions o;
    o.rtde_uds = Transport::kMode == 1;
    return o;
  }
  RtdeFaults& rtdeFaults() { return this->sim().rtde().faults(); }
  // Connects, logs in and subscribes; returns whether all of it worked.
  bool open(RtdeClient& c, Stream& stream) {
    if (c.connect("127.0.0.1", this->sim().rtdePort()) != 0 || c.login("", "") != 0) return false;
    const int ch = c.setTopic(false, {"sample_index"}, 200, 0);
    if (ch < 0) return false;
    stream.newRun();
    return c.subscribe(ch, [&stream](InputParser& in) { stream.add(in.popInt64()); }) == 0;
  }
  void clear() {
    auto& f = rtdeFaults();
    f.silence = false;
    f.close_mid_stream = false;
    f.garbage_payloads = false;
    f.json_text = false;
    f.non_array = false;
    f.stop_reading = false;
  }
};

TYPED_TEST_SUITE_P(RtdeFaultMatrix);

struct Cell {
  const char* what;
  std::function<void(RtdeFaults&)> set;
  bool lost;
  const char* error_record;  // an Error record that starts so, or nullptr
};

TYPED_TEST_P(RtdeFaultMatrix, EachFaultEndsCleanlyAndTheStreamCarriesOn) {
  const std::vector<Cell> cells = {
      {"peer closes mid-stream", [](RtdeFaults& f) { f.close_mid_stream = true; }, true, nullptr},
      {"peer goes silent", [](RtdeFaults& f) { f.silence = true; }, false, nullptr},
      {"garbage payloads", [](RtdeFaults& f) { f.garbage_payloads = true; }, false, "RTDE parse_error: "},
      {"messages that are no array", [](RtdeFaults& f) { f.non_array = true; }, false, "Json str is not array"},
      {"JSON text instead of CBOR", [](RtdeFaults& f) { f.json_text = true; }, false, nullptr},
  };
  for (const Cell& cell : cells) {
    SCOPED_TRACE(cell.what);
    Stream stream;  // outlives the client: the subscriber may run until the client is gone
    mavo_test::LogCapture log;
    std::atomic<int> events{0};
    RtdeClient client(TypeParam::kMode);
    client.setLogHandler(log.handler());
    client.setEventHandler([&](int) { ++events; });
    ASSERT_TRUE(this->open(client, stream));
    ASSERT_TRUE(waitUntil([&] { return stream.count() >= 5; }));
    cell.set(this->rtdeFaults());
    if (cell.lost) {
      EXPECT_TRUE(waitUntil([&] { return events == 1; }));
      EXPECT_FALSE(client.hasConnected());
    }
    if (cell.error_record) { EXPECT_TRUE(waitUntil([&] { return log.has(Error, cell.error_record); })); }
    this->clear();
    if (cell.lost) { ASSERT_TRUE(this->open(client, stream)); }
    const std::size_t before = stream.count();
    EXPECT_TRUE(waitUntil([&] { return stream.count() >= before + 20; }));
    EXPECT_TRUE(stream.ordered());
    EXPECT_EQ(events.load(), cell.lost ? 1 : 0);
  }
}

TYPED_TEST_P(RtdeFaultMatrix, PeerThatStopsReadingBoundsEverySend) {
  Stream stream;
  mavo_test::LogCapture log;  // outlives the client, which logs until it is gone
  RtdeClient client(TypeParam::kMode);
  client.setLogHandler(log.handler());
  ASSERT_TRUE(this->open(client, stream));
  const int note = client.setTopic(true, {"note"}, 10, 1);
  ASSERT_GE(note, 0);
  this->rtdeFaults().stop_reading = true;
  const std::string big(60000, 'n');
  int refused = 0;
  for (int i = 0; i < 400 && refused < 3; ++i) {
    const auto started = std::chrono::steady_clock::now();
    if (client.publish(note, [&](OutputBuilder& out) { out.push(big); }) != 0) ++refused;
    // Each send gives up on its own deadline (100 ms) plus a loaded machine's slack.
    ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << i;
  }
  EXPECT_GT(refused, 0);
  this->clear();
}

// The controller closes while the application and a subscriber publish: the sends, the loss
// found by the receive path and the reconnect share the socket without a race (the
// ThreadSanitizer build checks that), each send ends, and the event comes once per loss.
TYPED_TEST_P(RtdeFaultMatrix, PublishersWhileThePeerCloses) {
  constexpr int kRounds = 20;
  Stream stream;
  std::atomic<int> events{0};
  std::atomic<bool> publishing{true};
  mavo_test::LogCapture log;  // outlives the client, which logs until it is gone
  RtdeClient client(TypeParam::kMode);
  client.setLogHandler(log.handler());
  client.setEventHandler([&](int) { ++events; });
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(this->open(client, stream));
    const int note = client.setTopic(true, {"note"}, 1000, 1);
    ASSERT_GE(note, 0);
    // A second subscriber on the sample channel: it publishes each sample back.
    const int echo = client.setTopic(false, {"sample_index"}, 1000, 2);
    ASSERT_GE(echo, 0);
    client.subscribe(echo, [&client, &publishing, note](InputParser& in) {
      const auto index = in.popInt64();
      if (publishing) client.publish(note, [index](OutputBuilder& out) { out.push(static_cast<int>(index)); });
    });
    ASSERT_TRUE(waitUntil([&] { return stream.count() >= 5; }));
    this->rtdeFaults().close_mid_stream = true;
    for (int i = 0; events.load() < round; ++i) {
      ASSERT_LT(i, 1000000) << "the loss was never reported";
      client.publish(note, [i](OutputBuilder& out) { out.push(i); });
    }
    EXPECT_EQ(client.publish(note, [](OutputBuilder& out) { out.push(-1); }), -1);
    this->clear();
  }
  publishing = false;
  EXPECT_EQ(events.load(), kRounds);
}

TYPED_TEST_P(RtdeFaultMatrix, RefusedAndRestartedController) {
  Stream stream;
  std::atomic<int> events{0};
  mavo_test::LogCapture log;  // outlives the client, which logs until it is gone
  RtdeClient client(TypeParam::kMode);
  client.setLogHandler(log.handler());
  client.setEventHandler([&](int) { ++events; });
  ASSERT_TRUE(this->open(client, stream));
  ASSERT_TRUE(waitUntil([&] { return stream.count() >= 5; }));
  this->sim().stop();
  EXPECT_TRUE(waitUntil([&] { return events == 1; }));
  EXPECT_NE(client.connect("127.0.0.1", this->sim().rtdePort()), 0);  // nobody listens
  this->sim().start();
  ASSERT_TRUE(this->open(client, stream));
  EXPECT_TRUE(waitUntil([&] { return stream.count() >= 20; }));
  EXPECT_TRUE(stream.ordered());
}

REGISTER_TYPED_TEST_SUITE_P(RtdeFaultMatrix, EachFaultEndsCleanlyAndTheStreamCarriesOn,
                            PeerThatStopsReadingBoundsEverySend, PublishersWhileThePeerCloses,
                            RefusedAndRestartedController);
using mavo_test::Transports;
INSTANTIATE_TYPED_TEST_SUITE_P(Both, RtdeFaultMatrix, Transports);

}  // namespace
}  // namespace mavo_interface
