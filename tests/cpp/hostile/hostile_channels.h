#pragma once
// The checks the real-time and script tests share: a bad message or batch from the controller is
// dropped with its record, the connection stays, and the good one after it is delivered.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hostile_test.h"
#include "mavo_interface/rtde.h"
#include "mavo_interface/script.h"

namespace mavo_test {

// What a client's callbacks received, in order, from any thread.
template <class T>
class Received {
 public:
  void add(T item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
  }
  std::vector<T> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> items_;
};

// The real-time channel the good sample [5, 42] comes on.
constexpr int kRtdeChannel = 5;

// Connects and logs in to `controller`, subscribes kRtdeChannel into `received`.
inline void openRtde(mavo_interface::RtdeClient& client, const HostileController& controller,
                     Received<std::int64_t>& received) {
  ASSERT_EQ(client.connect("127.0.0.1", controller.port()), 0);
  ASSERT_EQ(client.login("", ""), 0);
  ASSERT_EQ(client.subscribe(kRtdeChannel, [&received](mavo_interface::InputParser& in) { received.add(in.popInt64()); }),
            0);
}

// A real-time client logged in to a controller that sends `bytes` once the client has
// subscribed kRtdeChannel, with what the client received, logged and raised collected.
struct RtdeAgainst {
  RtdeAgainst(const std::string& bytes, const std::function<void(mavo_interface::RtdeClient&)>& configure)
      : controller(
            [bytes](PeerConnection& peer) {
              if (peer.waitForCue()) peer.write(bytes);
            },
            rtdeGreeting()) {
    client.setLogHandler(log.handler());
    client.setEventHandler([this](int) { ++events; });
    if (configure) configure(client);
    openRtde(client, controller, received);
    controller.cue();
  }

  HostileController controller;
  Received<std::int64_t> received;  // outlive the client, whose threads write to them
  LogCapture log;
  std::atomic<int> events{0};
  mavo_interface::RtdeClient client{0};
};

// The controller sends the package `bad`, then [5, 42]: the client logs "RTDE parse_error: "
// with `says`, stays connected, and its subscriber gets 42 and nothing made up from `bad`.
inline void expectRtdeDropsThenDelivers(const std::string& bad, const std::string& says,
                                        const std::function<void(mavo_interface::RtdeClient&)>& configure = {}) {
  RtdeAgainst rtde(bad + package(std::string("\x82\x05\x18\x2a", 4), 0), configure);
  ASSERT_TRUE(mavo_sim::waitUntil([&] { return !rtde.received.all().empty(); })) << "the good message never came";
  EXPECT_EQ(rtde.received.all(), std::vector<std::int64_t>{42});
  EXPECT_TRUE(logged(rtde.log, mavo_interface::Error, "RTDE parse_error: ", {says}));
  EXPECT_TRUE(rtde.client.hasConnected());
  EXPECT_EQ(rtde.events.load(), 0);
}

// The controller sends `bytes`: the client drops the connection (event 1) with an Error record
// "RTDE client recv package failed: " holding `says`, without waiting for more.
inline void expectRtdeDropsConnection(const std::string& bytes, const std::string& says,
                                      const std::function<void(mavo_interface::RtdeClient&)>& configure = {}) {
  RtdeAgainst rtde(bytes, configure);
  EXPECT_TRUE(mavo_sim::waitUntil([&] { return rtde.events.load() == 1; }));
  EXPECT_TRUE(logged(rtde.log, mavo_interface::Error, "RTDE client recv package failed: ", {says}));
  EXPECT_FALSE(rtde.client.hasConnected());
  EXPECT_EQ(rtde.received.all(), std::vector<std::int64_t>{});
}

// The controller sends the batch `bad`, then a batch of `good`: the client logs "Parse json
// string |" ... "FAILED" with `says` at Warning, and its callbacks get only `delivered` (variable
// updates as "name=value", script errors as "error:data").
inline void expectScriptDropsThenDelivers(const std::string& bad, const std::string& good, const std::string& delivered,
                                          const std::string& says,
                                          const std::function<void(mavo_interface::ScriptClient&)>& configure = {}) {
  HostileController controller([&](PeerConnection& peer) {
    if (peer.waitForCue()) peer.write(bad + scriptBatch({good}));
  });
  Received<std::string> received;  // outlives the client, whose callbacks write to it
  LogCapture log;
  mavo_interface::ScriptClient client(0);
  client.setLogHandler(log.handler());
  if (configure) configure(client);
  client.subscribeVariableUpdate([&](const std::string& n, const std::string& v) { received.add(n + "=" + v); });
  client.subscribeScriptError([&](const std::string& data) { received.add("error:" + data); });
  ASSERT_EQ(client.connect("127.0.0.1", controller.port()), 0);
  ASSERT_EQ(client.login("", ""), 0);
  controller.cue();

  ASSERT_TRUE(mavo_sim::waitUntil([&] { return !received.all().empty(); })) << "the good batch was never decoded";
  EXPECT_EQ(received.all(), std::vector<std::string>{delivered});
  EXPECT_TRUE(logged(log, mavo_interface::Warning, "Parse json string |", {"FAILED", says}));
  EXPECT_TRUE(client.hasConnected());
}

}  // namespace mavo_test
